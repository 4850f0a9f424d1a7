/*
 * Reads and writes comma-separated text, and marks or unmarks cells that a spreadsheet would run.
 * read_csv walks the text once; its state is the open field, the open record and the current line,
 * and its two lambdas close a field or a record and reset that state. Records already handed to
 * on_record are not taken back when a later error ends the reading, so a caller that needs all or
 * nothing must hold them until the return.
 */
#include "csv.hpp"

namespace tarvik::backoffice {

std::optional<CsvError> read_csv(std::string_view text, const std::function<void(CsvRecord &&)> &on_record,
                                 char delimiter) {
    CsvRecord record;
    std::string field;
    bool quoted = false;     // the current field began with a quote
    bool in_quotes = false;  // inside its quotes
    bool field_started = false;
    std::size_t line = 1;
    std::size_t quote_line = 0;
    record.line = 1;

    const auto end_field = [&] {
        record.fields.push_back(std::move(field));
        record.quoted.push_back(quoted);
        // A moved-from string has an unspecified value, so it is emptied before the next field is
        // built in it.
        field.clear();
        quoted = false;
        field_started = false;
    };
    const auto end_record = [&] {
        end_field();
        // A blank line is one empty, unquoted field: no record at all.
        const bool blank = record.fields.size() == 1 && record.fields[0].empty();
        if (!blank) {
            on_record(std::move(record));
        }
        record = CsvRecord{};
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                if (c == '\n') {
                    ++line;
                }
                field += c;
            }
            continue;
        }
        if (!field_started && record.fields.empty() && field.empty()) {
            record.line = line;
        }
        if (c == delimiter) {
            end_field();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r') {
                ++i;
            }
            end_record();
            ++line;
        } else if (quoted) {
            // quoted outlasts in_quotes until the field ends, so after "ab" just a delimiter or a
            // line end may follow; "ab"c stops here.
            return CsvError{line, "text after a closing quote (a quote inside a quoted field is written twice)"};
        } else if (c == '"') {
            if (field_started) {
                return CsvError{line, "a quote inside an unquoted field (quote the whole field and double the quote)"};
            }
            quoted = true;
            in_quotes = true;
            field_started = true;
            quote_line = line;
        } else {
            field += c;
            field_started = true;
        }
    }
    if (in_quotes) {
        return CsvError{quote_line, "a quoted field is never closed"};
    }
    // The last record needs no line break: "a," at the end of the text still gives two fields, the
    // second one empty.
    if (field_started || !record.fields.empty()) {
        end_record();
    }
    return std::nullopt;
}

char csv_delimiter(std::string_view text) {
    std::size_t commas = 0;
    std::size_t semicolons = 0;
    std::size_t tabs = 0;
    bool in_quotes = false;
    for (const char c : text) {
        if (c == '"') {
            // A doubled quote flips this twice and so leaves the state as it was.
            in_quotes = !in_quotes;
        } else if (in_quotes) {
            continue;
        } else if (c == '\n') {
            break;
        } else if (c == ',') {
            ++commas;
        } else if (c == ';') {
            ++semicolons;
        } else if (c == '\t') {
            ++tabs;
        }
    }
    // Ties go to the comma first, then to the semicolon: two semicolons and two tabs without a
    // comma give ';'.
    if (semicolons > commas && semicolons >= tabs) {
        return ';';
    }
    if (tabs > commas && tabs > semicolons) {
        return '\t';
    }
    return ',';
}

std::string csv_line(const std::vector<std::string> &fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        const std::string &field = fields[i];
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            out += field;
            continue;
        }
        out += '"';
        for (const char c : field) {
            out += c;
            if (c == '"') {
                out += '"';
            }
        }
        out += '"';
    }
    out += "\r\n";
    return out;
}

bool formula_like(std::string_view cell) {
    // Leading apostrophes are skipped so that marking can be undone: "=1" is written as "'=1", and
    // "'=1" as "''=1", and unquote_formula takes one off either. A cell like "'tis" is left alone
    // in both directions.
    const size_t start = cell.find_first_not_of('\'');
    return start != std::string_view::npos && std::string_view("=+-@\t\r").find(cell[start]) != std::string_view::npos;
}

std::string spreadsheet_text(std::string cell) {
    if (formula_like(cell)) {
        cell.insert(cell.begin(), '\'');
    }
    return cell;
}

void unquote_formula(std::string &cell) {
    if (!cell.empty() && cell.front() == '\'' && formula_like(cell)) {
        cell.erase(0, 1);
    }
}

}  // namespace tarvik::backoffice
