// The catalogue from and to files: CSV as spreadsheets write it, JSON, every
// bad row listed by line with nothing imported, and export then import
// changing nothing.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <variant>

#include "csv.hpp"
#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Runs the catalogue's import and export through the admin command and compares exit status,
// messages and exported text. A Catalogue gives a test its own directory and database; its helpers
// write a file there, import it and export the result, which records_of parses back into rows. The
// CSV reader and the formula prefixing are also tested directly, without a database. Most import
// tests end by importing an export again and expecting no change, so reader and writer must agree
// on quoting, codes and numbers. Rows under this header need ten cells, thus nine commas.
const char *const kHeader = "code,name,sub_title,description,barcode,category,sale_price,stock,emoji,image\n";

// Binary mode keeps \r\n and \n exactly as the test spells them. The temporary stream closes at
// the end of the statement, so the text is on disk before a command opens the file.
void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The records of `text`, or where it is not CSV.
std::variant<std::vector<CsvRecord>, CsvError> records_of(std::string_view text) {
    std::vector<CsvRecord> records;
    const auto error = read_csv(text, [&](CsvRecord &&record) { records.push_back(std::move(record)); });
    // Records collected before the fault are dropped: the caller gets either the whole text's
    // records or the error.
    if (error) {
        return *error;
    }
    return records;
}

TEST(Csv, ReadsQuotedFieldsAndKnowsWhereEachRecordStarts) {
    const auto parsed = records_of("a,b\r\n\n\"x, y\",\"say \"\"hi\"\"\"\n\"two\nlines\",z\nlast,\"\"");
    // std::get throws if the variant holds a CsvError, which fails the test.
    const auto &records = std::get<std::vector<CsvRecord>>(parsed);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].fields, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(records[1].line, 3u) << "the blank line 2 is no record";
    EXPECT_EQ(records[1].fields, (std::vector<std::string>{"x, y", "say \"hi\""}));
    EXPECT_EQ(records[2].line, 4u);
    EXPECT_EQ(records[2].fields, (std::vector<std::string>{"two\nlines", "z"}));
    EXPECT_EQ(records[3].line, 6u);
    EXPECT_EQ(records[3].fields, (std::vector<std::string>{"last", ""}));

    const std::vector<std::pair<std::string, std::size_t>> broken{
        {"a,b\n\"open,c\nd\n", 2}, {"a,\"b\"c\n", 1}, {"a\nb\"c\n", 2}};
    for (const auto &[text, line] : broken) {
        const auto result = records_of(text);
        const auto *error = std::get_if<CsvError>(&result);
        ASSERT_NE(error, nullptr) << text;
        EXPECT_EQ(error->line, line) << text;
    }
    // Quotes go around a field that holds a comma, a quote or a line break, and inner quotes are
    // doubled. 0042 stays bare and keeps its zeros, and the line ends in CRLF whatever breaks are
    // inside.
    EXPECT_EQ(csv_line({"plain", "a,b", "say \"hi\"", "two\nlines", "0042"}),
              "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",0042\r\n");
}

// A shop with an initialised, empty catalogue, new for each object, so the counts of added and
// changed rows start from nothing.
struct Catalogue {
    TempDir dir;
    // Must stay below dir: members are initialised in order of declaration, and this initialiser
    // uses dir.
    std::string db = test_database(dir, "shop.db");
    // EXPECT_EQ rather than ASSERT_EQ, because the fatal form returns from the function and cannot
    // be used in a constructor.
    Catalogue() { EXPECT_EQ(admin({"init", "--db", db, "--business", "Shop"}).status, 0); }

    // For tests that build the command line themselves, such as those adding --map.
    void write_file_named(const std::string &name, const std::string &text) { write_file(dir.path(name), text); }
    // Writes the text into the shop's directory, overwriting a file of the same name, and imports
    // it. CSV and JSON take the same command, with no format argument.
    AdminRun import(const std::string &name, const std::string &text, bool dry_run = false) {
        write_file(dir.path(name), text);
        std::vector<std::string> args{"products", "import", dir.path(name), "--db", db};
        if (dry_run) {
            args.emplace_back("--dry-run");
        }
        return admin(args);
    }
    std::string exported(const std::string &format) {
        return admin({"products", "export", "--format", format, "--db", db}).out;
    }
    // The exported CSV's rows by code, each a map from column to cell.
    std::map<std::string, std::map<std::string, std::string>> exported_rows() {
        const auto parsed = records_of(exported("csv"));
        const auto &records = std::get<std::vector<CsvRecord>>(parsed);
        std::map<std::string, std::map<std::string, std::string>> rows;
        // Record 0 is the header and supplies the column names, so rows start at 1.
        for (size_t r = 1; r < records.size(); ++r) {
            // Relies on code being the first exported column. Exported codes carry a leading #, so
            // a product imported as P1 is found under "#P1".
            auto &row = rows[records[r].fields[0]];
            for (size_t c = 0; c < records[0].fields.size(); ++c) {
                row[records[0].fields[c]] = records[r].fields[c];
            }
        }
        return rows;
    }
};

TEST(ProductImport, ListsEveryBadRowByItsLineAndImportsNothing) {
    Catalogue shop;
    const std::string text = std::string(kHeader) +
                             "P1,Good,,,,,10,1,,\n"                              // line 2
                             ",No code,,,,,10,1,,\n"                             // line 3
                             "P3,,,\"a description\nover two lines\",,,5,1,,\n"  // line 4, missing name
                             "P4,Priceless,,,,,ten,1,,\n"                        // line 6
                             "P5,Negative,,,,,-1,1,,\n"                          // line 7
                             "#P1,Twin,,,,,10,1,,\n"                             // line 8, same code as line 2
                             "P6,Half,,,,,10,1.5,,\n"                            // line 9
                             "P7,Short,10\n";                                    // line 10
    const AdminRun run = shop.import("bad.csv", text);
    EXPECT_EQ(run.status, 1);
    for (const char *expected : {"line 3: missing code", "line 4: missing name", "line 6: sale_price is not a number",
                                 "line 7: sale_price is negative", "line 8: duplicate code #P1 (also on line 2)",
                                 "line 9: stock is not a whole number", "line 10: has 3 fields"}) {
        EXPECT_NE(run.err.find(expected), std::string::npos) << expected << " in:\n" << run.err;
    }
    EXPECT_EQ(run.err.find("line 2:"), std::string::npos) << "the good row is not listed";
    // Spelled out instead of using kHeader, since the export ends its lines in CRLF. An empty
    // catalogue exports these ten columns and no unit.
    EXPECT_EQ(shop.exported("csv"),
              std::string("code,name,sub_title,description,barcode,category,sale_price,stock,emoji,image\r\n"))
        << "nothing was imported";

    // sale_price is missing here as well. Where the required columns are all present, an unknown
    // one is left out with a note instead, as the spreadsheet cases below show.
    const AdminRun header = shop.import("header.csv", "code,name,price\nP1,A,1\n");
    EXPECT_EQ(header.status, 1);
    EXPECT_NE(header.err.find("line 1: unknown column \"price\""), std::string::npos) << header.err;
    // JSON has no useful line numbers, so faults are placed by item, counted from 1, and one item
    // can have several.
    const AdminRun json = shop.import("bad.json", R"([{"code": "J1", "name": "A", "sale_price": 1},
        {"code": "J2", "sale_price": "x", "colour": "red"}])");
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.err.find("item 2: unknown key \"colour\""), std::string::npos) << json.err;
    EXPECT_NE(json.err.find("item 2: missing name"), std::string::npos) << json.err;
    // The byte E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which the comma
    // after it breaks.
    const AdminRun latin1 = shop.import("latin1.csv", std::string(kHeader) + "P1,Caf\xe9,,,,,1,1,,\n");
    EXPECT_NE(latin1.err.find("line 2: not UTF-8"), std::string::npos) << latin1.err;
}

TEST(ProductImport, ExportThenImportChangesNothing) {
    Catalogue shop;
    // The three leading bytes are a UTF-8 byte order mark; left on, they would become part of the
    // first column's name. The rows mix codes with and without #, scripts, an emoji and a quoted
    // line break.
    const std::string text = std::string("\xEF\xBB\xBF") + kHeader +
                             "P1,\"Rice, long grain\",5 kg,\"The \"\"good\"\" one\nsecond line\",0012345678905,Food,"
                             "12.5,40,🍚,\n"
                             "#P2,Чай чёрный,,,00042,Напитки,3,0,,https://img.example/tea.png\n"
                             "P3,緑茶,,,,,0.1,7,🍵,\n";
    const AdminRun first = shop.import("catalogue.csv", text);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "3 rows: 3 to add, 0 to change, 0 unchanged; imported\n");

    const std::string csv = shop.exported("csv");
    EXPECT_NE(csv.find(",0012345678905,"), std::string::npos) << "leading zeros kept: " << csv;
    EXPECT_NE(csv.find("#P2,Чай чёрный,"), std::string::npos);
    EXPECT_NE(csv.find("\"The \"\"good\"\" one\nsecond line\""), std::string::npos);
    // Imports the export itself, so a cell that export and import treat differently would be
    // counted under "to change".
    const AdminRun again = shop.import("again.csv", csv);
    EXPECT_EQ(again.out, "3 rows: 0 to add, 0 to change, 3 unchanged; imported\n") << again.err;
    EXPECT_EQ(shop.exported("csv"), csv);

    const std::string json = shop.exported("json");
    // The barcode must be a JSON string: as a number it would lose its leading zeros.
    EXPECT_EQ(Json::parse(json)[0]["barcode"], "0012345678905");
    EXPECT_EQ(shop.import("again.json", json).out, "3 rows: 0 to add, 0 to change, 3 unchanged; imported\n");
    EXPECT_EQ(shop.exported("csv"), csv);

    // A change, checked only: nothing moves.
    const AdminRun dry =
        shop.import("price.csv", std::string(kHeader) + "P1,Rice,,,,,13,40,,\nP9,New,,,,,1,1,,\n", true);
    // P1 exists with another name and price, so it counts as a change, and P9 as an addition. The
    // counts are worked out although nothing is stored.
    EXPECT_EQ(dry.out, "2 rows: 1 to add, 1 to change, 0 unchanged (dry run: nothing imported)\n") << dry.err;
    EXPECT_EQ(shop.exported("csv"), csv);
}

TEST(ProductImport, ReadsFilesAsSpreadsheetsAndOtherSystemsWriteThem) {
    // One input file with a single product P1 and what must come of it. The map field holds the
    // flag and its value together, or nothing, and is appended to the arguments as it is.
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> map;                 // --map's value, if any
        std::map<std::string, std::string> expected;  // column -> cell of the exported #P1
        std::string note;                             // on standard error; none: nothing there
    };
    // In the semicolon file a comma is the decimal mark, so 1,50 comes out as 1.5, and header
    // names match whatever their case or surrounding blanks. Its stock of 2,5 is accepted because
    // the unit is kg. Stray separators make columns with empty names, listed in the note as "". In
    // the last case the --map pairs are split at commas, the blank before price is ignored and it
    // still matches Price; Colour is not mapped, so category stays empty.
    const std::vector<Case> cases{
        {"semicolons, decimal commas, header in any case with blanks, BOM and CRLF",
         "\xEF\xBB\xBF Code ;NAME;Sale_Price ;stock; Unit\r\nP1;\"Äpfel; rot\";1,50;2,5;kg\r\n",
         {},
         {{"name", "Äpfel; rot"}, {"sale_price", "1.5"}, {"stock", "2.5"}, {"unit", "kg"}},
         ""},
        {"tabs: a comma in a name needs no quotes",
         "code\tname\tsale_price\tcategory\nP1\tTea, green\t3,20\tDrinks\n",
         {},
         {{"name", "Tea, green"}, {"sale_price", "3.2"}, {"category", "Drinks"}},
         ""},
        {"commas: a decimal comma inside quotes",
         "code,name,sale_price\r\nP1,Rice,\"12,50\"\r\n",
         {},
         {{"name", "Rice"}, {"sale_price", "12.5"}},
         ""},
        {"stray separators after the last column",
         "code;name;sale_price;;\nP1;Oats;0,99;;\n",
         {},
         {{"name", "Oats"}, {"sale_price", "0.99"}},
         "note: columns left out (neither the catalogue's nor in --map): \"\" \"\""},
        {"another system's columns mapped, the rest left out",
         "SKU,Item Name,Colour,Price,Supplier\nP1,\"Mug, blue\",blue,4.99,Acme\n",
         {"--map", "Item Name=name, price=sale_price,SKU=code"},
         {{"name", "Mug, blue"}, {"sale_price", "4.99"}, {"category", ""}},
         "note: columns left out (neither the catalogue's nor in --map): \"Colour\" \"Supplier\"\n"},
    };
    for (const Case &c : cases) {
        // A new shop per case, since each expects its P1 to be an addition.
        Catalogue shop;
        shop.write_file_named("in.csv", c.text);
        std::vector<std::string> args{"products", "import", shop.dir.path("in.csv"), "--db", shop.db};
        args.insert(args.end(), c.map.begin(), c.map.end());
        const AdminRun run = admin(args);
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, "1 row: 1 to add, 0 to change, 0 unchanged; imported\n") << c.what;
        auto rows = shop.exported_rows();
        // Checked before the lookups below, because operator[] would quietly create a missing row.
        ASSERT_EQ(rows.count("#P1"), 1u) << c.what;
        for (const auto &[column, cell] : c.expected) {
            EXPECT_EQ(rows["#P1"][column], cell) << c.what << ": " << column;
        }
        // Without an expected note, standard error must be entirely empty, so an unexpected
        // warning fails the case too.
        if (c.note.empty()) {
            EXPECT_EQ(run.err, "") << c.what;
        } else {
            EXPECT_NE(run.err.find(c.note), std::string::npos) << c.what << ": " << run.err;
        }
    }
}

TEST(ProductImport, TheRequiredColumnsAloneAddAndUpdateKeepingTheRest) {
    Catalogue shop;
    ASSERT_EQ(shop.import("full.csv",
                          "code,name,sub_title,barcode,category,sale_price,stock,emoji,unit\n"
                          "P1,Cheese,Aged,0042,Dairy,12.5,3.25,🧀,kg\n")
                  .status,
              0);
    // Columns are found by their header names, not their position: code comes last here. Columns
    // the file lacks are left alone on P1, not cleared.
    const AdminRun run = shop.import("short.csv", "name,sale_price,code\nGouda,13,P1\nBread,2,P2\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2 rows: 1 to add, 1 to change, 0 unchanged; imported\n");
    auto rows = shop.exported_rows();
    const std::map<std::string, std::string> kept{{"name", "Gouda"},     {"sub_title", "Aged"}, {"barcode", "0042"},
                                                  {"category", "Dairy"}, {"sale_price", "13"},  {"stock", "3.25"},
                                                  {"emoji", "🧀"},     {"unit", "kg"}};
    // Bread is new, so the columns its file lacks take defaults: no stock, the unit piece, and
    // empty text elsewhere.
    const std::map<std::string, std::string> fresh{{"name", "Bread"}, {"sub_title", ""}, {"barcode", ""},
                                                   {"category", ""},  {"stock", "0"},    {"unit", "piece"}};
    for (const auto &[column, cell] : kept) {
        EXPECT_EQ(rows["#P1"][column], cell) << "the update keeps " << column;
    }
    for (const auto &[column, cell] : fresh) {
        EXPECT_EQ(rows["#P2"][column], cell) << "a new product's default " << column;
    }
    // A measured product's decimal stock is read by its known unit when the file has no unit column.
    const AdminRun stock = shop.import("stock.csv", "code,name,sale_price,stock\nP1,Gouda,13,1.5\n");
    EXPECT_EQ(stock.status, 0) << stock.err;
    EXPECT_EQ(shop.exported_rows()["#P1"]["stock"], "1.5");

    // The header's faults are reported together, not just the first. STOCK repeats stock because
    // case is ignored, and the data row below is never the reason for the failure.
    const AdminRun header = shop.import("header.csv", "sub_title;stock;Colour;STOCK\nx;1;red;2\n");
    EXPECT_EQ(header.status, 1);
    for (const char *expected : {"line 1: ", "unknown column \"Colour\"", "column stock appears twice",
                                 "missing columns code, name, sale_price"}) {
        EXPECT_NE(header.err.find(expected), std::string::npos) << expected << " in " << header.err;
    }
    // Reuses short.csv from the import above, which is valid, so the failure comes from the --map
    // value having no equals sign.
    const AdminRun map = admin({"products", "import", shop.dir.path("short.csv"), "--db", shop.db, "--map", "Price"});
    EXPECT_EQ(map.status, 1);
    EXPECT_NE(map.err.find("--map: \"Price\" is not THEIR NAME=COLUMN"), std::string::npos) << map.err;
}

TEST(SpreadsheetText, PrefixesWhatWouldRunAsAFormulaAndReadsBack) {
    struct Case {
        std::string cell;
        std::string written;
    };
    // A quote is put before a cell starting with =, +, -, @, tab or carriage return. '=quoted gets
    // one too, or reading it back would strip its own quote and leave =quoted. 'plain and a lone '
    // need none, since reading leaves those alone. Just the start counts, so "Tea = 2" is
    // unchanged.
    for (const Case &c : std::vector<Case>{
             {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
             {"+49 30", "'+49 30"},
             {"-5.00", "'-5.00"},  // as text; number columns do not come here
             {"@SUM(A1)", "'@SUM(A1)"},
             {"\tTab", "'\tTab"},
             {"\rCR", "'\rCR"},
             {"'=quoted", "''=quoted"},
             {"'plain", "'plain"},
             {"Tea = 2", "Tea = 2"},
             {"", ""},
             {"'", "'"},
         }) {
        std::string written = spreadsheet_text(c.cell);
        EXPECT_EQ(written, c.written) << c.cell;
        // Works in place, so the written form has to be compared before this call.
        unquote_formula(written);
        EXPECT_EQ(written, c.cell) << "reads back";
    }
}

TEST(ProductImport, CellsThatWouldRunAsFormulasAreExportedAsTextAndReadBack) {
    Catalogue shop;
    // Import takes formula-like cells bare, as in the first row, or prefixed, as in the others.
    // ''=kept quote loses one quote and is stored as '=kept quote; export puts one back. '-7 is
    // stored starting with the minus.
    const std::string text =
        "code,name,sub_title,description,sale_price\n"
        "+49,-50% off,=SUM(A1:A9),@home,1\n"
        "P2,''=kept quote,\"\ttabbed\",'plain,2\n"
        "P3,'-7 reads as -7,\"\rreturn\",'',3\n";
    ASSERT_EQ(shop.import("formulas.csv", text).status, 0);
    auto rows = shop.exported_rows();
    // The code needs no quote: its # already keeps +49 from being the start of the cell.
    EXPECT_EQ(rows["#+49"]["name"], "'-50% off");
    EXPECT_EQ(rows["#+49"]["sub_title"], "'=SUM(A1:A9)");
    EXPECT_EQ(rows["#+49"]["description"], "'@home");
    EXPECT_EQ(rows["#P2"]["name"], "''=kept quote");
    EXPECT_EQ(rows["#P2"]["sub_title"], "'\ttabbed");
    EXPECT_EQ(rows["#P2"]["description"], "'plain") << "a quote before other text is the cell's own";
    EXPECT_EQ(rows["#P3"]["name"], "'-7 reads as -7");
    EXPECT_EQ(rows["#P3"]["sub_title"], "'\rreturn");
    const std::string csv = shop.exported("csv");
    const auto records = std::get<std::vector<CsvRecord>>(records_of(csv));
    for (const CsvRecord &record : records) {
        for (const std::string &cell : record.fields) {
            // The empty check must come first, as front() on an empty string is undefined.
            EXPECT_TRUE(cell.empty() || std::string_view("=+-@\t\r").find(cell.front()) == std::string_view::npos)
                << "exported cell " << cell;
        }
    }
    const AdminRun again = shop.import("again.csv", csv);
    EXPECT_EQ(again.out, "3 rows: 0 to add, 0 to change, 3 unchanged; imported\n") << again.err;
    EXPECT_EQ(shop.exported("csv"), csv);

    const Json json = Json::parse(shop.exported("json"));
    EXPECT_EQ(json[0]["name"], "-50% off") << "JSON is written as stored";
    EXPECT_EQ(json[1]["name"], "'=kept quote") << "one quote of the file's two is the prefix";
    // JSON cells are taken literally. If this import removed a quote as the CSV one does, '=kept
    // quote would become =kept quote and P2 would count as changed.
    EXPECT_EQ(shop.import("again.json", json.dump()).out, "3 rows: 0 to add, 0 to change, 3 unchanged; imported\n");
}

TEST(ProductImport, UpdatesByCodeAndTheTerminalsSeeIt) {
    Catalogue shop;
    ASSERT_EQ(shop.import("a.csv", std::string(kHeader) + "P1,Tea,,,,,3,10,,\n").status, 0);
    // The same code with a new name, price and stock: it must update the first product, not add a
    // second.
    ASSERT_EQ(shop.import("b.csv", std::string(kHeader) + "P1,Green tea,,,,,3.5,8,,\n").status, 0);
    ServerConfig config = RunningServer::test_config();
    // The server opens the file the imports wrote, so what it lists below comes from them.
    config.db_path = shop.db;
    RunningServer server(config, false);
    const Json products = Json::parse(server.call([](Server &s) { return s.store().products_json(); }));
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0]["uuid"], "#P1");
    EXPECT_EQ(products[0]["name"], "Green tea");
    EXPECT_EQ(products[0]["sale_price"], 3.5);
    // The file's stock replaces the old one: 8, not 10 + 8.
    EXPECT_EQ(products[0]["available_stock"], 8);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
