#pragma once
// Comma-separated values as RFC 4180 has them: fields quoted with '"' may hold
// commas, line breaks and doubled quotes; records end with CRLF or LF.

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
};

struct CsvError {
    std::size_t line = 0;
    std::string reason;
};

// Hands each record of `text` to `on_record` as it is read, blank lines left
// out; returns where and why the text is not CSV, if it is not.
std::optional<CsvError> read_csv(std::string_view text, const std::function<void(CsvRecord &&)> &on_record);

// One record as a line ending in CRLF, fields quoted where they need it.
std::string csv_line(const std::vector<std::string> &fields);

}  // namespace tarvik::backoffice
