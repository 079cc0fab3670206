// Firmware flash ("-f", "-fwall") and controller reset ("-reset").
//
// A flash runs: validate -> (host boot -> keep manufacturing page 2 -> reset ->
// host boot again) -> erase persistent pages after a forced NVDATA downgrade ->
// download -> verify. Each step can end the flash with false; nothing is
// rolled back, and the flash never resets the controller after the download.
#include "firmware_flash.h"

#include <cstring>
#include <exception>
#include <vector>

#include "commands.h"
#include "firmware_validation.h"
#include "flash_guard.h"
#include "fmx.h"
#include "message_frames.h"
#include "messages.h"
#include "operations.h"
#include "request_wrappers.h"
#include "run.h"

namespace {

constexpr uint8_t kMfgPage2Number = 2;

uint32_t top_state(uint32_t state) { return state & STATE_MASK; }

bool needs_host_boot(uint32_t state) {
    return top_state(state) == STATE_RESET || top_state(state) == STATE_FAULT;
}

const char* state_name(uint32_t state) {
    return top_state(state) == STATE_RESET ? "RESET" : "FAULT";
}

// The two host boots of a flash differ only in their limit and their texts:
// the first comes when the flash finds the controller without firmware, the
// second after the reset that makes a new manufacturing page 2 take effect.
struct HostBootRound {
    uint32_t attempts_allowed;  // more attempts than this in the run: limit reached
    const char* verb;
    const char* limit_line_end;
    const char* line_end;  // of the success and failure lines
    bool reports_unavailable;
};
constexpr HostBootRound kFirstHostBoot{1, "Attempting", "\n\n", "\n", true};
constexpr HostBootRound kSecondHostBoot{2, "Performing", "\n", "\n\n", false};

// One firmware flash of one controller, step by step; each step returns false
// when the flash ends there.
class FirmwareFlash {
public:
    FirmwareFlash(Console& console, ControllerTracking& controllers, const AdapterRecord& adapter,
                  const uint8_t* image, uint32_t size, RequestOutcome& outcome)
        : console_(console),
          controllers_(controllers),
          adapter_(adapter),
          handle_(adapter.handle),
          image_(image),
          size_(size),
          outcome_(outcome) {}

    bool run(bool force_mode) {
        state_ = controllers_.adapter_state(handle_);
        if (!validate_firmware_image(console_, image_, size_, adapter_, state_, force_mode,
                                     &force_downgraded_, outcome_))
            return false;
        if (needs_host_boot(state_) && !first_host_boot()) return false;
        if (mfg_page2_updated_ && !reset_after_mfg_page2_update()) return false;
        if (force_downgraded_ && !erase_persistent_configuration()) return false;
        {
            // A signal must not come between the download and its verification.
            const FlashSignalHold hold;
            if (!download()) return false;
            if (!verify()) return false;
        }
        if (host_booted_) platform_after_host_boot(handle_);
        return true;
    }

private:
    // Boots the controller from the image. False ends the flash; otherwise
    // *running tells whether the controller now runs the image.
    bool host_boot(const HostBootRound& round, bool* running) {
        if (controllers_.host_boot_count(handle_) > round.attempts_allowed) {
            console_.emitf(OUTPUT_NORMAL, "\t\tHost Boot limit reached, exiting !%s",
                           round.limit_line_end);
            console_.emitf(OUTPUT_NORMAL, "\t\tERROR: Firmware Host Boot Failed !%s",
                           round.line_end);
            return false;
        }
        console_.emitf(OUTPUT_NORMAL, "\t\tChip is in %s state. %s Host Boot...\n",
                       state_name(state_), round.verb);
        const int result = platform_host_boot(handle_, image_, size_, outcome_);
        controllers_.note_host_boot_attempt(handle_);
        if (round.reports_unavailable && result == kHostBootRunning &&
            outcome_.ioc_status == kHostBootNotAvailable) {
            console_.emitf(OUTPUT_NORMAL,
                           "\t\tFirmware Host Boot is not Supported on this platform.\n\n");
            return false;
        }
        *running = result == kHostBootRunning;
        if (*running) {
            console_.emitf(OUTPUT_NORMAL, "\t\tFirmware Host Boot Successful !%s", round.line_end);
        } else {
            console_.emitf(OUTPUT_NORMAL, "\t\tERROR: Firmware Host Boot Failed !%s",
                           round.line_end);
            if (result == kHostBootFailed) return false;
        }
        host_booted_ = true;
        return true;
    }

    // The first host boot of a flash, for a controller found in RESET or FAULT
    // state; a controller that now runs the image keeps its manufacturing page 2.
    bool first_host_boot() {
        bool running = false;
        if (!host_boot(kFirstHostBoot, &running)) return false;
        if (!running) return true;
        if (!preserve_mfg_page2(console_, handle_, &mfg_page2_updated_, outcome_)) {
            console_.emitf(OUTPUT_NORMAL, "\t\tFailed to validate MfgPage2 !\n");
            return false;
        }
        if (mfg_page2_updated_) console_.emitf(OUTPUT_NORMAL, "\t\tUpdated MfgPage2 !\n");
        return true;
    }

    // A new manufacturing page 2 takes effect only after a reset, which may
    // leave the controller without running firmware again.
    bool reset_after_mfg_page2_update() {
        console_.emitf(OUTPUT_NORMAL, "\t\tResetting Adapter...\n");
        reset_controller(controllers_, handle_);
        console_.emitf(OUTPUT_NORMAL, "\t\tAdapter Reset Completed.\n");
        state_ = controllers_.adapter_state(handle_);
        if (!needs_host_boot(state_)) return true;
        bool running = false;
        return host_boot(kSecondHostBoot, &running);
    }

    bool erase_persistent_configuration() {
        console_.emitf(OUTPUT_NORMAL, "\t\tErasing Persistent Configuration Pages.\n\n");
        if (erase_persistent_pages(handle_, outcome_)) return true;
        console_.emitf(OUTPUT_NORMAL,
                       "\t\tERROR: Failed Erasing Persistent Configuration Pages!\n\n");
        return false;
    }

    bool download() {
        console_.emitf(OUTPUT_NORMAL, "\t\tBeginning Firmware Download...\n");
        if (download_image(handle_, fmx::kImageTypeFirmware, image_, size_, outcome_)) {
            console_.emitf(OUTPUT_NORMAL, "\t\tFirmware Download Successful.\n\n");
            return true;
        }
        console_.emitf(OUTPUT_NORMAL, "\t\tFirmware Download Failed!\n\n");
        return false;
    }

    // A controller left in RESET state has no firmware running that could hand
    // the image back, so it is not verified.
    bool verify() {
        if (top_state(state_) == STATE_RESET) return true;
        console_.emitf(OUTPUT_NORMAL, "\t\tVerifying Download...\n\n");
        if (!verify_download(console_, image_, size_, handle_, outcome_)) {
            console_.emitf(OUTPUT_NORMAL,
                           "\t\tERROR: Downloaded Image corrupt.\n\t\tFirmware Flash FAILED!\n\n");
            return false;
        }
        console_.emitf(OUTPUT_NORMAL, "\t\tFirmware Flash Successful!\n\n");
        return true;
    }

    Console& console_;
    ControllerTracking& controllers_;
    const AdapterRecord& adapter_;
    const uint32_t handle_;
    const uint8_t* const image_;
    const uint32_t size_;
    RequestOutcome& outcome_;

    uint32_t state_ = 0;  // the adapter state last read
    bool force_downgraded_ = false;
    bool mfg_page2_updated_ = false;
    bool host_booted_ = false;
};

}  // namespace

bool flash_firmware_image(Console& console, ControllerTracking& controllers, bool force_mode,
                          const AdapterRecord& adapter, const uint8_t* image, uint32_t size,
                          RequestOutcome& outcome) {
    return FirmwareFlash(console, controllers, adapter, image, size, outcome).run(force_mode);
}

bool preserve_mfg_page2(Console& console, uint32_t handle, bool* updated, RequestOutcome& outcome) {
    *updated = false;
    uint32_t length = 0;
    if (!read_config_header(handle, fmx::kPageTypeManufacturing, kMfgPage2Number, &length,
                            outcome)) {
        console.emitf(OUTPUT_NORMAL, "\t\tFailed to read MfgPage2 Header!!\n");
        return false;
    }
    if (length == 0) return true;

    std::vector<uint8_t> current;
    std::vector<uint8_t> nonvolatile;
    try {
        current.resize(length);
    } catch (const std::exception&) {
        console.emitf(OUTPUT_NORMAL, "\t\tFailed Malloc for MfgPage2!!\n");
        return false;
    }
    uint32_t current_length = length;
    if (!read_config_page(handle, fmx::kPageTypeManufacturing, kMfgPage2Number, FMX_READ_CURRENT,
                          current.data(), &current_length, outcome)) {
        console.emitf(OUTPUT_NORMAL, "\t\tFailed reading current MfgPage2 settings!!\n");
        return false;
    }
    try {
        nonvolatile.resize(length);
    } catch (const std::exception&) {
        return false;
    }
    uint32_t nonvolatile_length = length;
    if (read_config_page(handle, fmx::kPageTypeManufacturing, kMfgPage2Number, FMX_READ_NVRAM,
                         nonvolatile.data(), &nonvolatile_length, outcome)) {
        if (current == nonvolatile) return true;
        console.emitf(OUTPUT_NORMAL, "\t\tMfgPage2 Mismatch Detected.\n");
    }
    console.emitf(OUTPUT_NORMAL, "\t\tWriting Current MfgPage2 Settings to NVRam\n");
    *updated = true;
    return write_config_page(handle, current.data(), length, outcome);
}

bool verify_download(Console& console, const uint8_t* image, uint32_t size, uint32_t handle,
                     RequestOutcome& outcome) {
    ImageBuffer read_back;
    if (!upload_image_from_flash(console, handle, fmx::kImageTypeBackupFirmware, read_back,
                                 outcome)) {
        console.emitf(OUTPUT_ERROR, "\tERROR: Image Upload Failed.\n");
        return false;
    }
    if (read_back.size() < size) {
        outcome.cause = RequestOutcome::Cause::short_reply;
        return false;
    }
    return std::memcmp(read_back.data(), image, size) == 0;
}

namespace {

// The image is validated and sent straight from the buffer the command line
// read the file into; no step writes to it, so it is not copied.
bool flash_firmware_file(Run& run, const AdapterRecord& adapter, const CommandFile& file,
                         RequestOutcome& outcome) {
    Console& console = run.console;
    console.emitf(OUTPUT_NORMAL, "\tExecuting Operation: Flash Firmware Image\n\n");
    if (file.id <= 0) return false;
    if (file.size == 0) {
        console.emitf(OUTPUT_ERROR, "\t\tERROR: The firmware file is empty.\n\n");
        return false;
    }
    console.emitf(OUTPUT_DETAIL, "Firmware File Size: %08lX\n",
                  static_cast<unsigned long>(file.size));
    if (!file.contents) {
        console.emitf(OUTPUT_ERROR, "\t\tERROR: Unable to read from file.\n");
        return false;
    }
    return end_of_flash(console, flash_firmware_image(console, run.controllers, run.force_mode,
                                                      adapter, file.contents, file.size, outcome));
}

}  // namespace

bool flash_firmware_operation(Run& run, AdapterRecord* adapter, const Command& command,
                              RequestOutcome& outcome) {
    if (adapter == nullptr) {
        run.console.emitf(OUTPUT_NORMAL, "\tExecuting Operation: Flash Firmware Image\n\n");
        return false;
    }
    return flash_firmware_file(run, *adapter, command.files[0], outcome);
}

bool flash_firmware_all(Run& run, AdapterRecord* /*adapter*/, const Command& command,
                        RequestOutcome& outcome) {
    return for_each_adapter(run, [&](const AdapterRecord& adapter) {
        run.console.emitf(OUTPUT_NORMAL,
                          "\n\tAttempting to flash firmware to Norvane SAS %s at Index %d:\n\n",
                          chip_name(adapter).c_str(), static_cast<int>(adapter.index));
        return flash_firmware_file(run, adapter, command.files[0], outcome);
    });
}

bool reset_adapter_operation(Run& run, AdapterRecord* adapter, const Command& /*command*/,
                             RequestOutcome& outcome) {
    outcome = {};
    Console& console = run.console;
    console.emitf(OUTPUT_NORMAL, "\tExecuting Operation: Reset Adapter\n\n");
    console.emitf(OUTPUT_NORMAL, "\t\tResetting Adapter...\n");
    if (reset_controller(run.controllers, adapter != nullptr ? adapter->handle : 0)) {
        console.emitf(OUTPUT_NORMAL, "\t\tAdapter Successfully Reset.\n\n");
        return true;
    }
    console.emitf(OUTPUT_NORMAL, "\t\tAdapter Reset Failed!.\n\n");
    return false;
}
