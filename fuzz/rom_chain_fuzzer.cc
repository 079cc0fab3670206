// The ROM chain reader (flasher/rom_chain.h) that the boot image validation
// and the region assembly share, on any bytes:
// - every image it keeps lies whole inside the buffer, back to back from
//   offset 0, and the walk stops right behind the last one it kept;
// - its lookups agree with plain walks written from the format description
//   (below, reading bytes with the little-endian helpers only);
// - a file the validation accepts hands the assembly its first ROM image
//   whole: merged into an empty region, the new region starts with exactly
//   that image (its checksum byte recomputed).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "boot_image.h"
#include "byte_order.h"
#include "fuzz_support.h"

namespace {

using boot::ImageSpan;

// --- plain walks, from the format description -----------------------------------

bool fits(std::span<const uint8_t> b, size_t offset, size_t length) {
    return offset <= b.size() && length <= b.size() - offset;
}

// The ROM image at `offset` when it is whole, as its length and PCI data offset.
struct Plain {
    size_t length;
    size_t pci;
};
std::optional<Plain> plain_rom_at(std::span<const uint8_t> b, size_t offset) {
    if (!fits(b, offset, 0x1A) || fmx::load_le16(&b[offset]) != 0xAA55) return std::nullopt;
    const size_t pci = offset + fmx::load_le16(&b[offset + 0x18]);
    if (!fits(b, pci, 0x18) || fmx::load_le32(&b[pci]) != 0x52494350) return std::nullopt;
    const size_t length = size_t{fmx::load_le16(&b[pci + 0x10])} * 512;
    if (length == 0 || !fits(b, offset, length)) return std::nullopt;
    if (pci + 0x18 > offset + length) return std::nullopt;
    return Plain{length, pci};
}

std::optional<ImageSpan> plain_find_rom(std::span<const uint8_t> b, uint8_t type, int skip) {
    for (size_t offset = 0;;) {
        const auto image = plain_rom_at(b, offset);
        if (!image) return std::nullopt;
        if (b[image->pci + 0x14] == type && skip-- == 0) return ImageSpan{offset, image->length};
        if (b[image->pci + 0x15] != 0) return std::nullopt;
        offset += image->length;
    }
}

std::optional<ImageSpan> plain_find_trailing(std::span<const uint8_t> b, uint8_t image_class,
                                             uint16_t id) {
    size_t offset = 0;
    for (;;) {
        const auto image = plain_rom_at(b, offset);
        if (!image) return std::nullopt;
        offset += image->length;
        if (b[image->pci + 0x15] != 0) break;
    }
    for (;;) {
        if (!fits(b, offset, 0x64) || fmx::load_le16(&b[offset]) != 0xAA55) return std::nullopt;
        const uint32_t tag = fmx::load_le32(&b[offset + 0x38]);
        const size_t length = fmx::load_le32(&b[offset + 0x60]);
        if (length == 0 || !fits(b, offset, length)) return std::nullopt;
        if ((tag >> 28) == image_class && (tag & 0xFFFF) == id) return ImageSpan{offset, length};
        offset += length;
    }
}

// --- the properties --------------------------------------------------------------

void check_reader(std::span<const uint8_t> buffer) {
    const boot::RomChain chain(buffer);
    size_t next = 0;
    for (const auto& image : chain.rom_images()) {
        FUZZ_CHECK(image.span.offset == next);
        FUZZ_CHECK(image.span.length > 0 && fits(buffer, image.span.offset, image.span.length));
        FUZZ_CHECK(image.pci_offset >= image.span.offset &&
                   image.pci_offset + sizeof(boot::PciDataStructure) <=
                       image.span.offset + image.span.length);
        next += image.span.length;
    }
    if (!chain.trailing_images().empty())
        FUZZ_CHECK(!chain.rom_images().empty() && chain.rom_images().back().pci.indicator != 0);
    for (const auto& image : chain.trailing_images()) {
        FUZZ_CHECK(image.span.offset == next);
        FUZZ_CHECK(image.span.length > 0 && fits(buffer, image.span.offset, image.span.length));
        next += image.span.length;
    }
    FUZZ_CHECK(chain.stop_offset() == next);
    FUZZ_CHECK(next <= buffer.size());

    for (const uint8_t type : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        for (const auto which : {boot::RomOccurrence::first, boot::RomOccurrence::second}) {
            const auto found = boot::find_rom_image(buffer, type, which);
            const auto plain = plain_find_rom(buffer, type, which == boot::RomOccurrence::second);
            FUZZ_CHECK(found == plain);
        }
    }
    for (const uint8_t image_class : {boot::kTrailingClassX86, boot::kTrailingClassUefi})
        for (const uint16_t id : {0x102, 0x110, 0x112, 0x113})
            FUZZ_CHECK(boot::find_trailing_image(buffer, image_class, id) ==
                       plain_find_trailing(buffer, image_class, id));
}

void check_validation_against_assembly(std::span<const uint8_t> data) {
    std::vector<uint8_t> file(data.begin(), data.end());
    Console console;
    if (!boot::validate_boot_image(console, std::span<uint8_t>(file), 0x47)) return;

    const boot::RomChain chain(file);
    FUZZ_CHECK(!chain.broken());
    FUZZ_CHECK(!chain.rom_images().empty());
    const auto first = chain.rom_images().front();
    const uint8_t type = first.pci.code_type;
    FUZZ_CHECK(type == boot::kCodeTypeX86 || type == boot::kCodeTypeFcode ||
               type == boot::kCodeTypeUefi);

    const std::vector<uint8_t> merged = boot::assemble_boot_region(file, {});
    const size_t length = first.span.length;
    FUZZ_CHECK(merged.size() >= length);
    for (size_t i = 0; i + 1 < length; ++i) FUZZ_CHECK(merged[i] == file[first.span.offset + i]);
    FUZZ_CHECK(boot::boot_image_byte_sum(std::span(merged).first(length)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_standard_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> buffer(data, size);
    check_reader(buffer);
    check_validation_against_assembly(buffer);
    return 0;
}
