// The chain recomputed as the terminal makes it: numbers as JavaScript
// writes them, canonical JSON, and the link of a record (vectors made by the
// terminal's own code in Node).
#include <gtest/gtest.h>

#include "receipt_numbers.hpp"
#include "sale_chain.hpp"

namespace tarvik::backoffice::testing {
namespace {

using Json = nlohmann::json;

TEST(SaleChain, NumbersAreWrittenAsJavaScriptWritesThem) {
    const std::vector<std::pair<double, const char *>> cases{
        {0.0, "0"},
        {-0.0, "0"},
        {-1.0, "-1"},
        {0.1, "0.1"},
        {2563.88, "2563.88"},
        {1e21, "1e+21"},
        {1e-7, "1e-7"},
        {123456789012345680000.0, "123456789012345680000"},
        {0.000001, "0.000001"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {-2.5e-8, "-2.5e-8"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto &[value, text] : cases) {
        EXPECT_EQ(js_number_text(value), text) << text;
    }
}

TEST(SaleChain, TheLinkLeavesOutTheQueueFieldsAndFollowsTheTerminal) {
    // The record as a queued terminal re-sends it, bookkeeping and all.
    const Json record = Json::parse(
        R"({"transaction_id":"cart-1-abc","sequence":3,"total":2563.88,"products":[{"id":4,"price":0.1,"discount":0,"quantity":3}],)"
        R"("customer_name":"Ängel \"q\" \n\u0001","is_refund":false,"labels":[],"state":"pending","attempts":2,"created_at":5,)"
        R"("chain":"x","sold_at":"2026-12-30T10:00:00.000+01:00","e":1e-7})");
    Json bare = record;
    for (const char *field : {"chain", "state", "created_at", "attempts"}) {
        bare.erase(field);
    }
    EXPECT_EQ(canonical_json(bare),
              R"({"customer_name":"Ängel \"q\" \n\u0001","e":1e-7,"is_refund":false,"labels":[],)"
              R"("products":[{"discount":0,"id":4,"price":0.1,"quantity":3}],"sequence":3,)"
              R"("sold_at":"2026-12-30T10:00:00.000+01:00","total":2563.88,"transaction_id":"cart-1-abc"})");
    const std::string previous(64, 'a');
    const std::string ab = [] {
        std::string text;
        for (int i = 0; i < 32; ++i) {
            text += "ab";
        }
        return text;
    }();
    EXPECT_EQ(chain_link(ab, record), "168ce0fab6cbb045e0e1a78b539cf35edc91e1f62d07afa89831fb5b377b5d1d");
    Json changed = record;
    changed["total"] = 2563.89;
    EXPECT_NE(chain_link(ab, changed), chain_link(ab, record));
    EXPECT_NE(chain_link(previous, record), chain_link(ab, record));
    EXPECT_EQ(chain_link(ab, Json::array()), std::nullopt);
    EXPECT_TRUE(is_chain_text(*chain_link(ab, record)));
    EXPECT_FALSE(is_chain_text(std::string(64, 'A')));
    EXPECT_FALSE(is_chain_text("abc"));
}

// A terminal's records 1..n as it makes them, each chained to the one before.
std::vector<NumberedRecord> chained(std::int64_t terminal, int n) {
    std::vector<NumberedRecord> out;
    std::string previous(kChainStart);
    for (int sequence = 1; sequence <= n; ++sequence) {
        Json record{{"transaction_id", "t" + std::to_string(terminal) + "-" + std::to_string(sequence)},
                    {"sequence", sequence},
                    {"total", 10.5 * sequence},
                    {"state", "fresh"}};
        record["chain"] = *chain_link(previous, record);
        previous = record["chain"];
        out.push_back({terminal, "Till", sequence, record["transaction_id"], record.dump()});
    }
    return out;
}

TEST(ReceiptNumbers, GapsRepeatsAndChangedRecordsAreFoundPerTerminal) {
    std::vector<NumberedRecord> records = chained(4, 9);
    // Not delivered (yet): 3, and 6 to 7.
    records.erase(records.begin() + 5, records.begin() + 7);
    records.erase(records.begin() + 2);
    // Another sale under number 5, and record 2's total changed after it was made.
    NumberedRecord twin = records[3];
    Json twin_body = Json::parse(twin.payload);
    twin_body["transaction_id"] = "t4-other";
    twin.transaction_id = "t4-other";
    twin.payload = twin_body.dump();
    records.push_back(twin);
    Json altered = Json::parse(records[1].payload);
    ASSERT_EQ(altered["sequence"], 2);
    altered["total"] = 1;
    records[1].payload = altered.dump();
    // A second terminal whose records are whole, delivered out of order.
    std::vector<NumberedRecord> other = chained(9, 3);
    records.insert(records.begin(), other.rbegin(), other.rend());

    const std::vector<TerminalReceipts> result = check_receipts(records);
    ASSERT_EQ(result.size(), 2u);
    const TerminalReceipts &four = result[0];
    EXPECT_EQ(four.terminal_id, 4);
    EXPECT_EQ(four.last_sequence, 9);
    EXPECT_EQ(four.missing_count, 3);
    EXPECT_EQ(four.missing, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 3}, {6, 7}}));
    EXPECT_EQ(four.repeats, std::vector<std::int64_t>{5});
    // 2 no longer follows from 1; the twin under 5 is another record under
    // that number, so it does not follow from 4. Record 4 follows a missing
    // number: its link is checked once 3 arrives.
    std::vector<std::int64_t> broken;
    for (const BrokenLink &link : four.broken) {
        broken.push_back(link.sequence);
    }
    EXPECT_EQ(broken, (std::vector<std::int64_t>{2, 5}));
    const TerminalReceipts &nine = result[1];
    EXPECT_EQ(nine.last_sequence, 3);
    EXPECT_EQ(nine.missing_count, 0);
    EXPECT_TRUE(nine.repeats.empty() && nine.broken.empty());
    EXPECT_EQ(receipt_number(4, 123), "4-000123");
    EXPECT_EQ(receipt_number(12, 1234567), "12-1234567");
}

}  // namespace
}  // namespace tarvik::backoffice::testing
