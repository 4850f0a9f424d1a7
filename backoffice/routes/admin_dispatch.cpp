// The owner page's route table, made once from each area's routes.
#include <vector>

#include "routes/admin_routes.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice {

// The areas are joined as account, shop, catalogue. Order counts, since a later route of the same
// method wins.
std::span<const Route> admin_routes() {
    // Built on the first call; the language makes that safe across threads, and the returned span
    // stays valid.
    static const std::vector<Route> table = [] {
        std::vector<Route> all;
        for (const std::span<const Route> area :
             {admin_account_routes(), admin_shop_routes(), admin_catalogue_routes()}) {
            all.insert(all.end(), area.begin(), area.end());
        }
        return all;
    }();
    return table;
}

// An absent key keeps its default. A limit of 201 is refused, not cut to 200.
std::variant<ListWindow, Reply> list_window(const Request &request) {
    ListWindow window;
    if (const auto text = request.query_value("offset")) {
        // The bound of 2^40 keeps offset plus limit far from overflowing.
        const auto offset = whole_number<std::int64_t>(*text, 0, std::int64_t{1} << 40);
        if (!offset) {
            return Reply::error(http::kBadRequest, "offset: a whole number from 0.");
        }
        window.offset = *offset;
    }
    if (const auto text = request.query_value("limit")) {
        const auto limit = whole_number<std::int64_t>(*text, 1, kMaxListLimit);
        if (!limit) {
            return Reply::error(http::kBadRequest,
                                "limit: a whole number from 1 to " + std::to_string(kMaxListLimit) + ".");
        }
        window.limit = *limit;
    }
    return window;
}

// `total` counts the whole list, not the items of this page.
Json list_answer(Json items, std::int64_t total, const ListWindow &window) {
    return {{"items", std::move(items)}, {"total", total}, {"offset", window.offset}, {"limit", window.limit}};
}

}  // namespace tarvik::backoffice
