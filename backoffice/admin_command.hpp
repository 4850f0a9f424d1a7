#pragma once
// What the administration commands share: their parsed arguments, the error
// they report, and opening the database.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin.hpp"
#include "store.hpp"

namespace tarvik::backoffice::admin {

// A refusal: its text names the option, field or line at fault.
class AdminError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Invocation {
    std::string db_path;                                    // empty only where --db may be left out
    std::map<std::string, std::string> options;             // by name, with the leading "--"
    std::map<std::string, std::vector<std::string>> lists;  // the options that may be given again
    std::set<std::string> flags;
    std::vector<std::string> positionals;

    std::optional<std::string> option(const std::string &name) const;
    const std::string &required(const std::string &name) const;
    bool flag(const std::string &name) const { return flags.count(name) != 0; }
    // Every value of a repeatable option, in the order given.
    std::vector<std::string> all(const std::string &name) const;
};

// One command of the program: its words, what it takes and what runs it.
struct CommandSpec {
    std::vector<std::string> words;        // e.g. {"staff", "add"}; none for serving
    std::vector<std::string> positionals;  // names of the required positional arguments
    std::vector<std::string> options;      // options taking a value, besides --db
    std::vector<std::string> flags;
    std::vector<std::string> required;
    const char *help;
    int (*run)(const Invocation &, AdminIo &);
    std::vector<std::string> repeatable = {};  // options taking a value that may be given again
    bool db_optional = false;                  // --db may be left out (the command has a default)
};

// Every command, serving last; the first whose words begin `args`, or nothing.
const std::vector<CommandSpec> &commands();
const CommandSpec *find_command(const std::vector<std::string> &args);
// The arguments after the command's words, checked against its table row; throws AdminError.
Invocation parse(const CommandSpec &spec, const std::vector<std::string> &args);

// A whole number in [min, max] from an option (`what` names it, `wanted` says
// what it should be, for the message).
std::int64_t whole_option(const std::string &text, std::int64_t min, std::int64_t max, const std::string &what,
                          const std::string &wanted);
// A whole number naming a record (`what` says which, for the message).
std::int64_t record_id(const std::string &text, const std::string &what);
// The database at `path`, which must exist.
std::unique_ptr<Store> open_existing(const std::string &path);
// One line of standard input, without echo from a terminal (after `prompt`
// there), its line end removed.
std::string read_secret_line(AdminIo &io, const std::string &prompt);
// A 4-digit PIN from one line of standard input (without echo from a
// terminal); one of the first ones guessed is refused, saying why.
std::string read_pin(AdminIo &io, const std::string &prompt);
// "YYYY-MM-DD" as the Unix time of that day's local midnight.
std::int64_t local_day_start(const std::string &date, const std::string &what);
// The local midnight a day after `day_start`.
std::int64_t next_day_start(std::int64_t day_start);
// "csv" or "json" (or the formats given), from --format.
std::string output_format(const Invocation &invocation, const std::vector<std::string> &formats);
// An amount in cents as text with two decimals, and as a JSON number.
std::string cents_text(std::int64_t cents);
Json cents_number(std::int64_t cents);

void print_table(std::ostream &out, const std::vector<std::string> &header,
                 const std::vector<std::vector<std::string>> &rows);

// The figures of a list of sales and refunds, in cents: sales count for the
// gross, refunds against it; `by_payment` is what each method took, less
// what it paid back.
struct SaleFigures {
    std::int64_t sales = 0;
    std::int64_t items = 0;
    std::int64_t gross = 0;
    std::int64_t discounts = 0;
    std::int64_t refund_count = 0;
    std::int64_t refunds = 0;
    std::int64_t items_returned = 0;
    std::map<std::string, std::int64_t> by_payment;
};
SaleFigures sale_figures(const std::vector<SaleRow> &rows);

int run_init(const Invocation &, AdminIo &);
int run_branches_add(const Invocation &, AdminIo &);
int run_branches_list(const Invocation &, AdminIo &);
int run_branches_edit(const Invocation &, AdminIo &);
int run_stores_add(const Invocation &, AdminIo &);
int run_stores_edit(const Invocation &, AdminIo &);
int run_stores_list(const Invocation &, AdminIo &);
int run_staff_add(const Invocation &, AdminIo &);
int run_staff_pin(const Invocation &, AdminIo &);
int run_staff_disable(const Invocation &, AdminIo &);
int run_staff_list(const Invocation &, AdminIo &);
int run_staff_unlock(const Invocation &, AdminIo &);
int run_terminals_list(const Invocation &, AdminIo &);
int run_terminals_revoke(const Invocation &, AdminIo &);
int run_backup(const Invocation &, AdminIo &);
int run_products_import(const Invocation &, AdminIo &);
int run_products_export(const Invocation &, AdminIo &);
int run_sales_export(const Invocation &, AdminIo &);
int run_sales_listing(const Invocation &, AdminIo &);
int run_report(const Invocation &, AdminIo &);
int run_shifts_list(const Invocation &, AdminIo &);
int run_staff_abilities(const Invocation &, AdminIo &);
// What a store and a staff member may hold: the commands' rules, which the
// owner's page applies too.
// A currency symbol of at most 8 characters, such as ₦ or EUR.
bool currency_valid(const std::string &currency);
// A tax rate is a fraction from 0 up to 1 (0.075 for 7.5%).
bool tax_rate_valid(double rate);
// The rate written as a decimal fraction, if it is a valid one.
std::optional<double> tax_rate_of(const std::string &text);
bool email_valid(const std::string &email);
// A branch's or a store's name: not blank.
bool record_name_valid(const std::string &name);
// Letters, digits and : - _ * (e.g. pos:refunds).
bool ability_name_valid(const std::string &name);
// Exactly 4 digits; a new one must also not be guessable_pin's.
bool pin_format_valid(const std::string &pin);
// A comma-separated list of ability names (`what` names the option).
std::vector<std::string> ability_list(const std::string &text, const std::string &what);
int run_verify(const Invocation &, AdminIo &);
// admin_users.cpp
int run_users_add(const Invocation &, AdminIo &);
int run_users_list(const Invocation &, AdminIo &);
int run_users_password(const Invocation &, AdminIo &);
int run_users_disable(const Invocation &, AdminIo &);
// cli.cpp
int run_serve(const Invocation &, AdminIo &);
int run_pair(const Invocation &, AdminIo &);

}  // namespace tarvik::backoffice::admin
