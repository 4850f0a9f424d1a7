/*
 * Turns the program's arguments into one command and runs it. The entry point finds the first row
 * of a static table whose words begin the arguments, answers a request for help, checks the
 * remaining arguments against that row and hands the result, with the streams, to the row's
 * function. Mistakes travel as exceptions and end as a message on the error stream and an exit
 * code. The other functions are helpers shared by the commands: they check ids, dates and formats,
 * read a PIN without echo, open the database and write amounts. The table is built once, and its
 * row order decides which command wins.
 */
#include "admin.hpp"

#include <glib.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iostream>

#include "admin_command.hpp"
#include "cli.hpp"
#include "security.hpp"
#include "whole_number.hpp"

namespace tarvik::backoffice {
namespace admin {

// The table is a function-local static: it is built on the first call and lives until the program
// ends, so the pointers find_command returns stay valid. The first matching row wins, so a longer
// command has to stand above a shorter one that begins it. With `sales` above `sales export`, the
// arguments `sales export` would pick `sales`, and parse would refuse `export` as an unexpected
// argument.
const std::vector<CommandSpec> &commands() {
    // A row fills CommandSpec in the order its fields are declared: words, positionals, options,
    // flags, required, help, run, then repeatable and db_optional where they differ from the
    // defaults. The first five are all lists of strings, so two swapped lists still compile. A
    // name in required must also be in options, because parse looks for required names only among
    // the options it stored.
    static const std::vector<CommandSpec> table{
        {{"init"},
         {},
         {"--business"},
         {},
         {"--business"},
         "init --db PATH --business NAME\n"
         "  Creates a new, empty shop database (an existing file is left alone).\n",
         run_init},
        {{"branches", "add"},
         {},
         {"--name", "--address"},
         {},
         {"--name"},
         "branches add --db PATH --name NAME [--address TEXT]\n"
         "  Adds a branch and prints its id.\n",
         run_branches_add},
        {{"branches", "list"},
         {},
         {"--format"},
         {},
         {},
         "branches list --db PATH [--format text|json]\n"
         "  Lists the branches: id, name, address, how many stores.\n",
         run_branches_list},
        {{"branches", "edit"},
         {"ID"},
         {"--name", "--address"},
         {},
         {},
         "branches edit ID --db PATH [--name NAME] [--address TEXT]\n"
         "  Changes the options given and leaves the others.\n"
         "  Terminals take the change at their next activation.\n",
         run_branches_edit},
        {{"stores", "add"},
         {},
         {"--branch", "--name", "--address", "--phone", "--currency", "--tax-rate"},
         {},
         {"--branch", "--name"},
         "stores add --db PATH --branch ID --name NAME [--address TEXT] [--phone TEXT]\n"
         "           [--currency SYMBOL] [--tax-rate FRACTION] [--label-layout LAYOUT]...\n"
         "  Adds a store to a branch and prints its id. Terminals use its currency symbol\n"
         "  and tax rate (0.075 for 7.5%) for totals and receipts, and print its name,\n"
         "  address and phone on the receipt.\n"
         "  --label-layout PREFIX:ITEM_DIGITS:price|weight:DECIMALS (repeatable) says how\n"
         "  the store's scale labels (EAN-13 with prefix 02 or 20 to 29) carry the item and\n"
         "  a price or weight: 23:5:weight:3 is item 5 digits, then grams. Without it:\n"
         "  02 and 20-22 price (5 item digits, 2 decimals), 23-29 weight in grams.\n",
         run_stores_add,
         {"--label-layout"}},
        {{"stores", "edit"},
         {"ID"},
         {"--branch", "--name", "--address", "--phone", "--currency", "--tax-rate"},
         {},
         {},
         "stores edit ID --db PATH [--branch ID] [--name NAME] [--address TEXT] [--phone TEXT]\n"
         "           [--currency SYMBOL] [--tax-rate FRACTION] [--label-layout LAYOUT]...\n"
         "  Changes the options given and leaves the others; --branch moves the store to\n"
         "  another branch. The label layouts given replace the store's;\n"
         "  --label-layout default goes back to the defaults.\n"
         "  Terminals take the change at their next activation.\n",
         run_stores_edit,
         {"--label-layout"}},
        {{"stores", "list"},
         {},
         {"--format"},
         {},
         {},
         "stores list --db PATH [--format text|json]\n"
         "  Lists the stores: id, branch, name, address, phone, currency, tax rate, label layouts.\n",
         run_stores_list},
        {{"staff", "add"},
         {},
         {"--store", "--name", "--email", "--role", "--abilities"},
         {},
         {"--store", "--name", "--email", "--role"},
         "staff add --db PATH --store ID --name NAME --email EMAIL --role ROLE [--abilities LIST]\n"
         "  Adds a staff member and prints the id. The 4-digit PIN is read from standard\n"
         "  input (one line; typed without echo at a terminal), never from the command line.\n"
         "  LIST: what the member may be granted, comma-separated (default\n"
         "  pos:access,pos:transactions,pos:offline-sync; add pos:refunds for refunds).\n",
         run_staff_add},
        {{"staff", "abilities"},
         {"ID"},
         {"--set"},
         {},
         {},
         "staff abilities ID --db PATH [--set LIST]\n"
         "  Shows, or with --set replaces, what the staff member may be granted at sign-in\n"
         "  (comma-separated, e.g. pos:access,pos:transactions,pos:offline-sync,pos:refunds).\n",
         run_staff_abilities},
        {{"staff", "pin"},
         {"ID"},
         {},
         {},
         {},
         "staff pin ID --db PATH\n"
         "  Sets a new PIN for the staff member, read from standard input like staff add.\n",
         run_staff_pin},
        {{"staff", "disable"},
         {"ID"},
         {},
         {},
         {},
         "staff disable ID --db PATH\n"
         "  Stops the staff member signing in and ends their sessions.\n",
         run_staff_disable},
        {{"staff", "unlock"},
         {"ID"},
         {},
         {},
         {},
         "staff unlock ID --db PATH\n"
         "  Lets the staff member try their PIN again after a lockout, also one held\n"
         "  after three lockouts in a day.\n",
         run_staff_unlock},
        {{"staff", "list"},
         {},
         {},
         {},
         {},
         "staff list --db PATH\n"
         "  Lists the staff: id, name, role, e-mail, store, status (no PINs).\n",
         run_staff_list},
        {{"users", "add"},
         {},
         {"--email", "--name", "--role"},
         {},
         {"--email", "--name"},
         "users add --db PATH --email EMAIL --name NAME [--role owner|manager]\n"
         "  Adds an account for the owner's page (/admin/) and prints its id. The role\n"
         "  owner (the default) may do everything there; manager everything but manage\n"
         "  these accounts. The password (at least 10 characters) is read from standard\n"
         "  input (one line; typed without echo at a terminal), never from the command line.\n",
         run_users_add},
        {{"users", "list"},
         {},
         {"--format"},
         {},
         {},
         "users list --db PATH [--format text|json]\n"
         "  Lists the owner page's accounts: id, e-mail, name, role, status (no passwords).\n",
         run_users_list},
        {{"users", "password"},
         {"ID"},
         {},
         {},
         {},
         "users password ID --db PATH\n"
         "  Sets a new password for the account, read from standard input like users add;\n"
         "  ends its sessions and lifts a lockout after wrong passwords.\n",
         run_users_password},
        {{"users", "disable"},
         {"ID"},
         {},
         {},
         {},
         "users disable ID --db PATH\n"
         "  Stops the account signing in and ends its sessions.\n",
         run_users_disable},
        {{"products", "import"},
         {"FILE"},
         {"--map"},
         {"--dry-run"},
         {},
         "products import FILE --db PATH [--map \"Their name=column,...\"] [--dry-run]\n"
         "  Adds or updates products (matched by code) from FILE: .csv with a header row of\n"
         "  code,name,sub_title,description,barcode,category,sale_price,stock,emoji,image,unit\n"
         "  (separated by commas, semicolons or tabs; only code, name and sale_price are\n"
         "  required, a column left out keeps a product's value) or .json, a list of\n"
         "  objects with those keys. --map reads another system's column names and leaves\n"
         "  out the columns it does not name. A file with any bad row imports nothing and\n"
         "  every bad row is listed by line. --dry-run checks only.\n",
         run_products_import},
        {{"products", "export"},
         {},
         {"--format"},
         {},
         {},
         "products export --db PATH [--format csv|json]\n"
         "  Writes the catalogue to standard output in the format import reads.\n",
         run_products_export},
        {{"terminals", "list"},
         {},
         {},
         {},
         {},
         "terminals list --db PATH\n"
         "  Lists the paired terminals: id, name, store, last seen, revoked.\n",
         run_terminals_list},
        {{"terminals", "revoke"},
         {"ID"},
         {},
         {},
         {},
         "terminals revoke ID --db PATH\n"
         "  Retires a terminal: its key and every session on it stop working at once, and\n"
         "  it has to be paired again.\n",
         run_terminals_revoke},
        {{"sales", "export"},
         {},
         {"--from", "--to", "--format"},
         {"--flagged"},
         {},
         "sales export --db PATH [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--flagged]\n"
         "             [--format csv|json|text]\n"
         "  One row per sale taken on those days (by time of sale, local time, both days\n"
         "  included): transaction id, time of sale, time received, terminal, store, staff,\n"
         "  payment method, total, flags. --flagged: only the sales taken with flags (a\n"
         "  price other than the catalogue's, more units than the stock, an odd line\n"
         "  discount, a time of sale that was not believable). --format text: a listing to\n"
         "  read, each flag spelled out under its sale.\n",
         run_sales_export},
        // The older spelling of `sales export --flagged --format text`.
        {{"sales"},
         {},
         {},
         {"--flagged"},
         {},
         "sales --db PATH [--flagged]\n"
         "  The same as sales export --format text [--flagged].\n",
         run_sales_listing},
        {{"report"},
         {},
         {"--date", "--store", "--format"},
         {},
         {"--date"},
         "report --db PATH --date YYYY-MM-DD [--store ID] [--format text|json]\n"
         "  The day's figures by time of sale: sales, items sold, total, refunds, net, takings\n"
         "  by payment method (less refunds), flagged sales, shifts closed and their cash\n"
         "  over or short.\n",
         run_report},
        {{"shifts", "list"},
         {},
         {"--date", "--store", "--format"},
         {},
         {},
         "shifts list --db PATH [--date YYYY-MM-DD] [--store ID] [--format text|json]\n"
         "  The shifts the terminals closed (that day, by closing time): terminal, opened and\n"
         "  closed, float, cash expected, counted and the difference, the receipts they span,\n"
         "  the sales and refunds taken on the terminal meanwhile, and every cash in and out.\n",
         run_shifts_list},
        {{"verify"},
         {},
         {"--terminal", "--format"},
         {},
         {},
         "verify --db PATH [--terminal ID] [--format text|json]\n"
         "  Per terminal, its numbered receipts: the last number received, the numbers\n"
         "  missing below it (not delivered yet, or lost), numbers received twice, and\n"
         "  receipts whose chain does not follow from the one before (changed after they\n"
         "  were made). Exits 1 on a repeat or a broken link.\n",
         run_verify},
        {{"backup"},
         {},
         {"--to"},
         {},
         {"--to"},
         "backup --db PATH --to FILE\n"
         "  Writes a consistent copy of the database to FILE, also while the server runs.\n",
         run_backup},
        {{"pair"},
         {},
         {"--store", "--png"},
         {},
         {},
         "pair --db PATH [--store ID] [--png FILE]\n"
         "  Adds a one-time pairing code to the database (a server running on the same\n"
         "  file accepts it), prints it as a QR code and then as the last line.\n"
         "  --store: the store the terminal serves (its sales count there); --png: also\n"
         "  write the QR code as a PNG image.\n",
         run_pair},
        // Serving: no command word, only options; it comes last, as it matches anything.
        {{},
         {},
         {"--listen", "--products", "--page", "--max-body", "--max-connections", "--max-connections-per-ip",
          "--tls-cert", "--tls-key"},
         {"--demo", "--ready-json", "--test-hooks"},
         {},
         kUsage,
         run_serve,
         {"--allow-origin"},
         true},
    };
    return table;
}

namespace {

// The size is compared first because std::equal reads as many elements of args as there are words.
// An empty word list matches whatever the arguments are, which is how the serving row is found.
bool starts_with(const std::vector<std::string> &args, const std::vector<std::string> &words) {
    return args.size() >= words.size() && std::equal(words.begin(), words.end(), args.begin());
}

// A space goes in front of a word only once there is text before it, so {"staff", "add"} gives
// "staff add" and an empty list gives an empty string.
std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &word : words) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// The comparison is exact, leading dashes included, so an abbreviated option such as `--form` is
// not taken for `--format`.
bool listed(const std::vector<std::string> &list, const std::string &name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// Tries the rows from the top and returns a pointer into the static table, which the caller must
// not free. No arguments at all, or a first argument starting with a dash, reach the serving row.
// A null result therefore means that there is a first word and that no row fits it, which
// run_admin relies on.
const CommandSpec *find_command(const std::vector<std::string> &args) {
    for (const CommandSpec &candidate : commands()) {
        // Serving takes options only: a first word that is not one is an unknown command.
        if (candidate.words.empty() && !args.empty() && args.front().rfind('-', 0) != 0) {
            continue;
        }
        if (starts_with(args, candidate.words)) {
            return &candidate;
        }
    }
    return nullptr;
}

// The options in any order, `--name value` or `--name=value`.
Invocation parse(const CommandSpec &spec, const std::vector<std::string> &args) {
    // Walks the arguments once, starting after the command's own words, and sorts each into
    // positionals, flags, lists or options. What can be judged from one argument is refused on the
    // spot; what is missing can only be known after the loop. Option names are stored with their
    // leading dashes, and lookups must use the same spelling.
    Invocation invocation;
    for (size_t i = spec.words.size(); i < args.size(); ++i) {
        std::string arg = args[i];
        // What does not begin with two dashes is a positional, and so is a bare `--`, which does
        // not end the options here. A single-dash word such as `-x` also lands here, so a command
        // without positionals reports it as an unexpected argument.
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            // Checked before storing, so there are never more positionals than the row names.
            if (invocation.positionals.size() >= spec.positionals.size()) {
                throw AdminError("unexpected argument: " + arg);
            }
            invocation.positionals.push_back(arg);
            continue;
        }
        std::optional<std::string> value;
        // Splits at the first equals sign only, so a value may hold more of them:
        // `--map=Code=code` becomes `--map` with the value `Code=code`. The value is copied out
        // before arg is cut down to the name. `--name=` yields an empty value, which is not the
        // same as no value.
        if (const auto equals = arg.find('='); equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        }
        // Flags are settled before a value is looked for; otherwise `--dry-run` would swallow the
        // argument after it. Giving a flag twice does no harm, as flags are kept in a set.
        if (listed(spec.flags, arg)) {
            if (value) {
                throw AdminError(arg + " takes no value");
            }
            invocation.flags.insert(arg);
            continue;
        }
        // `--db` is accepted for every command here, which is why the table's rows do not list it.
        const bool repeatable = listed(spec.repeatable, arg);
        if (arg != "--db" && !repeatable && !listed(spec.options, arg)) {
            throw AdminError("unknown option " + arg);
        }
        // Without an equals sign the next argument is the value, taken as it stands even if it
        // begins with dashes: `--name --format` sets the name to `--format`. Advancing i keeps the
        // loop from reading the value again as an argument of its own.
        if (!value) {
            if (i + 1 >= args.size()) {
                throw AdminError("missing value for " + arg);
            }
            value = args[++i];
        }
        if (arg == "--db") {
            // An empty path stands for "not given yet", so `--db=` counts as leaving the option
            // out, here and in the check after the loop.
            if (!invocation.db_path.empty()) {
                throw AdminError("--db given twice");
            }
            invocation.db_path = *value;
        } else if (repeatable) {
            // Repeatable options go to lists and not to options, so they are read with all();
            // option() does not find them.
            invocation.lists[arg].push_back(*value);
        } else if (!invocation.options.emplace(arg, *value).second) {
            // emplace leaves an existing entry alone and reports false, so a second value is
            // refused and does not silently replace the first.
            throw AdminError(arg + " given twice");
        }
    }
    if (invocation.db_path.empty() && !spec.db_optional) {
        throw AdminError("missing --db PATH");
    }
    // Only presence is checked here. `--name=` passes, and Invocation::required turns down the
    // empty value when a command asks for it.
    for (const std::string &name : spec.required) {
        if (invocation.options.count(name) == 0) {
            throw AdminError("missing " + name);
        }
    }
    // The number of positionals given is also the index of the first one missing: `products
    // import` with none reports "missing FILE", from index 0.
    if (invocation.positionals.size() < spec.positionals.size()) {
        throw AdminError("missing " + spec.positionals[invocation.positionals.size()]);
    }
    return invocation;
}

namespace {

// Restores the terminal's echo when the PIN has been read.
class EchoOff {
public:
    // Clears only the ECHO bit in a copy of the current settings, so line editing and the other
    // modes stay as they were. TCSAFLUSH also drops input typed but not yet read. If the settings
    // cannot be read or changed, active_ stays false and the input is read with the terminal as it
    // is.
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    // Copying is ruled out because each copy's destructor would restore the settings, and the
    // first to go would turn echo back on too early.
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;
    // Runs on normal exit and when an exception unwinds the scope. Without the active_ test it
    // could write settings that were never read from the terminal.
    ~EchoOff() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
    }

private:
    // The settings as found, meaningful only once tcgetattr has succeeded; active_ records that
    // the change was made and has to be undone.
    termios saved_{};
    bool active_ = false;
};

}  // namespace

// Returns a copy, or nothing if the option was left out. An option given as `--address=` comes
// back as an empty string, so a caller can tell clearing a value from not mentioning it.
std::optional<std::string> Invocation::option(const std::string &name) const {
    const auto found = options.find(name);
    return found != options.end() ? std::optional<std::string>(found->second) : std::nullopt;
}

// An option that was not given yields an empty list, not an error.
std::vector<std::string> Invocation::all(const std::string &name) const {
    const auto found = lists.find(name);
    return found != lists.end() ? found->second : std::vector<std::string>{};
}

// Absent and empty are refused alike, with the same message. The reference points into this
// Invocation's map and lasts only as long as the Invocation does.
const std::string &Invocation::required(const std::string &name) const {
    const auto found = options.find(name);
    if (found == options.end() || found->second.empty()) {
        throw AdminError(name + " must not be empty");
    }
    return found->second;
}

// The shared number check: what whole_number does not accept comes back as no value and is turned
// into an AdminError that quotes the text as typed.
std::int64_t whole_option(const std::string &text, std::int64_t min, std::int64_t max, const std::string &what,
                          const std::string &wanted) {
    const auto value = whole_number<std::int64_t>(text, min, max);
    if (!value) {
        throw AdminError(what + " wants " + wanted + ", got \"" + text + "\"");
    }
    return *value;
}

// Ids run from 1 to the largest 64-bit signed value. A `--store` of 0 is refused with: --store
// wants a record id (a whole number from 1), got "0".
std::int64_t record_id(const std::string &text, const std::string &what) {
    return whole_option(text, 1, INT64_MAX, what, "a record id (a whole number from 1)");
}

// For a file, a missing path or a directory is refused before a Store is constructed, with a
// pointer to init. The caller owns the Store returned.
std::unique_ptr<Store> open_existing(const std::string &path) {
    // A PostgreSQL database is there once the server is; its schema comes
    // with the first open.
    if (!names_postgresql(path) && !g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        throw AdminError("--db: no database at " + path + " (create one with init)");
    }
    return std::make_unique<Store>(path);
}

// Compares with the characters 0 to 9 directly, so the locale plays no part and bytes outside
// ASCII simply fail. The length is counted in bytes.
bool pin_format_valid(const std::string &pin) {
    return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The prompt goes to the error stream, which keeps standard output for the command's result.
// Nothing is prompted and the terminal is not touched when the input is a pipe or a file.
std::string read_secret_line(AdminIo &io, const std::string &prompt) {
    std::string line;
    {
        // The inner block limits how long echo is off: quiet is destroyed at its end, before the
        // line is tidied and returned. The optional lets the object be built in place, and only
        // for a terminal.
        std::optional<EchoOff> quiet;
        if (io.in_is_terminal) {
            io.err << prompt << std::flush;
            quiet.emplace();
        }
        // At end of input the line stays empty and no error is raised here, so the caller has to
        // judge an empty result; read_pin refuses it as not being 4 digits.
        std::getline(io.in, line);
        if (io.in_is_terminal) {
            // The Enter key was not echoed either, so the line break has to be written for later
            // messages to start on a new line.
            io.err << "\n";
        }
    }
    // getline removes the line feed but leaves the carriage return of a line ended the Windows
    // way. With it, "4826" would count 5 characters and fail the PIN check.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// Checks the format first and then whether the PIN is easily guessed, so guessable_pin is only
// asked about 4 digits. A refused PIN is wiped before the exception leaves; sodium_memzero is used
// because a plain memset on a dying string may be optimised away. The format message does not
// repeat what was typed.
std::string read_pin(AdminIo &io, const std::string &prompt) {
    std::string pin = read_secret_line(io, prompt);
    if (!pin_format_valid(pin)) {
        sodium_memzero(pin.data(), pin.size());
        throw AdminError("PIN (standard input): the PIN must be 4 digits on one line");
    }
    // Only new PINs are checked: the ones already set keep working.
    if (const auto reason = guessable_pin(pin)) {
        sodium_memzero(pin.data(), pin.size());
        throw AdminError("PIN (standard input): that PIN is too easy to guess (" + *reason + "); choose another");
    }
    return pin;
}

// Parses the text, checks that the day exists in the calendar and converts local midnight to Unix
// seconds. A failure at any of these steps leaves start null, so one test below reports them all;
// `what` names the option in the message.
std::int64_t local_day_start(const std::string &date, const std::string &what) {
    int year = 0;
    int month = 0;
    int day = 0;
    char rest = 0;
    g_autoptr(GDateTime) start = nullptr;
    // The extra %c catches trailing text: for "2024-1-15x", also 10 characters long, sscanf
    // returns 4 and not 3. The dash positions turn down a shifted date such as " 2024-1-15", as
    // sscanf skips the leading space. g_date_valid_dmy refuses days that do not exist, such as
    // 2023-02-29.
    if (date.size() == 10 && std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &rest) == 3 &&
        date[4] == '-' && date[7] == '-' &&
        g_date_valid_dmy(static_cast<GDateDay>(day), static_cast<GDateMonth>(month), static_cast<GDateYear>(year))) {
        start = g_date_time_new_local(year, month, day, 0, 0, 0);
    }
    if (start == nullptr) {
        throw AdminError(what + " wants a date as YYYY-MM-DD, got \"" + date + "\"");
    }
    return g_date_time_to_unix(start);
}

// Steps by a calendar day and not by 86400 seconds, because a day on which the clocks change has
// 23 or 25 hours. On a 25-hour day, adding 86400 to midnight would give 23:00 of the same day.
std::int64_t next_day_start(std::int64_t day_start) {
    g_autoptr(GDateTime) start = g_date_time_new_from_unix_local(day_start);
    g_autoptr(GDateTime) next = g_date_time_add_days(start, 1);
    return g_date_time_to_unix(next);
}

// The first entry of formats is the default. The list must not be empty: front() is evaluated even
// when --format was given.
std::string output_format(const Invocation &invocation, const std::vector<std::string> &formats) {
    const std::string format = invocation.option("--format").value_or(formats.front());
    if (!listed(formats, format)) {
        throw AdminError("--format wants " + joined(formats) + ", got \"" + format + "\"");
    }
    return format;
}

// Division truncates toward zero, so whole carries the sign unless it is 0. For -1234 it is -12
// and the part is 34, giving "-12.34"; for -5 it is 0, so the minus is added separately to give
// "-0.05". Negating the remainder and not the amount avoids overflow at the smallest 64-bit value,
// whose text of 21 characters fits the buffer.
std::string cents_text(std::int64_t cents) {
    const std::int64_t whole = cents / 100;
    const std::int64_t part = cents % 100 < 0 ? -(cents % 100) : cents % 100;
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 && whole == 0 ? "-" : "", static_cast<long long>(whole),
                  static_cast<long long>(part));
    return text;
}

// Whole amounts stay integers and only others become floating point: 1200 gives 12, and 1250 gives
// 12.5.
Json cents_number(std::int64_t cents) {
    if (cents % 100 == 0) {
        return cents / 100;
    }
    return static_cast<double>(cents) / 100.0;
}

}  // namespace admin

// Written by hand next to the table: nothing derives it from commands(), so a new or changed
// command needs its line here as well as its help text in the row.
const char *const kAdminUsage =
    "Shop administration (each on --db PATH, options in any order, --help for more):\n"
    "  init --business NAME\n"
    "  branches add --name NAME [--address TEXT] | branches list [--format text|json]\n"
    "  branches edit ID [--name NAME] [--address TEXT]\n"
    "  stores add --branch ID --name NAME [--address A] [--phone P] [--currency SYMBOL]\n"
    "             [--tax-rate FRACTION] [--label-layout LAYOUT]... | stores list [--format F]\n"
    "  stores edit ID [--branch ID] [--name N] [--address A] [--phone P] [--currency C] [--tax-rate F]\n"
    "             [--label-layout LAYOUT]...\n"
    "  staff add --store ID --name N --email E --role R [--abilities LIST] (PIN on standard input)\n"
    "  staff pin ID | staff disable ID | staff unlock ID | staff list | staff abilities ID [--set LIST]\n"
    "  users add --email E --name N [--role owner|manager] (password on standard input)\n"
    "  users list [--format text|json] | users password ID | users disable ID\n"
    "  products import FILE [--map \"Their name=column,...\"] [--dry-run] | products export [--format csv|json]\n"
    "  terminals list | terminals revoke ID\n"
    "  sales export [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--flagged] [--format csv|json|text]\n"
    "  report --date YYYY-MM-DD [--store ID] [--format text|json]\n"
    "  verify [--terminal ID] [--format text|json]\n"
    "  shifts list [--date YYYY-MM-DD] [--store ID] [--format text|json]\n"
    "  backup --to FILE\n"
    "  pair [--store ID] [--png FILE]\n";

// Finds the row, answers help, parses and runs, in that order, and returns the exit code. A
// std::exception from the command's function is caught here, so commands can simply throw.
int run_admin(const std::vector<std::string> &args, AdminIo &io) {
    const admin::CommandSpec *spec = admin::find_command(args);
    // With no arguments the serving row matches, so a null row implies at least one argument, and
    // args.front() can be read below.
    if (spec == nullptr) {
        std::string choices;
        // Collects the rows that share the first word: `staff frob` lists the six staff commands.
        // The serving row is skipped because it has no first word to compare. If nothing is
        // collected, the first word itself is unknown, which shows the full usage and returns 2;
        // otherwise the result is 1.
        for (const admin::CommandSpec &candidate : admin::commands()) {
            if (!candidate.words.empty() && candidate.words.front() == args.front()) {
                choices += "  " + admin::joined(candidate.words) + "\n";
            }
        }
        if (choices.empty()) {
            io.err << "tarvik-backoffice: unknown command " << args.front() << "\n\n" << kUsage << "\n" << kAdminUsage;
            return 2;
        }
        io.err << "tarvik-backoffice " << args.front() << ": "
               << (args.size() > 1 ? "unknown command " + args[1] : "missing the command") << "; one of:\n"
               << choices;
        return 1;
    }
    // Having no words is what marks serving, the same test find_command uses. It selects the usage
    // text and exit code 2 for mistakes.
    const bool serving = spec->words.empty();
    const std::string name = admin::joined(spec->words);
    // Looked for before parsing, so `staff add --help` works without --db or the required options.
    // An exact match counts wherever it stands after the command's words, also in the place of an
    // option's value.
    const bool help = std::any_of(args.begin() + static_cast<std::ptrdiff_t>(spec->words.size()), args.end(),
                                  [](const std::string &arg) { return arg == "--help" || arg == "-h"; });
    if (help) {
        if (serving) {
            io.out << kUsage << "\n" << kAdminUsage;
        } else {
            // The row's help text opens with the command line itself, so it completes the "Usage:"
            // line directly.
            io.out << "Usage: tarvik-backoffice " << spec->help;
        }
        return 0;
    }
    // Declared outside the try block so that it outlives parsing. Mistakes in the arguments are
    // thus handled apart from failures while running: for serving, only the former show the usage
    // text.
    std::optional<admin::Invocation> invocation;
    try {
        invocation = admin::parse(*spec, args);
    } catch (const admin::AdminError &error) {
        // Serving's mistakes are the program's usage, shown with it.
        if (serving) {
            io.err << "tarvik-backoffice: " << error.what() << "\n\n" << kUsage;
            return 2;
        }
        io.err << "tarvik-backoffice " << name << ": " << error.what() << "\n";
        return 1;
    }
    try {
        // The command's own return value is passed on unchanged, so a command can report a result
        // such as 1 without throwing.
        return spec->run(*invocation, io);
    } catch (const std::exception &error) {
        // AdminError derives from std::runtime_error, so refusals and other standard exceptions
        // end here alike, as one line that names the command; serving has no name to add.
        io.err << "tarvik-backoffice" << (serving ? "" : " " + name) << ": " << error.what() << "\n";
        return serving ? 2 : 1;
    }
}

}  // namespace tarvik::backoffice
