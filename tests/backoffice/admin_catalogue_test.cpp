// The owner page's catalogue: search and paging on the server, products added
// and edited with the import's checks, changes reaching the terminals, the
// export, and uploads checked before anything is imported.
#include <gtest/gtest.h>

#include <set>

#include "demo_data.hpp"
#include "harness.hpp"
#include "routes/product_import.hpp"
#include "text_fold.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Builds a row for tests that write to the Store directly and so pass by the routes. The code is
// used as given, which is why callers write the leading "#" themselves; the routes turn a typed
// "P1" into "#P1". The price is in whole cents, so 100 stands for 1.00.
ProductRow product_row(const std::string &code, const std::string &name, std::int64_t cents = 0) {
    ProductRow row;
    row.code = code;
    row.name = name;
    row.sale_price_cents = cents;
    return row;
}

TEST(FoldText, FoldsAsTheRegistersSearchDoes) {
    // Pairs of typed text and its folded form. In the last pair the byte E9 would open a
    // three-byte UTF-8 sequence that never comes, so the text is invalid and must come back byte
    // for byte, with even its capital C kept.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Café Crème", "cafe creme"},
        {"ＣＡＦＥ", "cafe"},  // full-width letters
        {"Straße", "strasse"},
        {"ΟΔΟΣ", "οδοσ"},  // final sigma as the one typed
        {"Молоко", "молоко"},
        {"ﬁlm", "film"},         // a ligature
        {"Ḗ", "e"},              // two marks on one letter
        {"Caf\xe9", "Caf\xe9"},  // not UTF-8: left as it is
    };
    // The unfolded text is added to each message, since a bare mismatch would not tell which pair
    // of the table failed.
    for (const auto &[text, folded] : cases) {
        EXPECT_EQ(fold_text(text), folded) << text;
    }
}

// A server with a signed-in owner and helpers for the catalogue routes.
struct OwnerPage {
    // The client needs the base URL of a server that already exists, and signing in needs both, so
    // the session is assigned in the body after the two members are built.
    explicit OwnerPage(ServerConfig config = RunningServer::test_config())
        : server(std::move(config), false), client(server.base_url()) {
        session = owner_sign_in(server, client);
    }

    // Sends a signed-in request with an optional JSON body. Routes are given without the
    // "/admin/api" that upload spells out, and a query string is part of the route, already
    // escaped by the caller.
    HttpResponse request(const char *method, const std::string &route, const std::optional<Json> &body = std::nullopt) {
        return admin_request(client, method, route, session, body);
    }
    // An upload as the page sends it: the file as the raw body.
    HttpResponse upload(const std::string &query, const std::string &text, const char *type = "text/csv") {
        // Bypasses admin_request because the body is the file's own text, not JSON. The session
        // cookie, the CSRF token and the content type therefore have to be set by hand. A query,
        // when there is one, brings its own "?".
        return client.send("POST", "/admin/api/products/import" + query, text,
                           {{"Cookie", session.cookie}, {"X-CSRF-Token", session.csrf}, {"Content-Type", type}});
    }
    // Adds a product through the route and returns its id, which later edits need. The check is an
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::int64_t add(const Json &fields) {
        const HttpResponse added = request("POST", "/products", fields);
        EXPECT_EQ(added.status, 201u) << added.body;
        return added.json["product"].value("id", std::int64_t{0});
    }
    // The names a search answers, in order.
    std::vector<std::string> names(const std::string &query) {
        // The query goes into the URL as it is, so anything but plain letters and digits must pass
        // through escaped() first. 200 is the largest limit the route takes; 201 is refused.
        const HttpResponse found = request("GET", "/products?limit=200&q=" + query);
        EXPECT_EQ(found.status, 200u) << found.body;
        std::vector<std::string> out;
        for (const auto &item : found.json["items"]) {
            out.push_back(item.value("name", ""));
        }
        // Holds only while the whole answer fits on one page and its count is not capped, so this
        // helper is for small catalogues; tests with more than 200 matches send their own
        // requests.
        EXPECT_EQ(found.json.value("total", -1), static_cast<int>(out.size())) << query;
        return out;
    }
    // The products the terminals' catalogue holds, by id.
    std::map<std::int64_t, Json> terminal_catalogue(const std::string &since = "") {
        // With no version the terminals' route is asked for the whole catalogue, with one for the
        // changes after it. The version has to come from an earlier answer.
        const HttpResponse answer = client.get(since.empty() ? "/products/all" : "/products/all?since=" + since);
        EXPECT_EQ(answer.status, 200u) << answer.body;
        std::map<std::int64_t, Json> out;
        for (const auto &product : answer.json["data"]) {
            out[product.value("id", std::int64_t{0})] = product;
        }
        // Kept so that a test can read what the map leaves out: "version", "delta" and "removed".
        // Each call replaces it, so read it before asking for the catalogue again.
        last_terminal_answer = answer.json;
        return out;
    }
    // Waits for an import to end; its last status.
    Json finished_import(std::int64_t job) {
        // Polls up to 500 times with 10 ms between tries, so it gives up after about five seconds
        // plus the time of the requests.
        for (int i = 0; i < 500; ++i) {
            const HttpResponse status = request("GET", "/products/import/" + std::to_string(job));
            EXPECT_EQ(status.status, 200u) << status.body;
            // Any state but "running" ends the wait, a failed import included, so callers still
            // have to check that the state is "done".
            if (status.json.value("state", "") != "running") {
                return status.json;
            }
            g_usleep(10 * 1000);
        }
        ADD_FAILURE() << "the import never ended";
        return {};
    }

    // The order of these members matters: they are built from the top, so the server is up before
    // the client asks for its URL, and destroyed from the bottom, so the client is gone before the
    // server stops.
    RunningServer server;
    HttpClient client;
    OwnerSession session;
    Json last_terminal_answer;
};

// Percent-encodes a query value. With no reserved characters allowed through, "#", "&", "%" and
// "+" are encoded too; a bare "#" would otherwise start a URL fragment and cut the query short.
// FALSE has letters outside ASCII encoded byte by byte. The returned string is a copy, made before
// g_autofree releases the text.
std::string escaped(const std::string &query) {
    g_autofree char *text = g_uri_escape_string(query.c_str(), nullptr, FALSE);
    return text;
}

TEST(OwnerCatalogue, FindsByAnyPartOfTheNameAsTheTerminalFoldsItOrByCodeOrBarcode) {
    OwnerPage page;
    // Prices are given both as text ("3.50") and as a number (3), since the route takes either
    // form.
    page.add({{"code", "AB-100"}, {"name", "Café Crème"}, {"sale_price", "3.50"}, {"barcode", "4006381333931"}});
    page.add({{"code", "AB-200"}, {"name", "CAFE noir"}, {"sale_price", 3}});
    page.add({{"code", "C1"}, {"name", "Decaf beans"}, {"sale_price", 12}, {"barcode", "5012345678900"}});
    page.add({{"code", "C2"}, {"name", "Straße map"}, {"sale_price", 5}});
    page.add({{"code", "C3"}, {"name", "Молоко 1 л"}, {"sale_price", 1}});
    page.add({{"code", "C4"}, {"name", "Tea 100% leaf"}, {"sale_price", 2}});

    // Each query is paired with the names it must answer, in the list's order. "caf" finds three
    // products by different ways of folding and place: an accent, capitals, and the middle of
    // "Decaf".
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"caf", {"Café Crème", "CAFE noir", "Decaf beans"}},
        {"CRÈME", {"Café Crème"}},
        {"creme", {"Café Crème"}},
        {"strasse", {"Straße map"}},
        {"МОЛОКО", {"Молоко 1 л"}},
        {"ab-", {"Café Crème", "CAFE noir"}},  // a code's start, without its "#"
        {"#AB-2", {"CAFE noir"}},
        {"400638", {"Café Crème"}},          // a barcode's start
        {"5012345678900", {"Decaf beans"}},  // a whole barcode
        {"0% l", {"Tea 100% leaf"}},         // "%" is a letter here, not a wildcard
        {"_", {}},
        {"  noir ", {"CAFE noir"}},
        {"333931", {}},  // barcodes and codes match from their start only
    };
    for (const auto &[query, expected] : cases) {
        EXPECT_EQ(page.names(escaped(query)), expected) << query;
    }
    // An empty query filters nothing and lists all six products.
    EXPECT_EQ(page.names("").size(), 6u);
}

TEST(OwnerCatalogue, PagesInNameOrderWithoutOverlapAndRefusesABadWindow) {
    OwnerPage page;
    // Names that sort the same on every engine and collation: letters of one case.
    for (const char *name : {"delta", "alpha", "echo", "charlie", "bravo", "alpha"}) {
        // The number of products so far is appended to the code, giving delta0, alpha1 and so on
        // up to alpha5. Without it the second "alpha" would be refused as a duplicate code.
        page.add(
            {{"code", std::string(name) + std::to_string(page.names("").size())}, {"name", name}, {"sale_price", 1}});
    }
    std::vector<std::string> walked;
    std::set<std::int64_t> ids;
    // Two pages: offset 0 gives four rows and offset 4 the remaining two, while total stays 6 on
    // both.
    for (int offset = 0; offset < 6; offset += 4) {
        const HttpResponse found = page.request("GET", "/products?limit=4&offset=" + std::to_string(offset));
        ASSERT_EQ(found.status, 200u) << found.body;
        EXPECT_EQ(found.json.value("total", 0), 6);
        EXPECT_EQ(found.json.value("offset", -1), offset);
        EXPECT_EQ(found.json.value("limit", 0), 4);
        for (const auto &item : found.json["items"]) {
            walked.push_back(item.value("name", ""));
            ids.insert(item.value("id", std::int64_t{0}));
        }
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"alpha", "alpha", "bravo", "charlie", "delta", "echo"}));
    // The names alone could not show that both "alpha" rows were met, as one row returned twice
    // would look the same. Six different ids for six rows do.
    EXPECT_EQ(ids.size(), 6u) << "no product on two pages";
    // The bad windows are one above the largest limit, a limit of zero, a negative offset and a
    // value that is no number. Each is answered with 400 and not moved into range.
    for (const char *window : {"limit=201", "limit=0", "offset=-1", "limit=ten"}) {
        EXPECT_EQ(page.request("GET", std::string("/products?") + window).status, 400u) << window;
    }
}

// What a search must answer, worked out here from the whole list (which is
// in the database's name order): the name folded as the register folds it
// holding the folded query anywhere, or the code (with its "#") or the
// barcode starting with the query, the code without case.
std::vector<Json> matching(const Json &all, const std::string &typed, bool include_disabled) {
    // Trims blanks at both ends: in " noir " the first letter is at 1 and the last at 4, so four
    // characters are taken. A query of blanks alone becomes empty and then matches every name, as
    // an empty string is found at position 0.
    const auto first = typed.find_first_not_of(' ');
    const std::string query =
        first == std::string::npos ? "" : typed.substr(first, typed.find_last_not_of(' ') + 1 - first);
    std::vector<Json> out;
    const std::string folded = fold_text(query);
    // Stored codes begin with "#", so one is put before a query typed without it: "ab-" becomes
    // "#ab-", which starts "#ab-100". A query that already has its "#" is left alone, or it would
    // look for "##".
    g_autofree char *code = g_utf8_strdown((query.rfind('#', 0) == 0 ? query : "#" + query).c_str(), -1);
    for (const Json &item : all) {
        if (item.value("disabled", false) && !include_disabled) {
            continue;
        }
        g_autofree char *item_code = g_utf8_strdown(item.value("code", "").c_str(), -1);
        // A product without a barcode may carry null here, and reading that as a string would
        // throw, so the type is checked first. The empty text used instead starts with no query
        // but the empty one.
        const std::string barcode = item["barcode"].is_string() ? item["barcode"].get<std::string>() : "";
        // rfind(x, 0) == 0 asks whether the text starts with x, looking at position 0 alone. Names
        // are searched anywhere with find, codes and barcodes at their start.
        if (fold_text(item.value("name", "")).find(folded) != std::string::npos ||
            std::string_view(item_code).rfind(code, 0) == 0 || barcode.rfind(query, 0) == 0) {
            out.push_back(item);
        }
    }
    return out;
}

// The index a search of three letters or more goes through finds exactly
// what reading every product finds; one or two letters are read in name
// order. Edits and disabling reach it at once.
TEST(OwnerCatalogue, ASearchFindsWhatReadingEveryProductFindsWhateverItsLength) {
    OwnerPage page;
    page.add({{"code", "AB-100"}, {"name", "Café Crème"}, {"sale_price", 3}, {"barcode", "4006381333931"}});
    const std::int64_t noir = page.add({{"code", "AB-200"}, {"name", "CAFE noir"}, {"sale_price", 3}});
    page.add({{"code", "C1"}, {"name", "Décaf beans"}, {"sale_price", 12}, {"barcode", "5012345678900"}});
    page.add({{"code", "C3"}, {"name", "Молоко 1 л"}, {"sale_price", 1}});
    page.add({{"code", "C5"}, {"name", "МОЛОЧНЫЙ коктейль"}, {"sale_price", 2}});
    page.add({{"code", "C2"}, {"name", "Straße map"}, {"sale_price", 5}});
    page.add({{"code", "C6"}, {"name", "ﬁlm roll"}, {"sale_price", 4}});
    page.add({{"code", "C4"}, {"name", "Tea 100% \"leaf\""}, {"sale_price", 2}});
    page.add({{"code", "x"}, {"name", "x"}, {"sale_price", 1}});
    // Disabled from the outset, so that the searches with and without include_disabled must
    // differ, for example for "creme".
    const std::int64_t old = page.add({{"code", "C7"}, {"name", "Old crème"}, {"sale_price", 1}});
    ASSERT_EQ(page.request("POST", "/products/" + std::to_string(old) + "/disable").status, 204u);

    // Lengths run from one letter upwards, to cover both ways of searching. "%", the quotes, "*"
    // and "NEAR(" have a meaning in LIKE patterns or full-text queries, and must be taken here as
    // the plain text they are.
    const std::vector<std::string> queries{
        "c",       "É",    "м",      "%",        "x",      "ca",    "CA",     "мо",
        "ab",      "#a",   "40",     "caf",      "CRÈME",  "creme", "молоко", "МОЛ",
        "strasse", "film", "0% \"l", "\"leaf\"", "ab-",    "#AB-2", "4006",   "5012345678900",
        "crème",   "zzz",  "caf*",   "NEAR(",    " noir ",
    };
    // The full list is read again on each call, so the expected answers follow the edits made in
    // between. An ASSERT in here leaves only this lambda; the test itself goes on.
    const auto check = [&](const std::string &when) {
        const HttpResponse all = page.request("GET", "/products?limit=200&include_disabled=1");
        ASSERT_EQ(all.status, 200u) << all.body;
        for (const std::string &query : queries) {
            for (const bool disabled : {false, true}) {
                const HttpResponse found = page.request(
                    "GET", "/products?limit=200&q=" + escaped(query) + (disabled ? "&include_disabled=1" : ""));
                ASSERT_EQ(found.status, 200u) << query << found.body;
                const std::vector<Json> expected = matching(all.json["items"], query, disabled);
                // Compares whole items in order, so a row with stale fields or in the wrong place
                // fails as surely as a missing one.
                EXPECT_EQ(found.json["items"], Json(expected)) << when << ": " << query << (disabled ? " (all)" : "");
                EXPECT_EQ(found.json.value("total", -1), static_cast<int>(expected.size())) << when << ": " << query;
                EXPECT_FALSE(found.json.contains("total_capped")) << query;
            }
        }
    };
    check("as added");
    // These edits each touch something a search relies on: a name replaced, a barcode added that
    // "40" must now find, and a disabled product put back on sale.
    ASSERT_EQ(page.request("PUT", "/products/" + std::to_string(noir), Json{{"name", "Espresso nero"}}).status, 200u);
    ASSERT_EQ(page.request("PUT", "/products/" + std::to_string(old), Json{{"barcode", "4001"}}).status, 200u);
    ASSERT_EQ(page.request("POST", "/products/" + std::to_string(old) + "/enable").status, 204u);
    check("after edits");
    EXPECT_TRUE(page.names(escaped("noir")).empty()) << "the old name is gone from the index";
    EXPECT_EQ(page.names("espr"), std::vector<std::string>{"Espresso nero"});

    // Stable pages of a short and of a long search: walked two at a time,
    // the same rows as one page of them all.
    for (const std::string query : {"c", "caf", "cr"}) {
        // "c" and "cr" are short searches and "caf" is long enough for the index, so paging is
        // checked on both paths.
        Json walked = Json::array();
        // Offsets 0 to 8 in steps of two cover ten rows, as many as the catalogue holds. Pages
        // past the last match add nothing to the walk.
        for (int offset = 0; offset < 10; offset += 2) {
            const HttpResponse found =
                page.request("GET", "/products?limit=2&offset=" + std::to_string(offset) + "&q=" + escaped(query));
            for (const Json &item : found.json["items"]) {
                walked.push_back(item);
            }
        }
        EXPECT_EQ(walked, page.request("GET", "/products?limit=200&q=" + escaped(query)).json["items"]) << query;
    }
}

// One or two letters match most of a large catalogue: they are counted only
// so far, and the answer says so; a longer search is counted exactly.
TEST(OwnerCatalogue, AShortSearchIsCountedOnlySoFar) {
    OwnerPage page;
    // Fills the server's store directly, sparing 1010 requests. The number is ten more than the
    // 1000 at which a short search stops counting, so a capped total and an exact one can be told
    // apart.
    page.server.call([](Server &s) {
        seed_synthetic_products(s.store(), 1010);
        return 0;
    });
    const HttpResponse shorter = page.request("GET", "/products?limit=50&q=sy");
    ASSERT_EQ(shorter.status, 200u) << shorter.body;
    // The cap limits the count, not the page: all 50 rows asked for are still there, and
    // total_capped marks 1000 as a lower bound.
    EXPECT_EQ(shorter.json.value("total", 0), 1000);
    EXPECT_EQ(shorter.json.value("total_capped", false), true);
    EXPECT_EQ(shorter.json["items"].size(), 50u);
    const HttpResponse longer = page.request("GET", "/products?limit=50&q=synth");
    EXPECT_EQ(longer.json.value("total", 0), 1010);
    EXPECT_FALSE(longer.json.contains("total_capped"));
    EXPECT_EQ(longer.json["items"], shorter.json["items"]) << "the same first page";
    // A short search that matches less than that: "Synthetic product N"
    // holds a 9 for 272 of N = 1..1010.
    const HttpResponse few = page.request("GET", "/products?q=9");
    // Of 1 to 999, 729 numbers counting 0 have no 9, which leaves 271; 1009 is the one further
    // match up to 1010. Being under the cap, the total is exact and total_capped is absent.
    EXPECT_EQ(few.json.value("total", 0), 272);
    EXPECT_FALSE(few.json.contains("total_capped"));
}

TEST(OwnerCatalogue, RefusesABadFieldOrADuplicateAndChangesNothing) {
    OwnerPage page;
    const std::int64_t id =
        page.add({{"code", "P1"}, {"name", "Bread"}, {"sale_price", "2.40"}, {"stock", 7}, {"barcode", "111"}});
    page.add({{"code", "P2"}, {"name", "Butter"}, {"sale_price", 3}, {"barcode", "222"}});
    // The complete answer is kept, so that the comparison at the end would show a change to any
    // field, not just to those the bad edits name.
    const Json before = page.request("GET", "/products/" + std::to_string(id)).json;
    EXPECT_EQ(before["product"].value("code", ""), "#P1");
    EXPECT_EQ(before["product"]["sale_price"], Json(2.4));
    // Called for its side effect: it fills last_terminal_answer, from which the next line takes
    // the version that the final delta is asked from.
    page.terminal_catalogue();
    const std::string version = std::to_string(page.last_terminal_answer.value("version", 0));

    // Each case gives the fields sent, the key the error must be listed under and a part of its
    // message. A stock of 1.5 is refused for this product, while one sold by the kg takes 0.25 in
    // the export test. An unknown key has no field of its own, so it is listed under "product".
    const std::vector<std::tuple<Json, const char *, const char *>> bad{
        {{{"sale_price", "ten"}}, "sale_price", "sale_price is not a number"},
        {{{"sale_price", -1}}, "sale_price", "sale_price is negative"},
        {{{"name", " "}}, "name", "missing name"},
        {{{"stock", 1.5}}, "stock", "stock is not a whole number"},
        {{{"unit", "box"}}, "unit", "unit must be piece, kg, g, l or m"},
        {{{"colour", "red"}}, "product", "unknown key"},
    };
    for (const auto &[fields, field, message] : bad) {
        const HttpResponse edited = page.request("PUT", "/products/" + std::to_string(id), fields);
        EXPECT_EQ(edited.status, 422u) << fields.dump();
        ASSERT_TRUE(edited.json["errors"].contains(field)) << edited.body;
        EXPECT_NE(edited.json["errors"][field][0].get<std::string>().find(message), std::string::npos) << edited.body;
        // The bad fields are laid over a product that is otherwise complete, so the refusal can
        // come from nothing but them. The same checks must hold for adding as for editing.
        Json added{{"code", "NEW"}, {"name", "New"}, {"sale_price", 1}};
        for (const auto &[key, value] : fields.items()) {
            added[key] = value;
        }
        EXPECT_EQ(page.request("POST", "/products", added).status, 422u) << added.dump();
    }
    // Both missing fields are reported in one answer, one entry for code and one for sale_price;
    // checking does not stop at the first.
    EXPECT_EQ(page.request("POST", "/products", Json{{"name", "No code or price"}}).json["errors"].size(), 2u);

    // "#P2" and "P2" are the same code once stored, so both clash with the second product. A clash
    // is answered with 409, unlike the 422 for a field that is wrong in itself.
    const std::vector<std::pair<Json, const char *>> duplicates{
        {{{"code", "#P2"}}, "code"}, {{{"code", "P2"}}, "code"}, {{{"barcode", "222"}}, "barcode"}};
    for (const auto &[fields, field] : duplicates) {
        const HttpResponse edited = page.request("PUT", "/products/" + std::to_string(id), fields);
        EXPECT_EQ(edited.status, 409u) << fields.dump() << edited.body;
        EXPECT_TRUE(edited.json["errors"].contains(field)) << edited.body;
        Json added{{"code", "P9"}, {"name", "Twin"}, {"sale_price", 1}};
        // For the two code cases this replaces "P9" with the clashing code. For the barcode case
        // "P9" stays, so the barcode is the only clash.
        added.update(fields);
        EXPECT_EQ(page.request("POST", "/products", added).status, 409u) << added.dump();
    }
    EXPECT_EQ(page.request("GET", "/products/" + std::to_string(id)).json, before);
    EXPECT_EQ(page.names("").size(), 2u);
    // Asked from the version taken before the refused requests: an empty delta means that none of
    // them left a change behind for the terminals.
    EXPECT_TRUE(page.terminal_catalogue(version).empty()) << "the terminals saw no change";
    EXPECT_EQ(page.request("PUT", "/products/999", Json{{"name", "Ghost"}}).status, 404u);
}

TEST(OwnerCatalogue, AnEditOrTakingOffSaleReachesTheTerminalsWholeAndAsADelta) {
    OwnerPage page;
    const std::int64_t id = page.add({{"code", "P1"}, {"name", "Bread"}, {"sale_price", "2.40"}, {"stock", 7}});
    const std::int64_t other = page.add({{"code", "P2"}, {"name", "Butter"}, {"sale_price", 3}});
    EXPECT_EQ(page.terminal_catalogue().at(id)["sale_price"], Json(2.4));
    // The version before the edit, from which the delta below is asked. It must be saved now, as
    // the next catalogue call replaces the answer it is read from.
    const std::string before = std::to_string(page.last_terminal_answer.value("version", 0));

    const HttpResponse edited = page.request("PUT", "/products/" + std::to_string(id), Json{{"sale_price", "2.45"}});
    ASSERT_EQ(edited.status, 200u) << edited.body;
    EXPECT_EQ(edited.json["product"].value("name", ""), "Bread") << "fields left out are kept";
    EXPECT_EQ(edited.json["product"].value("stock", 0), 7);
    EXPECT_EQ(page.terminal_catalogue().at(id)["sale_price"], Json(2.45));
    const auto delta = page.terminal_catalogue(before);
    EXPECT_EQ(page.last_terminal_answer.value("delta", false), true);
    ASSERT_EQ(delta.size(), 1u) << "only the edited product";
    EXPECT_EQ(delta.at(id)["sale_price"], Json(2.45));
    // The version after the edit is the starting point for the deltas that follow, so they do not
    // carry the price change again.
    const std::string edited_at = std::to_string(page.last_terminal_answer.value("version", 0));

    EXPECT_EQ(page.request("POST", "/products/" + std::to_string(id) + "/disable").status, 204u);
    EXPECT_EQ(page.terminal_catalogue().count(id), 0u) << "off sale";
    EXPECT_EQ(page.terminal_catalogue().count(other), 1u);
    // A delta lists a product taken off sale by its id under "removed" and not among its data. The
    // next line reads the answer of this very call, so no other catalogue call may come between
    // them.
    EXPECT_TRUE(page.terminal_catalogue(edited_at).empty());
    EXPECT_EQ(page.last_terminal_answer["removed"], Json::array({id}));
    EXPECT_EQ(page.names("").size(), 1u) << "the list leaves it out...";
    const HttpResponse all = page.request("GET", "/products?include_disabled=1");
    ASSERT_EQ(all.json["items"].size(), 2u) << "...unless asked";
    // Bread sorts before Butter, so the disabled product is the first item.
    EXPECT_EQ(all.json["items"][0].value("disabled", false), true);

    EXPECT_EQ(page.request("POST", "/products/" + std::to_string(id) + "/enable").status, 204u);
    // The same starting version now covers both the disabling and the enabling. The terminal is
    // given just where the product ended up: in the data, and not in "removed" as well.
    EXPECT_EQ(page.terminal_catalogue(edited_at).count(id), 1u) << "back on sale";
    EXPECT_TRUE(page.last_terminal_answer["removed"].empty());
    EXPECT_EQ(page.request("POST", "/products/999/disable").status, 404u);

    // Without the page's CSRF token nothing changes.
    OwnerSession no_token = page.session;
    // The cookie stays valid, so the 403 can only be due to the empty token.
    no_token.csrf.clear();
    EXPECT_EQ(
        admin_request(page.client, "PUT", "/products/" + std::to_string(id), no_token, Json{{"sale_price", 9}}).status,
        403u);
    EXPECT_EQ(page.terminal_catalogue().at(id)["sale_price"], Json(2.45));
}

// The low-stock mark is the page's alone (files do not carry it): set with a
// product, shown in the list, watched by the dashboard, cleared again.
TEST(OwnerCatalogue, ALowStockMarkIsSetAndClearedAndTheDashboardWatchesIt) {
    OwnerPage page;
    const std::int64_t id =
        page.add({{"code", "L1"}, {"name", "Flour"}, {"sale_price", 2}, {"stock", 3}, {"low_stock", 5}});
    const std::int64_t measured =
        page.add({{"code", "L2"}, {"name", "Rice"}, {"sale_price", 2}, {"unit", "kg"}, {"low_stock", "2.5"}});
    EXPECT_EQ(page.request("GET", "/products/" + std::to_string(id)).json["product"]["low_stock"], Json(5));
    EXPECT_EQ(page.request("GET", "/products/" + std::to_string(measured)).json["product"]["low_stock"], Json(2.5));
    // Reads the codes the dashboard lists as low, in its own order, which the comparisons below
    // check too.
    const auto low = [&page] {
        std::vector<std::string> codes;
        const HttpResponse dashboard = page.request("GET", "/dashboard");
        EXPECT_EQ(dashboard.status, 200u) << dashboard.body;
        for (const auto &product : dashboard.json["low_stock"]) {
            codes.push_back(product.value("code", ""));
        }
        return codes;
    };
    // Flour has 3 left against a mark of 5. Rice was added without a stock and is listed against
    // its mark of 2.5.
    EXPECT_EQ(low(), (std::vector<std::string>{"#L2", "#L1"}));

    // Flour was added without a unit and takes whole marks only, so "1.5" is refused for it
    // although Rice, in kg, took "2.5". The array stands for a value of the wrong type.
    for (const Json &bad : {Json(-1), Json("1.5"), Json("five"), Json::array()}) {
        const HttpResponse refused = page.request("PUT", "/products/" + std::to_string(id), Json{{"low_stock", bad}});
        EXPECT_EQ(refused.status, 422u) << bad.dump();
        EXPECT_TRUE(refused.json["errors"].contains("low_stock")) << refused.body;
    }
    EXPECT_EQ(
        page.request("PUT", "/products/" + std::to_string(id), Json{{"name", "Flour"}}).json["product"]["low_stock"],
        Json(5))
        << "kept when left out";
    // A null clears the mark, whereas the edit above, which left the key out, kept it. The two
    // must not be treated alike, or no edit could either keep or clear a mark.
    EXPECT_EQ(page.request("PUT", "/products/" + std::to_string(id), Json{{"low_stock", nullptr}})
                  .json["product"]["low_stock"],
              Json());
    EXPECT_EQ(low(), (std::vector<std::string>{"#L2"}));
}

const char *const kUploadHeader = "code,name,sale_price,stock\n";

TEST(OwnerCatalogue, AnUploadWithABadLineListsItByNumberAndImportsNothingUntilCorrected) {
    OwnerPage page;
    page.add({{"code", "K1"}, {"name", "Kept"}, {"sale_price", 1}, {"stock", 4}});
    page.add({{"code", "K2"}, {"name", "Changed"}, {"sale_price", 1}});
    // One row for each outcome: K1 is as stored, K2 has a new price, N1 is bad and N2 is new. The
    // bad row is counted in none of the three totals, which is why the dry run gives 1, 1 and 1.
    const std::string bad = std::string(kUploadHeader) +
                            "K1,Kept,1,4\n"
                            "K2,Changed,2,0\n"
                            "N1,New one,1;5,1\n"  // line 4: a semicolon where the comma file has none
                            "N2,New two,3,2\n";
    // A dry run is answered with 200 even when the file has errors, as listing them is its
    // purpose. The same file sent to be imported gets 422 below.
    const HttpResponse dry = page.upload("?dry_run=1", bad);
    ASSERT_EQ(dry.status, 200u) << dry.body;
    EXPECT_EQ(dry.json["errors"], Json::parse(R"([{"line": 4, "message": "sale_price is not a number: \"1;5\""}])"));
    EXPECT_EQ(dry.json.value("new", -1), 1);
    EXPECT_EQ(dry.json.value("changed", -1), 1);
    EXPECT_EQ(dry.json.value("unchanged", -1), 1);
    EXPECT_EQ(dry.json["header"], Json::array({"code", "name", "sale_price", "stock"}));

    const HttpResponse refused = page.upload("", bad);
    EXPECT_EQ(refused.status, 422u) << refused.body;
    EXPECT_EQ(refused.json["errors"], dry.json["errors"]);
    EXPECT_EQ(page.names("").size(), 2u) << "nothing was imported";

    std::string corrected = bad;
    corrected.replace(corrected.find("1;5"), 3, "1.5");
    const HttpResponse accepted = page.upload("", corrected);
    ASSERT_EQ(accepted.status, 202u) << accepted.body;
    // 202 means the import was accepted, not finished. The catalogue may be compared only once the
    // job has ended.
    const Json status = page.finished_import(accepted.json.value("job", std::int64_t{0}));
    EXPECT_EQ(status.value("state", ""), "done") << status.dump();
    EXPECT_EQ(status.value("done", 0), 4);
    EXPECT_EQ(status.value("total", 0), 4);
    // With its price corrected, N1 now counts as new beside N2, and all four rows are done.
    EXPECT_EQ(status.value("new", 0), 2);
    EXPECT_EQ(status.value("changed", 0), 1);
    EXPECT_EQ(status.value("unchanged", 0), 1);
    EXPECT_EQ(page.names(""), (std::vector<std::string>{"Changed", "Kept", "New one", "New two"}));
    EXPECT_EQ(page.request("GET", "/products/import/99").status, 404u);

    // A file that is no catalogue at all is one error on its line.
    const HttpResponse header = page.upload("?dry_run=1", "code,name,price\nX,Y,1\n");
    ASSERT_EQ(header.status, 200u) << header.body;
    EXPECT_EQ(header.json["errors"][0].value("line", 0), 1);
    EXPECT_NE(header.json["errors"][0].value("message", "").find("unknown column \"price\""), std::string::npos);
    // A JSON file has no useful line numbers, so its errors give the "item", counted from 1.
    const HttpResponse json =
        page.upload("?dry_run=1", R"([{"code": "J1", "name": "A", "sale_price": "x"}])", "application/json");
    EXPECT_EQ(json.json["errors"][0].value("item", 0), 1) << json.body;
}

TEST(OwnerCatalogue, AnUploadReadsTheFilesOwnHeaderThroughTheChosenMapping) {
    OwnerPage page;
    // Semicolons separate the columns here, which lets the price use a decimal comma: "4,99" must
    // arrive as 4.99.
    const std::string file = "Artikel;Bezeichnung;Preis;Farbe\nA-1;Käse;4,99;gelb\n";
    const HttpResponse unmapped = page.upload("?dry_run=1", file);
    EXPECT_NE(unmapped.json["errors"][0].value("message", "").find("unknown column \"Artikel\""), std::string::npos)
        << unmapped.body;
    EXPECT_EQ(unmapped.json["header"], Json::array({"Artikel", "Bezeichnung", "Preis", "Farbe"}));

    // The map is a list of pairs, the file's column first and the catalogue's field second. It is
    // escaped because it holds "=" and "," within a single query value.
    const std::string map = "?map=" + escaped("Artikel=code,Bezeichnung=name,Preis=sale_price");
    const HttpResponse dry = page.upload(map + "&dry_run=1", file);
    ASSERT_EQ(dry.status, 200u) << dry.body;
    EXPECT_TRUE(dry.json["errors"].empty()) << dry.body;
    // With a map, a column it does not name is skipped and reported. Without one, as above, an
    // unknown column is an error.
    EXPECT_EQ(dry.json["ignored_columns"], Json::array({"Farbe"}));
    EXPECT_EQ(dry.json.value("new", 0), 1);
    // The dry run leaves nothing behind for the real upload, which sends the file and the map
    // again.
    const HttpResponse accepted = page.upload(map, file);
    ASSERT_EQ(accepted.status, 202u) << accepted.body;
    EXPECT_EQ(page.finished_import(accepted.json.value("job", std::int64_t{0})).value("state", ""), "done");
    const HttpResponse found = page.request("GET", "/products?q=kase");
    ASSERT_EQ(found.json["items"].size(), 1u) << found.body;
    EXPECT_EQ(found.json["items"][0].value("code", ""), "#A-1");
    EXPECT_EQ(found.json["items"][0]["sale_price"], Json(4.99));

    // A map to a field the catalogue does not have is a mistake in the request and not in the
    // file, hence 400 and no list of errors.
    EXPECT_EQ(page.upload("?dry_run=1&map=" + escaped("Artikel=colour"), file).status, 400u);
}

TEST(OwnerCatalogue, TheUploadAloneTakesBodiesUpTo50Megabytes) {
    OwnerPage page;
    // Just past the cap: refused from the headers, before any of the body is read.
    RawConnection past(page.server.port());
    // Only the headers are sent, announcing one byte too many. They carry no session either, so
    // the size is refused before sign-in is looked at.
    ASSERT_TRUE(past.send("POST /admin/api/products/import HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(kMaxProductUploadBytes + 1) + "\r\n\r\n"));
    EXPECT_NE(past.read_head(5000).find(" 413 "), std::string::npos);

    // Past the server's general cap (1 MB here) the upload is still read;
    // any other route refuses it.
    RawConnection elsewhere(page.server.port());
    ASSERT_TRUE(elsewhere.send("POST /admin/api/products HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(2 * 1024 * 1024) + "\r\n\r\n"));
    EXPECT_NE(elsewhere.read_head(5000).find(" 413 "), std::string::npos);
    std::string file = kUploadHeader;
    // A row such as "B12345,Bulk product 12345,1.25,3" takes 33 bytes with its line end, so 2 MB
    // hold somewhat more than 60000 of them, well over the 50000 asked for below. The counter
    // keeps the codes apart.
    for (int i = 0; file.size() < 2 * 1024 * 1024; ++i) {
        file += "B" + std::to_string(i) + ",Bulk product " + std::to_string(i) + ",1.25,3\n";
    }
    const HttpResponse dry = page.upload("?dry_run=1", file);
    ASSERT_EQ(dry.status, 200u) << dry.body.substr(0, 200);
    EXPECT_GT(dry.json.value("new", 0), 50000);
    EXPECT_TRUE(dry.json["errors"].empty());
}

TEST(OwnerCatalogue, ExportsWhatTheCommandLineExportsAsAnAttachment) {
    // Declared before the page, so the directory outlives the server that works in it.
    TempDir dir;
    ServerConfig config = RunningServer::test_config();
    // The page and the command line have to open the same database, so it gets a path that both
    // can be given.
    config.db_path = test_database(dir, "shop.db");
    OwnerPage page(config);
    // The awkward values for an export: a name that starts with "=", a fractional stock and a unit
    // other than the piece.
    page.add({{"code", "E1"}, {"name", "=cmd"}, {"sale_price", "1.10"}, {"unit", "kg"}, {"stock", "0.25"}});
    page.add({{"code", "E2"}, {"name", "Plain"}, {"sale_price", 2}});
    for (const char *format : {"csv", "json"}) {
        const HttpResponse exported = page.request("GET", std::string("/products/export?format=") + format);
        ASSERT_EQ(exported.status, 200u) << exported.body;
        EXPECT_EQ(exported.header("content-disposition"),
                  "attachment; filename=\"products." + std::string(format) + "\"");
        // Compared byte for byte with the command's output, so the two exports cannot drift apart
        // in quoting, column order or number format.
        EXPECT_EQ(exported.body, admin({"products", "export", "--format", format, "--db", config.db_path}).out);
    }
    EXPECT_EQ(page.request("GET", "/products/export?format=xls").status, 400u);
}

// A transaction's changes share one catalogue version on PostgreSQL (raising
// it per row made large imports crawl); every engine still hands a terminal
// each of them in a delta, and nothing twice.
TEST(CatalogueVersion, AnImportsRowsReachADeltaAndTheNextChangeComesAfterThem) {
    TempDir dir;
    Store store(test_database(dir, "shop.db"));
    store.put_product(product_row("#V0", "Before", 100));
    CatalogueAnswer answer(store);
    // Taken after "#V0" is stored, so the delta from here must hold the three imported rows and
    // not that one.
    const std::int64_t before = answer.version();
    {
        // The block ends the transaction's life before the version is read, so the version seen
        // next is that of the committed rows.
        Store::Transaction transaction(store);
        for (int i = 1; i <= 3; ++i) {
            store.put_product(product_row("#V" + std::to_string(i), "Row " + std::to_string(i)));
        }
        transaction.commit();
    }
    const std::int64_t imported = answer.version();
    if (store.engine() == EngineKind::postgresql) {
        EXPECT_EQ(imported, before + 1) << "one raise for the transaction";
    } else {
        EXPECT_GT(imported, before);
    }
    const Json delta = Json::parse(*answer.body_since(before));
    EXPECT_EQ(delta["data"].size(), 3u) << delta.dump();
    // "#V1" already exists, so this changes its row and adds none. If the change did not get a
    // version above the import's, a terminal that had the import would never be told of it.
    store.put_product(product_row("#V1", "Row 1 renamed"));
    const Json next = Json::parse(*answer.body_since(imported));
    ASSERT_EQ(next["data"].size(), 1u) << next.dump();
    EXPECT_EQ(next["data"][0].value("name", ""), "Row 1 renamed");
    EXPECT_GT(next.value("version", 0), imported);
}

// The import's writer on its own: slice by slice on the loop, holding the one
// place for an import until it ends.
TEST(ProductImportJob, WritesASliceAtATimeAndHoldsThePlaceUntilDone) {
    Store store(":memory:");
    // Two rows to a slice, so five rows are written as two, two and one.
    ProductImports imports(2);
    // The place is taken before the file is checked, not when writing starts, so a second upload
    // is turned away during the check as well.
    ASSERT_TRUE(imports.reserve());
    EXPECT_FALSE(imports.reserve()) << "while the file is checked";
    std::vector<ProductRow> rows;
    for (int i = 1; i <= 5; ++i) {
        rows.push_back(product_row("#J" + std::to_string(i), "Job " + std::to_string(i)));
    }
    // Starting only queues the work: done is still 0 until the main loop runs.
    const std::int64_t id = imports.start(store, rows);
    EXPECT_FALSE(imports.reserve()) << "while it is written";
    EXPECT_EQ(imports.status(id)->value("done", -1), 0);
    // One turn of the loop, without blocking, writes exactly one slice. Both the status and the
    // store must then show two rows, so progress is never reported ahead of what is stored.
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(imports.status(id)->value("done", -1), 2);
    EXPECT_EQ(store.product_count(), 2);
    while (imports.status(id)->value("state", "") == "running") {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(*imports.status(id), Json::parse(R"({"state": "done", "done": 5, "total": 5, "new": 5, "changed": 0,
                                                    "unchanged": 0, "errors": []})"));
    EXPECT_EQ(store.product_count(), 5);
    // The finished job's status stays readable although the place is free. An id that was never
    // given out has no status at all.
    EXPECT_TRUE(imports.reserve()) << "free again";
    EXPECT_FALSE(imports.status(id + 1));
}

}  // namespace
}  // namespace tarvik::backoffice::testing
