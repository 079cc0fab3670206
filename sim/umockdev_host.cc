#include "umockdev_host.h"

#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fmxsim {

namespace {

// The process ID of the client at the other end of its connection.
//
// umockdev does not hand the connection out. Its client object keeps it as
// the second field of its private part, behind the handler that serves it
// (the layout of umockdev 0.16 and 0.17). The handler is checked to be ours
// before the connection is used, so a layout without it first yields no pid;
// a field inserted between the two would not be caught. Only traces ask for
// the pid, so a run without --trace never reads the private part.
struct IoctlClientPrivateStart {
    UMockdevIoctlBase* handler;
    GIOStream* stream;
};

std::optional<uint32_t> peer_pid(UMockdevIoctlClient* client, UMockdevIoctlBase* handler) {
    const auto* start = reinterpret_cast<const IoctlClientPrivateStart*>(client->priv);
    if (start == nullptr || start->handler != handler) return std::nullopt;
    GIOStream* stream = start->stream;
    if (stream == nullptr || !G_IS_SOCKET_CONNECTION(stream)) return std::nullopt;
    GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return static_cast<uint32_t>(credentials.pid);
}

// Client memory reached through umockdev.
//
// umockdev fetches client memory only by following a pointer stored in a block
// it already holds, and it keeps one block per pointer position. The ioctl's
// argument block holds the record's address; the record is fetched through
// it. Every other range (the frame behind the record's fixed part, the buffers
// the record's address fields name) is fetched through a pointer slot of its
// own, appended to the argument block: that block stands for the argument
// value itself and is never copied back into client memory, so the slots
// touch nothing of the client's. Addresses are written with this process's
// pointer width, the one umockdev reads them with; so a record of either form
// is served, whatever width this process has, as long as its addresses fit.
class UmockdevClientMemory final : public ClientMemory {
public:
    UmockdevClientMemory(UMockdevIoctlClient* client, UMockdevIoctlBase* handler)
        : client_(client), handler_(handler), argument_(umockdev_ioctl_client_get_arg(client)) {}

    std::optional<uint32_t> client_pid() const override { return peer_pid(client_, handler_); }
    ~UmockdevClientMemory() override {
        for (UMockdevIoctlData* block : owned_) g_object_unref(block);
    }
    UmockdevClientMemory(const UmockdevClientMemory&) = delete;
    UmockdevClientMemory& operator=(const UmockdevClientMemory&) = delete;

    std::span<uint8_t> record(size_t size) override {
        std::span<uint8_t> bytes = fetch(0, size);
        if (!bytes.empty()) record_address_ = owned_.back()->client_addr;
        return bytes;
    }

    // Not read from the argument block: a resolve replaces the pointer there
    // by this process's own copy.
    uint64_t record_address() const override { return record_address_; }

    std::span<uint8_t> at(uint64_t address, size_t size) override {
        if (address > UINTPTR_MAX || !add_slots() || slots_used_ == kSlots) return {};
        const size_t slot = first_slot_ + slots_used_++ * sizeof(uintptr_t);
        const auto pointer = static_cast<uintptr_t>(address);
        std::memcpy(argument_->data + slot, &pointer, sizeof(pointer));
        return fetch(slot, size);
    }

private:
    // The frame, reply, data-in, data-out and sense buffer need five.
    static constexpr size_t kSlots = 8;

    std::span<uint8_t> fetch(size_t slot, size_t size) {
        GError* error = nullptr;
        UMockdevIoctlData* block = umockdev_ioctl_data_resolve(argument_, slot, size, &error);
        if (block == nullptr) {
            g_clear_error(&error);
            return {};
        }
        owned_.push_back(block);
        if (static_cast<size_t>(block->data_len) < size) return {};
        return {block->data, size};
    }

    // Grows the argument block by the slots once; umockdev copies it whole, so
    // its length covers them from then on.
    bool add_slots() {
        if (first_slot_ != 0) return true;
        const size_t used = static_cast<size_t>(argument_->data_len);
        if (used < sizeof(uintptr_t)) return false;
        first_slot_ = (used + sizeof(uintptr_t) - 1) / sizeof(uintptr_t) * sizeof(uintptr_t);
        const size_t size = first_slot_ + kSlots * sizeof(uintptr_t);
        argument_->data = static_cast<guint8*>(g_realloc(argument_->data, size));
        std::memset(argument_->data + used, 0, size - used);
        argument_->data_len = static_cast<gint>(size);
        return true;
    }

    UMockdevIoctlClient* client_;
    UMockdevIoctlBase* handler_;
    UMockdevIoctlData* argument_;
    uint64_t record_address_ = 0;
    size_t first_slot_ = 0;
    size_t slots_used_ = 0;
    std::vector<UMockdevIoctlData*> owned_;
};

// A reply the controller gives later: the ioctl completes when the timer
// fires. umockdev serves other clients meanwhile, and the client itself waits
// in its ioctl as it would for a busy controller.
struct LateReply {
    UMockdevIoctlClient* client;
    DriverResult result;
};

gboolean send_late_reply(gpointer data) {
    auto* reply = static_cast<LateReply*>(data);
    umockdev_ioctl_client_complete(reply->client, reply->result.value, reply->result.error);
    return G_SOURCE_REMOVE;
}

// Also when the timer never fires (fmxsim ends while a client still waits).
void drop_late_reply(gpointer data) {
    auto* reply = static_cast<LateReply*>(data);
    g_object_unref(reply->client);
    delete reply;
}

void complete_later(UMockdevIoctlClient* client, const DriverResult& result) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(result.delay).count();
    auto* reply = new LateReply{static_cast<UMockdevIoctlClient*>(g_object_ref(client)), result};
    GSource* timer = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(timer, send_late_reply, reply, drop_late_reply);
    // The thread-default context is the one umockdev serves this client on.
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(timer, context);
    g_main_context_unref(context);
    g_source_unref(timer);
}

gboolean handle_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer user_data) {
    auto* driver = static_cast<Driver*>(user_data);
    DriverResult result;
    {
        UmockdevClientMemory memory(client, handler);
        result = driver->ioctl(umockdev_ioctl_client_get_devnode(client),
                               umockdev_ioctl_client_get_request(client), memory);
        if (result.delay.count() > 0) {
            complete_later(client, result);
        } else {
            umockdev_ioctl_client_complete(client, result.value, result.error);
        }
    }
    return TRUE;
}

std::string node_description(const std::string& path, int minor) {
    const std::string name = path.substr(std::strlen("/dev/"));
    return "P: /devices/virtual/misc/" + name + "\nN: " + name + "\nE: DEVNAME=" + path +
           "\nE: SUBSYSTEM=misc\nA: dev=10:" + std::to_string(minor) + "\n";
}

int node_minor(const std::string& path) {
    for (size_t i = 0; i < kControlNodes.size(); ++i) {
        if (kControlNodes[i] == path) return 200 + static_cast<int>(i);
    }
    return 199;
}

// Replaces the node's file in the test bed by something open() refuses.
bool make_unopenable(const std::string& file) {
    ::unlink(file.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (file.size() < sizeof(address.sun_path)) {
        std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bound =
            fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (fd >= 0) ::close(fd);
        if (bound) return true;
    }
    return ::mkdir(file.c_str(), 0755) == 0;
}

// umockdev complains when it drops a client that vanished while its ioctl was
// pending (the client was killed during a slow reply). That is a client
// ending, not an emulator fault: it is not shown, so that fmxsim's stderr
// holds only its own errors. Every other message goes to GLib's handler.
void filter_umockdev_messages(const gchar* domain, GLogLevelFlags level, const gchar* message,
                              gpointer) {
    if (message != nullptr && std::strstr(message, "Destroying IoctlClient with open stream"))
        return;
    g_log_default_handler(domain, level, message, nullptr);
}

std::string take_error(GError*& error) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

}  // namespace

struct UmockdevHost::Impl {
    UMockdevTestbed* bed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::string root;
    ~Impl() {
        if (handler != nullptr) g_object_unref(handler);
        if (bed != nullptr) g_object_unref(bed);
    }
};

UmockdevHost::UmockdevHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UmockdevHost::~UmockdevHost() = default;

const std::string& UmockdevHost::root_dir() const { return impl_->root; }

// umockdev_in_mock_environment() does not tell this (it answers false in a
// process that has the library loaded), so the process's mappings are asked.
bool UmockdevHost::preload_active() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libumockdev-preload") != std::string::npos) return true;
    }
    return false;
}

std::unique_ptr<UmockdevHost> UmockdevHost::create(Driver& driver, std::string& error) {
    static const guint filter = g_log_set_handler(
        nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        filter_umockdev_messages, nullptr);
    (void)filter;
    auto impl = std::make_unique<Impl>();
    impl->bed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(impl->bed);
    impl->root = root;
    g_free(root);
    impl->handler = umockdev_ioctl_base_new();
    g_signal_connect(impl->handler, "handle-ioctl", G_CALLBACK(handle_ioctl), &driver);

    for (const NodeSpec& node : driver.nodes()) {
        GError* gerror = nullptr;
        const std::string description = node_description(node.path, node_minor(node.path));
        if (!umockdev_testbed_add_from_string(impl->bed, description.c_str(), &gerror)) {
            error = "cannot create " + node.path + ": " + take_error(gerror);
            return nullptr;
        }
        if (node.open_fails) {
            if (!make_unopenable(impl->root + node.path)) {
                error =
                    "cannot create the unopenable node " + node.path + ": " + std::strerror(errno);
                return nullptr;
            }
            continue;
        }
        if (!umockdev_testbed_attach_ioctl(impl->bed, node.path.c_str(), impl->handler, &gerror)) {
            error = "cannot attach the driver to " + node.path + ": " + take_error(gerror);
            return nullptr;
        }
    }
    return std::unique_ptr<UmockdevHost>(new UmockdevHost(std::move(impl)));
}

}  // namespace fmxsim
