// The catalogue in and out: CSV with a header row, or JSON, in the same
// columns both ways, so that an export imported again changes nothing.
#include <glib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <unordered_map>

#include "admin_products.hpp"
#include "csv.hpp"
#include "item_labels.hpp"
#include "store_rows.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice::admin {
namespace {

// Only code, name and sale_price are required; a file without one of the
// others keeps a known product's value and gives a new one the default.
constexpr std::array<const char *, 11> kColumns{
    "code", "name", "sub_title", "description", "barcode", "category", "sale_price", "stock", "emoji", "image", "unit"};
// header_columns holds a CSV header to these. JSON has no header, so there a missing one of the
// three shows up as an empty value, which check_row refuses.
constexpr std::array<const char *, 3> kRequiredColumns{"code", "name", "sale_price"};
// The same names in the same order as kColumns, kept by hand for the messages. A column added to
// one must be added to the other.
constexpr const char *kColumnList =
    "code,name,sub_title,description,barcode,category,sale_price,stock,emoji,image,unit";
// The piece is not listed because a product sold by the piece has no unit in its ProductRow. The
// refusal in check_row spells these units out again.
constexpr std::array<const char *, 4> kMeasuredUnits{"kg", "g", "l", "m"};
// The limit includes the '#' that check_row puts in front, so a code written without it has room
// for 127 bytes.
constexpr size_t kMaxCode = 128;

// One row as read, values in the order of kColumns, with where it stands in
// the file and what was wrong before its values could be read.
struct RawRow {
    std::string where;  // "line 3" or "item 2"
    std::size_t number = 0;
    // Empty until something fills it. An empty value and a column the file lacks look the same
    // here, and `given` tells them apart.
    std::array<std::string, kColumns.size()> values;
    std::array<bool, kColumns.size()> given{};  // the file has the column
    std::vector<std::string> problems;
    bool readable = true;  // false: the values could not be told apart
};

// Declared ahead because fill_from turns a known product back into text with it, long before its
// definition beside the export's other helpers.
std::vector<std::string> row_fields(const ProductRow &row, size_t columns);

// An empty cell and an absent value are one thing in a ProductRow. row_fields writes an absent
// value as "", so this mapping lets an exported row compare equal when it is read again.
std::optional<std::string> optional_text(const std::string &value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// Also true for empty text, so callers that go on to use front() are covered by this one test.
bool blank(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return g_ascii_isspace(c); });
}

// The match is exact, case included. CSV headers and map entries pass through header_key first,
// but JSON keys do not, so "Code" is a known CSV column and an unknown JSON key.
std::optional<size_t> column_index(std::string_view name) {
    const auto found = std::find(kColumns.begin(), kColumns.end(), name);
    return found != kColumns.end() ? std::optional<size_t>(static_cast<size_t>(found - kColumns.begin()))
                                   : std::nullopt;
}

// A header name as it is matched: without the blanks around it, in lower case.
std::string header_key(std::string_view name) {
    const auto first = std::find_if_not(name.begin(), name.end(), [](unsigned char c) { return g_ascii_isspace(c); });
    const auto last = std::find_if_not(name.rbegin(), name.rend(), [](unsigned char c) { return g_ascii_isspace(c); });
    // For a name of nothing but blanks, `first` is the end and last.base() the beginning. The
    // range built below would then run backwards, so this case has to leave first.
    if (first == name.end()) {
        return {};
    }
    const std::string trimmed(first, last.base());
    // g_utf8_strdown needs valid UTF-8. read_product_file checks the file's text and column_map
    // checks the map's before either calls header_key. The returned string is a copy, made before
    // `lower` is freed.
    g_autofree char *lower = g_utf8_strdown(trimmed.c_str(), static_cast<gssize>(trimmed.size()));
    return lower;
}

// "1,50" as "1.50": a number written with a decimal comma, as files do that
// separate their fields with semicolons or tabs.
void decimal_point(std::string &number) {
    // The text must not be empty, since front() is read next. read_csv_rows tests that before
    // calling.
    const size_t comma = number.find(',');
    const size_t digits = number.front() == '-' ? 1 : 0;
    // Changes the text only when it is digits, one comma and digits, with an optional minus in
    // front. In "-1,50" the digits start at 1 and the comma is at 2, giving "-1.50". "1.234,50"
    // stays as it is, because its first non-digit is the point, and check_row then refuses it.
    if (comma == std::string::npos || comma == digits || comma + 1 == number.size() ||
        number.find_first_not_of("0123456789", digits) != comma ||
        number.find_first_not_of("0123456789", comma + 1) != std::string::npos) {
        return;
    }
    number[comma] = '.';
}

// --map "Their name=our_column,...": their header's key -> kColumns index.
std::map<std::string, size_t> column_map(const std::string &text, std::string_view name) {
    const std::string label(name);
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        throw AdminError(label + ": not UTF-8 text");
    }
    std::map<std::string, size_t> map;
    size_t start = 0;
    // `start` ends one past the text's size after the last entry, which stops the loop. A trailing
    // comma gives one more, empty entry, and an empty text gives a single empty one. Both are
    // skipped as blank.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (blank(entry)) {
            continue;
        }
        // The last '=' divides the entry, so their name may itself contain one: "A=B=code" maps
        // "A=B" to code. A comma cannot be part of a name, because the entries are split there
        // first.
        const size_t equals = entry.rfind('=');
        const auto index =
            equals == std::string::npos ? std::nullopt : column_index(header_key(entry.substr(equals + 1)));
        if (!index || header_key(entry.substr(0, equals)).empty()) {
            throw AdminError(label + ": \"" + entry + "\" is not THEIR NAME=COLUMN with COLUMN one of " + kColumnList);
        }
        // Names collide after header_key has folded them, so "Price=sale_price, PRICE =stock" is
        // refused. Two different names for one column pass here, and header_columns reports them
        // if the header has both.
        if (!map.emplace(header_key(entry.substr(0, equals)), *index).second) {
            throw AdminError(label + ": " + entry.substr(0, equals) + " is mapped twice");
        }
    }
    return map;
}

// Adds the reasons the row is bad to `reasons`, or gives the product it holds.
std::optional<ProductRow> check_row(const RawRow &raw, std::vector<FieldProblem> &reasons) {
    // The lookup is dereferenced unchecked, so the names passed in must be spelled exactly as in
    // kColumns.
    const auto value = [&raw](const char *column) -> const std::string & { return raw.values[*column_index(column)]; };
    ProductRow row;
    row.code = value("code");
    if (blank(row.code)) {
        reasons.push_back({"code", "missing code"});
    } else {
        // "12" and "#12" become the same code here, before the length is measured and before
        // RowChecker looks for duplicates or item labels.
        if (row.code.front() != '#') {
            row.code.insert(row.code.begin(), '#');
        }
        if (row.code.size() > kMaxCode) {
            reasons.push_back({"code", "code longer than 128 characters"});
        }
    }
    row.name = value("name");
    if (blank(row.name)) {
        reasons.push_back({"name", "missing name"});
    }
    const std::string &price = value("sale_price");
    if (price.empty()) {
        reasons.push_back({"sale_price", "missing sale_price"});
    } else {
        double amount = 0;
        // from_chars takes a point whatever the locale and stops at the first character it cannot
        // use, so "12abc" is caught by comparing `end`. It does accept "inf" and "nan", hence
        // isfinite. The bound of 1e13 keeps the amount in cents at 1e15 or less, well inside 64
        // bits.
        const auto [end, error] = std::from_chars(price.data(), price.data() + price.size(), amount);
        if (error != std::errc() || end != price.data() + price.size() || !std::isfinite(amount) ||
            std::fabs(amount) > 1e13) {
            reasons.push_back({"sale_price", "sale_price is not a number: \"" + price + "\""});
        } else if (amount < 0) {
            reasons.push_back({"sale_price", "sale_price is negative: " + price});
        } else {
            row.sale_price_cents = rows::cents_of(amount);
        }
    }
    // The unit has to be settled before the stock, whose rules depend on it. Empty and "piece"
    // both leave row.unit unset, so the "piece" written by an export reads back as no change. A
    // refused unit leaves it unset too, and the stock is then checked as a count of pieces.
    const std::string &unit = value("unit");
    if (!unit.empty() && unit != "piece") {
        if (std::find(kMeasuredUnits.begin(), kMeasuredUnits.end(), unit) == kMeasuredUnits.end()) {
            reasons.push_back({"unit", "unit must be piece, kg, g, l or m: \"" + unit + "\""});
        } else {
            row.unit = unit;
        }
    }
    const std::string &stock = value("stock");
    if (!stock.empty()) {
        // Pieces are counted; a measured product's stock has up to three decimals.
        bool readable = false;
        if (!row.unit) {
            const auto whole = whole_number<std::int64_t>(stock);
            // The 0 stands in for an unreadable count and goes no further, since the reason added
            // below withholds the row.
            row.stock = static_cast<double>(whole.value_or(0));
            readable = whole.has_value();
        } else {
            const size_t point = stock.find('.');
            // Counts the characters after the point: "1.250" has 5 - 1 - 1 = 3 and passes, "1."
            // has none and "1.2500" has four, so both are refused.
            const bool decimals_fit =
                point == std::string::npos || (stock.size() - point - 1 >= 1 && stock.size() - point - 1 <= 3);
            const auto [end, error] = std::from_chars(stock.data(), stock.data() + stock.size(), row.stock);
            // The character set shuts out exponents, "inf" and "nan", which from_chars would
            // accept. The shape is still left to from_chars: "1-2" has permitted characters, but
            // parsing stops at the minus and `end` falls short.
            readable = stock.find_first_not_of("-0123456789.") == std::string::npos && decimals_fit &&
                       error == std::errc() && end == stock.data() + stock.size() && std::isfinite(row.stock);
        }
        if (!readable) {
            reasons.push_back({"stock", row.unit ? "stock is not a number with up to three decimals: \"" + stock + "\""
                                                 : "stock is not a whole number: \"" + stock + "\""});
        } else if (row.stock < 0) {
            reasons.push_back({"stock", "stock is negative: " + stock});
        }
    }
    row.sub_title = optional_text(value("sub_title"));
    row.description = optional_text(value("description"));
    row.barcode = optional_text(value("barcode"));
    row.category = optional_text(value("category"));
    row.emoji = optional_text(value("emoji"));
    row.image = optional_text(value("image"));
    // Tested after every check has run, so one pass reports all that is wrong with a row. Reasons
    // already in the list on entry, such as an unknown key, withhold the product as well.
    if (!reasons.empty()) {
        return std::nullopt;
    }
    return row;
}

// The line where `position` lies in `text`, from 1.
size_t line_of(std::string_view text, size_t position) {
    // `position` must not exceed the text's size. A newline at `position` itself is not counted,
    // so it belongs to the line it ends.
    return 1 +
           static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
}

// The values of the columns `raw` leaves out, from the product it updates.
void fill_from(RawRow &raw, const ProductRow *known) {
    // Without a known product the gaps stay empty, and check_row then either reports them as
    // missing or leaves the default.
    if (known == nullptr || std::all_of(raw.given.begin(), raw.given.end(), [](bool given) { return given; })) {
        return;
    }
    // The known product goes back to text and through check_row again like values from the file.
    // What price_text and stock_text write must therefore be something check_row reads back to the
    // same number.
    std::vector<std::string> fields = row_fields(*known, kColumns.size());
    for (size_t i = 0; i < kColumns.size(); ++i) {
        // A column that is present but empty is left alone: an empty cell clears an optional
        // value, while an absent column keeps it.
        if (!raw.given[i]) {
            raw.values[i] = std::move(fields[i]);
        }
    }
}

// The good rows of a file and every bad one, checked as they are read so that
// a large file is held once, as its text.
class RowChecker {
public:
    // The product already known by a code, if any.
    using Known = std::function<const ProductRow *(const std::string &code)>;
    // Whether the product with a code has item labels.
    using Labelled = std::function<bool(const std::string &code)>;
    // add() calls `known` at most once per row and copies what it needs from the product, so the
    // pointer it returns need not stay valid beyond that call.
    RowChecker(Known known, Labelled labelled) : known_(std::move(known)), labelled_(std::move(labelled)) {}

    // A column the file leaves out keeps the value of the product it updates.
    void keep_known_values(RawRow &raw) const {
        // A copy, because the '#' added below is for the lookup. check_row adds it to the row's
        // own code later.
        std::string code = raw.values[*column_index("code")];
        // Leaving early when nothing is missing also spares the lookup, which in
        // run_products_import loads the whole catalogue on first use.
        if (blank(code) || std::all_of(raw.given.begin(), raw.given.end(), [](bool given) { return given; })) {
            return;
        }
        if (code.front() != '#') {
            code.insert(code.begin(), '#');
        }
        fill_from(raw, known_(code));
    }

    void add(RawRow &raw) {
        std::vector<FieldProblem> reasons;
        for (const std::string &problem : raw.problems) {
            reasons.push_back({"", problem});
        }
        // A row whose fields could not be matched to columns has only its reading problem
        // reported. Checking its empty values would add misleading reasons such as a missing code.
        if (raw.readable) {
            keep_known_values(raw);
            if (auto product = check_row(raw, reasons)) {
                // Only rows that passed check_row get here, so a code is remembered from its first
                // well-formed row. A code on a row refused earlier does not make a later one a
                // duplicate. The code is copied, since the product is moved away below.
                const auto [first, inserted] = seen_.emplace(product->code, raw.where);
                // The refusal dereferences the unit, which relies on takes_item_labels accepting a
                // product without one. A row refused here has already claimed its code in seen_,
                // so a later row by the piece with that code is still a duplicate.
                if (!takes_item_labels(product->unit) && labelled_(product->code)) {
                    reasons.push_back({"unit", item_labels_refusal(*product->unit, product->code)});
                } else if (!inserted) {
                    reasons.push_back({"code", "duplicate code " + product->code + " (also on " + first->second + ")"});
                } else {
                    rows.push_back(std::move(*product));
                }
            }
        }
        // One BadRow for each reason, so a row with three faults appears three times with the same
        // place. The field name is dropped here, and the text names the column where there is one.
        for (FieldProblem &reason : reasons) {
            bad.push_back({raw.where, raw.number, std::move(reason.text)});
        }
    }

    // The good rows are collected even when others are bad. Whether a partly bad file may be used
    // is for the caller of read_product_file to decide.
    std::vector<ProductRow> rows;
    std::vector<BadRow> bad;

private:
    Known known_;
    Labelled labelled_;
    std::unordered_map<std::string, std::string> seen_;  // code -> where first
};

// The header's columns, every problem with it at once.
std::vector<std::optional<size_t>> header_columns(const std::vector<std::string> &names,
                                                  const std::optional<std::map<std::string, size_t>> &map,
                                                  std::vector<std::string> &ignored) {
    // Gets one entry for each column of the file, ignored ones included. read_csv_rows relies on
    // that to match fields by position and to compare the number of fields.
    std::vector<std::optional<size_t>> order;  // file column -> kColumns index; none: ignored
    std::vector<std::string> problems;
    for (const std::string &name : names) {
        const std::string key = header_key(name);
        std::optional<size_t> index;
        if (map) {
            // The map is asked before the catalogue's own names, so "name=sub_title" sends a
            // column called name to sub_title. Columns the map does not mention can still match by
            // their own name.
            if (const auto mapped = map->find(key); mapped != map->end()) {
                index = mapped->second;
            }
        }
        if (!index) {
            index = column_index(key);
        }
        if (!index) {
            // A column without a name is what a spreadsheet writes after stray separators.
            if (map || key.empty()) {
                // With a map, leftover columns are expected and are only noted. Without one, an
                // unknown name is refused, so a misspelt optional column does not pass as left
                // out.
                ignored.push_back(name);
            } else {
                problems.push_back("unknown column \"" + name + "\"");
            }
        } else if (std::find(order.begin(), order.end(), index) != order.end()) {
            // Compared by catalogue column, so a mapped name and the column's own name clash here.
            // Ignored columns have no index and may occur any number of times.
            problems.push_back("column " + std::string(kColumns[*index]) + " appears twice");
        }
        order.push_back(index);
    }
    std::vector<std::string> missing;
    for (const char *required : kRequiredColumns) {
        // Looks in `order`, not in the header's names, so a required column counts as present when
        // the map supplies it.
        if (std::find(order.begin(), order.end(), column_index(required)) == order.end()) {
            missing.emplace_back(required);
        }
    }
    if (!missing.empty()) {
        std::string text = missing.size() == 1 ? "missing column " : "missing columns ";
        for (size_t i = 0; i < missing.size(); ++i) {
            text += (i == 0 ? "" : ", ") + missing[i];
        }
        problems.push_back(text);
    }
    if (!problems.empty()) {
        std::string reason;
        for (size_t i = 0; i < problems.size(); ++i) {
            reason += (i == 0 ? "" : "; ") + problems[i];
        }
        // The exception carries two texts: the bare reason with its line for a caller that shows
        // them itself, and the full message with the command line's advice.
        throw ProductFileError(1, reason,
                               "line 1: " + reason + "; the columns are " + kColumnList +
                                   " (code, name and sale_price are required), and --map \"Their name=column,...\" "
                                   "reads other names; nothing was imported");
    }
    return order;
}

void read_csv_rows(std::string_view text, const std::optional<std::map<std::string, size_t>> &map, RowChecker &checker,
                   std::vector<std::string> &header_names, std::vector<std::string> &ignored) {
    // Needed before parsing, and again below to tell whether a bare comma inside a number is
    // possible.
    const char delimiter = csv_delimiter(text);
    std::vector<std::optional<size_t>> order;
    bool header = true;
    // One row is reused for the whole file. `given` is set once from the header and holds for each
    // record, while values and problems must be cleared for each, because fill_from writes the
    // previous product's values into the columns not given.
    RawRow raw;
    const auto error = read_csv(
        text,
        [&](CsvRecord &&record) {
            if (header) {
                header = false;
                // Stored before header_columns can throw, so that read_product_file can attach the
                // names to the error.
                header_names = record.fields;
                order = header_columns(record.fields, map, ignored);
                for (const auto &index : order) {
                    if (index) {
                        raw.given[*index] = true;
                    }
                }
                return;
            }
            raw.where = "line " + std::to_string(record.line);
            raw.number = record.line;
            raw.problems.clear();
            raw.values = {};
            // With a field too many or too few there is no telling which column each belongs to,
            // so none of the values is taken.
            raw.readable = record.fields.size() == order.size();
            if (!raw.readable) {
                raw.problems.push_back("has " + std::to_string(record.fields.size()) + " fields, the header has " +
                                       std::to_string(order.size()));
            } else {
                for (size_t c = 0; c < order.size(); ++c) {
                    if (!order[c]) {
                        continue;
                    }
                    std::string &value = raw.values[*order[c]];
                    value = std::move(record.fields[c]);
                    // Done before the test for empty and the decimal comma, so that both see the
                    // value as check_row will get it.
                    unquote_formula(value);
                    const std::string_view column = kColumns[*order[c]];
                    // In a file separated by commas, a number can hold a comma only inside quotes,
                    // so "1,50" is converted there when its field was quoted. With another
                    // delimiter, quoting does not matter.
                    if ((delimiter != ',' || record.quoted[c]) && !value.empty() &&
                        (column == "sale_price" || column == "stock")) {
                        decimal_point(value);
                    }
                }
            }
            checker.add(raw);
        },
        delimiter);
    // Earlier records may already have gone to the checker when this error appears. Throwing
    // abandons them along with it, so no part of a broken file is returned.
    if (error) {
        throw ProductFileError(error->line, error->reason,
                               "line " + std::to_string(error->line) + ": " + error->reason + "; nothing was imported");
    }
    // Still true when no record arrived at all. A file with a header and no rows gets past this
    // and gives an empty list.
    if (header) {
        throw ProductFileError(1, "the file is empty; it needs a header row: code,name,sale_price,...",
                               "line 1: the file is empty; it needs a header row: code,name,sale_price,...");
    }
}

// An object's keys as a row's values; `raw.given` says which it has.
void read_json_object(const Json &item, RawRow &raw) {
    if (!item.is_object()) {
        raw.problems.emplace_back("not a product object");
        raw.readable = false;
        return;
    }
    for (const auto &[key, value] : item.items()) {
        const auto index = column_index(key);
        if (!index) {
            raw.problems.push_back("unknown key \"" + key + "\"");
            continue;
        }
        // Set before the type is looked at, so an explicit null counts as given with an empty
        // value. In product_from_fields that is how a key clears a value instead of keeping the
        // known one.
        raw.given[*index] = true;
        if (value.is_string()) {
            raw.values[*index] = value.get<std::string>();
        } else if (value.is_number()) {
            // Numbers become text so that check_row has one form to read: 12.5 and "12.5" give the
            // same price. No decimal comma is converted for JSON, so the string "1,50" is refused.
            raw.values[*index] = value.dump();
        } else if (!value.is_null()) {
            raw.problems.push_back(key + " must be text or a number");
        }
    }
}

void read_json_rows(std::string_view text, RowChecker &checker) {
    Json list;
    try {
        list = Json::parse(text);
    } catch (const Json::parse_error &error) {
        // The parser counts bytes from 1, and at the end of the input its count can lie past the
        // last one. Subtracting one and capping at the text's size keeps line_of within the text.
        const size_t at = std::min<size_t>(error.byte > 0 ? error.byte - 1 : 0, text.size());
        const size_t line = line_of(text, at);
        throw ProductFileError(line, "not valid JSON",
                               "line " + std::to_string(line) + ": not valid JSON; nothing was imported");
    }
    if (!list.is_array()) {
        throw ProductFileError(1, "the JSON must be a list of product objects",
                               "line 1: the JSON must be a list of product objects");
    }
    for (size_t i = 0; i < list.size(); ++i) {
        RawRow raw;
        raw.where = "item " + std::to_string(i + 1);
        raw.number = i + 1;
        read_json_object(list[i], raw);
        // With every column marked as given, keep_known_values returns at once, so an import from
        // JSON does not consult the known products.
        raw.given.fill(true);  // a key left out is empty, as JSON's null
        checker.add(raw);
    }
}

// Whole amounts without decimals ("1200"), others as the shortest text that reads back the same.
std::string price_text(std::int64_t cents) { return rows::cents_number(cents).dump(); }

// Stock as the file gives it: whole, or with the decimals a measured product's has.
std::string stock_text(double stock) {
    // Up to this bound, just below 2^53, a double holds whole numbers exactly and the cast loses
    // nothing: 12.0 is written as "12", which the whole-number check for pieces accepts.
    if (stock == std::floor(stock) && std::fabs(stock) < 9.0e15) {
        return std::to_string(static_cast<std::int64_t>(stock));
    }
    char text[64];
    // Three decimals are what check_row allows for a measured product. 1.25 becomes "1.250", and
    // the loop below shortens it to "1.25".
    std::snprintf(text, sizeof text, "%.3f", stock);
    std::string out = text;
    while (out.back() == '0') {
        out.pop_back();
    }
    return out;
}

// The counterpart of stock_text for JSON. A whole stock is returned as an integer so that it is
// written as 12 and not 12.0, and other values are rounded to three decimals.
Json stock_json(double stock) {
    if (stock == std::floor(stock) && std::fabs(stock) < 9.0e15) {
        return static_cast<std::int64_t>(stock);
    }
    return std::round(stock * 1000) / 1000;
}

// The columns written: the unit only when some product has one, so a shop
// selling by the piece keeps its files as they were.
size_t written_columns(const std::vector<ProductRow> &rows) {
    const bool units =
        std::any_of(rows.begin(), rows.end(), [](const ProductRow &row) { return row.unit.has_value(); });
    // Leaving off the last column drops the unit, so "unit" has to stay last in kColumns.
    return units ? kColumns.size() : kColumns.size() - 1;
}

std::vector<std::string> row_fields(const ProductRow &row, size_t columns) {
    const auto text = [](const std::optional<std::string> &value) { return value.value_or(""); };
    // The order must be that of kColumns, since fill_from and write_products pair the two by
    // index. resize then cuts the unit off when `columns` is one short.
    std::vector<std::string> fields{row.code,
                                    row.name,
                                    text(row.sub_title),
                                    text(row.description),
                                    text(row.barcode),
                                    text(row.category),
                                    price_text(row.sale_price_cents),
                                    stock_text(row.stock),
                                    text(row.emoji),
                                    text(row.image),
                                    row.unit.value_or("piece")};
    fields.resize(columns);
    return fields;
}

}  // namespace

ProductFile read_product_file(std::string_view text, ProductFileFormat format,
                              const std::optional<std::string> &map_text, const KnownProduct &known,
                              const std::set<std::string> &labelled, std::string_view map_name) {
    // Left in place, the mark would become part of the first header name, and "code" would not be
    // recognised. It contains no newline, so the line numbers reported later are unaffected.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    const char *bad_byte = nullptr;
    // Comes before any parsing, because header_key hands names to GLib as valid UTF-8. This check
    // also refuses a zero byte.
    if (!g_utf8_validate_len(text.data(), text.size(), &bad_byte)) {
        const size_t line = line_of(text, static_cast<size_t>(bad_byte - text.data()));
        throw ProductFileError(
            line, "not UTF-8 text (save the file as UTF-8)",
            "line " + std::to_string(line) + ": not UTF-8 text (save the file as UTF-8); nothing was imported");
    }
    std::optional<std::map<std::string, size_t>> map;
    if (map_text) {
        if (format != ProductFileFormat::csv) {
            throw AdminError(std::string(map_name) +
                             ": only a .csv file's header is mapped; a .json file uses the column names");
        }
        // An empty map text still sets `map`, and that alone makes header_columns ignore unknown
        // columns instead of refusing them.
        map = column_map(*map_text, map_name);
    }
    ProductFile file;
    RowChecker checker(known, [&labelled](const std::string &code) { return labelled.contains(code); });
    if (format == ProductFileFormat::csv) {
        try {
            read_csv_rows(text, map, checker, file.header, file.ignored);
        } catch (ProductFileError &error) {
            // The error is caught by reference and thrown on as the same object, so the header
            // added here reaches the caller, although `file` is lost. The list is empty if the
            // failure came before the header was read.
            error.header = file.header;
            throw;
        }
    } else {
        read_json_rows(text, checker);
    }
    file.rows = std::move(checker.rows);
    file.bad = std::move(checker.bad);
    return file;
}

RowChange change_of(const ProductRow &row, const ProductRow *known) {
    if (known == nullptr) {
        return RowChange::added;
    }
    // The comparison covers the whole row, which works because check_row stores empty text and
    // "piece" as absent values.
    return *known == row ? RowChange::unchanged : RowChange::changed;
}

std::optional<ProductRow> product_from_fields(const Json &fields, const ProductRow *known,
                                              std::vector<FieldProblem> &problems) {
    RawRow raw;
    read_json_object(fields, raw);
    // For a new product there is nothing to keep, so every column counts as given. For a known
    // one, `given` tells fill_from which keys the object left out.
    if (known == nullptr) {
        raw.given.fill(true);
    }
    for (const std::string &problem : raw.problems) {
        problems.push_back({"", problem});
    }
    if (!raw.readable) {
        return std::nullopt;
    }
    fill_from(raw, known);
    const size_t before = problems.size();
    auto row = check_row(raw, problems);
    // The reading problems were added before `before` was taken, so the size alone would miss
    // them; hence the second test. check_row runs regardless, so an unknown key and a bad price
    // are reported together.
    if (problems.size() != before || !raw.problems.empty()) {
        return std::nullopt;
    }
    return row;
}

void write_products(const std::vector<ProductRow> &rows, const std::string &format, std::ostream &out) {
    const size_t columns = written_columns(rows);
    // Any other format is written as JSON, so the caller has to limit the choice, as
    // run_products_export does through output_format.
    if (format == "csv") {
        out << csv_line(
            std::vector<std::string>(kColumns.begin(), kColumns.begin() + static_cast<std::ptrdiff_t>(columns)));
        for (const ProductRow &row : rows) {
            std::vector<std::string> fields = row_fields(row, columns);
            for (size_t i = 0; i < fields.size(); ++i) {
                const std::string_view column = kColumns[i];
                // Prices and stocks are written by price_text and stock_text and have to stay
                // plain numbers in the file, so just the text columns are adapted for
                // spreadsheets.
                if (column != "sale_price" && column != "stock") {
                    fields[i] = spreadsheet_text(std::move(fields[i]));
                }
            }
            out << csv_line(fields);
        }
        return;
    }
    Json list = Json::array();
    for (const ProductRow &row : rows) {
        list.push_back(product_fields(row));
        // product_fields includes the unit in every record. It is removed here under the same
        // condition as in CSV, so both formats have the same columns.
        if (columns != kColumns.size()) {
            list.back().erase("unit");
        }
    }
    out << list.dump(2) << "\n";
}

Json product_fields(const ProductRow &row) {
    // An absent value becomes null, which read_json_object reads back as empty and check_row as
    // absent again.
    const auto text = [](const std::optional<std::string> &value) { return value ? Json(*value) : Json(); };
    return {{"code", row.code},
            {"name", row.name},
            {"sub_title", text(row.sub_title)},
            {"description", text(row.description)},
            {"barcode", text(row.barcode)},
            {"category", text(row.category)},
            {"sale_price", rows::cents_number(row.sale_price_cents)},
            {"stock", stock_json(row.stock)},
            {"emoji", text(row.emoji)},
            {"image", text(row.image)},
            {"unit", row.unit.value_or("piece")}};
}

int run_products_import(const Invocation &invocation, AdminIo &io) {
    const std::string &path = invocation.positionals[0];
    // Lower case is for testing the ending alone, so "LIST.CSV" is accepted. The file is opened by
    // the path as given.
    g_autofree char *lower = g_ascii_strdown(path.c_str(), -1);
    const bool csv = g_str_has_suffix(lower, ".csv");
    if (!csv && !g_str_has_suffix(lower, ".json")) {
        throw AdminError("FILE: " + path + " must end in .csv or .json");
    }
    g_autofree char *contents = nullptr;
    gsize size = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &size, &error)) {
        throw AdminError("FILE: " + std::string(error->message));
    }
    auto store = open_existing(invocation.db_path);
    // Filled at the first lookup and not changed afterwards, so the pointers handed to the checker
    // stay valid while the file is read.
    std::optional<std::unordered_map<std::string, ProductRow>> catalogue;  // read when a column is left out
    const ProductFile file = read_product_file(
        std::string_view(contents, size), csv ? ProductFileFormat::csv : ProductFileFormat::json,
        invocation.option("--map"),
        [&](const std::string &code) -> const ProductRow * {
            if (!catalogue) {
                catalogue.emplace();
                for (ProductRow &row : store->product_rows()) {
                    // The key is copied first, because moving the row into the map takes its code
                    // along.
                    std::string key = row.code;
                    catalogue->emplace(std::move(key), std::move(row));
                }
            }
            const auto found = catalogue->find(code);
            return found != catalogue->end() ? &found->second : nullptr;
        },
        store->labelled_product_codes());
    if (!file.ignored.empty()) {
        // Goes to the error stream, so the output holds just the summary.
        io.err << "note: columns left out (neither the catalogue's nor in --map):";
        for (const std::string &name : file.ignored) {
            io.err << " \"" << name << "\"";
        }
        io.err << "\n";
    }
    // One bad row stops the whole import. This comes before the transaction is opened, so nothing
    // has been written by then.
    if (!file.bad.empty()) {
        std::string message = path + " has bad rows; nothing was imported:";
        for (const BadRow &row : file.bad) {
            message += "\n  " + row.where + ": " + row.reason;
        }
        throw AdminError(message);
    }

    // A dry run goes through the same put_product calls, so its counts are those of a real import.
    // It differs in leaving the transaction uncommitted.
    Store::Transaction transaction(*store);
    std::map<RowChange, size_t> counts;
    for (const ProductRow &row : file.rows) {
        ++counts[store->put_product(row)];
    }
    const bool dry_run = invocation.flag("--dry-run");
    if (!dry_run) {
        transaction.commit();
        store->refresh_catalogue_statistics();
    }
    const size_t rows = file.rows.size();
    // Indexing the map creates a zero for a kind of change that did not occur, so all three counts
    // can be printed without a test.
    io.out << rows << (rows == 1 ? " row: " : " rows: ") << counts[RowChange::added] << " to add, "
           << counts[RowChange::changed] << " to change, " << counts[RowChange::unchanged] << " unchanged"
           << (dry_run ? " (dry run: nothing imported)" : "; imported") << "\n";
    return 0;
}

int run_products_export(const Invocation &invocation, AdminIo &io) {
    const std::string format = output_format(invocation, {"csv", "json"});
    auto store = open_existing(invocation.db_path);
    write_products(store->product_rows(), format, io.out);
    return 0;
}

}  // namespace tarvik::backoffice::admin
