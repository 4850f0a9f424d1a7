#pragma once
// What the store needs of a database engine: a connection that prepares
// statements, runs transactions and makes backups, and a cursor that binds,
// steps and reads. One implementation per engine (store_sqlite.cpp,
// store_postgres.cpp); everything an engine does differently stays in its file.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::backoffice {

// A 32-byte SHA-256 digest: how tokens, terminal keys and pairing codes are kept.
using Digest = std::vector<unsigned char>;

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A unique key or other constraint refused the statement (the caller may
// answer "already there" instead of failing).
class ConstraintError : public StoreError {
public:
    using StoreError::StoreError;
};

enum class EngineKind { sqlite, postgresql };

// One prepared statement. Parameters are 1-based, columns 0-based.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual void bind_integer(int index, std::int64_t value) = 0;
    virtual void bind_real(int index, double value) = 0;
    virtual void bind_text(int index, std::string_view value) = 0;
    virtual void bind_blob(int index, const Digest &value) = 0;
    virtual void bind_null(int index) = 0;
    // Runs the statement on the first call; true while a row is available.
    virtual bool step() = 0;
    // Rows the statement inserted, changed or deleted (once it has run).
    virtual std::int64_t changes() const = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual bool is_null(int column) const = 0;
    // Ends this use: the next step runs the statement again. Clears the bindings.
    virtual void reset() noexcept = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual EngineKind kind() const = 0;
    // `sql` is in the portable form (`?` and `?N` placeholders); the engine
    // rewrites what its dialect needs.
    virtual std::unique_ptr<Cursor> prepare(std::string_view sql) = 0;
    // One or more statements without parameters.
    virtual void exec(const std::string &sql) = 0;
    // A write transaction: SQLite takes the write lock at once, so two
    // processes never deadlock upgrading read locks.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // Inside a transaction: keeps other processes from migrating at the same
    // time (SQLite's write transaction already does).
    virtual void lock_schema() {}
    // Runs before and after the migrations (SQLite turns foreign keys off
    // while tables are rebuilt); `migrated`: at least one of them ran.
    virtual void before_migrations() {}
    virtual void after_migrations(bool /*migrated*/) {}
    // A consistent copy of the whole database at `path`. Throws StoreError.
    virtual void backup_to(const std::string &path) = 0;
};

// The engine for a --db argument: a postgresql:// or postgres:// URI, or a
// libpq keyword string ("host=... dbname=..."), opens PostgreSQL; anything
// else is an SQLite file (":memory:" for a private in-memory one).
bool names_postgresql(std::string_view target);
// The database as it may be shown or logged: an SQLite path as it is, a
// PostgreSQL connection without its password.
std::string database_display_name(const std::string &target);
std::unique_ptr<Engine> open_sqlite(const std::string &path);
std::unique_ptr<Engine> open_postgresql(const std::string &conninfo);

}  // namespace tarvik::backoffice
