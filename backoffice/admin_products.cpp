// The catalogue in and out: CSV with a header row, or JSON, in the same
// columns both ways, so that an export imported again changes nothing.
#include <glib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <ostream>

#include "admin_command.hpp"
#include "csv.hpp"

namespace tarvik::backoffice::admin {
namespace {

constexpr std::array<const char *, 10> kColumns{"code",     "name",       "sub_title", "description", "barcode",
                                                "category", "sale_price", "stock",     "emoji",       "image"};
constexpr size_t kMaxCode = 128;

// One row's values by column name, with where it stands in the file.
struct RawRow {
    std::string where;  // "line 3" or "item 2"
    std::map<std::string, std::string> values;
};

struct BadRow {
    std::string where;
    std::string reason;
};

std::optional<std::string> optional_text(const std::string &value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

bool blank(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return g_ascii_isspace(c); });
}

// Every reason the row is bad, or the product it gives.
std::variant<ProductRow, std::vector<std::string>> check_row(const RawRow &raw) {
    const auto value = [&raw](const char *column) {
        const auto found = raw.values.find(column);
        return found != raw.values.end() ? found->second : std::string();
    };
    std::vector<std::string> reasons;
    ProductRow row;
    row.code = value("code");
    if (blank(row.code)) {
        reasons.emplace_back("missing code");
    } else {
        if (row.code.front() != '#') {
            row.code.insert(row.code.begin(), '#');
        }
        if (row.code.size() > kMaxCode) {
            reasons.emplace_back("code longer than 128 characters");
        }
    }
    row.name = value("name");
    if (blank(row.name)) {
        reasons.emplace_back("missing name");
    }
    const std::string price = value("sale_price");
    if (price.empty()) {
        reasons.emplace_back("missing sale_price");
    } else {
        const auto [end, error] = std::from_chars(price.data(), price.data() + price.size(), row.sale_price);
        if (error != std::errc() || end != price.data() + price.size() || !std::isfinite(row.sale_price)) {
            reasons.push_back("sale_price is not a number: \"" + price + "\"");
        } else if (row.sale_price < 0) {
            reasons.push_back("sale_price is negative: " + price);
        }
    }
    const std::string stock = value("stock");
    if (!stock.empty()) {
        const auto [end, error] = std::from_chars(stock.data(), stock.data() + stock.size(), row.stock);
        if (error != std::errc() || end != stock.data() + stock.size()) {
            reasons.push_back("stock is not a whole number: \"" + stock + "\"");
        } else if (row.stock < 0) {
            reasons.push_back("stock is negative: " + stock);
        }
    }
    row.sub_title = optional_text(value("sub_title"));
    row.description = optional_text(value("description"));
    row.barcode = optional_text(value("barcode"));
    row.category = optional_text(value("category"));
    row.emoji = optional_text(value("emoji"));
    row.image = optional_text(value("image"));
    if (!reasons.empty()) {
        return reasons;
    }
    return row;
}

// The line where `position` lies in `text`, from 1.
size_t line_of(std::string_view text, size_t position) {
    return 1 +
           static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
}

std::vector<RawRow> csv_rows(std::string_view text) {
    auto parsed = parse_csv(text);
    if (const auto *error = std::get_if<CsvError>(&parsed)) {
        throw AdminError("line " + std::to_string(error->line) + ": " + error->reason + "; nothing was imported");
    }
    const auto &records = std::get<std::vector<CsvRecord>>(parsed);
    if (records.empty()) {
        throw AdminError("line 1: the file is empty; it needs a header row: code,name,sub_title,...");
    }
    const std::vector<std::string> &header = records.front().fields;
    const std::string where_header = "line " + std::to_string(records.front().line) + ": ";
    for (const std::string &name : header) {
        if (std::find(kColumns.begin(), kColumns.end(), name) == kColumns.end()) {
            throw AdminError(where_header + "unknown column \"" + name +
                             "\"; the columns are code,name,sub_title,description,barcode,category,sale_price,stock,"
                             "emoji,image");
        }
        if (std::count(header.begin(), header.end(), name) > 1) {
            throw AdminError(where_header + "column " + name + " appears twice");
        }
    }
    for (const char *column : kColumns) {
        if (std::find(header.begin(), header.end(), column) == header.end()) {
            throw AdminError(where_header + "missing column " + column);
        }
    }
    std::vector<RawRow> rows;
    for (size_t i = 1; i < records.size(); ++i) {
        RawRow row;
        row.where = "line " + std::to_string(records[i].line);
        if (records[i].fields.size() != header.size()) {
            row.values["!fields"] = std::to_string(records[i].fields.size());
        } else {
            for (size_t c = 0; c < header.size(); ++c) {
                row.values[header[c]] = records[i].fields[c];
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<RawRow> json_rows(std::string_view text) {
    Json list;
    try {
        list = Json::parse(text);
    } catch (const Json::parse_error &error) {
        const size_t at = std::min<size_t>(error.byte > 0 ? error.byte - 1 : 0, text.size());
        throw AdminError("line " + std::to_string(line_of(text, at)) + ": not valid JSON; nothing was imported");
    }
    if (!list.is_array()) {
        throw AdminError("line 1: the JSON must be a list of product objects");
    }
    std::vector<RawRow> rows;
    for (size_t i = 0; i < list.size(); ++i) {
        RawRow row;
        row.where = "item " + std::to_string(i + 1);
        const Json &item = list[i];
        if (!item.is_object()) {
            row.values["!object"] = "";
        } else {
            for (const auto &[key, value] : item.items()) {
                if (std::find(kColumns.begin(), kColumns.end(), key) == kColumns.end()) {
                    row.values["!unknown"] = key;
                } else if (value.is_string()) {
                    row.values[key] = value.get<std::string>();
                } else if (value.is_number()) {
                    row.values[key] = value.dump();
                } else if (!value.is_null()) {
                    row.values["!type"] = key;
                }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Whole amounts without decimals ("1200"), others as the shortest text that reads back the same.
std::string price_text(double price) {
    if (price == std::floor(price) && std::fabs(price) < 9.0e15) {
        return std::to_string(static_cast<std::int64_t>(price));
    }
    return Json(price).dump();
}

std::vector<std::string> row_fields(const ProductRow &row) {
    const auto text = [](const std::optional<std::string> &value) { return value.value_or(""); };
    return {row.code,          row.name,           text(row.sub_title),        text(row.description),
            text(row.barcode), text(row.category), price_text(row.sale_price), std::to_string(row.stock),
            text(row.emoji),   text(row.image)};
}

}  // namespace

int run_products_import(const Invocation &invocation, AdminIo &io) {
    const std::string &path = invocation.positionals[0];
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
    std::string_view text(contents, size);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    const char *bad_byte = nullptr;
    if (!g_utf8_validate_len(text.data(), text.size(), &bad_byte)) {
        throw AdminError("line " + std::to_string(line_of(text, static_cast<size_t>(bad_byte - text.data()))) +
                         ": not UTF-8 text (save the file as UTF-8); nothing was imported");
    }

    const std::vector<RawRow> raw = csv ? csv_rows(text) : json_rows(text);
    std::vector<ProductRow> rows;
    std::vector<BadRow> bad;
    std::map<std::string, std::string> seen;  // code -> where first
    for (const RawRow &row : raw) {
        if (const auto count = row.values.find("!fields"); count != row.values.end()) {
            bad.push_back(
                {row.where, "has " + count->second + " fields, the header has " + std::to_string(kColumns.size())});
            continue;
        }
        if (row.values.count("!object") != 0) {
            bad.push_back({row.where, "not a product object"});
            continue;
        }
        std::vector<std::string> reasons;
        if (const auto key = row.values.find("!unknown"); key != row.values.end()) {
            reasons.push_back("unknown key \"" + key->second + "\"");
        }
        if (const auto key = row.values.find("!type"); key != row.values.end()) {
            reasons.push_back(key->second + " must be text or a number");
        }
        auto checked = check_row(row);
        if (auto *more = std::get_if<std::vector<std::string>>(&checked)) {
            reasons.insert(reasons.end(), more->begin(), more->end());
        } else {
            const ProductRow &product = std::get<ProductRow>(checked);
            const auto [first, inserted] = seen.emplace(product.code, row.where);
            if (!inserted) {
                reasons.push_back("duplicate code " + product.code + " (also on " + first->second + ")");
            } else if (reasons.empty()) {
                rows.push_back(product);
            }
        }
        for (const std::string &reason : reasons) {
            bad.push_back({row.where, reason});
        }
    }
    if (!bad.empty()) {
        std::string message = path + " has bad rows; nothing was imported:";
        for (const BadRow &row : bad) {
            message += "\n  " + row.where + ": " + row.reason;
        }
        throw AdminError(message);
    }

    auto store = open_existing(invocation.db_path);
    Store::Transaction transaction(*store);
    std::map<RowChange, size_t> counts;
    for (const ProductRow &row : rows) {
        ++counts[store->put_product(row)];
    }
    const bool dry_run = invocation.flag("--dry-run");
    if (!dry_run) {
        transaction.commit();
    }
    io.out << rows.size() << (rows.size() == 1 ? " row: " : " rows: ") << counts[RowChange::added] << " to add, "
           << counts[RowChange::changed] << " to change, " << counts[RowChange::unchanged] << " unchanged"
           << (dry_run ? " (dry run: nothing imported)" : "; imported") << "\n";
    return 0;
}

int run_products_export(const Invocation &invocation, AdminIo &io) {
    const std::string format = output_format(invocation, {"csv", "json"});
    auto store = open_existing(invocation.db_path);
    const std::vector<ProductRow> rows = store->product_rows();
    if (format == "csv") {
        io.out << csv_line(std::vector<std::string>(kColumns.begin(), kColumns.end()));
        for (const ProductRow &row : rows) {
            io.out << csv_line(row_fields(row));
        }
        return 0;
    }
    Json list = Json::array();
    for (const ProductRow &row : rows) {
        const auto text = [](const std::optional<std::string> &value) { return value ? Json(*value) : Json(); };
        list.push_back(
            {{"code", row.code},
             {"name", row.name},
             {"sub_title", text(row.sub_title)},
             {"description", text(row.description)},
             {"barcode", text(row.barcode)},
             {"category", text(row.category)},
             {"sale_price", row.sale_price == std::floor(row.sale_price) && std::fabs(row.sale_price) < 9.0e15
                                ? Json(static_cast<std::int64_t>(row.sale_price))
                                : Json(row.sale_price)},
             {"stock", row.stock},
             {"emoji", text(row.emoji)},
             {"image", text(row.image)}});
    }
    io.out << list.dump(2) << "\n";
    return 0;
}

}  // namespace tarvik::backoffice::admin
