/*
 * Builds boot region images: a chain of PCI option ROM images followed by trailing images, each
 * filled with a byte pattern, given its header records and closed with a checksum byte.
 * parse_piece turns one command-line piece into a spec appended to a PieceList, and
 * build_boot_image builds every ROM spec and then every trailing spec, concatenating them in
 * order. Size errors come out of the builders as std::invalid_argument, while parse_piece returns
 * its errors as text. build_default_boot_region builds a single BIOS ROM.
 */
#include "boot_image_builder.h"

#include <stdexcept>

#include "number_text.h"

namespace fmxsim {
namespace {

// Distinct seeds give distinct patterns. With seed 1, byte 0 is 31, byte 1 is 38, and byte 256 is
// (31 + 1792 + 1) mod 256 = 32, because the i >> 8 term shifts each 256-byte stretch.
void fill_body(std::vector<uint8_t>& image, uint8_t seed) {
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
}

// The last byte takes the value that makes the 8-bit sum of the image 0.
void set_checksum_byte(std::vector<uint8_t>& image) {
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < image.size(); ++i) sum = static_cast<uint8_t>(sum + image[i]);
    // Example: a sum of 0x37 gives 0xC9, and 0x37 + 0xC9 = 0x100 wraps to 0; a sum of 0 gives
    // 0x100, which casts to 0. back() needs a non-empty image, which both builders ensure before
    // calling.
    image.back() = static_cast<uint8_t>(0x100 - sum);
}

}  // namespace

std::vector<uint8_t> build_rom_image(const RomImageSpec& spec) {
    const size_t length = size_t{spec.blocks} * boot::kRomLengthUnit;
    // The extra byte keeps the checksum byte past the PCI data structure, and the offset must
    // clear the header so the two records cannot overlap. A BLOCKS of 0 gives length 0 and so
    // always fails here.
    if (length < size_t{spec.pci_data_offset} + sizeof(boot::PciDataStructure) + 1 ||
        spec.pci_data_offset < sizeof(boot::RomImageHeader))
        throw std::invalid_argument("ROM image too small for its PCI data structure");

    std::vector<uint8_t> image(length);
    fill_body(image, spec.fill);

    boot::RomImageHeader header;
    fmx::read_record(image.data(), image.size(), 0, header);  // keeps the pattern in reserved bytes
    header.signature = boot::kRomSignature;
    header.pci_data_offset = spec.pci_data_offset;
    fmx::write_record(image.data(), header);

    // Value-initialized, so fields not set below are zero rather than keeping the fill pattern as
    // the header's do.
    boot::PciDataStructure pci{};
    pci.signature = boot::kPciDataSignature;
    pci.vendor_id = spec.vendor_id;
    pci.device_id = spec.device_id;
    pci.image_length = spec.blocks;
    pci.code_type = spec.code_type;
    pci.indicator = spec.indicator.value_or(0);
    fmx::write_record(image.data() + spec.pci_data_offset, pci);

    set_checksum_byte(image);
    return image;
}

std::vector<uint8_t> build_trailing_image(const TrailingImageSpec& spec) {
    // The one byte beyond the header is where set_checksum_byte writes.
    if (spec.length < sizeof(boot::TrailingImageHeader) + 1)
        throw std::invalid_argument("trailing image shorter than its header");
    std::vector<uint8_t> image(spec.length);
    fill_body(image, spec.fill);

    boot::TrailingImageHeader header;
    fmx::read_record(image.data(), image.size(), 0, header);
    header.signature = boot::kRomSignature;
    header.tag = boot::trailing_tag(spec.image_class, spec.id);
    header.length = spec.length;
    fmx::write_record(image.data(), header);

    set_checksum_byte(image);
    return image;
}

std::vector<uint8_t> build_boot_image(std::span<const RomImageSpec> roms,
                                      std::span<const TrailingImageSpec> trailing) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < roms.size(); ++i) {
        RomImageSpec spec = roms[i];
        // An indicator given in the spec is kept; otherwise the last ROM gets 0x80 and every
        // earlier one 0. A throw from either builder propagates, and no partial image is returned.
        if (!spec.indicator) spec.indicator = i + 1 == roms.size() ? 0x80 : 0;
        const auto image = build_rom_image(spec);
        out.insert(out.end(), image.begin(), image.end());
    }
    for (const auto& spec : trailing) {
        const auto image = build_trailing_image(spec);
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

std::vector<uint8_t> build_default_boot_region(uint16_t controller_device_id, uint8_t fill) {
    RomImageSpec bios;
    // Controllers 0x45 and 0x47 boot images built for 0x87 and 0x70; sasburn
    // writes those IDs into a file before it merges it.
    bios.device_id = controller_device_id == 0x45   ? 0x87
                     : controller_device_id == 0x47 ? 0x70
                                                    : controller_device_id;
    bios.blocks = 64;  // 32 KiB, a typical BIOS size
    bios.fill = fill;
    return build_boot_image(std::span(&bios, 1));
}

// Returns an empty string on success and an error message otherwise; pieces is appended to only on
// success.
std::string parse_piece(const std::string& text, PieceList& pieces) {
    const auto fields = split_fields(text, ':');
    std::vector<uint32_t> numbers;
    for (size_t i = 1; i < fields.size(); ++i) {
        // The slot is added first and parsed into in place, so numbers[k] holds field k + 1.
        if (!parse_number(fields[i], numbers.emplace_back()))
            return "not a number: '" + fields[i] + "' in '" + text + "'";
    }
    // The seed is the count of pieces already taken plus one: the first piece gets 1, and after
    // one ROM and one trailing image the next gets 3.
    const uint8_t fill = static_cast<uint8_t>(pieces.roms.size() + pieces.trailing.size() + 1);

    const std::string& kind = fields[0];
    if (kind == "x86" || kind == "uefi" || kind == "fcode") {
        if (numbers.empty() || numbers.size() > 2) return "expected " + kind + ":DEVID[:BLOCKS]";
        RomImageSpec spec;
        spec.code_type = kind == "x86"    ? boot::kCodeTypeX86
                         : kind == "uefi" ? boot::kCodeTypeUefi
                                          : boot::kCodeTypeFcode;
        if (numbers[0] > 0xFFFF || (numbers.size() > 1 && numbers[1] > 0xFFFF))
            return "out of range in '" + text + "'";
        spec.device_id = static_cast<uint16_t>(numbers[0]);
        if (numbers.size() > 1) spec.blocks = static_cast<uint16_t>(numbers[1]);
        spec.fill = fill;
        pieces.roms.push_back(spec);
        return {};
    }
    if (kind == "trailing") {
        if (numbers.size() < 2 || numbers.size() > 3) return "expected trailing:CLASS:ID[:LENGTH]";
        TrailingImageSpec spec;
        if (numbers[0] > 0xF || numbers[1] > 0xFFFF) return "out of range in '" + text + "'";
        spec.image_class = static_cast<uint8_t>(numbers[0]);
        spec.id = static_cast<uint16_t>(numbers[1]);
        // LENGTH has no range check here; a length too short for the header is rejected later by
        // build_trailing_image.
        if (numbers.size() > 2) spec.length = numbers[2];
        spec.fill = fill;
        pieces.trailing.push_back(spec);
        return {};
    }
    return "unknown piece '" + text + "'";
}

}  // namespace fmxsim
