/*
 * Sorts the records by terminal and sequence, then handles one terminal's run at a time. Each run
 * is read twice: first to parse the bodies and collect the chain values held under each number,
 * then to check every link against the chains held one number lower. Gaps and repeats come from
 * the numbers alone, in count_numbers, which needs them in rising order and so relies on the sort.
 */
#include "receipt_numbers.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "sale_chain.hpp"

namespace tarvik::backoffice {
namespace {

// The chain value the record arrived with, if it has a well-formed one.
std::optional<std::string> arrived_chain(const nlohmann::json &record) {
    const auto chain = record.find("chain");
    if (chain == record.end() || !chain->is_string() || !is_chain_text(chain->get_ref<const std::string &>())) {
        return std::nullopt;
    }
    return chain->get<std::string>();
}

}  // namespace

std::vector<TerminalReceipts> check_receipts(std::vector<NumberedRecord> records) {
    std::sort(records.begin(), records.end(), [](const NumberedRecord &a, const NumberedRecord &b) {
        return std::tie(a.terminal_id, a.sequence) < std::tie(b.terminal_id, b.sequence);
    });
    std::vector<TerminalReceipts> out;
    size_t i = 0;
    while (i < records.size()) {
        TerminalReceipts result;
        result.terminal_id = records[i].terminal_id;
        result.terminal = records[i].terminal;
        // The chains held under each number (more than one for a repeat).
        std::map<std::int64_t, std::vector<std::string>> chains;
        // Points into `records`, which must not be changed or resized after the sort. The bodies
        // are kept so that the second pass need not parse them again.
        std::vector<std::pair<const NumberedRecord *, nlohmann::json>> parsed;
        std::vector<std::int64_t> sequences;
        for (; i < records.size() && records[i].terminal_id == result.terminal_id; ++i) {
            const NumberedRecord &record = records[i];
            sequences.push_back(record.sequence);
            // Parsed without exceptions: a payload that is not JSON gives a value that is no
            // object, so the record still counts by its number but has no chain.
            nlohmann::json body = nlohmann::json::parse(record.payload, nullptr, false);
            if (auto chain = body.is_object() ? arrived_chain(body) : std::nullopt) {
                chains[record.sequence].push_back(*chain);
            }
            parsed.emplace_back(&record, std::move(body));
        }
        count_numbers(result, sequences);
        // A link is checked where the record before it is held; the first
        // follows from 64 zeros.
        for (const auto &[record, body] : parsed) {
            const auto chain = body.is_object() ? arrived_chain(body) : std::nullopt;
            std::vector<std::string> previous;
            if (record->sequence == 1) {
                previous.emplace_back(kChainStart);
            } else if (const auto before = chains.find(record->sequence - 1); before != chains.end()) {
                previous = before->second;
            } else if (chain) {
                // The number before has no chain on hand, so this link cannot be judged and is
                // passed over. A record without a chain of its own does not come here: it goes on
                // with `previous` empty and is reported as broken.
                continue;
            }
            // Where the number before is held twice with different chains, following from either
            // one is enough.
            const bool follows = chain && std::any_of(previous.begin(), previous.end(), [&](const std::string &prior) {
                                     return chain_link(prior, body) == chain;
                                 });
            if (!follows) {
                result.broken.push_back({record->sequence, record->transaction_id});
            }
        }
        out.push_back(std::move(result));
    }
    return out;
}

void count_numbers(TerminalReceipts &result, const std::vector<std::int64_t> &sequences) {
    // Numbers start at 1. For 1, 2, 5, 5, 7 the missing ranges are 3-4 and 6-6, missing_count is
    // 3, repeats holds 5 and last_sequence is 7.
    std::int64_t expected = 1;
    for (const std::int64_t sequence : sequences) {
        if (sequence > expected) {
            result.missing.emplace_back(expected, sequence - 1);
            result.missing_count += sequence - expected;
        } else if (sequence < expected && (result.repeats.empty() || result.repeats.back() != sequence)) {
            result.repeats.push_back(sequence);
        }
        expected = std::max(expected, sequence + 1);
        result.last_sequence = std::max(result.last_sequence, sequence);
    }
}

std::string receipt_number(std::int64_t terminal_id, std::int64_t sequence) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld-%06lld", static_cast<long long>(terminal_id),
                  static_cast<long long>(sequence));
    return text;
}

}  // namespace tarvik::backoffice
