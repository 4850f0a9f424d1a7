// The owner page's catalogue: a page of a search at a time, one product to
// add, edit or take off sale, the export, and imports by upload. The checks
// and the file reading are the command line's own (admin_products.cpp).
#include <glib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "admin_products.hpp"
#include "routes/admin_routes.hpp"
#include "routes/product_import.hpp"
#include "store_rows.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice {
namespace {

using admin::FieldProblem;

// Starts from the fields that admin::product_fields writes for the row and adds what only the
// listing holds. A product without a low-stock mark gets null, so the page can tell "no mark" from
// a mark of 0.
Json listing_json(const ProductListing &product) {
    Json out = admin::product_fields(product.row);
    out["id"] = product.id;
    out["sold"] = rows::number(product.sold);
    out["disabled"] = product.disabled;
    out["low_stock"] = product.low_stock ? rows::number(*product.low_stock) : Json();
    return out;
}

// The low-stock mark of a body, which files do not carry: absent, cleared
// (null or ""), or a number from 0 with the decimals the stock may have.
struct LowStockField {
    // Tells a body that leaves the mark alone (false) from one that clears it (true, with no
    // value). save_product touches the mark only when this is true.
    bool given = false;
    std::optional<double> value;
};

// No value as the result means the mark was refused and a problem was added. A returned field is a
// success even when it holds no amount. The unit sets the precision: with one, 2.125 passes and
// 2.1255 does not; without one, only whole numbers pass.
std::optional<LowStockField> low_stock_field(const Json &body, const std::optional<std::string> &unit,
                                             std::vector<FieldProblem> &problems) {
    LowStockField field;
    const auto found = body.find("low_stock");
    if (found == body.end()) {
        return field;
    }
    field.given = true;
    if (found->is_null() || (found->is_string() && found->get<std::string>().empty())) {
        return field;
    }
    // A JSON number is judged by its dumped text, so numbers and strings go through the same
    // character test: -1 dumps with its sign and fails there.
    const std::string text = found->is_string() ? found->get<std::string>() : found->dump();
    const auto amount = found->is_number() ? found->get<double>() : std::strtod(text.c_str(), nullptr);
    // Counts the characters after the first point: "1.25" has size 4 and its point at 1, so 4 - 1
    // - 1 = 2 decimals. "7" has no point and counts 0.
    const size_t point = text.find('.');
    const size_t decimals = point == std::string::npos ? 0 : text.size() - point - 1;
    // Digits and one point at most may appear, so signs, spaces and exponents are refused. find
    // and rfind agree when there is one point or none.
    const bool readable = (found->is_number() || found->is_string()) && !text.empty() &&
                          text.find_first_not_of("0123456789.") == std::string::npos &&
                          text.find('.') == text.rfind('.') && decimals <= (unit ? 3u : 0u);
    // A very long run of digits passes the character test and still overflows to infinity in
    // strtod, hence the second check.
    if (!readable || !std::isfinite(amount)) {
        problems.push_back({"low_stock", unit ? "low_stock is not a number from 0 with up to three decimals: " + text
                                              : "low_stock is not a whole number from 0: " + text});
        return std::nullopt;
    }
    field.value = amount;
    return field;
}

// Text that is not a whole number from 1 gives nothing, and the callers answer that with the same
// 404 as an id that does not exist. import_status reads its job number with it too.
std::optional<std::int64_t> product_id(const Request &request) {
    return whole_number<std::int64_t>(request.path_tail, 1, INT64_MAX);
}

// Other values, such as "yes" or an empty one, count as off; they are not refused.
bool flag(const Request &request, const char *name) {
    const auto value = request.query_value(name);
    return value && (*value == "1" || *value == "true");
}

Reply list_products(Services &services, const Request &request) {
    const auto window = list_window(request);
    // A bad offset or limit is answered before the store is asked for anything.
    if (const auto *refusal = std::get_if<Reply>(&window)) {
        return *refusal;
    }
    const auto &[offset, limit] = std::get<ListWindow>(window);
    ProductSearch search;
    search.query = request.query_value("q").value_or("");
    search.include_disabled = flag(request, "include_disabled");
    search.offset = offset;
    search.limit = limit;
    const ProductPage page = services.store.search_products(search);
    Json items = Json::array();
    for (const ProductListing &product : page.items) {
        items.push_back(listing_json(product));
    }
    Json answer = list_answer(std::move(items), page.total, std::get<ListWindow>(window));
    // Sent only when set, so a client has to read a missing key as false.
    if (page.total_capped) {
        answer["total_capped"] = true;
    }
    return Reply::json(http::kOk, std::move(answer));
}

Reply get_product(Services &services, const Request &request) {
    const auto id = product_id(request);
    const auto product = id ? services.store.product_listing(*id) : std::nullopt;
    if (!product) {
        return Reply::error(http::kNotFound, "No such product.");
    }
    return Reply::json(http::kOk, {{"product", listing_json(*product)}});
}

// 422 with the problems by field ("product" for the whole).
Reply invalid_product(const std::vector<FieldProblem> &problems) {
    Json errors = Json::object();
    for (const FieldProblem &problem : problems) {
        // A new key starts as null and push_back turns it into an array, so several problems of
        // one field gather under its name in the order they were found.
        errors[problem.field.empty() ? "product" : problem.field].push_back(problem.text);
    }
    return Reply::invalid(errors, "The product has problems: " + problems.front().text + ".");
}

// Adds the product (`id` 0) or changes product `id`; the refusals of both.
Reply save_product(Services &services, const Request &request, std::int64_t id, const ProductListing *known) {
    std::vector<FieldProblem> problems;
    Json fields = *request.json;
    // Taken out of the copy only; the mark is read from the untouched body below.
    fields.erase("low_stock");
    const auto row = admin::product_from_fields(fields, known != nullptr ? &known->row : nullptr, problems);
    // Runs even when the row was refused, so one answer lists the problems of both. Without a row
    // there is no unit, and the mark is then held to whole numbers.
    const auto low_stock = low_stock_field(*request.json, row ? row->unit : std::nullopt, problems);
    if (!row || !low_stock) {
        return invalid_product(problems);
    }
    if (row->barcode) {
        // Asked before the write so that the refusal can name the product holding the barcode. The
        // id passed along is 0 for an add.
        if (const auto other = services.store.product_with_barcode(*row->barcode, id)) {
            return Reply::error(
                http::kConflict,
                "The barcode " + *row->barcode + " is already product " + std::to_string(*other) + "'s.",
                {{"errors", {{"barcode", {"barcode already in use"}}}}});
        }
    }
    try {
        if (known == nullptr) {
            // From here on `id` is the new product's, which the mark and the final read need.
            id = services.store.insert_product(*row);
        } else if (known->row != *row) {
            // An edit that changes nothing leaves the terminals' catalogue as it is.
            services.store.update_product(id, *row);
        }
    } catch (const ConstraintError &) {
        return Reply::error(http::kConflict, "The code " + row->code + " is already another product's.",
                            {{"errors", {{"code", {"code already in use"}}}}});
    }
    // The mark is written apart from the row, and on an edit only when it differs: a 5 sent for a
    // product already at 5 writes nothing.
    if (low_stock->given && (known == nullptr || known->low_stock != low_stock->value)) {
        services.store.set_product_low_stock(id, low_stock->value);
    }
    return Reply::json(known == nullptr ? http::kCreated : http::kOk,
                       {{"product", listing_json(*services.store.product_listing(id))}});
}

Reply add_product(Services &services, const Request &request) { return save_product(services, request, 0, nullptr); }

// The stored product is loaded first because save_product compares the new values with it. The
// pointer handed over refers to a local that outlives the call.
Reply edit_product(Services &services, const Request &request) {
    const auto id = product_id(request);
    const auto known = id ? services.store.product_listing(*id) : std::nullopt;
    if (!known) {
        return Reply::error(http::kNotFound, "No such product.");
    }
    return save_product(services, request, *id, &*known);
}

// One 404 covers a malformed id and a change the store reports as not made. Success has no body.
Reply set_disabled(Services &services, const Request &request, bool disabled) {
    const auto id = product_id(request);
    if (!id || !services.store.set_product_disabled(*id, disabled, services.clock())) {
        return Reply::error(http::kNotFound, "No such product.");
    }
    Reply reply;
    reply.status = http::kNoContent;
    return reply;
}

Reply disable_product(Services &services, const Request &request) { return set_disabled(services, request, true); }
Reply enable_product(Services &services, const Request &request) { return set_disabled(services, request, false); }

Reply export_products(Services &services, const Request &request) {
    const std::string format = request.query_value("format").value_or("csv");
    // Past this check the format is one of two known words, so it can go straight into the file
    // name, as in products.csv.
    if (format != "csv" && format != "json") {
        return Reply::error(http::kBadRequest, "format: csv or json.");
    }
    std::ostringstream out;
    admin::write_products(services.store.product_rows(), format, out);
    Reply reply;
    // Calling str() on the moved stream hands its buffer over instead of copying the whole export.
    reply.body = std::move(out).str();
    reply.content_type = format == "csv" ? "text/csv; charset=utf-8" : "application/json; charset=utf-8";
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"products." + format + "\"");
    return reply;
}

// What the check of an uploaded file found, handed from the worker to the loop.
struct UploadCheck {
    // The fields down to dry_run are filled on the loop before the work is handed over; those
    // after it are written by check_upload and read back on the loop. No lock is needed as long as
    // the work ends before the finishing step starts.
    std::string text;
    admin::ProductFileFormat format = admin::ProductFileFormat::csv;
    std::optional<std::string> map;
    // The catalogue by code as it stood when the upload came in; new, changed and unchanged are
    // judged against this copy.
    std::unordered_map<std::string, ProductRow> known;
    std::set<std::string> labelled;  // codes of products with item labels
    bool dry_run = false;

    admin::ProductFile file;
    // Holds only the kinds of change that occurred; check_answer supplies the zeros.
    std::map<RowChange, std::size_t> counts;
    std::optional<Reply> refusal;  // the file or the map could not be read at all
    // One object per problem, with its place in the file and a message. A single entry is enough
    // to stop a real import.
    Json errors = Json::array();
};

// Works on the check alone and must not reach for the store, which belongs to the loop. Exceptions
// are turned into results here: a file error becomes an entry in `errors` with its line, other
// failures become a refusal that replaces the whole answer.
void check_upload(UploadCheck &check) {
    try {
        check.file = admin::read_product_file(
            check.text, check.format, check.map,
            [&check](const std::string &code) -> const ProductRow * {
                const auto found = check.known.find(code);
                return found != check.known.end() ? &found->second : nullptr;
            },
            check.labelled, "map");
        const char *number = check.format == admin::ProductFileFormat::csv ? "line" : "item";
        for (const admin::BadRow &bad : check.file.bad) {
            check.errors.push_back({{number, bad.number}, {"message", bad.reason}});
        }
        for (const ProductRow &row : check.file.rows) {
            const auto found = check.known.find(row.code);
            // A kind not yet seen starts at 0. Each row is compared with the stored catalogue, not
            // with earlier rows of the same file.
            ++check.counts[admin::change_of(row, found != check.known.end() ? &found->second : nullptr)];
        }
    } catch (const admin::ProductFileError &error) {
        check.errors.push_back({{"line", error.line}, {"message", error.reason}});
        // read_product_file threw before it could return a result, so the header is taken from the
        // error and the answer can still show it.
        check.file.header = error.header;
    } catch (const admin::AdminError &error) {
        check.refusal = Reply::error(http::kBadRequest, error.what());
    } catch (const std::exception &error) {
        check.refusal = internal_error("product upload check", error);
    }
    check.text = {};
}

// Serves both the dry run and the refusal of a bad file. With one new row and two unchanged ones
// it gives new 1, changed 0, unchanged 2.
Json check_answer(const UploadCheck &check) {
    const auto count = [&check](RowChange change) {
        const auto found = check.counts.find(change);
        return found != check.counts.end() ? found->second : 0;
    };
    return {{"new", count(RowChange::added)},           {"changed", count(RowChange::changed)},
            {"unchanged", count(RowChange::unchanged)}, {"errors", check.errors},
            {"ignored_columns", check.file.ignored},    {"header", check.file.header}};
}

// The file is checked on a worker: a 50 MB file takes a while to read.
std::variant<Reply, Deferred> import_products(Services &services, const Request &request) {
    auto check = std::make_shared<UploadCheck>();
    check->dry_run = flag(request, "dry_run");
    const auto format = request.query_value("format");
    const auto type = request.header("Content-Type").value_or("");
    if (format && *format != "csv" && *format != "json") {
        return Reply::error(http::kBadRequest, "format: csv or json.");
    }
    // An explicit format wins over the Content-Type. Without one, a type containing "json" selects
    // JSON, and anything else, a missing header included, is read as CSV.
    const bool json = format ? *format == "json" : type.find("json") != std::string::npos;
    check->format = json ? admin::ProductFileFormat::json : admin::ProductFileFormat::csv;
    check->map = request.query_value("map");
    if (check->map && check->map->empty()) {
        check->map.reset();
    }
    // The check needs its own copy, as it is read after this function has returned.
    check->text = std::string(request.body);
    for (ProductRow &row : services.store.product_rows()) {
        // Copied out first because the row that holds the code is moved in the same call.
        std::string code = row.code;
        check->known.emplace(std::move(code), std::move(row));
    }
    check->labelled = services.store.labelled_product_codes();
    // Taken last: nothing above that may throw leaves the place held.
    if (!check->dry_run && !services.imports->reserve()) {
        return Reply::error(http::kConflict, "An import is under way; wait until it has finished.");
    }
    return Deferred{[check] { check_upload(*check); },
                    [check](Services &on_loop) {
                        // Must agree with the returns below: a real import gives its place back on
                        // a refusal or bad lines, and keeps it only when start is reached.
                        if (!check->dry_run && (check->refusal || !check->errors.empty())) {
                            on_loop.imports->release();
                        }
                        if (check->refusal) {
                            return std::move(*check->refusal);
                        }
                        // A dry run answers 200 even for a file with bad lines and lists them
                        // under "errors"; the same lines stop a real import with 422.
                        if (check->dry_run) {
                            return Reply::json(http::kOk, check_answer(*check));
                        }
                        if (!check->errors.empty()) {
                            return Reply::error(http::kUnprocessableContent,
                                                "The file has bad lines; nothing was imported.", check_answer(*check));
                        }
                        // The rows are moved into the job and the answer is 202 with its number,
                        // which the page then asks about below /products/import/.
                        const std::int64_t job = on_loop.imports->start(on_loop.store, std::move(check->file.rows));
                        return Reply::json(http::kAccepted, {{"job", job}});
                    }};
}

Reply import_status(Services &services, const Request &request) {
    const auto id = product_id(request);
    const auto status = id ? services.imports->status(*id) : std::nullopt;
    if (!status) {
        return Reply::error(http::kNotFound, "No such import.");
    }
    return Reply::json(http::kOk, *status);
}

// A later route of the same method wins: the named paths below "/products/"
// come after its id route.
const std::array kRoutes{
    Route{"GET", "/products", false, Access::Owner, nullptr, Body::None, list_products},
    Route{"POST", "/products", false, Access::Owner, nullptr, Body::Json, add_product},
    Route{"GET", "/products/", true, Access::Owner, nullptr, Body::None, get_product},
    Route{"PUT", "/products/", true, Access::Owner, nullptr, Body::Json, edit_product},
    Route{"POST", "/products/*/disable", false, Access::Owner, nullptr, Body::None, disable_product},
    Route{"POST", "/products/*/enable", false, Access::Owner, nullptr, Body::None, enable_product},
    Route{"GET", "/products/export", false, Access::Owner, nullptr, Body::None, export_products},
    Route{"POST", "/products/import", false, Access::Owner, nullptr, Body::None, nullptr, import_products},
    Route{"GET", "/products/import/", true, Access::Owner, nullptr, Body::None, import_status},
};

}  // namespace

// The span views a constant array that lives as long as the program.
std::span<const Route> admin_catalogue_routes() { return kRoutes; }

}  // namespace tarvik::backoffice
