#pragma once
// Imports of the owner's page: the checked rows of an uploaded file written
// to the catalogue a slice at a time on the server's loop, so sales and other
// requests are answered between slices, with the progress of each import for
// the page to show. One import at a time.
//
// Each slice is its own transaction: an import cut short (the server stopped)
// leaves the rows written so far, and the same file imported again finishes
// it, since an import only sets products to what the file says.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store.hpp"

namespace tarvik::backoffice {

// The upload's own cap and path: bodies elsewhere keep the server's general one.
inline constexpr std::size_t kMaxProductUploadBytes = 50 * 1024 * 1024;
inline constexpr const char *kProductUploadPath = "/admin/api/products/import";

class ProductImports {
public:
    explicit ProductImports(std::size_t rows_per_slice = 500) : rows_per_slice_(rows_per_slice) {}
    ProductImports(const ProductImports &) = delete;
    ProductImports &operator=(const ProductImports &) = delete;
    // An import under way stops where it is.
    ~ProductImports();

    // Takes the one place for an import (while its file is checked); false
    // when an import holds it.
    bool reserve();
    void release();

    // Writes `rows` into `store` from the thread-default main context, in
    // the place reserve() took; gives the import's id.
    std::int64_t start(Store &store, std::vector<ProductRow> rows);

    // {"state": "running"|"done"|"failed", "done", "total", "new", "changed",
    // "unchanged", "errors"}; nothing for an unknown id.
    std::optional<Json> status(std::int64_t id) const;

private:
    struct Job {
        Store *store = nullptr;
        std::vector<ProductRow> rows;  // let go of once written
        std::size_t total = 0;
        std::size_t done = 0;
        std::map<RowChange, std::size_t> counts;
        std::string state = "running";
        std::string error;
    };
    static gboolean on_slice(gpointer self);
    bool write_slice(Job &job);

    std::size_t rows_per_slice_;
    bool reserved_ = false;
    std::int64_t next_id_ = 1;
    std::int64_t running_ = 0;  // the id of the import being written, 0: none
    std::map<std::int64_t, Job> jobs_;
    GSource *source_ = nullptr;
};

}  // namespace tarvik::backoffice
