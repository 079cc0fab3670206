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
#include "operations.h"
#include "request_wrappers.h"

namespace {

constexpr uint8_t kUploadBootRegion = 2;

// What the controller holds after the download must be the region as sent: a
// region it did not write as sent is not a flashed boot image.
bool boot_region_reads_back(uint32_t handle, const std::vector<uint8_t>& sent, uint16_t* ioc_status,
                            uint32_t* log_info) {
    ImageBuffer held;
    if (!upload_image_from_flash(handle, kUploadBootRegion, held, ioc_status, log_info)) {
        emitf(OUTPUT_ERROR, "\tERROR: Image Upload Failed.\n");
        return false;
    }
    // As for firmware, the region may read back longer than what was sent.
    if (held.size() >= sent.size() && std::equal(sent.begin(), sent.end(), held.data()))
        return true;
    emitf(OUTPUT_NORMAL, "\t\tERROR: Boot region read back differs from the image sent.\n\n");
    return false;
}

}  // namespace

namespace boot {

// The file is passed in, not looked up, so that "-biosall" keeps its own file
// even when a check on the way queues another command.
bool flash_boot_image(const AdapterRecord& adapter, const CommandFile& source, uint16_t* ioc_status,
                      uint32_t* log_info) {
    if (source.id > 0 && source.size == 0) {
        emitf(OUTPUT_ERROR, "\t\tERROR: The BIOS image file is empty.\n\n");
        return false;
    }
    if (!source.contents || source.size == 0) return false;
    std::vector<uint8_t> file;
    try {
        file.assign(source.contents, source.contents + source.size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!validate_boot_image(std::span<uint8_t>(file), adapter.pci_device_id)) return false;

    emitf(OUTPUT_NORMAL, "\t\tAttempting to Flash BIOS Image...\n\n");
    const bool flashed = assemble_and_flash_boot_region(file.data(), adapter.handle, file.size(),
                                                        ioc_status, log_info);
    emitf(OUTPUT_NORMAL,
          flashed ? "\t\tFlash BIOS Image Successful.\n\n" : "\t\tFlash BIOS Image Failed!\n\n");
    return end_of_flash(flashed);
}

bool assemble_and_flash_boot_region(const uint8_t* file, uint32_t handle, size_t size,
                                    uint16_t* ioc_status, uint32_t* log_info) {
    try {
        std::vector<uint8_t> image;
        {
            ImageBuffer region;
            if (!upload_image_from_flash(handle, kUploadBootRegion, region, ioc_status, log_info))
                return false;
            image = assemble_boot_region(std::span<const uint8_t>(file, size), region);
        }
        const FlashSignalHold hold;  // neither download nor read-back is cut short
        if (!download_image(handle, kUploadBootRegion, image.data(),
                            static_cast<uint32_t>(image.size()), ioc_status, log_info))
            return false;
        return boot_region_reads_back(handle, image, ioc_status, log_info);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace boot

bool flash_boot_image_operation(uint32_t /*handle*/, uint16_t* ioc_status, uint32_t* log_info) {
    emitf(OUTPUT_NORMAL, "\tExecuting Operation: Flash BIOS Image\n\n");
    if (!current_command || !selected_adapter) return false;
    return boot::flash_boot_image(*selected_adapter, current_command->files[0], ioc_status,
                                  log_info);
}

bool flash_boot_image_all(uint32_t /*handle*/, uint16_t* ioc_status, uint32_t* log_info) {
    if (!current_command) return false;
    const CommandFile file = current_command->files[0];
    bool result = true;
    for (AdapterRecord* adapter = adapter_list; adapter && result; adapter = adapter->next) {
        selected_adapter = adapter;
        set_active_handle(adapter->handle);
        const bool operational = ensure_operational(adapter);
        const int index = static_cast<int>(adapter->index);
        emitf(OUTPUT_NORMAL,
              "\n\tAttempting to flash Boot Services Image to Norvane SAS %s at Index %d:\n\n",
              chip_name(*adapter).c_str(), index);
        if (operational) {
            result = boot::flash_boot_image(*adapter, file, ioc_status, log_info);
        } else {
            emitf(
                OUTPUT_NORMAL,
                "\n\tSkipping Controller Norvane SAS %s at Index %d as it is not operational!\n\n",
                chip_name(*adapter).c_str(), index);
        }
    }
    return result;
}
