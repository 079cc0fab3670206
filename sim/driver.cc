/*
 * Emulates the driver's control-node ioctls over the scenario's controllers. Driver::ioctl holds
 * one mutex, resolves the node, and dispatches by request code to IOC information, pass-through in
 * 32- or 64-bit record layout, or hard reset. It fills a TraceRecord that goes to the sink, if one
 * is set, when the request ends. Pass-through reads the command record and frame from client
 * memory, lets the controller and then the driver refuse a download before its data moves, applies
 * scenario faults through count_request, and otherwise calls handle and copies the reply and
 * data_in back.
 */
#include "driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "driver_records.h"
#include "ioc_status.h"

namespace fmxsim {

namespace {

// The largest request frame the controllers take: 128 bytes.
constexpr uint32_t kMaxFrameWords = 32;

// Every failure path returns through here, so the trace records result -1 and the same errno the
// client gets.
DriverResult fail(TraceRecord& trace, int error) {
    trace.result = -1;
    trace.error = error;
    return DriverResult{-1, error};
}

// A buffer the record names: empty when its size is 0; none when it cannot be
// reached (no address, or memory the client does not have).
std::optional<std::span<uint8_t>> reach(ClientMemory& memory, uint64_t address, uint32_t size) {
    // A zero size gives an empty buffer even when the address is 0, so a request without data
    // needs no pointer.
    if (size == 0) return std::span<uint8_t>{};
    if (address == 0) return std::nullopt;
    std::span<uint8_t> buffer = memory.at(address, size);
    // memory.at can return less than was asked for; a buffer the client has only in part counts as
    // unreachable.
    if (buffer.size() != size) return std::nullopt;
    return buffer;
}

void copy_into(std::span<uint8_t> destination, const std::vector<uint8_t>& source) {
    // Copies only what fits. A longer source is cut short, and a shorter one leaves the rest of
    // the destination untouched.
    std::copy_n(source.begin(), std::min(source.size(), destination.size()), destination.begin());
}

void trace_frame(std::span<const uint8_t> frame, TraceRecord& trace) {
    // Assigning through the FrameSummary base overwrites only the frame fields, leaving node, pid,
    // ioc and the sizes already set.
    static_cast<FrameSummary&>(trace) = summarize_frame(frame);
}

template <size_t N>
void put_text(char (&field)[N], const std::string& text) {
    // The field is zero-filled first and at most N-1 bytes are copied, so the last byte stays 0. A
    // 40-character version in a 32-byte field keeps its first 31 characters.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));  // NUL-terminated
}

void fill_ioc_information(const ControllerSpec& c, fmx::DriverIocInfo& info) {
    info.adapter_type = c.adapter_type;
    info.port_number = c.port;
    info.pci_device_id = c.device_id;
    info.hardware_revision = c.revision;
    info.subsystem_device_id = c.subsystem_device_id;
    info.subsystem_vendor_id = c.subsystem_vendor_id;
    info.firmware_version = c.firmware_version;
    info.boot_image_version = c.boot_image_version;
    put_text(info.driver_version, c.driver_version);
    info.scsi_id = c.scsi_id;
    info.pci_location = c.pci_location();
    info.pci_segment = c.pci_segment;
}

}  // namespace

// The controllers are moved out and the list is cleared, so layout_ keeps only the description and
// the nodes; snapshot adds the live controller states back.
Driver::Driver(Scenario scenario) {
    for (ControllerSpec& controller : scenario.controllers)
        controllers_.emplace_back(std::move(controller));
    scenario.controllers.clear();
    layout_ = std::move(scenario);
}

void Driver::set_trace_sink(TraceSink sink) {
    std::lock_guard lock(mutex_);
    trace_sink_ = std::move(sink);
}

uint32_t Driver::hard_resets(size_t controller) const {
    std::lock_guard lock(mutex_);
    // An index past the end yields 0 instead of failing.
    return controller < controllers_.size() ? controllers_[controller].hard_resets() : 0;
}

Scenario Driver::snapshot() const {
    std::lock_guard lock(mutex_);
    Scenario scenario = layout_;
    for (const Controller& controller : controllers_)
        scenario.controllers.push_back(controller.state());
    return scenario;
}

DriverResult Driver::ioctl(std::string_view node_path, unsigned long request,
                           ClientMemory& memory) {
    // One lock serialises every request across all nodes and controllers, so counters and flash
    // state change one request at a time and trace lines come in execution order.
    std::lock_guard lock(mutex_);
    TraceRecord trace;
    if (trace_sink_) {  // when and by whom matter only to a trace
        trace.time = trace_time_now();
        trace.pid = memory.client_pid();
    }
    trace.node = std::string(node_path);
    // The kernel passes request codes on as 32-bit values.
    trace.request = static_cast<uint32_t>(request);

    DriverResult result;
    // An unknown node fails with ENODEV before the request code is looked at.
    const NodeSpec* node = layout_.find_node(node_path);
    if (node == nullptr) {
        result = fail(trace, ENODEV);
    } else if (trace.request == fmx::kIocInfoRequest) {
        result = ioc_information(*node, memory, trace);
    } else if (trace.request == fmx::kPassthruRequest32) {
        result = pass_through<fmx::DriverCommand32>(*node, memory, trace);
    } else if (trace.request == fmx::kPassthruRequest64) {
        result = pass_through<fmx::DriverCommand64>(*node, memory, trace);
    } else if (trace.request == fmx::kHardResetRequest) {
        result = hard_reset(*node, memory, trace);
    } else {
        // ENOTTY is the usual errno for an ioctl request code a driver does not handle.
        result = fail(trace, ENOTTY);
    }
    // The sink is called while the mutex is still held.
    if (trace_sink_) trace_sink_(trace);
    return result;
}

std::optional<Response> Driver::refuse_before_data(Controller& controller,
                                                   std::span<const uint8_t> frame) const {
    if (auto refusal = controller.refuse_before_data(frame)) return refusal;
    // The regions of all controllers must stay within what a scenario may hold,
    // so that every state a run leaves loads again.
    const auto request = parse_transfer_request(frame);
    if (request_function(frame) != fmx::kFunctionFirmwareDownload || !request) return std::nullopt;
    const auto kind = region_by_image_type(request->image_type);
    if (!kind) return std::nullopt;
    std::vector<RegionKind> replaced = {*kind};
    // A firmware download is counted as replacing the backup region too, so both sizes are taken
    // out and the new size is added twice.
    if (*kind == RegionKind::firmware) replaced.push_back(RegionKind::backup);
    uint64_t total = 0;
    for (const Controller& c : controllers_) total += region_bytes(c.state());
    for (RegionKind k : replaced) total -= controller.state().region(k).size();
    // The request's end offset is taken as the new region size. For example, with 20 MiB held in
    // total and this controller's firmware and backup at 4 MiB each, a firmware segment ending at
    // 6 MiB gives 20 - 8 + 12 = 24 MiB, which is then compared with kMaxScenarioRegionBytes.
    total += replaced.size() * (uint64_t{request->offset} + request->length);
    if (total <= kMaxScenarioRegionBytes) return std::nullopt;
    return status_response(fmx::kFunctionFirmwareDownload, kIocStatusInsufficientResources);
}

Controller* Driver::controller_on(const NodeSpec& node, uint32_t ioc) {
    const Attachment* attachment = node.find(ioc);
    // An IOC the node does not list, or an attachment naming a controller index that does not
    // exist, gives nullptr, which callers report as ENODEV.
    if (attachment == nullptr || attachment->controller >= controllers_.size()) return nullptr;
    return &controllers_[attachment->controller];
}

DriverResult Driver::ioc_information(const NodeSpec& node, ClientMemory& memory,
                                     TraceRecord& trace) {
    std::span<uint8_t> raw = memory.record(sizeof(fmx::DriverIocInfo));
    fmx::DriverIocInfo info{};
    if (!fmx::read_record(raw.data(), raw.size(), 0, info)) return fail(trace, EFAULT);
    // The IOC is traced before the size check, so even rejected requests show which IOC was asked
    // for.
    trace.ioc = info.header.ioc_number;
    if (info.header.size != sizeof(fmx::DriverIocInfo)) return fail(trace, EINVAL);
    Controller* controller = controller_on(node, info.header.ioc_number);
    if (controller == nullptr) return fail(trace, ENODEV);
    // The node's ioc_info_fails flag is checked only after the IOC is found, so an unattached IOC
    // still reports ENODEV rather than EIO.
    if (node.find(info.header.ioc_number)->ioc_info_fails) return fail(trace, EIO);
    fill_ioc_information(controller->state(), info);
    // The whole record is written back, including the header the client sent.
    fmx::write_record(raw.data(), info);
    return {};
}

DriverResult Driver::hard_reset(const NodeSpec& node, ClientMemory& memory, TraceRecord& trace) {
    std::span<uint8_t> raw = memory.record(sizeof(fmx::DriverResetRequest));
    fmx::DriverResetRequest reset{};
    if (!fmx::read_record(raw.data(), raw.size(), 0, reset)) return fail(trace, EFAULT);
    trace.ioc = reset.header.ioc_number;
    // The reset record's size field is 0; its own size is taken as well.
    if (reset.header.size != 0 && reset.header.size != sizeof(reset)) return fail(trace, EINVAL);
    Controller* controller = controller_on(node, reset.header.ioc_number);
    if (controller == nullptr) return fail(trace, ENODEV);
    controller->hard_reset();
    return {};
}

template <typename Command>
DriverResult Driver::pass_through(const NodeSpec& node, ClientMemory& memory, TraceRecord& trace) {
    std::span<uint8_t> raw = memory.record(sizeof(Command));
    Command command{};
    if (!fmx::read_record(raw.data(), raw.size(), 0, command)) return fail(trace, EFAULT);
    trace.ioc = command.header.ioc_number;
    trace.timeout = command.timeout;
    trace.data_out = command.data_out_size;
    trace.data_in = command.data_in_size;
    // The sizes and IOC are already in the trace, so a rejected record still shows what it asked
    // for.
    if (command.header.size != fmx::kDriverCommandHeaderSize<Command>) return fail(trace, EINVAL);
    Controller* controller = controller_on(node, command.header.ioc_number);
    if (controller == nullptr) return fail(trace, ENODEV);
    const uint32_t frame_words = command.frame_words;
    if (frame_words == 0 || frame_words > kMaxFrameWords) return fail(trace, EINVAL);

    // The frame follows the fixed part of the record.
    const auto frame = reach(memory, memory.record_address() + sizeof(Command), frame_words * 4);
    if (!frame) return fail(trace, EFAULT);
    trace_frame(*frame, trace);
    const uint8_t function = *request_function(*frame);
    // No buffer is larger than the largest region: the driver cannot map more.
    // A download that cannot be taken is refused before its data moves,
    // whatever size it offers.
    const auto too_large = [](uint32_t size) { return size > kMaxFlashCapacity; };
    // The reply and data_in sizes are checked before the refusal, so an oversized buffer fails
    // with ENOMEM even on a download that would be refused.
    if (too_large(command.reply_size) || too_large(command.data_in_size))
        return fail(trace, ENOMEM);
    const auto reply = reach(memory, command.reply_addr, command.reply_size);
    if (!reply) return fail(trace, EFAULT);
    // A refusal writes only the reply and returns result 0 with no latency. data_out is never
    // reached, so the download's data is not read.
    if (auto refusal = refuse_before_data(*controller, *frame)) {
        copy_into(*reply, refusal->reply);
        trace.ioc_status = refusal->ioc_status();
        return {};
    }
    if (too_large(command.data_out_size)) return fail(trace, ENOMEM);
    const auto data_out = reach(memory, command.data_out_addr, command.data_out_size);
    const auto data_in = reach(memory, command.data_in_addr, command.data_in_size);
    if (!data_out || !data_in) return fail(trace, EFAULT);

    Response response;
    // A matching fault replaces the controller's work entirely. driver_error returns EIO with
    // nothing written; otherwise the reply carries only the fault's status and log info, and the
    // controller's state is left unchanged.
    if (const RequestFault* fault = controller->count_request(*frame)) {
        if (fault->driver_error) return fail(trace, EIO);
        response = status_response(function, fault->ioc_status, fault->log_info);
    } else {
        response = controller->handle(*frame, *data_out);
    }
    copy_into(*reply, response.reply);
    copy_into(*data_in, response.data_in);
    trace.ioc_status = response.ioc_status();
    // Latency counts all of data_out but only the data_in actually delivered. With data_out 4096,
    // a 1024-byte data_in buffer and 512 bytes returned, 4608 bytes are charged.
    const uint64_t moved = data_out->size() + std::min(data_in->size(), response.data_in.size());
    return DriverResult{0, 0, controller->state().latency.of(function, moved)};
}

}  // namespace fmxsim
