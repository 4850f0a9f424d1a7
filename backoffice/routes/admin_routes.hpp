#pragma once
// The owner page's API under /admin/api: one route table made of each area's
// routes, with the conventions they share (lists, the session cookie).
//
// A route of the owner page uses Access::Owner: the page's session cookie,
// and on every change (not GET/HEAD) the session's X-CSRF-Token, are checked
// before the handler runs; request.admin is then the signed-in account.
// Setting `ability` to kManageUsers keeps a route to the owner role.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <variant>

#include "routes/dispatch.hpp"

namespace tarvik::backoffice {

inline constexpr std::string_view kAdminApiRoot = "/admin/api";
inline constexpr std::string_view kAdminCookie = "tarvik_admin";
// The ability of the owner role alone: managing the page's accounts.
inline constexpr const char *kManageUsers = "admin:users";

// Every route under /admin/api (below that root), in one table.
std::span<const Route> admin_routes();

// routes/admin_account.cpp: signing in and out, and the page's accounts.
std::span<const Route> admin_account_routes();
// routes/admin_shop.cpp: the dashboard, stores, staff, terminals, sales,
// reports, shifts, verify and the backup.
std::span<const Route> admin_shop_routes();
// routes/admin_catalogue.cpp: the catalogue's products, export and uploads.
std::span<const Route> admin_catalogue_routes();

// The page of a list that a request asks for: `offset` (default 0) and
// `limit` (default 50, at most 200) from the query, or the 400 refusing them.
struct ListWindow {
    std::int64_t offset = 0;
    std::int64_t limit = 50;
};
inline constexpr std::int64_t kMaxListLimit = 200;
std::variant<ListWindow, Reply> list_window(const Request &request);
// {"items", "total", "offset", "limit"}.
Json list_answer(Json items, std::int64_t total, const ListWindow &window);

// The answer of a list held in memory: the page of what `read()` gives (read
// once the window is valid), each row written by `record`.
template <class Read, class Record>
Reply paged_rows(const Request &request, Read read, Record record) {
    const auto window = list_window(request);
    if (const auto *refusal = std::get_if<Reply>(&window)) {
        return *refusal;
    }
    const ListWindow &page = std::get<ListWindow>(window);
    const auto rows = read();
    Json items = Json::array();
    for (auto i = std::min<std::int64_t>(page.offset, std::ssize(rows));
         i < std::ssize(rows) && std::ssize(items) < page.limit; ++i) {
        items.push_back(record(rows[static_cast<std::size_t>(i)]));
    }
    return Reply::json(http::kOk, list_answer(std::move(items), std::ssize(rows), page));
}

}  // namespace tarvik::backoffice
