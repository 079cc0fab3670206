/*
 * Serves configuration page requests against a controller's PageSpec list, where each page keeps
 * current, default and non-volatile copies. handle_config_request decodes the frame, rejects
 * actions above the non-volatile read, and finds the page by type, number and, for extended pages,
 * extended type. It then answers with the page description alone, or also returns the chosen copy
 * as data_in, or copies data_out into that copy and stamps its header. The two reset helpers move
 * whole copies between the sets; the controller calls them for the toolbox clean and the hard
 * reset.
 */
#include "config_pages.h"

#include <algorithm>

#include "ioc_status.h"

namespace fmxsim {

namespace {

// The copy an action reads or writes, or none for the header action.
std::vector<uint8_t>* copy_for_action(PageSpec& page, uint8_t action) {
    // Any action not listed here gets nullptr, and the caller then answers with the page
    // description alone.
    switch (action) {
        case fmx::kConfigActionReadCurrent:
        case fmx::kConfigActionWriteCurrent:
            return &page.current;
        case fmx::kConfigActionReadDefault:
        case fmx::kConfigActionWriteDefault:
            return &page.defaults;
        case fmx::kConfigActionReadNvram:
        case fmx::kConfigActionWriteNvram:
            return &page.nonvolatile;
        default:
            return nullptr;
    }
}

bool is_write(uint8_t action) {
    return action == fmx::kConfigActionWriteCurrent || action == fmx::kConfigActionWriteDefault ||
           action == fmx::kConfigActionWriteNvram;
}

// The low four bits of the type byte name the page type; the upper bits are
// attributes a caller may leave set.
constexpr uint8_t kPageTypeMask = 0x0F;

// Masking lets a request with attribute bits set still match; for example, a type byte of 0x31
// finds a page stored with type 0x01. The extended type is compared only for extended pages, and
// the first matching entry wins.
PageSpec* find_page(std::vector<PageSpec>& pages, const fmx::ConfigRequest& request) {
    const uint8_t type = request.header.page_type & kPageTypeMask;
    for (PageSpec& page : pages) {
        if (page.type != type || page.number != request.header.page_number) continue;
        if (page.is_extended() && page.ext_type != request.ext_page_type) continue;
        return &page;
    }
    return nullptr;
}

// Echoes the request's action and extended type in the reply. It builds both the error replies and
// the success reply that describe_page then fills in.
fmx::ConfigReply reply_for(const fmx::ConfigRequest& request, uint16_t ioc_status) {
    fmx::ConfigReply reply{};
    reply.action = request.action;
    reply.ext_page_type = request.ext_page_type;
    set_reply_status(reply, fmx::kFunctionConfig, ioc_status);
    return reply;
}

// Lengths count 32-bit words, so a 36-byte page reports 9. An extended page puts 0 in the header
// length and the word count in ext_page_length, and it replaces the echoed extended type with its
// own.
void describe_page(const PageSpec& page, fmx::ConfigReply& reply) {
    reply.header = {page.version,
                    page.is_extended() ? uint8_t{0} : static_cast<uint8_t>(page.size() / 4),
                    page.number, page.type};
    if (page.is_extended()) {
        reply.ext_page_length = static_cast<uint16_t>(page.size() / 4);
        reply.ext_page_type = page.ext_type;
    }
}

}  // namespace

Response handle_config_request(std::vector<PageSpec>& pages, std::span<const uint8_t> frame,
                               std::span<const uint8_t> data_out) {
    const auto request = read_frame<fmx::ConfigRequest>(frame);
    // When read_frame yields nothing there are no action or page fields to echo, so the answer is
    // a plain status reply.
    if (!request) return status_response(fmx::kFunctionConfig, kIocStatusInvalidField);
    if (request->action > fmx::kConfigActionReadNvram) {
        return Response{to_bytes(reply_for(*request, kIocStatusConfigInvalidAction)), {}};
    }
    PageSpec* page = find_page(pages, *request);
    if (page == nullptr)
        return Response{to_bytes(reply_for(*request, kIocStatusConfigInvalidPage)), {}};

    fmx::ConfigReply reply = reply_for(*request, kIocStatusSuccess);
    describe_page(*page, reply);
    std::vector<uint8_t>* copy = copy_for_action(*page, request->action);
    if (copy == nullptr) return Response{to_bytes(reply), {}};
    // A read returns the whole stored copy; the driver trims it to the client's data_in buffer
    // when it copies it out.
    if (!is_write(request->action)) return Response{to_bytes(reply), *copy};

    // A write must supply at least the page's full size, and the page never changes size. With a
    // 36-byte page and 40 bytes sent, the first 36 are taken and the rest are ignored.
    if (data_out.size() < copy->size()) {
        return Response{to_bytes(reply_for(*request, kIocStatusConfigInvalidData)), {}};
    }
    std::copy_n(data_out.begin(), copy->size(), copy->begin());
    // stamp_page_header runs after the client's bytes are copied in, so whatever it writes takes
    // precedence over the header bytes the client sent.
    stamp_page_header(*page, *copy);
    return Response{to_bytes(reply), {}};
}

// Called by the toolbox clean: the defaults become the stored values, while the current values
// stay as they are until a hard reset.
void reset_nonvolatile_pages(std::vector<PageSpec>& pages) {
    for (PageSpec& page : pages) page.nonvolatile = page.defaults;
}

// Called by the hard reset, so values written only to the current copies are lost there.
void load_current_from_nonvolatile(std::vector<PageSpec>& pages) {
    for (PageSpec& page : pages) page.current = page.nonvolatile;
}

}  // namespace fmxsim
