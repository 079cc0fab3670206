// "-b" and "-biosall": validate a boot image file and merge it into the
// controller's boot region.

#include <algorithm>
#include <new>
#include <vector>

#include "adapters.h"
#include "boot_image.h"
#include "commands.h"
#include "flash_guard.h"
#include "messages.h"
#include "operational_check.h"
#include "operations.h"
#include "request_wrappers.h"
#include "run.h"

namespace {

constexpr uint8_t kUploadBootRegion = 2;

// What the controller holds after the download must be the region as sent: a
// region it did not write as sent is not a flashed boot image.
bool boot_region_reads_back(Console& console, uint32_t handle, const std::vector<uint8_t>& sent,
                            RequestOutcome& outcome) {
    ImageBuffer held;
    if (!upload_image_from_flash(console, handle, kUploadBootRegion, held, outcome)) {
        console.emitf(OUTPUT_ERROR, "\tERROR: Image Upload Failed.\n");
        return false;
    }
    // As for firmware, the region may read back longer than what was sent.
    if (held.size() >= sent.size() && std::equal(sent.begin(), sent.end(), held.data()))
        return true;
    console.emitf(OUTPUT_NORMAL,
                  "\t\tERROR: Boot region read back differs from the image sent.\n\n");
    return false;
}

}  // namespace

namespace boot {

// The file is passed in, not looked up, so that "-biosall" keeps its own file
// even when a check on the way queues another command.
bool flash_boot_image(Console& console, const AdapterRecord& adapter, const CommandFile& source,
                      RequestOutcome& outcome) {
    if (source.id > 0 && source.size == 0) {
        console.emitf(OUTPUT_ERROR, "\t\tERROR: The BIOS image file is empty.\n\n");
        return false;
    }
    if (!source.contents || source.size == 0) return false;
    std::vector<uint8_t> file;
    try {
        file.assign(source.contents, source.contents + source.size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!validate_boot_image(console, std::span<uint8_t>(file), adapter.pci_device_id))
        return false;

    console.emitf(OUTPUT_NORMAL, "\t\tAttempting to Flash BIOS Image...\n\n");
    const bool flashed =
        assemble_and_flash_boot_region(console, file.data(), adapter.handle, file.size(), outcome);
    console.emitf(OUTPUT_NORMAL, flashed ? "\t\tFlash BIOS Image Successful.\n\n"
                                         : "\t\tFlash BIOS Image Failed!\n\n");
    return end_of_flash(console, flashed);
}

bool assemble_and_flash_boot_region(Console& console, const uint8_t* file, uint32_t handle,
                                    size_t size, RequestOutcome& outcome) {
    try {
        std::vector<uint8_t> image;
        {
            ImageBuffer region;
            if (!upload_image_from_flash(console, handle, kUploadBootRegion, region, outcome))
                return false;
            image = assemble_boot_region(std::span<const uint8_t>(file, size), region);
        }
        const FlashSignalHold hold;  // neither download nor read-back is cut short
        if (!download_image(handle, kUploadBootRegion, image.data(),
                            static_cast<uint32_t>(image.size()), outcome))
            return false;
        return boot_region_reads_back(console, handle, image, outcome);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace boot

bool flash_boot_image_operation(Run& run, AdapterRecord* adapter, const Command& command,
                                RequestOutcome& outcome) {
    run.console.emitf(OUTPUT_NORMAL, "\tExecuting Operation: Flash BIOS Image\n\n");
    if (adapter == nullptr) return false;
    return boot::flash_boot_image(run.console, *adapter, command.files[0], outcome);
}

bool flash_boot_image_all(Run& run, AdapterRecord* /*adapter*/, const Command& command,
                          RequestOutcome& outcome) {
    // A copy: the check on the way may queue another command, never this file.
    const CommandFile file = command.files[0];
    Console& console = run.console;
    return for_each_adapter(run, [&](const AdapterRecord& adapter) {
        const bool operational = ensure_operational(run, &adapter);
        const int index = static_cast<int>(adapter.index);
        console.emitf(
            OUTPUT_NORMAL,
            "\n\tAttempting to flash Boot Services Image to Norvane SAS %s at Index %d:\n\n",
            chip_name(adapter).c_str(), index);
        if (operational) return boot::flash_boot_image(console, adapter, file, outcome);
        console.emitf(
            OUTPUT_NORMAL,
            "\n\tSkipping Controller Norvane SAS %s at Index %d as it is not operational!\n\n",
            chip_name(adapter).c_str(), index);
        return true;
    });
}
