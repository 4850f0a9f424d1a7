/*
 * Writes an import's rows from an idle source on the main context, one transaction per call, and
 * keeps counts that can be read by id. The place for an import is first reserved, then either
 * released or turned into a running job by start(). From there on_slice() calls write_slice()
 * until it reports the end, and then frees the place. The methods share their state without locks,
 * so they belong on the thread that runs that context.
 */
#include "routes/product_import.hpp"

#include <exception>

namespace tarvik::backoffice {
namespace {

// Finished imports are kept for the page to read their counts; the oldest go.
constexpr std::size_t kKeptImports = 16;

}  // namespace

ProductImports::~ProductImports() {
    // The source holds a bare pointer to this object, so it must be destroyed before the object
    // goes, or a later slice would use freed memory.
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
}

// The place is taken both while a file is being checked (reserved_) and while its rows are written
// (running_).
bool ProductImports::reserve() {
    if (reserved_ || running_ != 0) {
        return false;
    }
    reserved_ = true;
    return true;
}

void ProductImports::release() { reserved_ = false; }

std::int64_t ProductImports::start(Store &store, std::vector<ProductRow> rows) {
    reserved_ = false;
    const std::int64_t id = next_id_++;
    Job &job = jobs_[id];
    job.store = &store;
    job.rows = std::move(rows);
    job.total = job.rows.size();
    // Ids only grow and the map is ordered by them, so the first entry is the oldest and the new
    // job is never the one dropped.
    while (jobs_.size() > kKeptImports) {
        jobs_.erase(jobs_.begin());
    }
    running_ = id;
    // An idle source has lower priority than ordinary events, so waiting requests go ahead of the
    // next slice.
    source_ = g_idle_source_new();
    g_source_set_callback(source_, on_slice, this, nullptr);
    g_source_attach(source_, g_main_context_get_thread_default());
    return id;
}

gboolean ProductImports::on_slice(gpointer self) {
    auto &imports = *static_cast<ProductImports *>(self);
    Job &job = imports.jobs_.at(imports.running_);
    if (imports.write_slice(job)) {
        return G_SOURCE_CONTINUE;
    }
    imports.running_ = 0;
    // Drops the reference kept since start(); returning G_SOURCE_REMOVE makes the context let go
    // of its own.
    g_source_unref(imports.source_);
    imports.source_ = nullptr;
    return G_SOURCE_REMOVE;
}

// False once the import has ended.
bool ProductImports::write_slice(Job &job) {
    try {
        // With 1200 rows and 500 per slice the ends are 500, 1000 and 1200, and the third call
        // finishes the import. An empty list finishes in its first call.
        const std::size_t end = std::min(job.rows.size(), job.done + rows_per_slice_);
        std::map<RowChange, std::size_t> counts;
        {
            Store::Transaction transaction(*job.store);
            for (std::size_t i = job.done; i < end; ++i) {
                ++counts[job.store->put_product(job.rows[i])];
            }
            transaction.commit();
        }
        // Counts and `done` move only after the commit, so a failed slice adds nothing to the
        // reported progress.
        for (const auto &[change, count] : counts) {
            job.counts[change] += count;
        }
        job.done = end;
    } catch (const std::exception &error) {
        g_warning("product import %zu of %zu failed: %s", job.done, job.rows.size(), error.what());
        job.state = "failed";
        job.error = "The import stopped after " + std::to_string(job.done) + " rows: the database refused a write.";
        job.rows = {};
        return false;
    }
    if (job.done < job.rows.size()) {
        return true;
    }
    try {
        job.store->refresh_catalogue_statistics();
    } catch (const std::exception &error) {
        // The rows are already committed by now, so a failure here is logged and the import still
        // ends as done.
        g_warning("product import: the catalogue's statistics were not refreshed: %s", error.what());
    }
    job.state = "done";
    job.rows = {};
    return false;
}

std::optional<Json> ProductImports::status(std::int64_t id) const {
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) {
        return std::nullopt;
    }
    const Job &job = found->second;
    // A kind of change that never occurred has no entry in the map and is reported as 0.
    const auto count = [&job](RowChange change) {
        const auto at = job.counts.find(change);
        return at != job.counts.end() ? at->second : 0;
    };
    Json errors = Json::array();
    if (!job.error.empty()) {
        errors.push_back({{"message", job.error}});
    }
    return Json{{"state", job.state},
                {"done", job.done},
                {"total", job.total},
                {"new", count(RowChange::added)},
                {"changed", count(RowChange::changed)},
                {"unchanged", count(RowChange::unchanged)},
                {"errors", std::move(errors)}};
}

}  // namespace tarvik::backoffice
