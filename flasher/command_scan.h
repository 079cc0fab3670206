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
// The queues, slots and parse state are members of the Run (run.h).
#pragma once

#include <cstdint>

#include "command_table.h"
#include "commands.h"
#include "run.h"

enum CreateResult : int {
    CREATE_OK = 0,
    CREATE_FAILED = 1,  // no memory, or not allowed without a controller
    CREATE_DUPLICATE = 2,
    CREATE_CHOICE_TAKEN = 3,  // adapter choice already given
};
// Allocates a command, makes it the run's current_command and files it by category.
int create_command(Run& run, CommandCode code);
// Allocates a zeroed command with the code without filing it (null: no memory).
Command* new_command(Run& run, CommandCode code);

// Reads the arguments of the run's current_command as the ArgSpec describes them.
bool parse_arguments(Run& run, ArgSpec spec);

// Hexadecimal words of up to 16 characters; see command_scan.cc for the split
// of a word into the high and low halves. Prints why a word is refused.
bool parse_hex_value(Console& console, const char* word, CommandInteger* value);
bool parse_decimal_value(const char* word, uint32_t* value);

// Copies the next word into the token buffer; false when the words are used up.
bool next_token(ParseState& parse_state);
// Scans words[1..count-1] into the run's queues; false (after the error
// lines) at the first word that cannot be taken.
bool scan_command_line(Run& run, int count, char** words);
