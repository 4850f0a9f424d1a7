// The SQLite engine: one database file (or a private in-memory database),
// opened in WAL mode with every commit synced.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sqlite3.h>

#include <cerrno>

#include "backup_file.hpp"
#include "handle.hpp"
#include "store.hpp"
#include "store_engine.hpp"

namespace tarvik::backoffice {
namespace {

using DatabasePtr = Handle<sqlite3, sqlite3_close_v2>;
using StatementPtr = Handle<sqlite3_stmt, sqlite3_finalize>;
using BackupPtr = Handle<sqlite3_backup, sqlite3_backup_finish>;

[[noreturn]] void fail(sqlite3 *db, int rc) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_CONSTRAINT) {
        throw ConstraintError(message);
    }
    throw StoreError(message);
}

class SqliteCursor final : public Cursor {
public:
    explicit SqliteCursor(StatementPtr statement) : statement_(std::move(statement)) {}

    void bind_integer(int index, std::int64_t value) override { sqlite3_bind_int64(raw(), index, value); }
    void bind_real(int index, double value) override { sqlite3_bind_double(raw(), index, value); }
    void bind_text(int index, std::string_view value) override {
        sqlite3_bind_text(raw(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void bind_blob(int index, const Digest &value) override {
        sqlite3_bind_blob(raw(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void bind_null(int index) override { sqlite3_bind_null(raw(), index); }

    bool step() override {
        const int rc = sqlite3_step(raw());
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            changes_ = sqlite3_changes64(sqlite3_db_handle(raw()));
            return false;
        }
        fail(sqlite3_db_handle(raw()), sqlite3_extended_errcode(sqlite3_db_handle(raw())));
    }

    std::int64_t changes() const override { return changes_; }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(raw(), column); }
    double real(int column) const override { return sqlite3_column_double(raw(), column); }
    std::string text(int column) const override {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(raw(), column));
        return bytes != nullptr ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(raw(), column)))
                                : std::string();
    }
    bool is_null(int column) const override { return sqlite3_column_type(raw(), column) == SQLITE_NULL; }

    void reset() noexcept override {
        sqlite3_reset(raw());
        sqlite3_clear_bindings(raw());
        changes_ = 0;
    }

private:
    sqlite3_stmt *raw() const { return statement_.get(); }

    StatementPtr statement_;
    std::int64_t changes_ = 0;
};

class SqliteEngine final : public Engine {
public:
    explicit SqliteEngine(const std::string &path) {
        create_private_file(path);
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        db_.reset(raw);
        if (rc != SQLITE_OK) {
            throw StoreError("cannot open database " + path + ": " +
                             (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
        }
        // A `pair` command may write to the same file while a server runs on it.
        sqlite3_busy_timeout(db_.get(), 5000);
        exec("PRAGMA foreign_keys = ON");
        if (path != ":memory:") {
            exec("PRAGMA journal_mode = WAL");
            // A sale is acknowledged once its commit returns: FULL syncs the WAL
            // at every commit, so a power cut cannot take back an answered sale.
            exec("PRAGMA synchronous = FULL");
        }
    }

    EngineKind kind() const override { return EngineKind::sqlite; }

    // SQLite reads `?` and `?N` as they are.
    std::unique_ptr<Cursor> prepare(std::string_view sql) override {
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                               nullptr) != SQLITE_OK) {
            throw StoreError(std::string(sqlite3_errmsg(db_.get())) + " in: " + std::string(sql));
        }
        return std::make_unique<SqliteCursor>(StatementPtr(raw));
    }

    void exec(const std::string &sql) override {
        char *error = nullptr;
        const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            std::string message = error != nullptr ? error : "unknown error";
            sqlite3_free(error);
            if ((rc & 0xff) == SQLITE_CONSTRAINT) {
                throw ConstraintError(message);
            }
            throw StoreError(message);
        }
    }

    void begin() override { exec("BEGIN IMMEDIATE"); }
    void commit() override { exec("COMMIT"); }
    void rollback() noexcept override { sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr); }

    // Tables are rebuilt by copying them: with foreign keys on, dropping the
    // old table would cascade into the rows that refer to it.
    void before_migrations() override { exec("PRAGMA foreign_keys = OFF"); }
    // The check reads every row that refers to another: only after a
    // migration has rebuilt tables, never on each opening (the owner page's
    // slow reads open a connection per request).
    void after_migrations(bool migrated) override {
        exec("PRAGMA foreign_keys = ON");
        if (!migrated) {
            return;
        }
        sqlite3_stmt *raw = nullptr;
        sqlite3_prepare_v2(db_.get(), "PRAGMA foreign_key_check", -1, &raw, nullptr);
        StatementPtr check(raw);
        if (check && sqlite3_step(check.get()) == SQLITE_ROW) {
            throw StoreError("the database has rows that refer to missing records (PRAGMA foreign_key_check)");
        }
    }

    void backup_to(const std::string &path) override;

private:
    DatabasePtr db_;
};

void SqliteEngine::backup_to(const std::string &path) {
    // Written beside the target and renamed over it, so a failed backup never
    // leaves half a file where the last good one was.
    const std::string partial = create_backup_partial(path);
    {
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open_v2(partial.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        DatabasePtr target(raw);
        if (rc != SQLITE_OK) {
            g_unlink(partial.c_str());
            throw StoreError("cannot create " + path + ": " + sqlite3_errstr(rc));
        }
        BackupPtr backup(sqlite3_backup_init(target.get(), "main", db_.get(), "main"));
        if (!backup) {
            const std::string message = sqlite3_errmsg(target.get());
            g_unlink(partial.c_str());
            throw StoreError("cannot back up: " + message);
        }
        // One step copies every page under one read transaction: a consistent
        // copy, while the server's writes wait for at most that long.
        int step = SQLITE_OK;
        for (int attempt = 0; attempt < 200; ++attempt) {
            step = sqlite3_backup_step(backup.get(), -1);
            if (step != SQLITE_OK && step != SQLITE_BUSY && step != SQLITE_LOCKED) {
                break;
            }
            sqlite3_sleep(50);
        }
        backup.reset();
        if (step != SQLITE_DONE) {
            g_unlink(partial.c_str());
            throw StoreError(std::string("backup failed: ") + sqlite3_errstr(step));
        }
        // One self-contained file, without a write-ahead log beside it.
        sqlite3_exec(target.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    }
    try {
        refuse_linked_target(path);
    } catch (const StoreError &) {
        g_unlink(partial.c_str());
        throw;
    }
    if (g_rename(partial.c_str(), path.c_str()) != 0) {
        const int error = errno;
        g_unlink(partial.c_str());
        throw StoreError("cannot write " + path + ": " + g_strerror(error));
    }
}

}  // namespace

// The database holds staff PIN digests, terminal keys and sales: only its
// owner may read it. SQLite gives its -wal and -shm files the mode of the
// database file, so creating that one 0600 covers all three.
void create_private_file(const std::string &path) {
    // Only a missing file is made here. Opening and closing a file this
    // process already has open through SQLite would drop every POSIX lock the
    // process holds on it (closing any descriptor of a file does), and
    // another process (a command on the same file) could then checkpoint and
    // reset the write-ahead log under this process's connections.
    if (path == ":memory:" || path.empty() || g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        return;
    }
    const int fd = g_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        throw StoreError("cannot create database " + path + ": " + g_strerror(error));
    }
    g_close(fd, nullptr);
}

std::unique_ptr<Engine> open_sqlite(const std::string &path) { return std::make_unique<SqliteEngine>(path); }

}  // namespace tarvik::backoffice
