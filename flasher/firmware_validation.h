// Validation of a firmware image file against the selected controller, before
// anything is written to its flash. Every check prints its own messages; the
// sequence stops at the first failed step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adapters.h"
#include "firmware_image.h"
#include "messages.h"
#include "request_outcome.h"

// Whether the Supported Devices list of the image names the adapter's device
// (by family) and chip revision.
bool check_supported_devices(Console& console, const ImageView& image,
                             const AdapterRecord& adapter);

// Selects the first NVDATA image of the file built for the adapter's device
// and, when the running image is given, checks it against the running NVDATA:
// version (a downgrade only under force_mode, "-force", which sets
// *force_downgraded), vendor and product identification.
bool check_nvdata_compatibility(Console& console, const ImageView& file, const ImageView* running,
                                const AdapterRecord& adapter, bool force_mode,
                                bool* force_downgraded);

// Vendor ID and firmware kind (IT or IR) of the file against the running
// firmware. A vendor mismatch always fails: another vendor's firmware would
// leave the controller unusable.
bool check_firmware_kind(Console& console, const FirmwareImageHeader& file,
                         const FirmwareImageHeader& running);

// The whole sequence. `tracked_state` is the adapter's tracked state: only a
// controller tracked as READY or OPERATIONAL is asked for the image it runs.
// The caller clears *force_downgraded first. A failed controller request
// leaves its outcome in `outcome`.
bool validate_firmware_image(Console& console, const uint8_t* image, size_t size,
                             const AdapterRecord& adapter, uint32_t tracked_state, bool force_mode,
                             bool* force_downgraded, RequestOutcome& outcome);
