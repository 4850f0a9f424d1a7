// Goods sold by weight or measure: fractional quantities only for them,
// stock deducted to the gram, weighed lines in the report, the unit in
// product files, and the store's label layouts reaching the terminal.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// The demo's weighed goods, after its 60 products sold by the piece.
constexpr std::int64_t kApples = 61;    // 1450 per kg, 38.5 kg in stock
constexpr std::int64_t kTomatoes = 62;  // 900 per kg, 22.75 kg in stock

// Local noon yesterday: as ISO 8601 with the offset, and as the report's date.
std::pair<std::string, std::string> yesterday_noon() {
    // Yesterday is in the past at whatever hour the test runs, and a report can be asked for that
    // date. Noon keeps the sale well away from midnight on either side.
    g_autoptr(GDateTime) now = g_date_time_new_now_local();
    g_autoptr(GDateTime) day = g_date_time_add_days(now, -1);
    // Built from the date's parts rather than by subtracting hours, so it is 12:00 even when the
    // clocks changed in between.
    g_autoptr(GDateTime) noon = g_date_time_new_local(g_date_time_get_year(day), g_date_time_get_month(day),
                                                      g_date_time_get_day_of_month(day), 12, 0, 0);
    // %:z writes the offset with a colon, as in 2026-01-01T12:00:00+01:00.
    g_autofree char *iso = g_date_time_format(noon, "%Y-%m-%dT%H:%M:%S%:z");
    g_autofree char *date = g_date_time_format(noon, "%Y-%m-%d");
    // Both texts are copied into std::string before the automatic cleanup frees the C strings.
    return {iso, date};
}

// One line of a sale. The amount is set only for a line priced by a label; left empty, the line
// costs price times quantity.
struct Line {
    std::int64_t id;
    double quantity;
    double price;
    std::optional<double> amount = std::nullopt;
};

// A sale whose subtotal is what the terminal computes: each line's amount
// (price x quantity to the cent for a fraction, or the labels' price).
Json weighed_sale(const std::string &id, const std::vector<Line> &lines) {
    // Starts from the ordinary sale body for its other fields, then replaces the products and both
    // totals. Discounts are zero, so the total equals the subtotal.
    Json sale = sale_body(id, 1, 1);
    sale["products"] = Json::array();
    double subtotal = 0;
    for (const Line &line : lines) {
        Json item = {{"id", line.id}, {"quantity", line.quantity}, {"price", line.price}, {"discount", 0}};
        // Rounds each line on its own, before adding: 4.99 * 0.556 is 2.77444 and counts as 2.77.
        // Rounding only the sum would give another subtotal.
        double gross = std::round(line.price * line.quantity * 100) / 100;
        if (line.amount) {
            item["amount"] = *line.amount;
            // The label's price replaces the computed one: 0.246 at 900 would be 221.40, but a
            // label of 221.00 adds 221.00.
            gross = *line.amount;
        }
        sale["products"].push_back(item);
        subtotal += gross;
    }
    sale["subtotal"] = subtotal;
    sale["total"] = subtotal;
    return sale;
}

class WeighedSales : public ::testing::Test {
protected:
    WeighedSales() : client(server.base_url()), token(sign_in(client, pair_terminal(server, client))) {}

    // Asks the server each time, so it shows the stock after the latest sale. It searches by id
    // and does not rely on the catalogue's order; an unknown id gives a null value.
    Json product(std::int64_t id) {
        const Json catalogue = client.get("/products/all").json["data"];
        for (const Json &p : catalogue) {
            if (p["id"] == id) {
                return p;
            }
        }
        return nullptr;
    }

    // The order matters here too: the client is built from the server, and the token from both.
    RunningServer server;
    HttpClient client;
    std::string token;
};

TEST_F(WeighedSales, TakesFractionsOfWeighedGoodsAndDeductsTheirStockExactly) {
    EXPECT_EQ(product(kApples)["unit"], "kg");
    EXPECT_FALSE(product(1).contains("unit")) << "a product sold by the piece carries no unit";
    // Three lines whose amounts each round to the cent (at 4.99 / kg, an
    // older price the terminal still had): unrounded they would differ from
    // the terminal's subtotal by more than a cent.
    const HttpResponse first = client.post(
        "/new-sale", weighed_sale("tx-w1", {{kApples, 0.556, 4.99}, {kTomatoes, 0.566, 4.99}, {kApples, 0.576, 4.99}}),
        token);
    // The lines round to 2.77, 2.82 and 2.87, together 8.46. Unrounded they add up to 8.47302, so
    // a server that did not round each line would find the subtotal wrong.
    ASSERT_EQ(first.status, 201u) << first.body;
    // 38.5 less 0.556 and 0.576, as both apple lines count. The comparison is exact, so even a
    // small binary remainder from the subtraction would fail.
    EXPECT_EQ(product(kApples)["available_stock"].get<double>(), 37.368);
    EXPECT_EQ(product(kApples)["sold"].get<double>(), 1.132);
    // 22.75 less 0.566.
    EXPECT_EQ(product(kTomatoes)["available_stock"].get<double>(), 22.184);

    // A price label of 221.00 at 900 / kg: 0.246 kg, which the unit price
    // would make 221.40; the line costs the label's price.
    const HttpResponse labelled =
        client.post("/new-sale", weighed_sale("tx-w2", {{kTomatoes, 0.246, 900, 221.0}}), token);
    EXPECT_EQ(labelled.status, 201u) << labelled.body;
    // 22.184 less 0.246: the weight leaves the stock, whatever the label charged for it.
    EXPECT_EQ(product(kTomatoes)["available_stock"].get<double>(), 21.938);
    // A weight rounded to the gram can be half a gram off, which is 0.45 at 900 / kg and covers
    // the 0.40 above. An amount of 400 against 221.40 is far beyond that, and the error names the
    // line by its index from zero.
    const HttpResponse wild = client.post("/new-sale", weighed_sale("tx-w3", {{kTomatoes, 0.246, 900, 400}}), token);
    EXPECT_EQ(wild.status, 422u) << wild.body;
    EXPECT_TRUE(wild.json["errors"].contains("products.0.amount")) << wild.body;
}

TEST_F(WeighedSales, RefusesFractionsOfGoodsSoldByThePiece) {
    // Read before the sale, so the stock can be compared afterwards without knowing the demo's
    // figures.
    const Json before = product(1);
    const double price = before["sale_price"].get<double>();
    const HttpResponse answer =
        client.post("/new-sale", weighed_sale("tx-p1", {{kApples, 0.5, 1450}, {1, 0.5, price}}), token);
    EXPECT_EQ(answer.status, 422u) << answer.body;
    ASSERT_TRUE(answer.json["errors"].contains("products")) << answer.body;
    // The half piece is the second line, index 1 when counted from zero. The apples before it are
    // valid.
    EXPECT_NE(answer.json["errors"]["products"][0].get<std::string>().find("Line 1"), std::string::npos);
    EXPECT_EQ(product(1)["available_stock"], before["available_stock"]);
    // The apple line alone would have been accepted, so unchanged apples show that the sale is
    // refused as a whole.
    EXPECT_EQ(product(kApples)["available_stock"].get<double>(), 38.5) << "a refused sale changes no stock";
    // The amount is 1 below price times quantity. Pieces have no weight to round, so no such gap
    // is allowed for them.
    const HttpResponse priced = client.post("/new-sale", weighed_sale("tx-p3", {{1, 2, price, price * 2 - 1}}), token);
    EXPECT_EQ(priced.status, 422u) << "a piece's line costs its price times its quantity: " << priced.body;
    EXPECT_TRUE(priced.json["errors"].contains("products")) << priced.body;
    // Whole kilograms are fine, and so are whole pieces.
    EXPECT_EQ(client.post("/new-sale", weighed_sale("tx-p2", {{kApples, 2, 1450}, {1, 3, price}}), token).status, 201u);
}

TEST(WeighedReport, CountsAWeighedLineAsOneItemAndTotalsTheWeightByUnit) {
    TempDir dir;
    ServerConfig config = RunningServer::test_config();
    // The server needs a database file here because the report command opens the same one by its
    // path.
    config.db_path = dir.path("shop.db");
    RunningServer server(config);
    HttpClient client(server.base_url());
    const std::string token = sign_in(client, pair_terminal(server, client));
    const auto [sold_at, date] = yesterday_noon();
    // Three measured lines, one of them in litres, and one line of three pieces. Weighed and piece
    // goods stand in one sale so that the report has to tell them apart.
    Json sale = weighed_sale("tx-r1", {{kApples, 0.75, 1450}, {kTomatoes, 1.5, 900}, {64, 2.25, 2200}, {1, 3, 1200}});
    sale["sold_at"] = sold_at;
    ASSERT_EQ(client.post("/new-sale", sale, token).status, 201u);
    sale = weighed_sale("tx-r2", {{kApples, 0.5, 1450}});
    // The new sale replaced the old object, so the time has to be set again; without it the sale
    // would miss yesterday's report.
    sale["sold_at"] = sold_at;
    ASSERT_EQ(client.post("/new-sale", sale, token).status, 201u);

    const AdminRun json = admin({"report", "--format", "json", "--date", date, "--db", config.db_path});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json figures = Json::parse(json.out);
    // A weighed line counts once however heavy it is: 3 pieces, 3 measured lines in the first sale
    // and 1 in the second.
    EXPECT_EQ(figures["items"], 7) << "three pieces and four weighed lines";
    // Kilograms are 0.75 + 1.5 + 0.5. Litres stay separate because the two units cannot be added.
    EXPECT_EQ(figures["weight"], (Json{{"kg", 2.75}, {"l", 2.25}}));
    const AdminRun text = admin({"report", "--date", date, "--db", config.db_path});
    EXPECT_NE(text.out.find("Items sold:    7"), std::string::npos) << text.out;
    // The text report writes weights with three decimals, down to the gram.
    EXPECT_NE(text.out.find("Sold in kg: 2.750"), std::string::npos) << text.out;
}

// A line priced by a label costs the label's price wherever the owner sees
// it again: in the sale's lines and in the day's best sellers.
TEST_F(WeighedSales, ALabelPricedLineShowsTheLabelsPriceToTheOwner) {
    const auto [sold_at, date] = yesterday_noon();
    // 221.00 at 900 / kg is 0.246 kg, which the unit price makes 221.40.
    Json sale = weighed_sale("tx-l1", {{kTomatoes, 0.246, 900, 221.0}, {kApples, 0.5, 1450}});
    sale["sold_at"] = sold_at;
    ASSERT_EQ(client.post("/new-sale", sale, token).status, 201u);
    const OwnerSession owner = owner_sign_in(server, client);
    const HttpResponse one = admin_request(client, "GET", "/sales/tx-l1", owner);
    ASSERT_EQ(one.status, 200u) << one.body;
    // The lines come back in the order they were sent, so index 0 is the labelled one. Working it
    // out again from the unit price would show 221.40.
    EXPECT_EQ(one.json["lines"][0]["amount"], 221) << one.body;
    // 0.5 * 1450.
    EXPECT_EQ(one.json["lines"][1]["amount"], 725) << "a weighed line without a label: price x quantity";
    const HttpResponse day = admin_request(client, "GET", "/dashboard?date=" + date, owner);
    ASSERT_EQ(day.status, 200u) << day.body;
    // Keyed by product id, so the ranking of the best sellers does not matter. A product missing
    // from the list reads as null and fails the comparison.
    std::map<std::int64_t, Json> totals;
    for (const Json &top : day.json["top_products"]) {
        totals[top["product_id"]] = top["total"];
    }
    EXPECT_EQ(totals[kTomatoes], 221);
    EXPECT_EQ(totals[kApples], 725);
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the next
// command finds the file complete. Binary mode keeps the line ends as given.
void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

TEST(WeighedProducts, FilesCarryTheUnitAndExportThenImportChangesNothing) {
    TempDir dir;
    const std::string db = dir.path("shop.db");
    ASSERT_EQ(admin({"init", "--db", db, "--business", "Shop"}).status, 0);
    // Covers a weighed product, an explicit "piece", a length and an empty unit. Fractional stock
    // is given only where the unit allows it.
    write_file(dir.path("in.csv"),
               "code,name,sub_title,description,barcode,category,sale_price,stock,emoji,image,unit\n"
               "01051,Apples,,,,,4.2,12.5,,,kg\n"
               "P1,Soap,,,,,2,7,,,piece\n"
               "P2,Rope,,,,,1.5,30.25,,,m\n"
               "P3,Water,,,,,1,4,,,\n");
    const AdminRun imported = admin({"products", "import", dir.path("in.csv"), "--db", db});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // Each format is exported and read back into the same database. A value that lost precision or
    // changed form on the way would be counted as a change.
    for (const char *format : {"csv", "json"}) {
        const AdminRun exported = admin({"products", "export", "--format", format, "--db", db});
        ASSERT_EQ(exported.status, 0) << exported.err;
        const std::string file = dir.path(std::string("out.") + format);
        write_file(file, exported.out);
        const AdminRun again = admin({"products", "import", file, "--db", db});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_NE(again.out.find("0 to add, 0 to change, 4 unchanged"), std::string::npos) << format << again.out;
    }
    const AdminRun csv = admin({"products", "export", "--db", db});
    // The code keeps its leading zero, so it is handled as text, and it comes back with a # in
    // front.
    EXPECT_NE(csv.out.find("#01051,Apples,,,,,4.2,12.5,,,kg"), std::string::npos) << csv.out;
    // The empty unit of P3 is written out as "piece".
    EXPECT_NE(csv.out.find("#P3,Water,,,,,1,4,,,piece"), std::string::npos) << csv.out;

    // One fault in each row: half a piece, a fourth decimal, an unknown unit, and an exponent,
    // which is refused although 1e3 is a whole number.
    write_file(dir.path("bad.csv"),
               "code,name,sub_title,description,barcode,category,sale_price,stock,emoji,image,unit\n"
               "B1,Soap,,,,,2,1.5,,,\n"
               "B2,Cheese,,,,,9,1.2345,,,kg\n"
               "B3,Cloth,,,,,9,1,,,yard\n"
               "B4,Flour,,,,,9,1e3,,,kg\n");
    const AdminRun bad = admin({"products", "import", dir.path("bad.csv"), "--db", db});
    EXPECT_EQ(bad.status, 1);
    for (const char *expected :
         {"line 2: stock is not a whole number", "line 3: stock is not a number with up to three",
          "line 4: unit must be piece, kg, g, l or m", "line 5: stock is not a number"}) {
        EXPECT_NE(bad.err.find(expected), std::string::npos) << expected << " in:\n" << bad.err;
    }
}

// A product with item labels (one piece each) cannot become one sold by
// weight: none of its labels could be sold any more.
TEST(WeighedProducts, AnImportRefusesAUnitForAProductWithItemLabels) {
    TempDir dir;
    ServerConfig config = RunningServer::test_config();
    config.db_path = test_database(dir, "shop.db");
    { RunningServer seeded(config); }
    // Takes the first product that has labels, so the test does not depend on a particular demo
    // product.
    std::string labelled;
    {
        // The block closes this store before the import command opens the file.
        Store store(config.db_path);
        for (const Json &p : Json::parse(store.products_json())) {
            if (p.contains("labels") && labelled.empty()) {
                labelled = p["uuid"].get<std::string>();
            }
        }
    }
    // Stops here if none was found, as an empty code would make the import fail for another
    // reason.
    ASSERT_FALSE(labelled.empty()) << "the demo has labelled products";
    // The refused row is followed by a valid new product, which shows below whether part of a file
    // can slip in.
    write_file(dir.path("kg.csv"), "code,name,sale_price,unit\n" + labelled + ",Radio,10,kg\n#NEW,Dates,8,kg\n");
    const AdminRun refused = admin({"products", "import", dir.path("kg.csv"), "--db", config.db_path});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("line 2: unit kg: " + labelled + " has item labels"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing was imported"), std::string::npos) << refused.err;
    {
        Store store(config.db_path);
        // The valid row was held back together with the bad one.
        EXPECT_FALSE(store.has_product_uuid("#NEW"));
        for (const ProductRow &row : store.product_rows()) {
            if (row.code == labelled) {
                // A product sold by the piece has no unit at all, rather than the word "piece".
                EXPECT_EQ(row.unit, std::nullopt);
            }
        }
    }
    // The same two rows with only the unit of the first changed, so the unit was the sole reason
    // for the refusal.
    write_file(dir.path("piece.csv"), "code,name,sale_price,unit\n" + labelled + ",Radio,10,piece\n#NEW,Dates,8,kg\n");
    const AdminRun taken = admin({"products", "import", dir.path("piece.csv"), "--db", config.db_path});
    EXPECT_EQ(taken.status, 0) << taken.err;
}

TEST(LabelLayouts, AreSetPerStoreAndReachTheTerminalAtActivation) {
    TempDir dir;
    ServerConfig config = RunningServer::test_config();
    config.db_path = dir.path("shop.db");
    { RunningServer seeded(config); }
    // The option may be repeated and its value may follow a space or an equals sign; both forms
    // are used here.
    const AdminRun added = admin({"stores", "add", "--branch", "1", "--name", "Deli", "--label-layout", "23:5:price:2",
                                  "--label-layout=250:4:weight:3", "--db", config.db_path});
    ASSERT_EQ(added.status, 0) << added.err;
    // The command prints the new store's id on its first line; the rest is cut off.
    const std::string id = added.out.substr(0, added.out.find('\n'));
    // Gives null for a store without layouts but a text for a store that is not there. The null
    // check at the end therefore cannot pass merely because the store is missing.
    const auto layouts_of = [&](const Json &stores) {
        for (const Json &store : stores) {
            if (std::to_string(store["id"].get<std::int64_t>()) == id) {
                return store.value("label_layouts", Json());
            }
        }
        return Json("no such store");
    };
    EXPECT_NE(admin({"stores", "list", "--db", config.db_path}).out.find("23:5:price:2 250:4:weight:3"),
              std::string::npos);
    {
        RunningServer server(config);
        HttpClient client(server.base_url());
        // A terminal receives its stores at activation, so this is where the layouts must appear.
        const HttpResponse activation =
            client.post("/auth/device-activation", {{"terminal_token", pair_terminal(server, client)}});
        ASSERT_EQ(activation.status, 200u) << activation.body;
        // The text 23:5:price:2 arrives as separate fields: the prefix stays a string, the digit
        // counts become numbers, and the order given is kept.
        EXPECT_EQ(layouts_of(activation.json["stores"]),
                  (Json::array({{{"prefix", "23"}, {"item_digits", 5}, {"kind", "price"}, {"decimals", 2}},
                                {{"prefix", "250"}, {"item_digits", 4}, {"kind", "weight"}, {"decimals", 3}}})));
    }
    // A layout that must be refused and a part of the message that must say why.
    struct Refused {
        const char *layout;
        const char *says;
    };
    // A wrong prefix, an unknown kind, too many item digits and a missing last field. For the
    // third, a 13-digit barcode has 12 digits before its check digit, and 2 for the prefix and 9
    // for the item leave 1.
    for (const Refused &refused : std::vector<Refused>{{"40:5:price:2", "the prefix must be 02 or 20 to 29"},
                                                       {"23:5:volume:2", "wants PREFIX:ITEM_DIGITS"},
                                                       {"23:9:weight:3", "leave 1 for the value"},
                                                       {"23:5:weight", "wants PREFIX:ITEM_DIGITS"}}) {
        // The store exists, so the layout is the only reason for the refusal.
        const AdminRun run = admin({"stores", "edit", id, "--label-layout", refused.layout, "--db", config.db_path});
        EXPECT_EQ(run.status, 1) << refused.layout;
        EXPECT_NE(run.err.find(refused.says), std::string::npos) << refused.layout << ": " << run.err;
    }
    // Each layout is valid alone, but a scanned code starting with 23 could then be read in two
    // ways.
    const AdminRun twice = admin({"stores", "edit", id, "--label-layout", "23:5:price:2", "--label-layout",
                                  "23:4:price:2", "--db", config.db_path});
    EXPECT_NE(twice.err.find("prefix 23 given twice"), std::string::npos) << twice.err;

    ASSERT_EQ(admin({"stores", "edit", id, "--name", "Deli Counter", "--db", config.db_path}).status, 0);
    // The word "default" stands in place of a layout and removes the store's own ones.
    ASSERT_EQ(admin({"stores", "edit", id, "--label-layout", "default", "--db", config.db_path}).status, 0);
    // Started after the edits, so the activation below reads the changed store from the file.
    RunningServer server(config);
    HttpClient client(server.base_url());
    const HttpResponse activation =
        client.post("/auth/device-activation", {{"terminal_token", pair_terminal(server, client)}});
    EXPECT_TRUE(layouts_of(activation.json["stores"]).is_null()) << "back to the terminal's defaults";
    // An unknown id is reported and named, rather than passed over as an edit with nothing to do.
    const AdminRun missing = admin({"stores", "edit", "99", "--name", "X", "--db", config.db_path});
    EXPECT_NE(missing.err.find("no store 99"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tarvik::backoffice::testing
