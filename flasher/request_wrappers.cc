// The request wrappers: the one place where adapter operations call the
// controller access library. Each turns a library status and the status block
// of the reply into true or false, and hands the IOC status and log info to
// the caller.
#include "request_wrappers.h"

#include <algorithm>
#include <exception>

#include "fmx.h"
#include "message_frames.h"
#include "messages.h"

namespace {

// Segment size of a whole-image upload; the controller moves at most this much
// per request.
constexpr uint32_t kUploadSegmentSize = 0x10000;

// A request the library refused or the driver failed.
bool refused(int library_status, RequestOutcome& outcome) {
    outcome.cause = RequestOutcome::Cause::library;
    outcome.library_status = library_status;
    return false;
}

// The result rule shared by every wrapper once the library call succeeded:
// only a valid, non-zero IOC status fails the request.
bool take_status(const FmxStatusBlock& status, RequestOutcome& outcome) {
    if ((status.valid_bits & FMX_IOC_STATUS_VALID) != 0) {
        outcome.ioc_status = status.ioc_status;
        if (status.ioc_status != 0) outcome.cause = RequestOutcome::Cause::ioc_status;
    }
    if ((status.valid_bits & FMX_LOG_INFO_VALID) != 0) outcome.log_info = status.ioc_log_info;
    return !outcome.failed();
}

// Configuration requests report the controller's verdict only through the
// library's last status.
FmxStatusBlock last_status() {
    FmxStatusBlock status = fmx_empty_status_block();
    fmx_get_last_status(&status);
    return status;
}

// A configuration request the controller answered with a non-zero IOC status
// fails in the library with a status of its own (256, 257, 258 or 1); the
// answer itself is in the library's last status, and is kept as the cause.
bool config_refused(int library_status, RequestOutcome& outcome) {
    refused(library_status, outcome);
    (void)take_status(last_status(), outcome);
    return false;
}

}  // namespace

bool upload_segment(uint32_t handle, uint8_t image_type, void* buffer, uint32_t length,
                    uint32_t offset, uint32_t* actual_image_size, RequestOutcome& outcome) {
    outcome = {};
    const FmxHandle record = fmx_adapter_handle(handle);
    fmx::FirmwareUploadReply reply{};
    uint32_t reply_length = sizeof(reply);
    FmxStatusBlock status = fmx_empty_status_block();
    const int result = fmx_upload_firmware(&record, buffer, length, offset, image_type, &reply,
                                           &reply_length, &status);
    // The reply's size field counts only when the reply reached that far.
    *actual_image_size = reply_length >= sizeof(reply) ? reply.actual_image_size.get() : 0;
    if (result != FMX_OK) return refused(result, outcome);
    return take_status(status, outcome);
}

bool download_image(uint32_t handle, uint8_t image_type, const void* image, uint32_t size,
                    RequestOutcome& outcome) {
    outcome = {};
    const FmxHandle record = fmx_adapter_handle(handle);
    fmx::FirmwareDownloadReply reply{};
    uint32_t reply_length = sizeof(reply);
    FmxStatusBlock status = fmx_empty_status_block();
    const int result = fmx_download_firmware(&record, image, size, 0, image_type,
                                             /*last_segment=*/1, &reply, &reply_length, &status);
    if (result != FMX_OK) return refused(result, outcome);
    return take_status(status, outcome);
}

bool erase_persistent_pages(uint32_t handle, RequestOutcome& outcome) {
    outcome = {};
    const FmxHandle record = fmx_adapter_handle(handle);
    FmxStatusBlock status = fmx_empty_status_block();
    const int result = fmx_toolbox_clean(&record, fmx::kCleanPersistentPages, nullptr, &status);
    // Whatever the controller said is passed on for the caller to report. A
    // clean the controller refused fails like any other request: a forced
    // downgrade must not go on over persistent pages that are still there.
    outcome.ioc_status = status.ioc_status;
    outcome.log_info = status.ioc_log_info;
    if (result != FMX_OK) return refused(result, outcome);
    if (status.ioc_status != 0) outcome.cause = RequestOutcome::Cause::ioc_status;
    return !outcome.failed();
}

bool read_config_header(uint32_t handle, uint8_t page_type, uint8_t page_number,
                        uint32_t* page_length_bytes, RequestOutcome& outcome) {
    outcome = {};
    const FmxHandle record = fmx_adapter_handle(handle);
    uint32_t length = 0;
    const int result = fmx_read_config_page(&record, 0, page_type, page_number, 0, FMX_READ_HEADER,
                                            nullptr, &length);
    if (result != FMX_OK) return config_refused(result, outcome);
    const FmxStatusBlock status = last_status();
    if (status.valid_bits == 0) {
        *page_length_bytes = length;
        return true;
    }
    return take_status(status, outcome);
}

bool read_config_page(uint32_t handle, uint8_t page_type, uint8_t page_number, uint32_t kind,
                      void* buffer, uint32_t* length, RequestOutcome& outcome) {
    outcome = {};
    const FmxHandle record = fmx_adapter_handle(handle);
    const int result =
        fmx_read_config_page(&record, 0, page_type, page_number, 0, kind, buffer, length);
    if (result != FMX_OK) return config_refused(result, outcome);
    return take_status(last_status(), outcome);
}

bool write_config_page(uint32_t handle, const void* page, uint32_t buffer_size,
                       RequestOutcome& outcome) {
    outcome = {};
    fmx::ConfigPageHeader header{};
    const uint32_t length =
        fmx::read_record(static_cast<const uint8_t*>(page), buffer_size, 0, header)
            ? header.page_length * 4u
            : UINT32_MAX;
    // The page's own header gives its length; never send more than the buffer holds.
    if (length > buffer_size) {
        outcome.cause = RequestOutcome::Cause::short_reply;
        return false;
    }
    const FmxHandle record = fmx_adapter_handle(handle);
    const int result = fmx_write_config_page(&record, 0, header.page_type, header.page_number, 0,
                                             FMX_WRITE_NVRAM, page, length);
    if (result != FMX_OK) return config_refused(result, outcome);
    return take_status(last_status(), outcome);
}

bool upload_image_from_flash(Console& console, uint32_t handle, uint8_t image_type,
                             ImageBuffer& image, RequestOutcome& outcome) {
    // A fresh buffer: resizing one that held an earlier image would keep its bytes.
    image = ImageBuffer();
    uint32_t image_size = 0;
    if (!upload_segment(handle, image_type, nullptr, 0, 0, &image_size, outcome)) {
        console.emitf(OUTPUT_ERROR, "\tERROR: Failed to Upload Image!\n");
        return false;
    }
    // The size comes from the controller; one that cannot be held fails the
    // upload like a failed allocation. The buffer starts zeroed (ImageBuffer).
    try {
        image.resize(image_size);
    } catch (const std::exception&) {
        return false;
    }
    for (uint32_t offset = 0; offset < image_size;) {
        const uint32_t length = std::min(kUploadSegmentSize, image_size - offset);
        uint32_t reported_size = 0;
        if (!upload_segment(handle, image_type, image.data() + offset, length, offset,
                            &reported_size, outcome)) {
            image.clear();
            image.shrink_to_fit();
            return false;
        }
        offset += length;
    }
    return true;
}
