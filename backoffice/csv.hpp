#pragma once
// Comma-separated values as RFC 4180 has them: fields quoted with '"' may hold
// commas, line breaks and doubled quotes; records end with CRLF or LF. The
// reader also takes the semicolon or tab that spreadsheets write in places
// where the comma is the decimal mark.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::backoffice {

struct CsvRecord {
    std::size_t line = 0;  // where the record starts, from 1
    std::vector<std::string> fields;
    std::vector<bool> quoted;  // per field: it was written in quotes
};

struct CsvError {
    std::size_t line = 0;
    std::string reason;
};

// Hands each record of `text` to `on_record` as it is read, blank lines left
// out; returns where and why the text is not CSV, if it is not.
std::optional<CsvError> read_csv(std::string_view text, const std::function<void(CsvRecord &&)> &on_record,
                                 char delimiter = ',');

// The delimiter the first line of `text` uses: the most frequent of comma,
// semicolon and tab outside quotes; a comma when there is none.
char csv_delimiter(std::string_view text);

// One record as a line ending in CRLF, fields quoted where they need it.
std::string csv_line(const std::vector<std::string> &fields);

// A spreadsheet runs a cell that starts with "=", "+", "-", "@", a tab or a
// carriage return as a formula. The exports write every text cell through
// spreadsheet_text, which puts a "'" (spreadsheets read it as "text follows")
// before such a cell; the product import takes it off again. A cell that
// already starts with quotes before one of them gets one more, so that every
// cell reads back the same. Number cells (prices, totals, "-5.00" of a
// refund) are written as they are: they are not text and run nothing.
bool formula_like(std::string_view cell);
std::string spreadsheet_text(std::string cell);
// The prefix spreadsheet_text put there, taken off again.
void unquote_formula(std::string &cell);

}  // namespace tarvik::backoffice
