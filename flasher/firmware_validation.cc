// The validation sequence of a firmware image file: signature, checksum,
// supported devices, NVDATA, initialization and boot loader images, and the
// firmware kind against the running firmware.
#include "firmware_validation.h"

#include <cstring>
#include <vector>

#include "message_frames.h"
#include "messages.h"
#include "request_wrappers.h"

namespace {

// kMissing is only the default of Nvdata; read_nvdata always replaces it with one of the other
// three values.
enum class NvdataCheck { kMissing, kBadSignature, kBadProductSignature, kValid };

struct Nvdata {
    NvdataCheck check = NvdataCheck::kMissing;
    uint32_t version = 0;
    NvdataProductBlock product{};
};

// Reads the NVDATA header and product block behind one NVDATA extended image;
// either record reaching past the end of the image counts as a bad signature.
Nvdata read_nvdata(const ImageView& image, const ExtendedImage& extended) {
    Nvdata nvdata;
    const uint64_t header_offset = extended.body_offset();
    const auto header = image.record_at<NvdataHeader>(header_offset);
    if (!header || header->signature != kNvdataSignature) {
        nvdata.check = NvdataCheck::kBadSignature;
        return nvdata;
    }
    // product_block_offset counts 32-bit words from the NVDATA header: a body at 0x1040 with
    // offset 0x10 puts the product block at 0x1080, and 4ull keeps the sum 64-bit.
    const uint64_t product_offset = header_offset + 4ull * header->product_block_offset;
    const auto product = image.record_at<NvdataProductBlock>(product_offset);
    if (!product || product->signature != kProductBlockSignature) {
        nvdata.check = NvdataCheck::kBadProductSignature;
        return nvdata;
    }
    // version and product are filled only for a valid result; after either bad signature they stay
    // 0 and zeroed.
    nvdata.check = NvdataCheck::kValid;
    nvdata.version = header->version;
    nvdata.product = *product;
    return nvdata;
}

// The NVDATA that the controller runs with, from its first NVDATA image.
bool read_running_nvdata(Console& console, const ImageView& running, Nvdata* out) {
    // find_extended_image passes over an NVDATA image whose size does not fit, so the first
    // fitting one is read here.
    const auto extended = find_extended_image(running, kExtNvdata);
    if (!extended) {
        console.emitf(OUTPUT_NORMAL,
                      "\t\tERROR: Failed to get valid NVDATA image from Flash! \n\n");
        return false;
    }
    *out = read_nvdata(running, *extended);
    switch (out->check) {
        case NvdataCheck::kBadSignature:
            console.emitf(OUTPUT_NORMAL,
                          "\t\tERROR: Invalid NVDATA Signature in Firmware image from Flash \n\n");
            return false;
        case NvdataCheck::kBadProductSignature:
            console.emitf(
                OUTPUT_NORMAL,
                "\t\tERROR: Invalid NVDATA PROD_ID Signature in Firmware image from Flash \n\n");
            return false;
        default:
            return true;
    }
}

// The first NVDATA image of the file that is sound and built for the
// adapter's device family; each one passed over is reported.
bool select_file_nvdata(Console& console, const ImageView& file, const AdapterRecord& adapter,
                        Nvdata* out) {
    ExtendedImageWalk walk(file);
    // n counts fitting NVDATA images seen; when the chain ends with n == 0 the file had none at
    // all, otherwise every one found was refused.
    for (unsigned n = 0;; ++n) {
        const auto extended = walk.next_of_type(kExtNvdata);
        if (!extended) {
            if (n == 0)
                console.emitf(OUTPUT_NORMAL,
                              "\t\tERROR: Failed to get valid NVDATA image from File! \n\n");
            else
                console.emitf(OUTPUT_NORMAL, "\t\tERROR: No compatible NVDATA image found! \n\n");
            return false;
        }
        if (n > 0) console.emitf(OUTPUT_NORMAL, "\t\tChecking Next NVDATA image\n\n");
        const Nvdata nvdata = read_nvdata(file, *extended);
        if (nvdata.check == NvdataCheck::kBadSignature) {
            console.emitf(OUTPUT_NORMAL,
                          "\t\tERROR: Invalid NVDATA Signature in Firmware image from File \n\n");
            // A bad image is skipped rather than ending the check, so a later NVDATA image in the
            // file can still be chosen.
            continue;
        }
        if (nvdata.check == NvdataCheck::kBadProductSignature) {
            console.emitf(
                OUTPUT_NORMAL,
                "\t\tERROR: Invalid NVDATA PROD_ID Signature in Firmware image from File \n\n");
            continue;
        }
        const uint16_t nvdata_device = nvdata.product.device_id;
        // The choice rests on the product block's device ID alone, and the first compatible image
        // is taken even when later ones also match.
        if (!device_ids_compatible(nvdata_device, adapter.pci_device_id)) {
            console.emitf(OUTPUT_NORMAL,
                          "\t\tERROR: NVDATA Image does not match Controller Device ID! \n"
                          "\t\t       Device ID - NVDATA:0x%x Controller:0x%x \n\n",
                          nvdata_device, adapter.pci_device_id);
            continue;
        }
        *out = nvdata;
        return true;
    }
}

// Only the vendor and product fields are compared; device_id and the reserved bytes of the product
// block may differ.
bool same_identification(const NvdataProductBlock& a, const NvdataProductBlock& b) {
    return std::memcmp(a.vendor_id, b.vendor_id, sizeof(a.vendor_id)) == 0 &&
           std::memcmp(a.product_id, b.product_id, sizeof(a.product_id)) == 0;
}

// A type counts as present only when an image of it has a size that fits, as next_of_type
// requires.
bool image_present(const ImageView& image, uint8_t type) {
    return find_extended_image(image, type).has_value();
}

// Only READY or OPERATIONAL give a running image; any other top state, RESET and FAULT among them,
// switches off the running-image checks below.
bool running_state_readable(uint32_t state) {
    const uint32_t top = state & STATE_MASK;
    return top == STATE_READY || top == STATE_OPERATIONAL;
}

// Steps 1 to 9 of the sequence; false after the failed step's own message.
bool run_validation_steps(Console& console, const ImageView& file, const AdapterRecord& adapter,
                          uint32_t tracked_state, bool force_mode, bool* force_downgraded,
                          RequestOutcome& outcome) {
    if (!has_valid_signature(file)) {
        console.emitf(OUTPUT_ERROR,
                      "\t\tERROR: Firmware Image does not have a Valid Signature.\n\n");
        return false;
    }
    // The header's checksum field is set so that the little-endian word sum of the whole file is
    // 0; any other total is printed in hex and refused.
    const uint32_t sum = image_word_sum(file.data(), file.size());
    if (sum != 0) {
        console.emitf(OUTPUT_NORMAL, "\t\tERROR: Firmware Image Checksum Failed: %08X\n\n", sum);
        return false;
    }
    console.emitf(OUTPUT_NORMAL, "\t\tFirmware Image has a Valid Checksum. \n\n");

    // The supported devices come before any upload from flash, so a file for another controller
    // fails without talking to it.
    if (!check_supported_devices(console, file, adapter)) return false;
    console.emitf(OUTPUT_NORMAL, "\t\tFirmware Image compatible with Controller. \n\n");

    // Only presence is checked here; whether an NVDATA image is sound and compatible is decided in
    // check_nvdata_compatibility.
    if (!image_present(file, kExtNvdata)) {
        console.emitf(OUTPUT_NORMAL,
                      "\t\tERROR: Firmware Image does not have a valid NVDATA image! \n\n");
        return false;
    }
    console.emitf(OUTPUT_NORMAL, "\t\tValid NVDATA Image found. \n\n");

    // Only a controller that runs firmware can hand back the image it runs.
    ImageBuffer running_bytes;
    const bool have_running = running_state_readable(tracked_state);
    // A failed upload ends validation here; for a controller not running firmware running_bytes
    // stays empty.
    if (have_running && !upload_image_from_flash(console, adapter.handle, fmx::kImageTypeFirmware,
                                                 running_bytes, outcome))
        return false;
    const ImageView running(running_bytes.data(), running_bytes.size());

    // running is null when nothing was uploaded, so the version and identification comparisons are
    // skipped and only the file's NVDATA is selected.
    if (!check_nvdata_compatibility(console, file, have_running ? &running : nullptr, adapter,
                                    force_mode, force_downgraded))
        return false;

    if (!image_present(file, kExtInitialization)) {
        console.emitf(OUTPUT_NORMAL,
                      "\t\tERROR: Firmware Image does not have a valid Initialization image.\n");
        return false;
    }
    console.emitf(OUTPUT_NORMAL, "\t\tValid Initialization Image verified.\n");

    if (!image_present(file, kExtBootLoader)) {
        console.emitf(OUTPUT_NORMAL,
                      "\t\tERROR: Firmware Image does not have a valid BootLoader image.\n");
        return false;
    }
    console.emitf(OUTPUT_NORMAL, "\t\tValid BootLoader Image verified.\n\n");

    // Any other extended image whose size cannot be true: the file is cut
    // short or damaged, and would be flashed as it is.
    if (const auto unfit = first_unfit_extended_image(file)) {
        console.emitf(
            OUTPUT_NORMAL,
            "\t\tERROR: Firmware Image extended image at offset 0x%X does not fit the image "
            "(size 0x%X).\n\n",
            static_cast<unsigned>(unfit->offset), static_cast<unsigned>(unfit->header.image_size));
        return false;
    }

    // Without a running image there is no header to compare with, so the firmware kind check is
    // skipped and the file passes.
    if (!have_running) return true;
    // Both headers are whole: the file passed the signature check, and the
    // running image held an NVDATA image, which only a signed image can.
    const auto file_header = read_image_header(file);
    const auto running_header = read_image_header(running);
    return file_header && running_header &&
           check_firmware_kind(console, *file_header, *running_header);
}

}  // namespace

bool check_supported_devices(Console& console, const ImageView& image,
                             const AdapterRecord& adapter) {
    // Only the first fitting supported devices image is read; a later one is never consulted.
    const auto extended = find_extended_image(image, kExtSupportedDevices);
    if (!extended) {
        console.emitf(OUTPUT_ERROR,
                      "\t\tERROR: Failed to find Supported Devices Extended Image \n\n");
        return false;
    }
    // A list whose header or entries reach past the end of the image has only
    // the entries that fit.
    const auto list = image.record_at<SupportedDevicesList>(extended->body_offset());
    // A missing list header gives a count of 0, which ends with the device ID error below.
    const unsigned count = list ? list->entry_count : 0;
    const uint64_t first_entry = extended->body_offset() + sizeof(SupportedDevicesList);
    bool device_matched = false;
    bool revision_accepted = false;
    for (unsigned i = 0; i < count; ++i) {
        // Entry i starts at body + 8 + 16 * i, so entry 2 of a body at 0x200 is read at 0x228.
        const auto entry =
            image.record_at<SupportedDeviceEntry>(first_entry + i * sizeof(SupportedDeviceEntry));
        // The first entry that would reach past the image ends the loop, so only the entries
        // before it count.
        if (!entry) break;
        if (!device_ids_compatible(entry->device_id, adapter.pci_device_id)) continue;
        device_matched = true;
        const uint8_t revision = adapter.hardware_revision;
        // Both bounds are inclusive: an entry with revisions 1 to 3 accepts 1, 2 and 3.
        if (entry->lowest_revision <= revision && revision <= entry->highest_revision) {
            revision_accepted = true;
        } else {
            console.emitf(OUTPUT_ERROR,
                          "\t\tERROR: Firmware image does not support Target \n"
                          "\t\tAdapter Chip Revision (%x) \n\n",
                          revision);
        }
    }
    // One entry accepting the revision is enough, even if another matching entry printed a
    // revision error; matching entries that all refuse it give false without the device ID
    // message.
    if (device_matched) return revision_accepted;
    console.emitf(
        OUTPUT_ERROR,
        "\t\tERROR: Firmware image does not support Target \n\t\tAdapter Device ID (%x) \n\n",
        adapter.pci_device_id);
    return false;
}

bool check_nvdata_compatibility(Console& console, const ImageView& file, const ImageView* running,
                                const AdapterRecord& adapter, bool force_mode,
                                bool* force_downgraded) {
    Nvdata flash;
    // The running NVDATA is read first, so a damaged image from flash fails before the file's
    // NVDATA is searched.
    if (running && !read_running_nvdata(console, *running, &flash)) return false;
    Nvdata selected;
    if (!select_file_nvdata(console, file, adapter, &selected)) return false;
    if (!running) return true;

    // Only a running version greater than the file's is a downgrade: running 0x0F with file 0x0E
    // is one, 0x0E with 0x0E is not.
    if (flash.version > selected.version) {
        if (!force_mode) {
            console.emitf(OUTPUT_NORMAL,
                          "\t\tERROR: Cannot downgrade NVDATA Version 0x%x to 0x%x.\n\n",
                          flash.version, selected.version);
            return false;
        }
        // In force mode the flash goes on, and *force_downgraded makes it erase the persistent
        // configuration pages before the download.
        console.emitf(OUTPUT_NORMAL, "\t\tNVDATA Version Downgraded in Force Mode.\n");
        *force_downgraded = true;
    } else {
        console.emitf(OUTPUT_NORMAL, "\t\tNVDATA Versions Compatible.\n");
    }

    // Identification is compared in every case, so a forced downgrade still fails when the vendor
    // or product fields differ.
    if (same_identification(selected.product, flash.product)) {
        console.emitf(OUTPUT_NORMAL, "\t\tNVDATA Product ID and Vendor ID match verified.\n\n");
        return true;
    }
    console.emitf(OUTPUT_NORMAL, "\t\tNVDATA Product ID and Vendor ID match FAILED!.\n\n");
    return false;
}

bool check_firmware_kind(Console& console, const FirmwareImageHeader& file,
                         const FirmwareImageHeader& running) {
    bool ok = true;
    // A vendor mismatch does not return at once: it is kept in ok, and the kind checks still run
    // and can add their own error.
    if (file.vendor_id != running.vendor_id) {
        console.emitf(OUTPUT_ERROR, "\t\tERROR: Product ID and Vendor ID match FAILED.\n\n");
        ok = false;
    }
    // A running product ID of 0 skips the kind checks, leaving the result to the vendor comparison
    // alone.
    if (running.product_id == 0) return ok;
    const uint8_t file_kind = firmware_kind(file.product_id);
    const uint8_t running_kind = firmware_kind(running.product_id);
    // firmware_kind takes bits 8-11: a file ID of 0x0213 gives kind 2 and a running ID of 0x0700
    // gives 7, which is refused here.
    if (file_kind == kKindIT && running_kind == kKindIR) {
        console.emitf(OUTPUT_ERROR, "\t\tERROR: Cannot Flash IT Firmware over IR Firmware!\n\n");
        return false;
    }
    // Any file kind other than kKindIT over a running kKindIT image is refused, not only kKindIR.
    if (file_kind != kKindIT && running_kind == kKindIT) {
        console.emitf(OUTPUT_ERROR, "\t\tERROR: Cannot Flash IR Firmware over IT Firmware!\n\n");
        return false;
    }
    return ok;
}

bool validate_firmware_image(Console& console, const uint8_t* image, size_t size,
                             const AdapterRecord& adapter, uint32_t tracked_state, bool force_mode,
                             bool* force_downgraded, RequestOutcome& outcome) {
    // The view wraps the caller's buffer without copying it.
    const ImageView file(image, size);
    if (run_validation_steps(console, file, adapter, tracked_state, force_mode, force_downgraded,
                             outcome))
        return true;
    console.emitf(OUTPUT_NORMAL, "\t\tFirmware Image Validation Failed! \n\n");
    return false;
}
