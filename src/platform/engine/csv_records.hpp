#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace merivane::platform::engine {

// The records of a CSV text, as a password export writes them: fields split at commas, a quoted
// field may hold commas, line breaks and doubled quotes; blank lines are no record.
template <class Char>
std::vector<std::vector<std::basic_string<Char>>> csv_records(std::basic_string_view<Char> text) {
    std::vector<std::vector<std::basic_string<Char>>> records;
    std::vector<std::basic_string<Char>> fields;
    std::basic_string<Char> field;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Char c = text[i];
        if (quoted) {
            if (c != Char('"')) field += c;
            else if (i + 1 < text.size() && text[i + 1] == Char('"')) field += text[++i];
            else quoted = false;
            continue;
        }
        if (c == Char('\r') || c == Char('\n')) {
            if (any) {
                fields.push_back(std::move(field));
                records.push_back(std::move(fields));
            }
            fields.clear();
            field.clear();
            any = false;
            continue;
        }
        any = true;
        if (c == Char('"')) quoted = true;
        else if (c == Char(',')) fields.push_back(std::exchange(field, {}));
        else field += c;
    }
    if (any) {
        fields.push_back(std::move(field));
        records.push_back(std::move(fields));
    }
    return records;
}

} // namespace merivane::platform::engine
