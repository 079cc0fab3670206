/*
 * Turns raw request bytes into typed values and builds header-only replies. request_function reads
 * the function byte, and summarize_frame uses it to pick which record to read: a config request,
 * or a firmware transfer through parse_transfer_request. Each record read goes through read_frame,
 * so a frame too short for its record gives an absent value.
 */
#include "request_frames.h"

namespace fmxsim {

uint16_t Response::ioc_status() const {
    const auto header = read_frame<fmx::ReplyHeader>(reply);
    // A reply too short for the header reports 0, the success value.
    return header ? header->ioc_status.get() : 0;
}

std::optional<TransferRequest> parse_transfer_request(std::span<const uint8_t> frame) {
    TransferRequest request;
    // The short form is recognised by exact size alone, and read_frame cannot fail here because
    // the frame is exactly the record's size.
    if (frame.size() == sizeof(fmx::FirmwareTransferShortRequest)) {
        const auto record = read_frame<fmx::FirmwareTransferShortRequest>(frame);
        request.short_form = true;
        request.image_type = record->image_type;
        request.msg_flags = record->msg_flags;
        request.offset = record->image_offset;
        request.length = record->image_size;
        return request;
    }
    // Any other size is tried as the long form; a frame shorter than that record, such as 33 to 35
    // bytes, gives nullopt.
    const auto record = read_frame<fmx::FirmwareTransferLongRequest>(frame);
    if (!record) return std::nullopt;
    request.image_type = record->image_type;
    request.msg_flags = record->msg_flags;
    request.offset = record->image_offset;
    request.length = record->image_size;
    return request;
}

std::optional<uint8_t> request_function(std::span<const uint8_t> frame) {
    // A frame of exactly kFunctionOffset bytes ends just before the function byte, so it has none.
    if (frame.size() <= kFunctionOffset) return std::nullopt;
    return frame[kFunctionOffset];
}

FrameSummary summarize_frame(std::span<const uint8_t> frame) {
    FrameSummary summary;
    const auto function = request_function(frame);
    if (!function) return summary;
    summary.function = function;
    // The other fields stay absent for other functions, or when the frame is too short for its
    // record, so a truncated frame still shows its function.
    switch (*function) {
        case fmx::kFunctionConfig:
            if (const auto config = read_frame<fmx::ConfigRequest>(frame)) {
                summary.action = config->action;
                summary.page_type = config->header.page_type;
                summary.page_number = config->header.page_number;
                summary.ext_page_type = config->ext_page_type;
            }
            break;
        case fmx::kFunctionFirmwareDownload:
        case fmx::kFunctionFirmwareUpload:
            if (const auto transfer = parse_transfer_request(frame)) {
                summary.image_type = transfer->image_type;
                summary.offset = transfer->offset;
                summary.length = transfer->length;
            }
            break;
        default:
            break;
    }
    return summary;
}

Response status_response(uint8_t function, uint16_t ioc_status, std::optional<uint32_t> log_info) {
    // Every header field that set_reply_status does not set stays zero, and data_in is empty.
    fmx::ReplyHeader reply{};
    set_reply_status(reply, function, ioc_status, log_info);
    return Response{to_bytes(reply), {}};
}

}  // namespace fmxsim
