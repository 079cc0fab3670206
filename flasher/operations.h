// The handlers that the operation table binds to command codes. Each takes the
// run, the selected adapter (null when none is selected), the command being
// run, and the outcome of the request that decided the result, which the
// command loop reports; it returns true for success and reports every failure
// by a printed message.
#pragma once

#include "commands.h"
#include "request_outcome.h"

struct AdapterRecord;
struct Run;

using OperationHandler = bool (*)(Run& run, AdapterRecord* adapter, const Command& command,
                                  RequestOutcome& outcome);

// Binds command codes to their handlers; ends with a row of code 0.
struct OperationRow {
    CommandCode code;
    OperationHandler handler;
};
extern const OperationRow operation_table[];

// Front end.
bool select_adapter(Run& run, AdapterRecord* adapter, const Command& command,
                    RequestOutcome& outcome);
bool set_force_mode(Run& run, AdapterRecord* adapter, const Command& command,
                    RequestOutcome& outcome);
bool print_help(Run& run, AdapterRecord* adapter, const Command& command, RequestOutcome& outcome);
bool reset_all_adapters(Run& run, AdapterRecord* adapter, const Command& command,
                        RequestOutcome& outcome);

// Listing.
bool list_adapters(Run& run, AdapterRecord* adapter, const Command& command,
                   RequestOutcome& outcome);

// Firmware flash and reset.
bool flash_firmware_operation(Run& run, AdapterRecord* adapter, const Command& command,
                              RequestOutcome& outcome);
bool flash_firmware_all(Run& run, AdapterRecord* adapter, const Command& command,
                        RequestOutcome& outcome);
bool reset_adapter_operation(Run& run, AdapterRecord* adapter, const Command& command,
                             RequestOutcome& outcome);

// Boot image flash.
bool flash_boot_image_operation(Run& run, AdapterRecord* adapter, const Command& command,
                                RequestOutcome& outcome);
bool flash_boot_image_all(Run& run, AdapterRecord* adapter, const Command& command,
                          RequestOutcome& outcome);
