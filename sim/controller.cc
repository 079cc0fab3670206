/*
 * Implements one emulated controller. handle dispatches a frame by function code to IOC facts,
 * configuration pages, firmware transfer or the toolbox, and answers any other code as an invalid
 * function. The driver calls refuse_before_data before any data moves and count_request before
 * handle, so a scenario fault can replace the real reply. request_counts_ and transfer_counts_
 * accumulate over the controller's whole life, and hard_reset drops pending flash segments and
 * reloads the current pages.
 */
#include "controller.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "config_pages.h"
#include "ioc_status.h"

namespace fmxsim {

Controller::Controller(ControllerSpec spec) : spec_(std::move(spec)) {}

Response Controller::handle(std::span<const uint8_t> frame, std::span<const uint8_t> data_out) {
    const auto function = request_function(frame);
    // A frame whose function cannot be read has no code to echo, so its reply carries function 0.
    if (!function) return status_response(0, kIocStatusInvalidFunction);
    switch (*function) {
        case fmx::kFunctionIocFacts:
            return ioc_facts();
        case fmx::kFunctionConfig:
            return handle_config_request(spec_.pages, frame, data_out);
        case fmx::kFunctionFirmwareDownload:
        case fmx::kFunctionFirmwareUpload:
            return firmware_transfer(*function, frame, data_out);
        case fmx::kFunctionToolbox:
            return toolbox(frame);
        default:
            return status_response(*function, kIocStatusInvalidFunction);
    }
}

std::optional<TransferRequest> Controller::transfer_request(std::span<const uint8_t> frame) const {
    auto request = parse_transfer_request(frame);
    // A frame in the other generation's form is rejected the same way as an unreadable one, so
    // callers see a single "no request" case.
    if (!request || request->short_form != is_third_generation(spec_.device_id))
        return std::nullopt;
    return request;
}

// The one check of the flash's capacity: the driver asks before the data
// moves, and a download carried out without asking meets it too.
std::optional<Response> Controller::refuse_before_data(std::span<const uint8_t> frame) {
    if (request_function(frame) != fmx::kFunctionFirmwareDownload) return std::nullopt;
    const auto request = transfer_request(frame);
    // The sum is taken in 64 bits so offset plus length cannot wrap. In 32 bits, offset 0xFFFFF000
    // with length 0x2000 would wrap to 0x1000 and pass. Ending exactly at flash_capacity is
    // allowed.
    if (!request || uint64_t{request->offset} + request->length <= spec_.flash_capacity)
        return std::nullopt;
    // An image that would not fit: the image in progress is dropped as well.
    flash_.discard_pending();
    return status_response(fmx::kFunctionFirmwareDownload, kIocStatusInvalidField);
}

const RequestFault* Controller::count_request(std::span<const uint8_t> frame) {
    const auto function = request_function(frame);
    if (!function) return nullptr;
    // Ordinals start at 1 and count every frame that reaches here, faulted ones included.
    // typed_ordinal stays 0 for other functions and for transfer frames that cannot be parsed.
    const uint32_t ordinal = ++request_counts_[*function];
    std::optional<uint8_t> image_type;
    uint32_t typed_ordinal = 0;
    if (*function == fmx::kFunctionFirmwareDownload || *function == fmx::kFunctionFirmwareUpload) {
        if (const auto request = parse_transfer_request(frame)) {
            image_type = request->image_type;
            // This uses parse_transfer_request rather than transfer_request, so a transfer frame
            // in the wrong generation's form is still counted under its image type.
            typed_ordinal = ++transfer_counts_[{*function, request->image_type}];
        }
    }
    // Faults are tried in scenario order and the first match wins. The returned pointer points
    // into spec_ and stays valid as long as the controller does.
    for (const RequestFault& fault : spec_.request_faults) {
        if (fault.matches(*function, image_type, ordinal, typed_ordinal)) return &fault;
    }
    return nullptr;
}

void Controller::hard_reset() {
    ++hard_resets_;
    flash_.discard_pending();
    load_current_from_nonvolatile(spec_.pages);
}

Response Controller::ioc_facts() const {
    fmx::IocFactsReply reply{};
    // The scenario's facts bytes are copied over a zeroed reply and cut to the reply's size.
    // message_version and the status fields are then written on top, so those parts of the hex are
    // always overwritten.
    if (!spec_.ioc_facts.empty()) {
        std::memcpy(&reply, spec_.ioc_facts.data(),
                    std::min(spec_.ioc_facts.size(), sizeof(reply)));
    }
    reply.message_version = spec_.message_version;
    set_reply_status(reply, fmx::kFunctionIocFacts, kIocStatusSuccess);
    return Response{to_bytes(reply), {}};
}

Response Controller::firmware_transfer(uint8_t function, std::span<const uint8_t> frame,
                                       std::span<const uint8_t> data_out) {
    const auto request = transfer_request(frame);
    // Both functions give InvalidField for a frame this controller will not take; only the reply
    // length differs.
    if (!request) {
        // The upload reply is the longer one; a download reply is its first 20 bytes.
        if (function == fmx::kFunctionFirmwareUpload) {
            fmx::FirmwareUploadReply reply{};
            set_reply_status(reply.common, function, kIocStatusInvalidField);
            return Response{to_bytes(reply), {}};
        }
        return status_response(function, kIocStatusInvalidField);
    }
    // Uploads skip the capacity check because only a download can grow a region.
    if (function == fmx::kFunctionFirmwareUpload) return flash_.upload(spec_, *request);
    if (auto refusal = refuse_before_data(frame)) return *refusal;
    return flash_.download(spec_, *request, data_out);
}

Response Controller::toolbox(std::span<const uint8_t> frame) {
    const auto request = read_frame<fmx::ToolboxCleanRequest>(frame);
    // Only the clean tool is modelled; every other tool, or a frame too short to read, answers
    // InvalidField.
    if (!request || request->tool != fmx::kToolClean) {
        return status_response(fmx::kFunctionToolbox, kIocStatusInvalidField);
    }
    // Other clean flags name storage this model does not keep; they erase nothing.
    if ((request->flags & fmx::kCleanPersistentPages) != 0) reset_nonvolatile_pages(spec_.pages);
    return status_response(fmx::kFunctionToolbox, kIocStatusSuccess);
}

}  // namespace fmxsim
