// `verify`: whether the receipts the terminals numbered are all here, once
// each, and unchanged since they were made.
#include <ostream>

#include "shop_views.hpp"

namespace tarvik::backoffice::admin {
namespace {

// "3, 6-7" for the ranges {3, 3} and {6, 7}.
std::string ranges_text(const std::vector<std::pair<std::int64_t, std::int64_t>> &ranges) {
    std::string out;
    for (const auto &[from, to] : ranges) {
        // The comma depends on `out` being empty, so no separator comes before the first range,
        // and no ranges at all give an empty text.
        out += (out.empty() ? "" : ", ") + std::to_string(from) + (to != from ? "-" + std::to_string(to) : "");
    }
    return out;
}

}  // namespace

int run_verify(const Invocation &invocation, AdminIo &io) {
    const std::string format = output_format(invocation, {"text", "json"});
    std::optional<std::int64_t> terminal_id;
    if (const auto option = invocation.option("--terminal")) {
        terminal_id = record_id(*option, "--terminal");
    }
    auto store = open_existing(invocation.db_path);
    // Without this check a mistyped terminal would give an empty list of sales, and the answer
    // would look like that of a terminal with no numbered receipts yet.
    if (terminal_id && !store->terminal_by_id(*terminal_id)) {
        throw AdminError("--terminal: no terminal " + std::to_string(*terminal_id) + " (see terminals list)");
    }
    const std::vector<TerminalReceipts> terminals = check_receipts(store->numbered_sales(terminal_id));
    // Decided once for both formats, so the exit status is 1 for faulty receipts whether text or
    // JSON is written. Wrong arguments end in an AdminError instead.
    const bool faulty = receipts_faulty(terminals);
    if (format == "json") {
        io.out << receipts_json(terminals).dump(2) << "\n";
        return faulty ? 1 : 0;
    }
    if (terminals.empty()) {
        io.out << "No numbered receipts" << (terminal_id ? " from this terminal" : "") << ".\n";
    }
    for (const TerminalReceipts &t : terminals) {
        io.out << "Terminal " << t.terminal_id << " (" << t.terminal << "): last receipt "
               << receipt_number(t.terminal_id, t.last_sequence) << "\n";
        // missing_count counts receipts, while `missing` holds ranges: {3, 3} and {6, 7} are two
        // ranges but three receipts, shown as "3 (3, 6-7)".
        io.out << "  Missing: "
               << (t.missing.empty() ? "none"
                                     : std::to_string(t.missing_count) + " (" + ranges_text(t.missing) + ")" +
                                           " not received: not delivered yet, or lost")
               << "\n";
        // Repeats are written out as full receipt numbers, terminal included, unlike the bare
        // sequence numbers in the missing ranges.
        std::string repeats;
        for (const std::int64_t sequence : t.repeats) {
            repeats += (repeats.empty() ? "" : ", ") + receipt_number(t.terminal_id, sequence);
        }
        io.out << "  Repeated: " << (repeats.empty() ? "none" : repeats) << "\n";
        io.out << "  Broken links: " << (t.broken.empty() ? "none" : std::to_string(t.broken.size())) << "\n";
        // Each broken link is listed with its transaction's id as well, so the sale can be found
        // by either.
        for (const BrokenLink &link : t.broken) {
            io.out << "    " << receipt_number(t.terminal_id, link.sequence) << " (" << link.transaction_id
                   << ") does not follow from the receipt before it: changed after it was made\n";
        }
    }
    return faulty ? 1 : 0;
}

}  // namespace tarvik::backoffice::admin
