#pragma once
// The catalogue's files and product checks, shared by `products import` and
// `products export` on the command line and by the owner's page: one parser,
// one set of checks, one mapping of a file's own column names.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "admin_command.hpp"
#include "store.hpp"

namespace tarvik::backoffice::admin {

// A file that cannot be read as a catalogue at all (not UTF-8, not CSV or
// JSON, a header without the required columns): where and why. Its message
// is the command line's.
class ProductFileError : public AdminError {
public:
    ProductFileError(std::size_t line, std::string reason, const std::string &message)
        : AdminError(message), line(line), reason(std::move(reason)) {}
    std::size_t line;
    std::string reason;
    std::vector<std::string> header;  // the CSV header's names, when it was read
};

enum class ProductFileFormat { csv, json };

// A row of the file with what is wrong with it.
struct BadRow {
    std::string where;       // "line 3" or "item 2"
    std::size_t number = 0;  // that line, or that item of a JSON list, from 1
    std::string reason;
};

struct ProductFile {
    std::vector<ProductRow> rows;      // the good rows, in file order
    std::vector<BadRow> bad;           // every reason of every bad row
    std::vector<std::string> header;   // the CSV header's names as written
    std::vector<std::string> ignored;  // those neither the catalogue's nor mapped
};

// The product already known by a code (with its "#"), if any: the values a
// row leaves out are its.
using KnownProduct = std::function<const ProductRow *(const std::string &code)>;

// Reads and checks every row of `text` (a leading byte-order mark is taken
// off). `map` is "Their name=column,..." as --map takes it (CSV only).
// Throws ProductFileError, or AdminError for a bad map.
// `map_name` is how messages name the map.
// `labelled`: the codes of the products with item labels, which cannot be
// given a unit other than the piece.
ProductFile read_product_file(std::string_view text, ProductFileFormat format, const std::optional<std::string> &map,
                              const KnownProduct &known, const std::set<std::string> &labelled,
                              std::string_view map_name = "--map");

// What one product's row would do to the catalogue.
RowChange change_of(const ProductRow &row, const ProductRow *known);

// A problem with one field of a product (the field "" for the whole).
struct FieldProblem {
    std::string field;
    std::string text;
};

// A product from a JSON object of the import's columns, with the import's
// checks. A key left out keeps `known`'s value (a new product's default
// without one). Nothing when `problems` has gained any.
std::optional<ProductRow> product_from_fields(const Json &fields, const ProductRow *known,
                                              std::vector<FieldProblem> &problems);

// The export of `products export`: "csv" or "json".
void write_products(const std::vector<ProductRow> &rows, const std::string &format, std::ostream &out);

// A product's record as JSON, in the export's columns (the unit always).
Json product_fields(const ProductRow &row);

}  // namespace tarvik::backoffice::admin
