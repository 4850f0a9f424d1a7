// The PostgreSQL engine (libpq): one connection per process, statements sent
// with typed parameters, results read as text.
#include <glib.h>
#include <glib/gstdio.h>
#include <libpq-fe.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "backup_file.hpp"
#include "handle.hpp"
#include "store_engine.hpp"

namespace tarvik::backoffice {
namespace {

using ConnectionPtr = Handle<PGconn, PQfinish>;
using ResultPtr = Handle<PGresult, PQclear>;
using OptionsPtr = Handle<PQconninfoOption, PQconninfoFree>;

// Parameter types, so that PostgreSQL need not guess them (pg_type's oids).
constexpr Oid kInt8 = 20;
constexpr Oid kFloat8 = 701;
constexpr Oid kText = 25;
constexpr Oid kBytea = 17;

// `?` and `?N` as `$N`. A bare `?` takes the number after the largest so far,
// as SQLite numbers them; quoted text and names are left alone.
std::string numbered_placeholders(std::string_view sql, int *count) {
    // For example, "a = ? AND b = ?3 AND c = ?" becomes "a = $1 AND b = $3 AND c = $4" with a
    // count of 4: the last bare mark follows 3, the largest number seen, not the number of marks.
    std::string out;
    out.reserve(sql.size() + 16);
    int largest = 0;
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // Inside quotes everything is copied, question marks included. A doubled quote such as
        // 'it''s' closes and reopens at once, so the state is right again after it.
        if (quote != 0) {
            out += c;
            if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        size_t end = i + 1;
        while (end < sql.size() && sql[end] >= '0' && sql[end] <= '9') {
            ++end;
        }
        // A bare mark keeps this default; digits after the mark overwrite it.
        int number = largest + 1;
        if (end > i + 1) {
            std::from_chars(sql.data() + i + 1, sql.data() + end, number);
        }
        largest = std::max(largest, number);
        out += '$' + std::to_string(number);
        // Back to the last character consumed, since the loop's own increment steps past it.
        i = end - 1;
    }
    *count = largest;
    return out;
}

// Builds the message from the result, or from the connection when libpq returned no result at all.
// The texts belong to libpq and are copied before the throw, so the caller may free the result
// while unwinding.
[[noreturn]] void fail(const PGresult *result, PGconn *connection, const std::string &sql) {
    const char *state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(connection);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    if (!sql.empty()) {
        message += " in: " + sql;
    }
    // Class 23: integrity constraint violations.
    if (state != nullptr && state[0] == '2' && state[1] == '3') {
        throw ConstraintError(message);
    }
    throw StoreError(message);
}

// One statement with its parameters and its result. Binding only stores values; the first step()
// sends the statement and receives every row at once, and later steps just move through them. The
// connection is borrowed from the engine, so a cursor must not outlive it.
class PostgresCursor final : public Cursor {
public:
    PostgresCursor(PGconn *connection, std::string_view portable_sql) : connection_(connection) {
        sql_ = numbered_placeholders(portable_sql, &parameters_);
    }

    void bind_integer(int index, std::int64_t value) override { set(index, std::to_string(value), kInt8); }
    void bind_real(int index, double value) override {
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double. The longest, such as -2.2250738585072014e-308, has 24 characters, so the buffer
        // is large enough.
        char text[32];
        const auto [end, error] = std::to_chars(text, text + sizeof text, value);
        set(index, std::string(text, end), kFloat8);
    }
    void bind_text(int index, std::string_view value) override { set(index, std::string(value), kText); }
    void bind_blob(int index, const Digest &value) override {
        set(index, std::string(value.begin(), value.end()), kBytea);
        // Format 1 sends the raw bytes with their length, so zero bytes survive. This has to
        // follow set(), which puts the format back to 0 for text.
        formats_[static_cast<size_t>(index - 1)] = 1;
    }
    void bind_null(int index) override {
        grow(index);
        values_[static_cast<size_t>(index - 1)].reset();
        // Type 0 leaves the server to infer the parameter's type from the statement.
        types_[static_cast<size_t>(index - 1)] = 0;
    }

    bool step() override {
        // Only the first step after construction or reset() runs the statement. With two rows,
        // row_ goes from -1 to 0, 1 and 2, giving true, true, false; a statement without rows
        // gives false at once, though it has been executed.
        if (!result_) {
            run();
        }
        return ++row_ < rows_;
    }

    std::int64_t changes() const override { return changes_; }

    std::int64_t integer(int column) const override {
        const char *text = value(column);
        // libpq returns an empty string for NULL, which leaves this 0 in place; is_null() tells
        // the two apart.
        std::int64_t number = 0;
        std::from_chars(text, text + std::char_traits<char>::length(text), number);
        return number;
    }
    double real(int column) const override { return std::strtod(value(column), nullptr); }
    std::string text(int column) const override {
        return std::string(value(column), static_cast<size_t>(PQgetlength(result_.get(), row_, column)));
    }
    bool is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }

    // Forgets the bindings along with the result, unlike sqlite3_reset, so each value must be
    // bound again before the next step(). The translated SQL and its parameter count stay.
    void reset() noexcept override {
        result_.reset();
        values_.clear();
        types_.clear();
        formats_.clear();
        rows_ = 0;
        row_ = -1;
        changes_ = 0;
    }

private:
    // Keeps the three arrays the same length, because libpq reads them in parallel. Indexes start
    // at 1, and the arrays never shrink here, so binding in any order keeps earlier values.
    void grow(int index) {
        const auto size = static_cast<size_t>(index);
        if (values_.size() < size) {
            values_.resize(size);
            types_.resize(size, 0);
            formats_.resize(size, 0);
        }
    }
    void set(int index, std::string value, Oid type) {
        grow(index);
        values_[static_cast<size_t>(index - 1)] = std::move(value);
        types_[static_cast<size_t>(index - 1)] = type;
        formats_[static_cast<size_t>(index - 1)] = 0;
    }

    void run() {
        // A parameter left unbound is NULL, as on SQLite.
        if (parameters_ > 0) {
            grow(parameters_);
        }
        std::vector<const char *> values;
        std::vector<int> lengths;
        for (const auto &value : values_) {
            // A null pointer is what libpq takes as NULL, while an empty string is sent as an
            // empty value. The pointers lead into values_, which must stay unchanged until the
            // call below returns.
            values.push_back(value ? value->data() : nullptr);
            lengths.push_back(value ? static_cast<int>(value->size()) : 0);
        }
        result_.reset(PQexecParams(connection_, sql_.c_str(), static_cast<int>(values.size()), types_.data(),
                                   values.data(), lengths.data(), formats_.data(), 0));
        const ExecStatusType status = result_ ? PQresultStatus(result_.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            // Held in a local, so the result is still there while fail() reads it and is released
            // when the exception leaves.
            const ResultPtr failed = std::move(result_);
            fail(failed.get(), connection_, sql_);
        }
        rows_ = PQntuples(result_.get());
        row_ = -1;
        // The count comes as text: "3" after an UPDATE of three rows, the number of rows after a
        // SELECT, and an empty string after commands such as CREATE TABLE, which becomes 0.
        const char *changed = PQcmdTuples(result_.get());
        changes_ = changed != nullptr && *changed != '\0' ? std::strtoll(changed, nullptr, 10) : 0;
    }

    // Needs a current row, that is, a step() that returned true. The pointer belongs to result_
    // and dies with it.
    const char *value(int column) const { return PQgetvalue(result_.get(), row_, column); }

    PGconn *connection_;
    std::string sql_;
    int parameters_ = 0;
    std::vector<std::optional<std::string>> values_;
    std::vector<Oid> types_;
    std::vector<int> formats_;
    ResultPtr result_;
    int rows_ = 0;
    int row_ = -1;
    std::int64_t changes_ = 0;
};

void ignore_notice(void *, const char *) {}

// Owns the process's connection and lends it to the cursors. The connection string is kept as
// well, because pg_dump opens a connection of its own for a backup.
class PostgresEngine final : public Engine {
public:
    explicit PostgresEngine(std::string conninfo) : conninfo_(std::move(conninfo)) {
        connection_.reset(PQconnectdb(conninfo_.c_str()));
        if (!connection_ || PQstatus(connection_.get()) != CONNECTION_OK) {
            // PQconnectdb returns an object even when connecting fails, and the reason is read
            // from it; it returns null only when memory runs out.
            std::string message = connection_ ? PQerrorMessage(connection_.get()) : "out of memory";
            while (!message.empty() && message.back() == '\n') {
                message.pop_back();
            }
            throw StoreError("cannot connect to PostgreSQL: " + message);
        }
        // "relation already exists, skipping" and the like are not for the shop.
        PQsetNoticeProcessor(connection_.get(), ignore_notice, nullptr);
        exec("SET client_min_messages = warning");
    }

    EngineKind kind() const override { return EngineKind::postgresql; }

    std::unique_ptr<Cursor> prepare(std::string_view sql) override {
        return std::make_unique<PostgresCursor>(connection_.get(), sql);
    }

    // PQexec accepts several statements separated by semicolons, which the parameterised call in
    // the cursor does not, so schema scripts can go through here. The status is that of the last
    // statement run.
    void exec(const std::string &sql) override {
        ResultPtr result(PQexec(connection_.get(), sql.c_str()));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            // SQL of 200 characters or more is left out of the message, so a long script does not
            // bury the error.
            fail(result.get(), connection_.get(), sql.size() < 200 ? sql : std::string());
        }
    }

    void begin() override { exec("BEGIN"); }
    void commit() override { exec("COMMIT"); }
    // Must not throw, so a failed ROLLBACK goes unreported; the temporary only frees the result.
    void rollback() noexcept override { ResultPtr(PQexec(connection_.get(), "ROLLBACK")); }
    // Needs an open transaction, so begin() comes first; the lock lasts until commit() or
    // rollback(). This mode holds back writers and others asking for the same lock, while plain
    // reads go on.
    void lock_schema() override { exec("LOCK TABLE schema_version IN EXCLUSIVE MODE"); }

    void backup_to(const std::string &path) override;

private:
    std::string conninfo_;
    ConnectionPtr connection_;
};

// The connection's settings as libpq's environment variables: pg_dump reads
// them there, so a password never shows on a command line.
std::vector<std::string> connection_environment(const std::string &conninfo) {
    static constexpr std::pair<const char *, const char *> kVariables[] = {
        {"host", "PGHOST"},
        {"hostaddr", "PGHOSTADDR"},
        {"port", "PGPORT"},
        {"dbname", "PGDATABASE"},
        {"user", "PGUSER"},
        {"password", "PGPASSWORD"},
        {"passfile", "PGPASSFILE"},
        {"sslmode", "PGSSLMODE"},
        {"sslrootcert", "PGSSLROOTCERT"},
        {"sslcert", "PGSSLCERT"},
        {"sslkey", "PGSSLKEY"},
        {"service", "PGSERVICE"},
        {"options", "PGOPTIONS"},
        {"connect_timeout", "PGCONNECT_TIMEOUT"},
    };
    char *error = nullptr;
    OptionsPtr options(PQconninfoParse(conninfo.c_str(), &error));
    if (!options) {
        std::string message = error != nullptr ? error : "cannot read the connection string";
        PQfreemem(error);
        throw StoreError(message);
    }
    std::vector<std::string> environment;
    // The array ends at a null keyword, and a null value marks a setting the string did not give.
    // "host=db1 port=5433" yields PGHOST=db1 and PGPORT=5433.
    for (const PQconninfoOption *option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr) {
            continue;
        }
        for (const auto &[keyword, variable] : kVariables) {
            if (std::string_view(option->keyword) == keyword) {
                environment.push_back(std::string(variable) + "=" + option->val);
            }
        }
    }
    return environment;
}

// Dumps into a partial file and renames it to the target only after pg_dump has succeeded, so a
// failed dump does not replace an earlier backup.
void PostgresEngine::backup_to(const std::string &path) {
    g_autofree char *pg_dump = g_find_program_in_path("pg_dump");
    if (pg_dump == nullptr) {
        throw StoreError(
            "backup on PostgreSQL runs pg_dump, which is not installed (Debian package postgresql-client)");
    }
    const std::string partial = create_backup_partial(path);
    // A copy of the environment: the settings, password included, reach only the child process.
    // g_environ_setenv may reallocate the list, so its return value has to be stored each time.
    g_auto(GStrv) environment = g_get_environ();
    for (const std::string &setting : connection_environment(conninfo_)) {
        // Split at the first equals sign only, as values may hold more: "PGOPTIONS=-c
        // search_path=shop" gives the value "-c search_path=shop".
        const auto equals = setting.find('=');
        environment =
            g_environ_setenv(environment, setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), TRUE);
    }
    // A consistent snapshot of the whole database in pg_dump's custom format
    // (pg_restore reads it), owner-only like the SQLite file.
    // pg_dump writes into the private file made for it (it truncates, never
    // follows a link there: the name is fresh and exclusive).
    const std::string file_option = "--file=" + partial;
    // A back office kept in a schema of its own (search_path in the
    // connection's options) shares its database with others: the copy holds
    // that schema alone, and no other schema's changes can upset the dump.
    std::string schema_option;
    {
        ResultPtr schema(PQexec(connection_.get(), "SELECT current_schema()"));
        if (schema && PQresultStatus(schema.get()) == PGRES_TUPLES_OK && PQntuples(schema.get()) == 1 &&
            !PQgetisnull(schema.get(), 0, 0) && std::string_view(PQgetvalue(schema.get(), 0, 0)) != "public") {
            // Quoted, so pg_dump takes the name as it is, not as a pattern.
            std::string name = PQgetvalue(schema.get(), 0, 0);
            // Doubles each quote in the name and skips past the pair, so the inserted one is not
            // found again: a"b becomes a""b.
            for (std::size_t at = name.find('"'); at != std::string::npos; at = name.find('"', at + 2)) {
                name.insert(at, 1, '"');
            }
            schema_option = "--schema=\"" + name + "\"";
        }
    }
    // Passed without a shell, so paths and names need no escaping for one. An empty schema option
    // puts the terminating null one place earlier. With --no-password, pg_dump fails instead of
    // waiting for a prompt.
    const char *argv[] = {pg_dump,
                          "--format=custom",
                          "--no-password",
                          file_option.c_str(),
                          schema_option.empty() ? nullptr : schema_option.c_str(),
                          nullptr};
    g_autofree char *errors = nullptr;
    gint status = 0;
    GError *raw_error = nullptr;
    const bool spawned = g_spawn_sync(nullptr, const_cast<char **>(argv), environment, G_SPAWN_STDOUT_TO_DEV_NULL,
                                      nullptr, nullptr, nullptr, &errors, &status, &raw_error);
    ErrorPtr error(raw_error);
    // Two kinds of failure: the program could not be started, and error says why, or it ran and
    // ended badly, and its standard error holds the reason.
    if (!spawned || !g_spawn_check_wait_status(status, nullptr)) {
        g_unlink(partial.c_str());
        throw StoreError("pg_dump failed: " + std::string(error ? error->message : (errors != nullptr ? errors : "")));
    }
    try {
        refuse_linked_target(path);
    } catch (const StoreError &) {
        g_unlink(partial.c_str());
        throw;
    }
    if (g_rename(partial.c_str(), path.c_str()) != 0) {
        // Saved first, because g_unlink may change errno.
        const int code = errno;
        g_unlink(partial.c_str());
        throw StoreError("cannot write " + path + ": " + g_strerror(code));
    }
}

}  // namespace

bool names_postgresql(std::string_view target) {
    if (target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0) {
        return true;
    }
    // A libpq keyword string: "host=/run/postgresql dbname=shop".
    const auto equals = target.find('=');
    // A slash before the first equals sign means a file path, such as /srv/a=b.db; in
    // "host=/run/postgresql" the slash comes after it.
    if (equals == std::string_view::npos || target.find('/') < equals) {
        return false;
    }
    // Only the first keyword counts, and it must match exactly, so a string that starts with
    // another setting is taken for a file name.
    const std::string_view keyword = target.substr(0, equals);
    for (const char *known : {"host", "hostaddr", "port", "dbname", "user", "service"}) {
        if (keyword == known) {
            return true;
        }
    }
    return false;
}

// Shows only the four settings listed below, so a password in the string is not displayed. They
// appear in the order of libpq's option table, not of the string.
std::string database_display_name(const std::string &target) {
    if (!names_postgresql(target)) {
        return target;
    }
    char *error = nullptr;
    OptionsPtr options(PQconninfoParse(target.c_str(), &error));
    // The parser's message may quote parts of the string, so it is dropped and the plain name
    // returned.
    PQfreemem(error);
    if (!options) {
        return "PostgreSQL";
    }
    std::string shown = "PostgreSQL";
    for (const PQconninfoOption *option = options.get(); option->keyword != nullptr; ++option) {
        const std::string_view keyword(option->keyword);
        if (option->val != nullptr &&
            (keyword == "host" || keyword == "port" || keyword == "dbname" || keyword == "user")) {
            shown += std::string(" ") + option->keyword + "=" + option->val;
        }
    }
    return shown;
}

// Connects before returning, so an unreachable server shows up here as a StoreError, not at the
// first statement.
std::unique_ptr<Engine> open_postgresql(const std::string &conninfo) {
    return std::make_unique<PostgresEngine>(conninfo);
}

}  // namespace tarvik::backoffice
