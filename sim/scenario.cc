/*
 * Lookups and builders behind the scenario data: names and image types of the flash regions,
 * configuration pages whose three copies begin with a stamped header, the text of manufacturing
 * page 0, fault matching, latency arithmetic, and searches over pages, attachments and nodes.
 * Builders write records through fmx::write_record, and readers use fmx::read_record, which gives
 * nothing for a buffer shorter than the record. Each search returns the first match or null, so
 * any duplicate after it is never found.
 */
#include "scenario.h"

#include <algorithm>
#include <cstring>

#include "message_frames.h"

namespace fmxsim {

bool is_control_node(std::string_view path) {
    return std::find(kControlNodes.begin(), kControlNodes.end(), path) != kControlNodes.end();
}

std::string_view region_name(RegionKind kind) {
    switch (kind) {
        case RegionKind::firmware:
            return "firmware";
        case RegionKind::boot:
            return "boot";
        case RegionKind::backup:
            return "backup";
    }
    // Reached only for a value outside the three enumerators, such as a cast from an unchecked
    // byte.
    return "?";
}

std::optional<RegionKind> region_by_name(std::string_view name) {
    for (RegionKind kind : kRegionKinds) {
        if (region_name(kind) == name) return kind;
    }
    return std::nullopt;
}

std::optional<RegionKind> region_by_image_type(uint8_t image_type) {
    for (RegionKind kind : kRegionKinds) {
        // The enumerators carry the image-type values, so 1, 2 and 5 map to firmware, boot and
        // backup and every other byte is absent.
        if (static_cast<uint8_t>(kind) == image_type) return kind;
    }
    return std::nullopt;
}

bool PageSpec::is_extended() const { return type == fmx::kPageTypeExtended; }

void stamp_page_header(const PageSpec& page, std::vector<uint8_t>& copy) {
    if (page.is_extended()) {
        fmx::ExtendedPageHeader header{};
        header.header = {page.version, 0, page.number, page.type};
        // The extended header counts the length in 4-byte words in 16 bits: a 1024-byte copy gives
        // 256.
        header.ext_page_length = static_cast<uint16_t>(copy.size() / 4);
        header.ext_page_type = page.ext_type;
        // A copy shorter than the header is left untouched.
        if (copy.size() >= sizeof(header)) fmx::write_record(copy.data(), header);
        return;
    }
    // The plain header counts 4-byte words in a single byte: a 76-byte copy gives 19.
    const fmx::ConfigPageHeader header{page.version, static_cast<uint8_t>(copy.size() / 4),
                                       page.number, page.type};
    if (copy.size() >= sizeof(header)) fmx::write_record(copy.data(), header);
}

PageSpec make_page(uint8_t type, uint8_t number, uint8_t ext_type, uint8_t version, size_t size,
                   const std::vector<uint8_t>& body) {
    PageSpec page;
    page.type = type;
    page.number = number;
    // ext_type is kept only for extended pages, matching find_page, which compares it only for
    // them.
    page.ext_type = type == fmx::kPageTypeExtended ? ext_type : 0;
    page.version = version;
    const size_t header_size =
        page.is_extended() ? sizeof(fmx::ExtendedPageHeader) : sizeof(fmx::ConfigPageHeader);
    std::vector<uint8_t> bytes(size, 0);
    // With size at or below the header there is no room, so the body is dropped and the page is
    // header plus zeros.
    if (size > header_size) {
        std::copy_n(body.begin(), std::min(body.size(), size - header_size),
                    bytes.begin() + header_size);
    }
    // The header is stamped after the body is copied so that body bytes never overwrite it.
    stamp_page_header(page, bytes);
    page.current = bytes;
    page.defaults = bytes;
    page.nonvolatile = std::move(bytes);
    return page;
}

namespace {

template <size_t N>
void put_text(char (&field)[N], const std::string& text) {
    // The field is cleared first and the text copied without a terminator, so a text of exactly N
    // bytes fills the field with no NUL; page0_text_of reads it back with strnlen bounded by the
    // field size.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

}  // namespace

PageSpec make_manufacturing_page0(const Page0Text& text, uint8_t version) {
    fmx::ManufacturingPage0 record{};
    put_text(record.chip_name, text.chip_name);
    put_text(record.chip_revision, text.chip_revision);
    put_text(record.board_name, text.board_name);
    put_text(record.board_assembly, text.board_assembly);
    put_text(record.board_tracer_number, text.tracer_number);
    std::vector<uint8_t> bytes(sizeof(record));
    fmx::write_record(bytes.data(), record);
    // The serialized record's own header bytes are dropped because make_page writes the header in
    // front of the body.
    const std::vector<uint8_t> body(bytes.begin() + sizeof(fmx::ConfigPageHeader), bytes.end());
    return make_page(fmx::kPageTypeManufacturing, 0, 0, version, sizeof(record), body);
}

Page0Text page0_text_of(const std::vector<uint8_t>& copy) {
    fmx::ManufacturingPage0 record{};
    if (!fmx::read_record(copy.data(), copy.size(), 0, record)) return {};
    const auto text = [](const auto& field) {
        return std::string(field, strnlen(field, sizeof(field)));
    };
    return {text(record.chip_name), text(record.chip_revision), text(record.board_name),
            text(record.board_assembly), text(record.board_tracer_number)};
}

bool RequestFault::matches(uint8_t request_function, std::optional<uint8_t> request_image_type,
                           uint32_t ordinal, uint32_t typed_ordinal) const {
    if (request_function != function) return false;
    if (image_type) {
        if (request_image_type != image_type) return false;
        // With an image type set, the typed count replaces the plain one, so nth counts only
        // transfers of that type.
        ordinal = typed_ordinal;
    }
    if (ordinal < nth) return false;
    // nth 3 with count 2 matches ordinals 3 and 4; ordinal 5 gives 5 - 3 = 2, which is not below
    // 2. Count 0 matches every ordinal from nth on.
    return count == 0 || ordinal - nth < count;
}

std::chrono::microseconds Latency::of(uint8_t function, uint64_t bytes_moved) const {
    const auto it = function_ms.find(function);
    // A function absent from the map adds no time.
    const uint64_t function_us = it == function_ms.end() ? 0 : uint64_t{it->second} * 1000;
    // 2048 bytes at 500 us per KiB give 1000 us; integer division drops any remainder below 1 us.
    const uint64_t transfer_us = bytes_moved * per_kib_us / 1024;
    return std::chrono::microseconds(function_us + transfer_us);
}

uint32_t ControllerSpec::pci_location() const {
    // Device fills bits 0-4, function bits 5-7 and bus bits 8-31, each masked to its width: bus 2,
    // device 3, function 1 give 0x223.
    return (pci_device & 0x1Fu) | ((pci_function & 0x07u) << 5) | ((pci_bus & 0xFFFFFFu) << 8);
}

std::vector<uint8_t>& ControllerSpec::region(RegionKind kind) {
    switch (kind) {
        case RegionKind::firmware:
            return firmware;
        case RegionKind::boot:
            return boot;
        case RegionKind::backup:
            // backup falls through to the return below, which also takes any value outside the
            // enum, so every kind yields a region.
            break;
    }
    return backup;
}

const std::vector<uint8_t>& ControllerSpec::region(RegionKind kind) const {
    // The const overload reuses the non-const one only to pick the member; it hands back a const
    // reference and changes nothing.
    return const_cast<ControllerSpec*>(this)->region(kind);
}

const PageSpec* ControllerSpec::find_page(uint8_t type, uint8_t number, uint8_t ext_type) const {
    for (const PageSpec& page : pages) {
        if (page.type != type || page.number != number) continue;
        if (page.is_extended() && page.ext_type != ext_type) continue;
        return &page;
    }
    return nullptr;
}

const Attachment* NodeSpec::find(uint32_t ioc_number) const {
    for (const Attachment& attachment : iocs) {
        if (attachment.ioc == ioc_number) return &attachment;
    }
    return nullptr;
}

uint64_t region_bytes(const ControllerSpec& c) {
    // The first term is widened to uint64_t, so the sum of the three sizes is taken in 64 bits.
    return uint64_t{c.firmware.size()} + c.boot.size() + c.backup.size();
}

const NodeSpec* Scenario::find_node(std::string_view path) const {
    for (const NodeSpec& node : nodes) {
        if (node.path == path) return &node;
    }
    return nullptr;
}

}  // namespace fmxsim
