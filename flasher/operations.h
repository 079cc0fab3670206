// The handlers that the operation table binds to command codes. Each takes the
// selected controller's handle (0 when none) and two out-values, the IOC status
// and IOC log info of the request that decided the outcome, and returns true
// for success. They report every failure by a printed message.
#pragma once

#include <cstdint>

#include "request_outcome.h"

using OperationHandler = bool (*)(uint32_t handle, RequestOutcome& outcome);

// Front end.
bool select_adapter(uint32_t handle, RequestOutcome& outcome);
bool set_force_mode(uint32_t handle, RequestOutcome& outcome);
bool print_help(uint32_t handle, RequestOutcome& outcome);
bool reset_all_adapters(uint32_t handle, RequestOutcome& outcome);

// Listing.
bool list_adapters(uint32_t handle, RequestOutcome& outcome);

// Firmware flash and reset.
bool flash_firmware_operation(uint32_t handle, RequestOutcome& outcome);
bool flash_firmware_all(uint32_t handle, RequestOutcome& outcome);
bool reset_adapter_operation(uint32_t handle, RequestOutcome& outcome);

// Boot image flash.
bool flash_boot_image_operation(uint32_t handle, RequestOutcome& outcome);
bool flash_boot_image_all(uint32_t handle, RequestOutcome& outcome);
