/*
 * Lays out a test client's records and buffers one after another in a single growing byte arena,
 * addressed from kBase, and serves them to the driver through the ClientMemory interface. Each
 * placement is followed by kGuardSize guard bytes, which are recorded in guards_ and checked by
 * guards_intact after the call. pass_through and ioc_information build a record and place its
 * buffers first, so their addresses can go into it. They then place the record, set it as the
 * argument, run the driver's ioctl and read back what the driver wrote.
 */
#include "fake_client.h"

#include <algorithm>

namespace sim_test {

uint64_t FakeClient::place(const std::vector<uint8_t>& bytes) {
    const uint64_t address = kBase + arena_.size();
    arena_.insert(arena_.end(), bytes.begin(), bytes.end());
    guards_.emplace_back(address + bytes.size(), kGuardSize);
    arena_.insert(arena_.end(), kGuardSize, kGuard);
    // Padding keeps each placement 8-aligned. Example: 5 bytes in an empty arena plus 16 guard
    // bytes make 21, which is padded to 24, so the next place returns kBase + 24. The padding has
    // guard value but is not listed in guards_, so it is never checked.
    arena_.resize((arena_.size() + 7) / 8 * 8, kGuard);
    return address;
}

std::vector<uint8_t> FakeClient::read(uint64_t address, size_t size) const {
    const size_t offset = static_cast<size_t>(address - kBase);
    return std::vector<uint8_t>(arena_.begin() + static_cast<ptrdiff_t>(offset),
                                arena_.begin() + static_cast<ptrdiff_t>(offset + size));
}

bool FakeClient::guards_intact() const {
    // Any byte in a recorded guard run that no longer equals kGuard means something wrote past the
    // end of the buffer before it.
    for (const auto& [address, size] : guards_) {
        const std::vector<uint8_t> guard = read(address, size);
        if (std::any_of(guard.begin(), guard.end(), [](uint8_t b) { return b != kGuard; }))
            return false;
    }
    return true;
}

// The driver's view of the ioctl argument is the record at the address given to set_argument,
// bounds-checked by at like any other address.
std::span<uint8_t> FakeClient::record(size_t size) { return at(argument_, size); }

std::span<uint8_t> FakeClient::at(uint64_t address, size_t size) {
    // Rejects addresses below kBase, offsets past the arena's end, and sizes that do not fit in
    // the rest, without ever computing offset + size. An empty span reports the failure. Example:
    // with a 48-byte arena, at(kBase + 40, 8) succeeds and at(kBase + 40, 9) is empty.
    if (address < kBase || address - kBase > arena_.size() ||
        arena_.size() - (address - kBase) < size)
        return {};
    return {arena_.data() + (address - kBase), size};
}

template <typename Command>
PassThroughResult pass_through(fmxsim::Driver& driver, const PassThrough& request,
                               const char* node) {
    FakeClient client;
    Command command{};
    command.header.ioc_number = request.ioc;
    command.header.size = request.header_size.value_or(fmx::kDriverCommandHeaderSize<Command>);
    command.timeout = request.timeout;
    // The frame length is counted in 32-bit words and truncated, so a 10-byte frame counts as 2.
    command.frame_words =
        request.frame_words.value_or(static_cast<uint32_t>(request.frame.size() / 4));
    const uint64_t reply = client.place_zeros(request.reply_size);
    command.reply_addr = static_cast<decltype(command.reply_addr.get())>(reply);
    command.reply_size = request.reply_size;
    uint64_t data_in = 0;
    if (request.data_in_size != 0) {
        data_in = client.place_zeros(request.data_in_size);
        // With null_data_in the buffer is still placed and read back, but the command's address
        // field keeps its value-initialised value; only the size is filled in.
        if (!request.null_data_in)
            command.data_in_addr = static_cast<decltype(command.data_in_addr.get())>(data_in);
        command.data_in_size = request.data_in_size;
    }
    // Stated sizes replace the real ones after placement, so the driver can be told a size other
    // than the buffer's. The guards then show whether it wrote beyond the buffer.
    if (request.stated_data_in_size) command.data_in_size = *request.stated_data_in_size;
    if (!request.data_out.empty()) {
        command.data_out_addr =
            static_cast<decltype(command.data_out_addr.get())>(client.place(request.data_out));
        command.data_out_size = static_cast<uint32_t>(request.data_out.size());
    }
    if (request.stated_data_out_size) command.data_out_size = *request.stated_data_out_size;
    // The frame follows the command directly in the same placement, so one argument address covers
    // both.
    std::vector<uint8_t> record = bytes_of(command);
    record.insert(record.end(), request.frame.begin(), request.frame.end());
    client.set_argument(client.place(record));

    PassThroughResult result;
    // The reply, the data-in buffer and the guards are read whatever the ioctl returned, so a test
    // sees what the driver wrote even on failure.
    result.result = driver.ioctl(node, Command::kRequestCode, client);
    result.reply = client.read(reply, request.reply_size);
    // data_in is 0 only when no buffer was placed, since every placed address is at least kBase.
    if (data_in != 0) result.data_in = client.read(data_in, request.data_in_size);
    result.guards_intact = client.guards_intact();
    return result;
}

// Explicit instantiations of the two command layouts, so calls through the header's declaration
// link.
template PassThroughResult pass_through<fmx::DriverCommand32>(fmxsim::Driver&, const PassThrough&,
                                                              const char*);
template PassThroughResult pass_through<fmx::DriverCommand64>(fmxsim::Driver&, const PassThrough&,
                                                              const char*);

fmxsim::DriverResult ioc_information(fmxsim::Driver& driver, uint32_t ioc, fmx::DriverIocInfo& info,
                                     const char* node, uint32_t header_size) {
    FakeClient client;
    fmx::DriverIocInfo request{};
    request.header.ioc_number = ioc;
    request.header.size = header_size;
    const uint64_t address = client.place(bytes_of(request));
    client.set_argument(address);
    const fmxsim::DriverResult result = driver.ioctl(node, fmx::kIocInfoRequest, client);
    // The whole record is decoded as the driver left it, even when the ioctl failed.
    info = record_from<fmx::DriverIocInfo>(client.read(address, sizeof(info)));
    return result;
}

}  // namespace sim_test
