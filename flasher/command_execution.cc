// Start-up, enumeration, the fixed order in which queued commands run, the
// end-of-run lines, and the handlers of adapter selection and of the reset of
// every adapter.
#include "command_execution.h"

#include "adapters.h"
#include "command_scan.h"
#include "fmx.h"
#include "messages.h"
#include "operational_check.h"
#include "operations.h"
#include "response_file.h"
#include "run_files.h"
#include "run_lock.h"

// Maps each command code to its handler; find_operation scans a run's handler_table up to the row
// with code 0, so that terminating row must stay last, and a code without a row is reported and
// skipped by the loop.
const OperationRow operation_table[] = {
    {CMD_SELECT_ADAPTER, select_adapter},
    {CMD_FLASH_FIRMWARE, flash_firmware_operation},
    {CMD_FLASH_FIRMWARE_ALL, flash_firmware_all},
    {CMD_FLASH_BOOT_IMAGE, flash_boot_image_operation},
    {CMD_FLASH_BOOT_IMAGE_ALL, flash_boot_image_all},
    {CMD_LIST_ADAPTERS, list_adapters},
    {CMD_HELP, print_help},
    {CMD_RESET_ADAPTER, reset_adapter_operation},
    {CMD_RESET_ALL, reset_all_adapters},
    {CMD_FORCE, set_force_mode},
    {0, nullptr},
};

namespace {

constexpr const char* kProgramName = "sasburn";
// Written into the version record's size field before the version query, which reads the record.
constexpr uint32_t kLibraryVersionRecordSize = 8;

}  // namespace

// ---------------------------------------------------------------------------
// Start-up

bool start_library() {
    // A failed init returns at once, so the version is never queried from a library that did not
    // start.
    if (fmx_lib_init() != 0) return false;
    FmxLibVersion version{};
    version.size = kLibraryVersionRecordSize;
    return fmx_get_lib_version(&version) == 0;
}

// Records past the state table's end are still listed and selectable; their
// tracked state reads as FAULT, as for any handle not in the table.
bool enumerate_adapters(Run& run) {
    // Numbers are tried from 0 upward. The loop stops at the first failure of discovery, of the
    // info query or of append_adapter, so adapters after a failing number are never listed.
    for (uint32_t number = 0;; ++number) {
        uint32_t adapter_count = 0;
        // Discovery is repeated before each number's info query; its count is not used to bound
        // the loop.
        if (fmx_discover_adapters(&adapter_count, FMX_DISCOVERY_FLAGS) != 0) break;
        FmxAdapterInfo info{};
        if (fmx_get_adapter_info(number, nullptr, &info) != 0) break;
        if (!append_adapter(run, info.handle, number, static_cast<uint16_t>(info.pci_device_id),
                            static_cast<uint8_t>(info.hardware_revision))) {
            break;
        }
        // Only the first kAdapterTableSize numbers get a state row, and each one starts as
        // STATE_OPERATIONAL.
        if (number < static_cast<uint32_t>(kAdapterTableSize)) {
            run.controllers.adapter_state_table[number] = {info.handle, STATE_OPERATIONAL};
        }
    }
    // True when at least one record was appended; false sends run_front_end into limited mode.
    return run.adapter_list != nullptr;
}

bool run_front_end(Run& run, int count, char** words, bool library_usable, bool adapters_found) {
    // The library check comes first, so a run whose library failed never scans its words, not even
    // in limited mode.
    if (!library_usable) {
        run.console.emitf(OUTPUT_ERROR, "\tERROR: Failed to initialize PAL.  Exiting Program.\n");
        return false;
    }
    if (!adapters_found) {
        run.console.emitf(OUTPUT_ERROR,
                          "\tNo QX RAID Adapters found! Limited Command Set Available!\n");
        // In limited mode the words go to the scan as given, without prepare_words, so a response
        // file is not expanded.
        run.limited_mode = true;
        return parse_command_line(run, count, words);
    }
    // A false from prepare_words ends the run before any word is scanned.
    if (!prepare_words(run.console, run.response_file, &count, &words)) return false;
    return parse_command_line(run, count, words);
}

bool parse_command_line(Run& run, int count, char** words) {
    return scan_command_line(run, count, words) && process_commands(run);
}

// ---------------------------------------------------------------------------
// The run lock

// The descriptor is never closed: the lock is held until the process ends.
bool take_machine_run_lock(Console& console) {
    // Lock problems are reported to stderr while waiting; the outcome's status decides which
    // message is printed here.
    const RunLock lock = acquire_run_lock(kRunLockDirectory, kProgramName, stderr);
    switch (lock.status) {
        case RunLockStatus::kTaken:
            return true;
        case RunLockStatus::kInterrupted:
            console.emitf(OUTPUT_ERROR,
                          "\tERROR: Waiting for the run lock ended by %s; nothing was done.\n",
                          run_lock_signal_name(lock.signal_number).c_str());
            return false;
        // Every status other than taken or interrupted comes here, with the lock's path and
        // reason.
        default:
            console.emitf(OUTPUT_ERROR, "\tERROR: Cannot take the run lock %s: %s\n",
                          lock.path.c_str(), lock.reason.c_str());
            return false;
    }
}

// ---------------------------------------------------------------------------
// The command loop

namespace {

Command* take_head(Command** queue) {
    Command* command = *queue;
    if (command != nullptr) {
        *queue = command->next;
        // Clearing next detaches the command, so it no longer points into the rest of its queue.
        command->next = nullptr;
    }
    return command;
}

// Operations and listings act on the selected adapter; without "-c" that is
// the adapter with index 0, chosen by a selection handed out first.
Command* automatic_selection(Run& run) {
    // Not taken from any queue: when select_adapter then sets selected_adapter, the pending
    // operation and listings run next. When the allocation fails it yields null, which ends the
    // loop with commands left.
    return new_command(run, CMD_SELECT_ADAPTER);  // zeroed: integer argument 0
}

// Order: in limited mode only the limited queue. Otherwise info commands, then the adapter choice,
// then the operation, then listings. The last two get an automatic selection ahead of them when no
// adapter is selected. Example: "-listall -h -c 1" runs -h, then -c 1, then -listall.
Command* take_next_command(Run& run) {
    if (run.limited_mode) return take_head(&run.limited_queue);
    if (run.info_queue != nullptr) return take_head(&run.info_queue);
    if (run.adapter_choice_slot != nullptr) return take_head(&run.adapter_choice_slot);
    if (run.operation_slot == nullptr && run.listing_queue == nullptr) return nullptr;
    if (run.selected_adapter == nullptr) return automatic_selection(run);
    if (run.operation_slot != nullptr) return take_head(&run.operation_slot);
    return take_head(&run.listing_queue);
}

// Checks the same queues as take_next_command; process_commands uses it to spot commands the loop
// never reached.
bool commands_left(const Run& run) {
    if (run.limited_mode) return run.limited_queue != nullptr;
    return run.info_queue != nullptr || run.adapter_choice_slot != nullptr ||
           run.operation_slot != nullptr || run.listing_queue != nullptr;
}

const OperationRow* find_operation(const Run& run, CommandCode code) {
    for (const OperationRow* row = run.handler_table; row->code != 0; ++row) {
        if (row->code == code) return row;
    }
    return nullptr;
}

bool works_on_a_controller(CommandCode code) {
    // These commands make the loop take the run lock before they run.
    return command_category(code) != CATEGORY_INFO && code != CMD_FORCE;
}

bool is_firmware_flash(CommandCode code) {
    return code == CMD_FLASH_FIRMWARE || code == CMD_FLASH_FIRMWARE_ALL;
}

// A flash may leave the controller without running firmware; say so, and go on.
void check_operational_after_flash(Run& run) {
    if (ensure_operational(run, run.selected_adapter)) return;
    const AdapterRecord* selected = run.selected_adapter;
    int index = selected != nullptr ? static_cast<int>(selected->index) : 0;
    run.console.emitf(OUTPUT_NORMAL, "\tController Number %d is not operational\n", index);
}

void print_end_of_run(Console& console, bool result) {
    console.emitf(OUTPUT_NORMAL, "%s",
                  result ? "\tFinished Processing Commands Successfully.\n"
                         : "\tUnable to Process Commands.\n");
    console.emitf(OUTPUT_NORMAL, "\tExiting %s.\n\n", kProgramName);
}

}  // namespace

bool next_command(Run& run) {
    run.current_command = take_next_command(run);
    return run.current_command != nullptr;
}

bool process_commands(Run& run) {
    Console& console = run.console;
    bool result = true;
    bool any_run = false;
    bool locked = false;
    CommandCode last_code = 0;
    while (next_command(run)) {
        // The check comes before the next command runs, so it happens only when another command
        // follows the flash. A flash that is the last command is not checked here.
        if (any_run && is_firmware_flash(last_code)) check_operational_after_flash(run);
        const Command& command = *run.current_command;
        // The lock is taken once, just before the first command that needs it; a run of info
        // commands and -force never takes it.
        if (!locked && works_on_a_controller(command.code)) {
            locked = run.take_run_lock(console);
            if (!locked) {
                result = false;
                console.emitf(OUTPUT_NORMAL,
                              "\tDue to error remaining commands will not be executed.\n");
                break;
            }
        }
        const OperationRow* row = find_operation(run, command.code);
        if (row == nullptr) {
            console.emitf(OUTPUT_NORMAL, "\tOperation not found: %08X.\n", command.code);
            result = false;
            // A command with no handler row is reported, and the loop goes on to the next command.
            continue;
        }
        RequestOutcome outcome;
        // Each handler receives the currently selected adapter, which may be null, and fills the
        // outcome.
        result = row->handler(run, run.selected_adapter, command, outcome);
        any_run = true;
        last_code = command.code;
        if (!result) {
            console.emitf(OUTPUT_NORMAL,
                          "\tDue to error remaining commands will not be executed.\n");
            break;
        }
        // A handler that returned true but left a non-zero status is reported, and the loop still
        // goes on.
        if (outcome.ioc_status != 0) {
            console.emitf(
                OUTPUT_NORMAL,
                "\tDue to Exception Command not Executed. IOCStatus=0x%x, IOCLogInfo=0x%x\n",
                outcome.ioc_status, outcome.log_info);
        }
    }
    // Commands still queued after a clean stop mean the automatic selection
    // could not be allocated; they never ran.
    if (result && commands_left(run)) {
        console.emitf(OUTPUT_ERROR, "\tERROR: Out of memory.\n");
        result = false;
    }
    print_end_of_run(console, result);
    return result;
}

// ---------------------------------------------------------------------------
// Handlers: selection and reset of every adapter

bool select_adapter(Run& run, AdapterRecord* /*adapter*/, const Command& command,
                    RequestOutcome& outcome) {
    // The outcome is cleared so that a selection never reports a controller status.
    outcome = {};
    // Only the low half is the index: "-c 0x00000005" asks for index 0.
    AdapterRecord* record = find_adapter_by_index(run, command.integers[0].low);
    // An unknown index fails the handler, which stops the run before any operation or listing.
    if (record == nullptr) return false;
    select_record(run, *record);
    run.console.emitf(OUTPUT_DETAIL, "\tChip status %08X:\n\n",
                      run.controllers.adapter_state(record->handle));
    // The handler's result is the operational check, so selecting a controller that is not
    // operational stops the remaining commands.
    return ensure_operational(run, record);
}

bool reset_all_adapters(Run& run, AdapterRecord* /*adapter*/, const Command& /*command*/,
                        RequestOutcome& outcome) {
    outcome = {};
    Console& console = run.console;
    // Each adapter's callback prints its own lines and returns false when the reset fails; the
    // handler's result is whatever for_each_adapter makes of those results.
    return for_each_adapter(run, [&](const AdapterRecord& adapter) {
        console.emitf(OUTPUT_NORMAL,
                      "\n\tAttempting to Reset adapter Norvane SAS %s at Index %d:\n\n",
                      chip_name(adapter).c_str(), static_cast<int>(adapter.index));
        if (!reset_controller(run.controllers, adapter.handle)) {
            console.emitf(OUTPUT_NORMAL, "\t\tAdapter Reset Failed!\n\n");
            return false;
        }
        console.emitf(OUTPUT_NORMAL, "\t\tAdapter Successfully Reset.\n\n");
        return true;
    });
}
