// The scan of the command line (or of the words of an "@" response file) into
// queued commands.
//
// Every accepted option becomes one Command. Its category (the top byte of the
// code) decides where it is filed:
//   1 informational -> info_queue            (a list; a repeated code is a duplicate)
//   2 adapter choice -> adapter_choice_slot  (one at most: "-c" and "-force" share it)
//   3 adapter operation -> operation_slot    (one at most, of any kind)
//   6 listing -> listing_queue               (a list; a repeated code is a duplicate)
// In limited mode (no controller found) only help is accepted, into limited_queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "command_table.h"
#include "commands.h"

// The words being scanned. The token buffer holds the word being processed.
inline constexpr size_t kTokenSize = 512;
struct ParseState {
    int count;
    char** words;
    int next_word;
    char token[kTokenSize];
};
extern ParseState parse_state;

extern Command* info_queue;
extern Command* adapter_choice_slot;
extern Command* operation_slot;
extern Command* listing_queue;
extern Command* limited_queue;
extern bool limited_mode;

// Starts a fresh parse: empty queues, limited mode off, force_mode false, the
// operation table as the table of handlers, the next word at 1.
void reset_parse_state();

enum CreateResult : int {
    CREATE_OK = 0,
    CREATE_FAILED = 1,  // no memory, or not allowed without a controller
    CREATE_DUPLICATE = 2,
    CREATE_CHOICE_TAKEN = 3,  // adapter choice already given
};
// Allocates a command, makes it current_command and files it by category.
int create_command(CommandCode code);
// Allocates a zeroed command with the code without filing it (null: no memory).
Command* new_command(CommandCode code);

// Reads the arguments of current_command as the ArgSpec describes them.
bool parse_arguments(ArgSpec spec);

// Hexadecimal words of up to 16 characters; see command_scan.cc for the split
// of a word into the high and low halves.
bool parse_hex_value(const char* word, CommandInteger* value);
bool parse_decimal_value(const char* word, uint32_t* value);

// Copies the next word into the token buffer; false when the words are used up.
bool next_token();
// Scans words[1..count-1] into the queues, then runs process_commands.
bool parse_command_line(int count, char** words);
