// The JSON text writer (see json_writer.h).
#include "json_writer.h"

#include <cstdio>

std::string json_escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // The unsigned copy is what the range test uses; a plain char may be signed, so 0xE9 would
        // compare as negative and print sign-extended.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20 || byte >= 0x7F) {
                    // Eight bytes hold the six characters of the escape plus the terminator, since
                    // byte is at most 0xFF.
                    char escaped[8];
                    (void)std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

void JsonWriter::newline_and_indent() {
    text_ += '\n';
    // Two blanks per open level; open pushes and close pops before this runs, so the indent
    // matches the depth of what follows.
    text_.append(2 * levels_.size(), ' ');
}

// Places commas and line ends for every key and value. A value right after its key stays on the
// key's line, and a top-level value gets nothing. Any other value ends its predecessor with a
// comma and starts a new indented line.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    // The first member or element of a level gets no comma; the flag then stays false for the rest
    // of that level.
    if (!level.empty) text_ += ',';
    level.empty = false;
    newline_and_indent();
}

void JsonWriter::open(char bracket, bool is_object) {
    before_value();
    text_ += bracket;
    levels_.push_back({is_object, true});
}

void JsonWriter::close(char bracket) {
    // An empty object or array closes on its own line, giving {} or [].
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) newline_and_indent();
    text_ += bracket;
    // Closing the outermost value ends the document with a line end.
    if (levels_.empty()) text_ += '\n';
}

void JsonWriter::begin_object() { open('{', true); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('[', false); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
    before_value();
    text_ += '"';
    text_ += json_escape(name);
    text_ += "\": ";
    after_key_ = true;
}

void JsonWriter::string(std::string_view value) {
    before_value();
    text_ += '"';
    text_ += json_escape(value);
    text_ += '"';
}

void JsonWriter::number(uint64_t value) {
    before_value();
    text_ += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
    before_value();
    text_ += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    text_ += "null";
}

// digits is a minimum width: %0*llX pads with zeros but never truncates, so 0x12345 with digits 4
// gives "0x12345".
void JsonWriter::hex_number(uint64_t value, int digits) {
    char text[24];
    (void)std::snprintf(text, sizeof(text), "0x%0*llX", digits,
                        static_cast<unsigned long long>(value));
    string(text);
}

void JsonWriter::hex_bytes(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        // High nibble first, so the byte 0xA5 gives "a5".
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    string(text);
}
