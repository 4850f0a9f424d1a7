/*
 * Builds the catalogue's JSON answers, whole or as a delta, from one JSON text per product read
 * out of the store. The whole answer is cached under its version: body compares that with the
 * database's, patches the texts of removed and changed products when they differ, and joins them
 * again. body_since reads the changes straight from the store and falls back to body when the
 * given version is outside the recorded range. The cached members change without a lock, so calls
 * on one object have to take turns.
 */
#include "catalogue_answer.hpp"

#include <charconv>

namespace tarvik::backoffice {
namespace {

// Walks the map in key order, so products come out by ascending id. The hint only saves regrowing
// the string; a wrong one still gives the right text.
std::string join_list(const std::map<std::int64_t, std::string> &texts, size_t size_hint) {
    std::string out;
    out.reserve(size_hint);
    out += '[';
    bool first = true;
    for (const auto &[id, text] : texts) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += text;
    }
    out += ']';
    return out;
}

// A read of several statements that sees one state of the database, without
// taking the write lock (sales and imports go on meanwhile).
class ReadSnapshot {
public:
    // In SQLite a plain BEGIN is deferred: the snapshot starts at the first read after it, not
    // here.
    explicit ReadSnapshot(Store &store) : store_(store) { store_.prepare("BEGIN").run(); }
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;
    ~ReadSnapshot() {
        try {
            store_.prepare("COMMIT").run();
        } catch (const StoreError &) {
            // A read-only transaction has nothing to lose.
        }
    }

private:
    Store &store_;
};

}  // namespace

std::optional<std::int64_t> parse_catalogue_version(const std::optional<std::string> &text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char *end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, value);
    // The whole text has to be a number that fits: "42" gives 42, while "12a", " 5", "-1" and an
    // overflowing value give nothing.
    if (error != std::errc() || at != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

CatalogueAnswer::CatalogueAnswer(Store &store) : store_(store) {}

CatalogueAnswer::Versions CatalogueAnswer::versions() {
    auto s = store_.prepare("SELECT version, since_floor FROM catalogue_version WHERE id = 1");
    if (!s.step()) {
        return {};
    }
    return {s.integer(0), s.integer(1)};
}

std::int64_t CatalogueAnswer::version() { return versions().current; }

std::shared_ptr<const std::string> CatalogueAnswer::body() {
    // The usual case costs one small query and opens no transaction.
    if (body_ && body_version_ == version()) {
        return body_;
    }
    // One snapshot, so the version sent is the one the rows were read at.
    ReadSnapshot snapshot(store_);
    const std::int64_t current = versions().current;
    // The version is read again because it may have moved between the first check and the
    // snapshot.
    if (body_ && body_version_ == current) {
        return body_;
    }
    size_t size = 0;
    if (!texts_version_) {
        texts_.clear();
    } else {
        // Removals go before the insertions below, so an id that is listed as removed but exists
        // again ends up with its new text.
        for (const std::int64_t id : store_.removed_products(*texts_version_)) {
            texts_.erase(id);
        }
    }
    store_.product_fragments(texts_version_.value_or(-1),
                             [&](std::int64_t id, std::string text) { texts_.insert_or_assign(id, std::move(text)); });
    // Set only once both reads have succeeded. If one throws, the old version stays and the next
    // call applies the same changes again, which does no harm to texts already patched.
    texts_version_ = current;
    for (const auto &[id, text] : texts_) {
        // One more for the comma after each text; the two brackets are added in the call to
        // join_list.
        size += text.size() + 1;
    }
    // Written by hand around the list so a large catalogue is not copied
    // into a second JSON tree.
    std::string out = R"({"success":true,"data":)";
    out += join_list(texts_, size + 2);
    out += R"(,"version":)" + std::to_string(current) + "}";
    // A new string replaces the old one instead of being edited in place, so responses still
    // holding the earlier pointer keep their text.
    body_ = std::make_shared<const std::string>(std::move(out));
    body_version_ = current;
    return body_;
}

std::shared_ptr<const std::string> CatalogueAnswer::body_since(std::optional<std::int64_t> since) {
    if (!since) {
        return body();
    }
    const Versions at = versions();
    // With floor 10 and current 25, a `since` of 9 or 26 gets the whole answer and 10 to 25 get a
    // delta. At 25 the delta's two lists are empty unless something changes meanwhile.
    if (*since < at.floor || *since > at.current) {
        return body();
    }
    ReadSnapshot snapshot(store_);
    // Read inside the snapshot along with the rows, so a terminal that sends this number back next
    // time neither misses a change nor skips one.
    const std::int64_t current = versions().current;
    std::string out = R"({"success":true,"data":[)";
    bool first = true;
    store_.product_fragments(*since, [&](std::int64_t, std::string text) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += text;
    });
    out += R"(],"version":)" + std::to_string(current) + R"(,"delta":true,"removed":[)";
    first = true;
    for (const std::int64_t id : store_.removed_products(*since)) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += std::to_string(id);
    }
    out += "]}";
    return std::make_shared<const std::string>(std::move(out));
}

}  // namespace tarvik::backoffice
