// Numbers and fields as the emulator's text formats write them: the scenario
// files, the trace, and the options of the image builder programs.
//
// A number is decimal or 0x-prefixed hexadecimal, all of the text and nothing
// else: no sign on an unsigned type, no spaces, no empty digits, nothing that
// does not fit the type.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fmxsim {

template <typename T>
bool parse_number(std::string_view text, T& out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, out, base);
    return error == std::errc{} && end == last;
}

// The fields of `text` between separators; empty fields are kept, so "a::b"
// has three and "" has one.
inline std::vector<std::string> split_fields(std::string_view text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
        fields.emplace_back(text.substr(start, at - start));
    fields.emplace_back(text.substr(start));
    return fields;
}

}  // namespace fmxsim
