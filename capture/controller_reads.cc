// Reading the controllers (see controller_reads.h).
#include "controller_reads.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "byte_order.h"
#include "fmx.h"
#include "message_frames.h"
#include "platform.h"

namespace {

// Discovery without the family filter: bits 0 and 2 leave attached devices and
// volumes out, as sasburn's flags do.
constexpr uint32_t kCaptureDiscoveryFlags =
    FMX_DISCOVERY_FLAGS & ~fmx::kDiscoverFilterByFamily &
    ~(fmx::kFamilySas2 | fmx::kFamilyRaid | fmx::kFamilyIr | fmx::kFamilyGen3);
// The segment size sasburn reads images with.
constexpr uint32_t kSegmentSize = 0x10000;
// No region of a controller is larger; a size above it is taken for a bad reply.
constexpr uint32_t kMaxRegionBytes = 64u << 20;

// digits is the zero-padded width, so hex(4, 4) gives "0x0004"; sixteen characters hold "0x",
// eight digits and the terminator.
std::string hex(uint32_t value, int digits) {
    char text[16];
    (void)std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

// The controller's verdict as the twin will repeat it; nullopt when the
// request succeeded.
std::optional<RequestFailure> failure_of(int library_status, const FmxStatusBlock& status,
                                         uint8_t function) {
    // A driver failure is recorded whatever the status block says. Any other library error, a
    // block without a valid IOC status, or IOC status 0 gives nullopt, so only a controller's
    // refusal becomes a failure the twin repeats.
    RequestFailure failure;
    failure.function = function;
    if (library_status == FMX_DRIVER_FAILED) {
        failure.driver_error = true;
        return failure;
    }
    if (library_status != FMX_OK || (status.valid_bits & FMX_IOC_STATUS_VALID) == 0 ||
        status.ioc_status == 0) {
        return std::nullopt;
    }
    failure.ioc_status = status.ioc_status;
    if ((status.valid_bits & FMX_LOG_INFO_VALID) != 0) failure.log_info = status.ioc_log_info;
    return failure;
}

// A recorded failure is described by its own fields; without one the library status number is all
// there is, as in "library status N".
std::string describe(int library_status, const std::optional<RequestFailure>& failure) {
    if (failure && failure->driver_error) return "the driver request failed";
    if (failure) {
        std::string text = "IOC status " + hex(failure->ioc_status, 4);
        if (failure->log_info) text += " (log info " + hex(*failure->log_info, 8) + ")";
        return text;
    }
    return "library status " + std::to_string(library_status);
}

// ---- IOC facts ----

void read_ioc_facts(CapturedController& c) {
    const FmxHandle handle = fmx_adapter_handle(c.info.handle);
    fmx::IocFactsReply reply{};
    uint32_t length = sizeof(reply);
    FmxStatusBlock status = fmx_empty_status_block();
    const int result = fmx_get_ioc_facts(&handle, &reply, &length, &status);
    const auto failure = failure_of(result, status, fmx::kFunctionIocFacts);
    // Success needs the library's OK, no IOC failure, and a reported length at least as large as
    // the message_version field.
    if (result == FMX_OK && !failure && length >= sizeof(reply.message_version)) {
        c.facts_read = true;
        c.message_version = reply.message_version;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&reply);
        // Keeps at most sizeof(reply) bytes even when the library reports a longer length.
        c.ioc_facts.assign(bytes, bytes + std::min<size_t>(length, sizeof(reply)));
        return;
    }
    c.warnings.push_back("IOC facts: " + describe(result, failure));
    // A library error without a failure leaves only the warning; the twin has nothing to repeat
    // for it.
    if (failure) c.failures.push_back(*failure);
}

// ---- configuration pages ----

constexpr int kConfigInvalidPage = FMX_CONFIG_INVALID_PAGE;

// Reads one copy of a page; an empty result when it could not be read.
std::vector<uint8_t> read_page_copy(const FmxHandle& handle, const PageSlot& slot, uint32_t kind,
                                    uint32_t size) {
    std::vector<uint8_t> copy(size);
    uint32_t length = size;
    const int result = fmx_read_config_page(&handle, 0, slot.type, slot.number, slot.ext_type, kind,
                                            copy.data(), &length);
    // A short or long read counts as unreadable; the empty vector is the caller's sign of that,
    // since a page is never smaller than its header.
    if (result != FMX_OK || length != size) return {};
    return copy;
}

const char* kind_name(uint32_t kind) {
    switch (kind) {
        case FMX_READ_CURRENT:
            return "current";
        case FMX_READ_DEFAULT:
            return "default";
        default:
            return "non-volatile";
    }
}

CapturedPage read_page(CapturedController& c, const PageSlot& slot) {
    const FmxHandle handle = fmx_adapter_handle(c.info.handle);
    CapturedPage page;
    page.slot = slot;
    // A header read with no buffer gives the page's size in bytes through size.
    uint32_t size = 0;
    const int header = fmx_read_config_page(&handle, 0, slot.type, slot.number, slot.ext_type,
                                            FMX_READ_HEADER, nullptr, &size);
    if (header == kConfigInvalidPage) return page;  // the controller has no such page
    const size_t header_size = slot.type == fmx::kPageTypeExtended ? sizeof(fmx::ExtendedPageHeader)
                                                                   : sizeof(fmx::ConfigPageHeader);
    // A size below the header or not a multiple of 4 is taken for a bad reply.
    if (header != FMX_OK || size < header_size || size % 4 != 0) {
        c.warnings.push_back(std::string(slot.key) + ": the page header could not be read (" +
                             (header != FMX_OK ? "library status " + std::to_string(header)
                                               : "page size " + std::to_string(size)) +
                             "); captured as a page the controller does not have");
        return page;
    }
    struct {
        uint32_t kind;
        std::vector<uint8_t>* copy;
    } copies[] = {{FMX_READ_CURRENT, &page.current},
                  {FMX_READ_DEFAULT, &page.defaults},
                  {FMX_READ_NVRAM, &page.nonvolatile}};
    // readable ends as the non-volatile copy when that was read, otherwise the first readable copy
    // in the order current, default.
    const std::vector<uint8_t>* readable = nullptr;
    for (auto& [kind, copy] : copies) {
        *copy = read_page_copy(handle, slot, kind, size);
        if (copy->empty()) {
            c.warnings.push_back(std::string(slot.key) + ": the " + kind_name(kind) +
                                 " copy could not be read");
        } else if (readable == nullptr || kind == FMX_READ_NVRAM) {
            readable = copy;
        }
    }
    if (readable == nullptr) {
        // All three reads failed, so the last warning is the non-volatile one, and this
        // explanation is appended to it.
        c.warnings.back() +=
            "; no copy could be read: captured as a page the controller does "
            "not have";
        return page;
    }
    page.state = PageState::read;
    // Example: current unreadable, default read, non-volatile unreadable: both missing copies get
    // the default bytes and the page is partial.
    for (auto& [kind, copy] : copies) {
        if (!copy->empty()) continue;
        *copy = *readable;
        page.state = PageState::partial;
    }
    // After the filling above the non-volatile copy is never empty and is at least a header long,
    // so this index is in range.
    page.version = page.nonvolatile[offsetof(fmx::ConfigPageHeader, page_version)];
    return page;
}

// ---- flash regions ----

struct UploadResult {
    int library_status = FMX_OK;
    std::optional<RequestFailure> failure{};
    uint32_t actual_size = 0;
    // ok needs both a library OK and no IOC failure.
    bool ok() const { return library_status == FMX_OK && !failure; }
};

UploadResult upload(const FmxHandle& handle, uint8_t image_type, uint8_t* buffer, uint32_t length,
                    uint32_t offset) {
    UploadResult result;
    fmx::FirmwareUploadReply reply{};
    uint32_t reply_length = sizeof(reply);
    FmxStatusBlock status = fmx_empty_status_block();
    result.library_status = fmx_upload_firmware(&handle, buffer, length, offset, image_type, &reply,
                                                &reply_length, &status);
    result.failure = failure_of(result.library_status, status, fmx::kFunctionFirmwareUpload);
    // The region's image type lets the twin fail uploads of this region only.
    if (result.failure) result.failure->image_type = image_type;
    // actual_size stays 0 unless the full reply came back.
    if (result.ok() && reply_length >= sizeof(reply)) result.actual_size = reply.actual_image_size;
    return result;
}

// Records why a region could not be read, and the failure for the twin.
void region_unreadable(CapturedController& c, CapturedRegion& region, const UploadResult& result,
                       const std::string& where) {
    region.state = RegionState::unreadable;
    // Drops any segments already read, so an unreadable region carries no bytes.
    region.bytes.clear();
    std::string why = describe(result.library_status, result.failure);
    // This status gets a plain explanation in place of the numeric one.
    if (result.library_status == FMX_MESSAGE_VERSION_TOO_OLD)
        why = "the controller's message version is too old for uploads";
    c.warnings.push_back(std::string(region.slot.name) + " region: " + where + ": " + why +
                         "; captured as unreadable");
    if (result.failure) c.failures.push_back(*result.failure);
}

// Probe for the size, then segments of 64 KiB into the region's buffer.
void read_region(CapturedController& c, CapturedRegion& region) {
    const FmxHandle handle = fmx_adapter_handle(c.info.handle);
    // A zero-length upload with no buffer asks only for the region's size, which comes back in
    // actual_size.
    const UploadResult probe = upload(handle, region.slot.image_type, nullptr, 0, 0);
    if (!probe.ok()) {
        region_unreadable(c, region, probe, "the size query failed");
        return;
    }
    // Checked before allocating, so an oversized report never asks for a huge buffer.
    if (probe.actual_size > kMaxRegionBytes) {
        region.state = RegionState::unreadable;
        c.warnings.push_back(std::string(region.slot.name) + " region: the controller reports " +
                             std::to_string(probe.actual_size) +
                             " bytes, more than a region holds; captured as unreadable");
        return;
    }
    const uint32_t size = probe.actual_size;
    region.bytes.assign(size, 0);
    for (uint32_t offset = 0; offset < size;) {
        // Example: a 0x25000-byte region is read as 0x10000, 0x10000 and 0x5000 bytes at offsets
        // 0, 0x10000 and 0x20000.
        const uint32_t length = std::min(kSegmentSize, size - offset);
        const UploadResult segment =
            upload(handle, region.slot.image_type, region.bytes.data() + offset, length, offset);
        // The first failed segment ends the read; nothing is retried.
        if (!segment.ok()) {
            region_unreadable(c, region, segment,
                              "the segment at offset " + std::to_string(offset) + " failed");
            return;
        }
        offset += length;
    }
    region.state = RegionState::read;
}

}  // namespace

bool discover_controllers(std::vector<CapturedController>& controllers) {
    // false only when the library cannot start; every later problem just ends the listing.
    if (fmx_lib_init() != FMX_OK) return false;
    uint32_t count = 0;
    // "Nothing found" is a result too: the scenario then has no controllers.
    (void)fmx_discover_adapters(&count, kCaptureDiscoveryFlags);
    unsigned sasburn_count = 0;
    // Adapters are taken by index until the library has no info or no node for one; the first such
    // index ends the loop, whatever follows it.
    for (uint32_t index = 0;; ++index) {
        CapturedController c;
        if (fmx_get_adapter_info(index, nullptr, &c.info) != FMX_OK) break;
        const FmxHandle handle = fmx_adapter_handle(c.info.handle);
        char path[32] = {};
        if (fmx_get_adapter_node(&handle, path, sizeof(path), &c.ioc_number) != FMX_OK) break;
        c.node_path = path;
        // The index is tested with sasburn's own flags, not the capture's, and counts only taken
        // controllers: with three adapters where the second is not taken, they get 0, none and 1.
        if (fmx::discovery_takes(c.info.pci_device_id, FMX_DISCOVERY_FLAGS))
            c.sasburn_index = sasburn_count++;
        controllers.push_back(std::move(c));
    }
    return true;
}

void read_controller(CapturedController& c, const ReadOptions& options) {
    // Facts, then pages in kCapturedPages order, then regions; each step adds its own warnings and
    // none stops the next.
    read_ioc_facts(c);
    for (const PageSlot& slot : kCapturedPages) c.pages.push_back(read_page(c, slot));
    for (const RegionSlot& slot : kCapturedRegions) {
        CapturedRegion region;
        region.slot = slot;
        // With firmware_only the boot and backup entries are still added but stay skipped with no
        // bytes.
        if (!options.firmware_only || slot.image_type == fmx::kImageTypeFirmware)
            read_region(c, region);
        c.regions.push_back(std::move(region));
    }
}
