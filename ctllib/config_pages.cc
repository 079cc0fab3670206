// Configuration pages: the one configuration request, the read engine (page
// header first, then the page) and the write engine (page header first, then
// the write).
//
// A configuration request turns the reply's IOC status into its own library
// status; the IOC status and log info themselves stay in the last status.
#include <cstring>

#include "library_context.h"
#include "message_builders.h"

namespace {

// Page lengths in headers count 4-byte units; a page_length of 10 means 40 bytes.
constexpr uint32_t kPageUnitBytes = 4;

// IOC status values a configuration request maps to statuses of its own.
constexpr uint16_t kIocStatusInvalidFunction = 0x0001;
constexpr uint16_t kIocStatusConfigInvalidAction = 0x0020;
constexpr uint16_t kIocStatusConfigInvalidType = 0x0021;
constexpr uint16_t kIocStatusConfigInvalidPage = 0x0022;

// Maps the reply's IOC status. 0 is success, and the three configuration statuses map to their own
// codes. An invalid function is reported as an invalid page, and any other status becomes a
// generic failure.
int config_status_from_ioc_status(uint16_t ioc_status) {
    switch (ioc_status) {
        case 0:
            return FMX_OK;
        case kIocStatusConfigInvalidAction:
            return FMX_CONFIG_INVALID_ACTION;
        case kIocStatusConfigInvalidType:
            return FMX_CONFIG_INVALID_TYPE;
        case kIocStatusConfigInvalidPage:
        case kIocStatusInvalidFunction:
            return FMX_CONFIG_INVALID_PAGE;
        default:
            return FMX_FAILURE;
    }
}

// Only these three actions bring data in; build_config_request gives the header action no data and
// sends data out for every other action.
bool is_read_action(uint8_t action) {
    return action == fmx::kConfigActionReadCurrent || action == fmx::kConfigActionReadDefault ||
           action == fmx::kConfigActionReadNvram;
}

// An extended page is named by its extended type, so type 0 is refused by reads and writes before
// any request.
bool extended_page_without_type(uint8_t page_type, uint8_t ext_page_type) {
    return page_type == fmx::kPageTypeExtended && ext_page_type == 0;
}

// Read kind to read action; 0 when the kind has none.
uint8_t read_action_for(uint32_t read_kind) {
    switch (read_kind) {
        case FMX_READ_CURRENT:
            return fmx::kConfigActionReadCurrent;
        case FMX_READ_DEFAULT:
            return fmx::kConfigActionReadDefault;
        case FMX_READ_NVRAM:
            return fmx::kConfigActionReadNvram;
        default:
            return 0;
    }
}

// Write kind to write action; 0 when the kind has none.
uint8_t write_action_for(uint32_t write_kind) {
    switch (write_kind) {
        case FMX_WRITE_CURRENT:
            return fmx::kConfigActionWriteCurrent;
        case FMX_WRITE_DEFAULT:
            return fmx::kConfigActionWriteDefault;
        case FMX_WRITE_NVRAM:
            return fmx::kConfigActionWriteNvram;
        default:
            return 0;
    }
}

// Extended pages take their length from the extended length, others from the header's page_length.
// Example: an extended length of 0x0100 gives 1024 bytes.
uint32_t page_size_bytes(uint8_t page_type, const fmx::ConfigPageHeader& header,
                         uint16_t ext_page_length) {
    const uint32_t units =
        page_type == fmx::kPageTypeExtended ? ext_page_length : header.page_length;
    return units * kPageUnitBytes;
}

// The header action: learns the controller's header and extended length.
int request_page_header(FmxLibContext* ctx, const FmxHandle* handle, uint32_t page_address,
                        uint8_t page_type, uint8_t page_number, uint8_t ext_page_type,
                        fmx::ConfigPageHeader& header, uint16_t& ext_page_length) {
    // Only the page number and type are set, the other two header fields are zero and the extended
    // length is reset, so the controller's reply supplies all of them.
    header = fmx::ConfigPageHeader{0, 0, page_number, page_type};
    ext_page_length = 0;
    return fmx_config_request(ctx, handle, fmx::kConfigActionHeader, &header, page_address,
                              ext_page_type, &ext_page_length, nullptr, 0);
}

}  // namespace

namespace fmx {

void build_config_request(uint32_t adapter_handle, const ConfigRequestFields& fields,
                          ConfigMessage& message) {
    // Request and reply are cleared first, so every field not set below is zero.
    message.request = ConfigRequest{};
    message.reply = ConfigReply{};
    ConfigRequest& r = message.request;
    r.action = fields.action;
    r.function = kFunctionConfig;
    r.ext_page_length = fields.ext_page_length;
    r.ext_page_type = fields.ext_page_type;
    r.msg_flags = 0;
    r.header = fields.header;
    r.page_address = fields.page_address;

    FmxPassthru& d = message.descriptor;
    begin_descriptor(d, adapter_handle, 0);  // the transport's default timeout
    // The descriptor points into message itself, so message must stay alive and in place until the
    // passthru is sent.
    d.request_length = sizeof(r);
    d.request = &r;
    d.reply_capacity = sizeof(message.reply);
    d.reply = &message.reply;
    // A header request carries no data buffer in either direction.
    if (fields.action == kConfigActionHeader) return;
    if (is_read_action(fields.action)) {
        d.data_in_length = fields.buffer_length;
        d.data_in = fields.buffer;
    } else {
        d.data_out_length = fields.buffer_length;
        d.data_out = fields.buffer;
    }
}

}  // namespace fmx

int fmx_config_request(FmxLibContext* ctx, const FmxHandle* handle, uint8_t action,
                       fmx::ConfigPageHeader* header, uint32_t page_address, uint8_t ext_page_type,
                       uint16_t* ext_page_length, void* buffer, uint32_t buffer_length) {
    // A null header or extended length is refused before the adapter is looked up.
    if (header == nullptr || ext_page_length == nullptr) return FMX_INVALID_PARAMETER;
    FmxAdapter* adapter = nullptr;
    if (const int found = fmx_find_adapter(ctx, handle, &adapter); found != FMX_OK) return found;

    fmx::ConfigRequestFields fields;
    fields.action = action;
    fields.header = *header;
    fields.page_address = page_address;
    fields.ext_page_type = ext_page_type;
    fields.ext_page_length = *ext_page_length;
    fields.buffer = buffer;
    fields.buffer_length = buffer_length;
    fmx::ConfigMessage message;
    fmx::build_config_request(adapter->handle.handle, fields, message);

    // A transport failure returns its own status; only a request that was sent is judged by its
    // IOC status.
    if (const int sent = fmx_send_passthru(ctx, &message.descriptor); sent != FMX_OK) return sent;
    const int status = config_status_from_ioc_status(message.descriptor.status.ioc_status);
    // Header and extended length are written back only on success, so a refused request leaves the
    // caller's values as they were.
    if (status == FMX_OK) {
        *header = message.reply.header;
        *ext_page_length = message.reply.ext_page_length;
    }
    return status;
}

int fmx_config_read(FmxLibContext* ctx, const FmxHandle* handle, uint32_t page_address,
                    uint8_t page_type, uint8_t page_number, uint8_t ext_page_type,
                    uint32_t read_kind, void* buffer, uint32_t* length) {
    // In this order a null length gives buffer-too-small, and both checks come before any request.
    if (extended_page_without_type(page_type, ext_page_type)) return FMX_INVALID_PARAMETER;
    if (length == nullptr) return FMX_BUFFER_TOO_SMALL;

    fmx::ConfigPageHeader header{};
    uint16_t ext_page_length = 0;
    // Every read begins with a header request, which gives the page's size.
    if (const int got = request_page_header(ctx, handle, page_address, page_type, page_number,
                                            ext_page_type, header, ext_page_length);
        got != FMX_OK) {
        return got;
    }
    const uint32_t page_size = page_size_bytes(page_type, header, ext_page_length);
    // A header-only read returns the size and sends nothing more.
    if (read_kind == FMX_READ_HEADER) {
        *length = page_size;
        return FMX_OK;
    }
    // A null buffer or a zero length acts as a size query: the size comes back in *length with
    // FMX_BUFFER_TOO_SMALL, and the caller can retry with a buffer that large.
    if (buffer == nullptr || *length == 0) {
        *length = page_size;
        return FMX_BUFFER_TOO_SMALL;
    }

    // The whole page is read into a buffer of its own size, so a caller buffer
    // shorter than the page still receives the page's beginning.
    auto* page = static_cast<uint8_t*>(fmx_alloc(ctx, true, page_size));
    if (page == nullptr) return FMX_NO_MEMORY;
    // An unknown read kind yields action 0, so status stays invalid parameter and the page buffer
    // is still freed below.
    const uint8_t action = read_action_for(read_kind);
    int status = FMX_INVALID_PARAMETER;
    if (action != 0) {
        status = fmx_config_request(ctx, handle, action, &header, page_address, ext_page_type,
                                    &ext_page_length, page, page_size);
    }
    if (status == FMX_OK) {
        // Copies the smaller of the caller's length and the page size, then reports the full page
        // size. Example: a 64-byte buffer for a 100-byte page gets the first 64 bytes, *length
        // becomes 100 and the status is FMX_OK.
        std::memcpy(buffer, page, *length < page_size ? *length : page_size);
        *length = page_size;
    }
    // Freed on every path after the allocation, whether the read succeeded or not.
    fmx_free(ctx, page);
    return status;
}

int fmx_config_write(FmxLibContext* ctx, const FmxHandle* handle, uint32_t page_address,
                     uint8_t page_type, uint8_t page_number, uint8_t ext_page_type,
                     uint32_t write_kind, const void* buffer, uint32_t length) {
    if (extended_page_without_type(page_type, ext_page_type)) return FMX_INVALID_PARAMETER;
    // The buffer is checked here, but its length is not; length goes into the request unchanged.
    if (buffer == nullptr) return FMX_BUFFER_TOO_SMALL;

    fmx::ConfigPageHeader header{};
    uint16_t ext_page_length = 0;
    // The header request is sent even for an unknown write kind, which is refused only after it.
    if (const int got = request_page_header(ctx, handle, page_address, page_type, page_number,
                                            ext_page_type, header, ext_page_length);
        got != FMX_OK) {
        return got;
    }
    const uint8_t action = write_action_for(write_kind);
    if (action == 0) return FMX_INVALID_PARAMETER;
    // The request carries the controller's own header; the header bytes inside
    // the caller's page travel as ordinary page data.
    return fmx_config_request(ctx, handle, action, &header, page_address, ext_page_type,
                              &ext_page_length, const_cast<void*>(buffer), length);
}

// Entry point for reads: it fails with FMX_FAILURE when there is no library context, and otherwise
// hands the call to fmx_config_read.
int fmx_read_config_page(const FmxHandle* handle, uint32_t page_address, uint8_t page_type,
                         uint8_t page_number, uint8_t ext_page_type, uint32_t read_kind,
                         void* buffer, uint32_t* length) {
    FmxLibContext* ctx = fmx_context();
    if (ctx == nullptr) return FMX_FAILURE;
    return fmx_config_read(ctx, handle, page_address, page_type, page_number, ext_page_type,
                           read_kind, buffer, length);
}

// Entry point for writes, with the same context check, handing the call to fmx_config_write.
int fmx_write_config_page(const FmxHandle* handle, uint32_t page_address, uint8_t page_type,
                          uint8_t page_number, uint8_t ext_page_type, uint32_t write_kind,
                          const void* buffer, uint32_t length) {
    FmxLibContext* ctx = fmx_context();
    if (ctx == nullptr) return FMX_FAILURE;
    return fmx_config_write(ctx, handle, page_address, page_type, page_number, ext_page_type,
                            write_kind, buffer, length);
}
