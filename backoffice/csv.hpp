#pragma once
// Comma-separated values as RFC 4180 has them: fields quoted with '"' may hold
// commas, line breaks and doubled quotes; records end with CRLF or LF.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvik::backoffice {

struct CsvRecord {
    std::size_t line = 0;  // where the record starts, from 1
    std::vector<std::string> fields;
};

struct CsvError {
    std::size_t line = 0;
    std::string reason;
};

// The records of `text`, blank lines left out; or where and why it is not CSV.
std::variant<std::vector<CsvRecord>, CsvError> parse_csv(std::string_view text);

// One record as a line ending in CRLF, fields quoted where they need it.
std::string csv_line(const std::vector<std::string> &fields);

}  // namespace tarvik::backoffice
