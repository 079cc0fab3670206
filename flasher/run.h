// Everything one invocation of sasburn holds, in one object handed down
// explicitly: a function's parameters say what of the run it may touch, and a
// test builds a fresh run instead of resetting anything.
//
//   console            the one message buffer (pending_message)
//   parse_state        the words being scanned and the token buffer
//   the queues/slots   info_queue, adapter_choice_slot, operation_slot,
//                      listing_queue, limited_queue (see command_scan.h)
//   current_command    the command just created or taken from its queue
//   force_mode         set by "-force": permits an NVDATA downgrade
//   limited_mode       no controller was found: only help is accepted
//   handler_table      the table process_commands dispatches through
//   take_run_lock      how the run takes the machine's run lock
//   adapter_list       the controllers found, and selected_adapter
//   controllers        adapter_state_table and host_boot_attempts
//   files              file_table and the run's allocations
//   response_file      the words of an "@" response file
//
// The run releases its allocations and closes its files when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "adapters.h"
#include "commands.h"
#include "messages.h"
#include "operations.h"
#include "response_file.h"
#include "run_files.h"

// The words being scanned. The token buffer holds the word being processed.
inline constexpr size_t kTokenSize = 512;
struct ParseState {
    int count = 0;
    char** words = nullptr;
    int next_word = 1;
    char token[kTokenSize] = {};
};

// Takes the machine's run lock (run_lock.h) for a run, printing why when it
// cannot; defined in command_execution.cc.
bool take_machine_run_lock(Console& console);

struct Run {
    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Console console;

    ParseState parse_state;
    Command* info_queue = nullptr;
    Command* adapter_choice_slot = nullptr;
    Command* operation_slot = nullptr;
    Command* listing_queue = nullptr;
    Command* limited_queue = nullptr;
    Command* current_command = nullptr;
    bool force_mode = false;
    bool limited_mode = false;
    const OperationRow* handler_table = operation_table;
    // Taken before the first command that works on a controller; false, after
    // the error line, ends the run before that command. Help and "-force" never
    // take it. Tests put their own in its place.
    std::function<bool(Console& console)> take_run_lock = take_machine_run_lock;

    AdapterRecord* adapter_list = nullptr;
    AdapterRecord* selected_adapter = nullptr;
    ControllerTracking controllers;

    RunFiles files;
    ResponseFileWords response_file;
};

// Appends a record (on the run's allocations) to adapter_list; false when
// memory runs out.
bool append_adapter(Run& run, uint32_t handle, uint32_t index, uint16_t pci_device_id,
                    uint8_t hardware_revision);
AdapterRecord* find_adapter_by_index(const Run& run, uint32_t index);

// Makes an adapter the one operations act on.
void select_record(Run& run, AdapterRecord& adapter);

// Selects each adapter in list order and runs `step` on it; stops at the
// first that fails. After the loop the last adapter it reached stays
// selected. True when every step succeeded (also for an empty list).
template <typename Step>
bool for_each_adapter(Run& run, Step step) {
    for (AdapterRecord* adapter = run.adapter_list; adapter != nullptr; adapter = adapter->next) {
        select_record(run, *adapter);
        if (!step(*adapter)) return false;
    }
    return true;
}
