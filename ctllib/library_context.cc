// The library context, the adapter registry and handles, the library version,
// the IOC facts request and the helpers every message builder shares.
#include "library_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "message_builders.h"

namespace {

// The one process-wide context. Replaced by every fmx_lib_init; never torn down.
FmxLibContext* g_context = nullptr;

// The top byte of a handle names the object kind.
constexpr uint32_t kHandleKindMask = 0xFF000000;
// 0x01000001 masked with 0xFF000000 gives 0x01000000.
constexpr uint32_t kAdapterHandleKind = FMX_ADAPTER_HANDLE_KIND & kHandleKindMask;
constexpr uint8_t kLibVersionMajor = 14;
constexpr uint8_t kLibVersionMinor = 8;
constexpr uint8_t kLibVersionBuild = 4;
// A caller passing sizeof(FmxLibVersion), 8 with padding, is filled. A size of 7 or less leaves
// the fields untouched, yet the call still returns FMX_OK.
constexpr uint32_t kLibVersionMinimumSize = 8;

// next is read before each block is freed. The count is reset so the context reads as empty.
void free_adapters(FmxLibContext* ctx) {
    FmxAdapter* adapter = ctx->first_adapter;
    while (adapter != nullptr) {
        FmxAdapter* next = adapter->next;
        fmx_free(ctx, adapter);
        adapter = next;
    }
    ctx->first_adapter = nullptr;
    ctx->adapter_count = 0;
}

}  // namespace

FmxLibContext* fmx_context() { return g_context; }

void* fmx_alloc(FmxLibContext*, bool zero, uint32_t size) {
    // A zero-sized request still yields a distinct block, so null always means
    // that memory ran out.
    const size_t bytes = size == 0 ? 1 : size;
    return zero ? std::calloc(1, bytes) : std::malloc(bytes);
}

void fmx_free(FmxLibContext*, void* block) { std::free(block); }

int fmx_lib_init() {
    // The new context is allocated before the old one is freed, so an allocation failure leaves
    // the existing context and its adapters intact.
    auto* fresh = static_cast<FmxLibContext*>(fmx_alloc(nullptr, true, sizeof(FmxLibContext)));
    if (fresh == nullptr) return FMX_NO_MEMORY;
    // With serial 1, the first adapter handle becomes 0x01000000 + 1 = 0x01000001.
    fresh->next_serial = 1;
    // Adapter pointers held from the old context become dangling. The fresh context has a count of
    // 0, so the next fmx_discover scans again.
    if (g_context != nullptr) {
        free_adapters(g_context);
        fmx_free(g_context, g_context);
    }
    g_context = fresh;
    return FMX_OK;
}

int fmx_get_lib_version(FmxLibVersion* version) {
    if (version == nullptr) return FMX_FAILURE;
    if (version->size >= kLibVersionMinimumSize) {
        version->major = kLibVersionMajor;
        version->minor = kLibVersionMinor;
        version->build = kLibVersionBuild;
    }
    return FMX_OK;
}

// The handle's kind is checked before the context, so a wrong kind is reported even with a null
// context. On a miss, *adapter is set to null.
int fmx_find_adapter(FmxLibContext* ctx, const FmxHandle* handle, FmxAdapter** adapter) {
    if (handle == nullptr) return FMX_UNKNOWN_HANDLE;
    // For example, 0x02000005 masks to 0x02000000 and gets FMX_WRONG_HANDLE_KIND.
    if ((handle->handle & kHandleKindMask) != kAdapterHandleKind) return FMX_WRONG_HANDLE_KIND;
    FmxAdapter* found = nullptr;
    if (ctx != nullptr) {
        for (FmxAdapter* a = ctx->first_adapter; a != nullptr; a = a->next) {
            if (a->handle.handle == handle->handle) {
                found = a;
                break;
            }
        }
    }
    if (adapter != nullptr) *adapter = found;
    return found != nullptr ? FMX_OK : FMX_UNKNOWN_HANDLE;
}

// Appending at the tail keeps the list in registration order, which fmx_adapter_info_by_index
// walks by index. The count grows only on success.
int fmx_add_adapter(FmxLibContext* ctx, FmxAdapter** adapter) {
    if (ctx == nullptr || adapter == nullptr) return FMX_FAILURE;
    auto* fresh = static_cast<FmxAdapter*>(fmx_alloc(ctx, true, sizeof(FmxAdapter)));
    if (fresh == nullptr) return FMX_NO_MEMORY;
    if (ctx->first_adapter == nullptr) {
        ctx->first_adapter = fresh;
    } else {
        FmxAdapter* tail = ctx->first_adapter;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = fresh;
    }
    ++ctx->adapter_count;
    *adapter = fresh;
    return FMX_OK;
}

int fmx_assign_handle(FmxLibContext* ctx, FmxAdapter* object, uint32_t kind,
                      uint32_t driver_adapter_number, uint32_t value1, uint32_t value2,
                      uint8_t value3) {
    if (ctx == nullptr || object == nullptr) return FMX_FAILURE;
    // With kind 0x01000001 and serial 3, the value is 0x01000003. The serial keeps rising across
    // registrations.
    const uint32_t value = (kind & kHandleKindMask) + ctx->next_serial;
    ++ctx->next_serial;
    object->handle.handle = value;
    object->handle.handle_again = value;
    // Bit 0 is forced on and bit 8 off, so 0x01000100 becomes 0x01000001.
    object->handle.kind = (kind | 0x1u) & ~0x100u;
    object->handle.driver_adapter_number = driver_adapter_number;
    object->assigned_value1 = value1;
    object->assigned_value2 = value2;
    object->assigned_value3 = value3;
    return FMX_OK;
}

int fmx_discover_adapters(uint32_t* adapter_count, uint32_t flags) {
    FmxLibContext* ctx = g_context;
    if (ctx == nullptr) return FMX_FAILURE;
    // Stored before scanning because discovery_takes reads these flags from the context for each
    // answered controller.
    ctx->discovery_flags = flags;
    const int status = fmx_discover(ctx);
    // The count is written even on failure. When adapters already exist, fmx_discover returns at
    // once and this is the existing count.
    if (adapter_count != nullptr) *adapter_count = ctx->adapter_count;
    return status;
}

int fmx_get_adapter_info(uint32_t index, const FmxHandle* handle, FmxAdapterInfo* info) {
    if (g_context == nullptr) return FMX_FAILURE;
    return fmx_adapter_info_by_index(g_context, index, handle, info);
}

int fmx_get_last_status(FmxStatusBlock* status) {
    // Returns FMX_OK even with no context or a null block, copying nothing then.
    if (g_context != nullptr && status != nullptr) *status = g_context->last_status;
    return FMX_OK;
}

int fmx_get_adapter_node(const FmxHandle* handle, char* path, uint32_t path_capacity,
                         uint32_t* ioc_number) {
    if (g_context == nullptr) return FMX_FAILURE;
    if (path == nullptr || path_capacity == 0 || ioc_number == nullptr)
        return FMX_INVALID_PARAMETER;
    FmxAdapter* adapter = nullptr;
    if (const int found = fmx_find_adapter(g_context, handle, &adapter); found != FMX_OK)
        return found;
    // node_path need not be NUL-terminated, so its length is bounded by the array.
    const size_t length = strnlen(adapter->node_path, sizeof(adapter->node_path));
    // path_capacity is known to be non-zero here, so subtracting 1 cannot wrap. With capacity 4
    // and a 10-character path, 3 characters plus the NUL are written.
    const size_t copied = std::min<size_t>(length, path_capacity - 1);
    std::memcpy(path, adapter->node_path, copied);
    path[copied] = '\0';
    *ioc_number = adapter->handle.driver_adapter_number;
    return FMX_OK;
}

int fmx_reset_adapter(const FmxHandle* handle) {
    if (g_context == nullptr) return FMX_FAILURE;
    return fmx_hard_reset(g_context, handle);
}

int fmx_get_ioc_facts(const FmxHandle* handle, void* buffer, uint32_t* length,
                      FmxStatusBlock* status) {
    if (g_context == nullptr) return FMX_FAILURE;
    return fmx_request_ioc_facts(g_context, handle, buffer, length, status);
}

// Discovery calls this with a null status while registering each adapter.
int fmx_request_ioc_facts(FmxLibContext* ctx, const FmxHandle* handle, void* buffer,
                          uint32_t* length, FmxStatusBlock* status) {
    FmxAdapter* adapter = nullptr;
    if (const int found = fmx_find_adapter(ctx, handle, &adapter); found != FMX_OK) return found;

    fmx::IocFactsMessage message;
    fmx::build_ioc_facts(adapter->handle.handle, message);
    if (const int sent = fmx_send_passthru(ctx, &message.descriptor); sent != FMX_OK) {
        if (length != nullptr) *length = 0;
        return sent;
    }
    // The copy is bounded by the full reply size, not by what the transport actually wrote. For
    // example, capacity 20 copies 20 of the 64 bytes.
    const uint32_t copied = fmx::copy_reply(&message.reply, sizeof(message.reply), buffer,
                                            length != nullptr ? *length : 0);
    if (length != nullptr) *length = copied;
    if (status != nullptr) *status = message.descriptor.status;
    return FMX_OK;
}

namespace fmx {

// Resetting the whole descriptor leaves the data and sense lengths at 0. fill_driver_command
// attaches those buffers only when their lengths are non-zero. fmx_send_passthru records the reply
// status only if the signature is still intact after transport.
void begin_descriptor(FmxPassthru& descriptor, uint32_t adapter_handle, uint32_t timeout) {
    descriptor = FmxPassthru{};
    descriptor.size = sizeof(FmxPassthru);
    descriptor.adapter_handle = adapter_handle;
    descriptor.signature = FMX_PASSTHRU_SIGNATURE;
    descriptor.timeout = timeout;
}

void build_ioc_facts(uint32_t adapter_handle, IocFactsMessage& message) {
    message.request = IocFactsRequest{};
    message.reply = IocFactsReply{};
    message.request.function = kFunctionIocFacts;

    FmxPassthru& d = message.descriptor;
    // fill_driver_command turns 0 into FMX_DEFAULT_TIMEOUT_SECONDS.
    begin_descriptor(d, adapter_handle, 0);  // the transport's default timeout
    d.request_length = sizeof(message.request);
    d.request = &message.request;
    d.reply_capacity = sizeof(message.reply);
    d.reply = &message.reply;
}

// Reads the stored facts at offset 0 and yields 0 when read_record cannot fill the record.
uint16_t message_version(const FmxAdapter& adapter) {
    IocFactsReply facts{};
    if (!read_record(adapter.ioc_facts, sizeof(adapter.ioc_facts), 0, facts)) return 0;
    return facts.message_version;
}

bool supports_transfer_requests(const FmxAdapter& adapter) {
    return message_version(adapter) >= kMinimumTransferMessageVersion;
}

// Returns the byte count copied, which is the smaller of the two sizes. A null buffer or a
// capacity of 0 yields 0 and skips the memcpy.
uint32_t copy_reply(const void* reply, uint32_t reply_size, void* caller_buffer,
                    uint32_t caller_capacity) {
    if (caller_buffer == nullptr) return 0;
    const uint32_t count = caller_capacity < reply_size ? caller_capacity : reply_size;
    if (count != 0) std::memcpy(caller_buffer, reply, count);
    return count;
}

}  // namespace fmx
