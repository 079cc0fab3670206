// Start-up, enumeration, the command loop of sasburn, adapter selection and
// the operational check.
#pragma once

#include "commands.h"
#include "run.h"

// Starts the library; true when it is usable.
bool start_library();
// Fills the run's adapter_list from the library; true when at least one
// controller was found.
bool enumerate_adapters(Run& run);
// Everything after enumeration: limited mode, the words, the run.
bool run_front_end(Run& run, int count, char** words, bool library_usable, bool adapters_found);
// Scans words[1..count-1] into the run's queues, then runs process_commands;
// false at the first parse error after printing it.
bool parse_command_line(Run& run, int count, char** words);
// Takes the next command in the fixed order into the run's current_command.
bool next_command(Run& run);
// Runs every queued command and prints the end-of-run lines.
bool process_commands(Run& run);
