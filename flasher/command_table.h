// The command table that maps each option to its command code and the kinds of
// its arguments (ArgSpec), and the usage texts that help and syntax errors print.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands.h"

// ArgSpec: bits 0-3 give the number n of arguments; for argument i (1..n) the
// nibble at bits 4i..4i+3 gives its kind (bits 0-1) and two modifiers.
using ArgSpec = uint32_t;
inline constexpr uint32_t ARG_KIND_MASK = 0x3;
inline constexpr uint32_t ARG_INTEGER = 0;
inline constexpr uint32_t ARG_FILE = 1;
inline constexpr uint32_t ARG_TEXT = 2;
inline constexpr uint32_t ARG_INVALID = 3;
inline constexpr uint32_t ARG_FILE_WRITE = 0x4;  // file opened "w" instead of "r"
inline constexpr uint32_t ARG_BINARY = 0x8;      // file: "b" appended to the mode
inline constexpr uint32_t ARG_DECIMAL = 0x8;     // integer: decimal instead of hexadecimal

inline constexpr CommandCode command_category(CommandCode code) { return code >> 24; }
inline constexpr CommandCode CATEGORY_INFO = 1;
inline constexpr CommandCode CATEGORY_ADAPTER_CHOICE = 2;
inline constexpr CommandCode CATEGORY_OPERATION = 3;
inline constexpr CommandCode CATEGORY_LISTING = 6;

inline constexpr size_t kCommandNameSize = 20;
struct CommandDef {
    CommandCode code;
    ArgSpec spec;
    char name[kCommandNameSize];
};
inline constexpr int kCommandTableRows = 13;
extern const CommandDef command_table[kCommandTableRows];

// The text is held in the row, so the table is read-only data with no
// pointers to relocate.
inline constexpr size_t kUsageTextSize = 112;
struct UsageRow {
    CommandCode code;
    char text[kUsageTextSize];
};
extern const UsageRow usage_table[];
// The usage text of a command; "" for a code without a row (help).
const char* usage_text(CommandCode code);

// 0 when no row matches, or the word matches the "INVALID" end row.
CommandCode find_command(const char* word);
const CommandDef* command_def(CommandCode code);
