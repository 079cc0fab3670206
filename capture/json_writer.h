// A small JSON text writer for the scenario that sasburn-capture writes.
//
// Values are appended in document order; the writer indents by two blanks per
// level, puts one member or element per line and escapes every string, so the
// output is always valid JSON whatever bytes a controller reported: quotes,
// backslashes and control characters are escaped, and bytes above 0x7F (which
// need not form UTF-8) are written as the Latin-1 characters \u0080-\u00FF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The name of the next member; only inside an object.
    void key(std::string_view name);
    void string(std::string_view value);
    void number(uint64_t value);
    void boolean(bool value);
    void null();
    // A number as a string holding "0x" and `digits` upper-case hex digits.
    void hex_number(uint64_t value, int digits);
    // Bytes as a string of lower-case hex digits, two per byte.
    void hex_bytes(const std::vector<uint8_t>& bytes);

    // The document; ends with a line end once the outermost value is closed.
    const std::string& text() const { return text_; }

private:
    struct Level {
        bool is_object;
        bool empty;
    };
    void before_value();
    void open(char bracket, bool is_object);
    void close(char bracket);
    void newline_and_indent();

    std::string text_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// `value` as the contents of a JSON string (without the quotes).
std::string json_escape(std::string_view value);
