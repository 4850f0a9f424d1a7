#pragma once
// What the numbered records a terminal delivered say about its receipts: the
// last number received, the numbers missing below it (not delivered yet, or
// lost), numbers held twice, and records whose chain does not follow from
// the one before (changed after they were made).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::backoffice {

struct NumberedRecord {
    std::int64_t terminal_id = 0;
    std::string terminal;
    std::int64_t sequence = 0;
    std::string transaction_id;
    std::string payload;  // the record as it arrived
};

struct BrokenLink {
    std::int64_t sequence = 0;
    std::string transaction_id;
};

struct TerminalReceipts {
    std::int64_t terminal_id = 0;
    std::string terminal;
    std::int64_t last_sequence = 0;
    std::int64_t missing_count = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> missing;  // ranges, both ends included
    std::vector<std::int64_t> repeats;                           // numbers held more than once
    std::vector<BrokenLink> broken;
};

// A terminal's missing receipts: how many, and runs of them (both ends
// included) in rising order.
struct ReceiptGaps {
    std::int64_t missing_count = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> missing;
};

// One entry per terminal, in terminal order; `records` in any order.
std::vector<TerminalReceipts> check_receipts(std::vector<NumberedRecord> records);

// Adds one terminal's numbers, in rising order, to its last number, the
// numbers missing below it and those held twice: check_receipts' count,
// for a caller that has the numbers alone (the links are not checked).
void count_numbers(TerminalReceipts &receipts, const std::vector<std::int64_t> &sequences);

// "4-000123": the terminal's number and the sequence, six digits at least.
std::string receipt_number(std::int64_t terminal_id, std::int64_t sequence);

}  // namespace tarvik::backoffice
