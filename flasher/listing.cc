// "-listall": one row per controller with its index, board name and the
// version of the firmware in its flash. updater reads the rows as its list of
// controllers, taking the first three blank-separated fields, so the layout is
// an external interface:
//
//   \tNum   Board Name         Firmware Version
//   \t-----------------------------------------
//   \t00    Q520               15.02.00.11
//
// A board name of 16 blanks shows as dashes (which updater skips like the
// ruler); a board name that cannot be read leaves its cell empty; a firmware
// version that cannot be read shows as dashes. Control characters in a board
// name show as "?", so every row stays one line.
//
// The image read back is checksummed like an image file before its version is
// shown: a flash that did not verify (a corrupt download, a run killed between
// download and read-back) or a damaged image must not read as the version its
// header claims. Such an image shows the dashes, and an error line follows the
// row; updater reads that line as "flash this controller again":
//
//   \t00    Q520               -----------
//   \tERROR: Firmware image in flash of controller 00 fails its checksum (0000FF00).
#include <cstring>
#include <vector>

#include "adapters.h"
#include "firmware_image.h"
#include "fmx.h"
#include "message_frames.h"
#include "messages.h"
#include "operations.h"
#include "request_wrappers.h"
#include "run.h"

namespace {

constexpr char kNameDashes[] = "--------------";
constexpr char kVersionDashes[] = "-----------";
constexpr char kGap[] = "   ";
constexpr uint8_t kMfgPage0Number = 0;

bool all_blanks(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] != ' ') return false;
    return true;
}

// A board name is one cell of one row: a line feed in it would start a row
// that updater reads as another controller, so control characters show as "?".
char printable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F ? '?' : c;
}

void print_board_cell(Console& console, uint32_t handle) {
    uint8_t page[sizeof(fmx::ManufacturingPage0)] = {};
    uint32_t length = sizeof(page);
    RequestOutcome outcome;
    if (!read_config_page(handle, fmx::kPageTypeManufacturing, kMfgPage0Number, FMX_READ_NVRAM,
                          page, &length, outcome))
        return;
    fmx::ManufacturingPage0 page0{};
    fmx::read_record(page, sizeof(page), 0, page0);
    const char* name = page0.board_name;
    if (all_blanks(name, sizeof(page0.board_name))) {
        console.emitf(OUTPUT_NORMAL, "%s", kNameDashes);
        return;
    }
    // The field need not be NUL-terminated.
    char shown[sizeof(page0.board_name) + 1] = {};
    const size_t name_length = strnlen(name, sizeof(page0.board_name));
    for (size_t i = 0; i < name_length; ++i) shown[i] = printable(name[i]);
    console.emitf(OUTPUT_NORMAL, "%-16s", shown);
}

// Prints the version of the image in flash, or the dashes; returns the
// image's word sum when it was read and fails its checksum, else 0.
uint32_t print_version_cell(Console& console, uint32_t handle) {
    ImageBuffer image;
    RequestOutcome outcome;
    if (upload_image_from_flash(console, handle, fmx::kImageTypeFirmware, image, outcome)) {
        const ImageView view(image.data(), image.size());
        const auto version =
            view.record_at<FirmwareVersion>(offsetof(FirmwareImageHeader, firmware_version));
        const uint32_t sum = image_word_sum(image.data(), image.size());
        if (version && sum == 0) {
            console.emitf(OUTPUT_NORMAL, "%02d.%02d.%02d.%02d", version->bytes[3],
                          version->bytes[2], version->bytes[1], version->bytes[0]);
            return 0;
        }
        console.emitf(OUTPUT_NORMAL, "%s", kVersionDashes);
        return sum;
    }
    console.emitf(OUTPUT_NORMAL, "%s", kVersionDashes);
    return 0;
}

void print_row(Console& console, const AdapterRecord& adapter) {
    console.emitf(OUTPUT_NORMAL, "\t%02d ", static_cast<int>(adapter.index));
    console.emitf(OUTPUT_NORMAL, "%s", kGap);
    print_board_cell(console, adapter.handle);
    console.emitf(OUTPUT_NORMAL, "%s", kGap);
    const uint32_t failed_sum = print_version_cell(console, adapter.handle);
    console.emitf(OUTPUT_NORMAL, "\n");
    if (failed_sum != 0) {
        console.emitf(
            OUTPUT_ERROR,
            "\tERROR: Firmware image in flash of controller %02d fails its checksum (%08X).\n",
            static_cast<int>(adapter.index), failed_sum);
    }
}

}  // namespace

bool list_adapters(Run& run, AdapterRecord* /*adapter*/, const Command& /*command*/,
                   RequestOutcome& outcome) {
    Console& console = run.console;
    AdapterRecord* const remembered = run.selected_adapter;
    console.emitf(OUTPUT_NORMAL, "\tNum   Board Name         Firmware Version\n");
    console.emitf(OUTPUT_NORMAL, "\t-----------------------------------------\n");
    for_each_adapter(run, [&](const AdapterRecord& adapter) {
        print_row(console, adapter);
        return true;
    });
    console.emitf(OUTPUT_NORMAL, "\n");
    run.selected_adapter = remembered;
    outcome = {};
    return true;
}
