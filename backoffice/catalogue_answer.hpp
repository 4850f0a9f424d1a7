#pragma once
// The catalogue answer, built once per catalogue change and shared by every
// response that sends it, and the answers that hold only what changed since
// a version a terminal already has.
//
// A change is seen through a version that triggers on the catalogue's tables
// raise, so changes made by another process on the same database (an import
// from the command line) count too. Each product row keeps the version it
// last changed at, and each removed product the version it went at, so the
// products changed since any version are one indexed query. The whole answer
// is kept as one text per product: after a change (a sale moving some stock
// figures) only the products that changed are written again before the texts
// are joined.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "store.hpp"

namespace tarvik::backoffice {

class CatalogueAnswer {
public:
    // The version, its triggers and the change records come with the schema.
    explicit CatalogueAnswer(Store &store);

    // The whole answer body: {"success":true,"data":[...],"version":N}.
    std::shared_ptr<const std::string> body();

    // The products changed since `since`, with `delta` and the ids `removed`
    // since; the whole answer when `since` is absent, older than the
    // database's change records, or newer than the catalogue (another
    // database).
    std::shared_ptr<const std::string> body_since(std::optional<std::int64_t> since);

    std::int64_t version();

private:
    struct Versions {
        std::int64_t current = 0;
        std::int64_t floor = 0;  // the oldest version a delta can start from
    };
    Versions versions();

    Store &store_;
    std::int64_t body_version_ = -1;
    std::shared_ptr<const std::string> body_;
    std::optional<std::int64_t> texts_version_;
    std::map<std::int64_t, std::string> texts_;
};

// The `since` argument of a catalogue request: a whole number, or nothing.
std::optional<std::int64_t> parse_catalogue_version(const std::optional<std::string> &text);

}  // namespace tarvik::backoffice
