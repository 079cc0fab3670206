// Boot image walks, validation and the assembly of a new boot region.

#include "boot_image.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>

#include "messages.h"

namespace boot {
namespace {

bool is_accepted_file_device_id(uint16_t id) {
    static constexpr std::array<uint16_t, 8> kSingles = {0x64, 0x65, 0x6E, 0x70,
                                                         0x72, 0x74, 0x76, 0x77};
    return std::find(kSingles.begin(), kSingles.end(), id) != kSingles.end() ||
           (id >= 0x80 && id <= 0x87);
}

bool has_rom_signature(std::span<const uint8_t> file) {
    fmx::le16 signature;
    return fmx::read_record(file.data(), file.size(), 0, signature) && signature == kRomSignature;
}

bool is_merged_code_type(uint8_t code_type) {
    return code_type == kCodeTypeX86 || code_type == kCodeTypeFcode || code_type == kCodeTypeUefi;
}

// Why the assembly could not take the file's images whole: which kind of
// image and what is wrong with it, for the refusal line. Null for a sound chain.
struct ChainFault {
    const char* image;
    const char* fault;
};
std::optional<ChainFault> chain_fault(ChainStop stop) {
    switch (stop) {
        case ChainStop::end:
        case ChainStop::unterminated:
            return std::nullopt;
        case ChainStop::rom_without_pci_data:
            return ChainFault{"ROM image", "has no valid PCI Structure"};
        case ChainStop::rom_zero_length:
            return ChainFault{"ROM image", "has an image length of 0"};
        case ChainStop::rom_past_end:
            return ChainFault{"ROM image", "reaches past the end of the file"};
        case ChainStop::rom_pci_data_outside:
            return ChainFault{"ROM image", "has its PCI Structure outside the image"};
        case ChainStop::trailing_past_end:
            return ChainFault{"trailing image", "reaches past the end of the file"};
        case ChainStop::trailing_zero_length:
            return ChainFault{"trailing image", "has a length of 0"};
    }
    return ChainFault{"image", "cannot be read"};
}

// The file's first ROM image is the piece the assembly takes from it (or the
// whole file, behind the region's image); its later ROM images lead to its
// trailing images. All of them must be whole, and the first must be of a code
// type the assembly merges. Prints the refusal line.
bool chain_is_usable(Console& console, const RomChain& chain) {
    if (const auto fault = chain_fault(chain.stop())) {
        console.emitf(OUTPUT_NORMAL, "\t\tERROR: BIOS Image %s at offset %08X %s.\n\n",
                      fault->image, static_cast<unsigned>(chain.stop_offset()), fault->fault);
        return false;
    }
    // A chain that starts with a signature and a PCI data structure either
    // holds its first image or stopped at it; a missing one is refused as such.
    if (chain.rom_images().empty()) {
        console.emitf(OUTPUT_NORMAL,
                      "\t\tERROR: BIOS Image ROM image at offset %08X cannot be read.\n\n", 0u);
        return false;
    }
    const uint8_t code_type = chain.rom_images().front().pci.code_type;
    if (!is_merged_code_type(code_type)) {
        console.emitf(OUTPUT_NORMAL,
                      "\t\tERROR: BIOS Image code type %u is not x86, FCODE or UEFI.\n\n",
                      unsigned{code_type});
        return false;
    }
    return true;
}

}  // namespace

uint8_t boot_image_byte_sum(std::span<const uint8_t> buffer) {
    return std::accumulate(buffer.begin(), buffer.end(), uint8_t{0},
                           [](uint8_t sum, uint8_t byte) { return uint8_t(sum + byte); });
}

void set_rom_checksum_byte(std::span<uint8_t> piece) {
    if (piece.empty()) return;
    piece.back() = 0;
    piece.back() = static_cast<uint8_t>(0x100 - boot_image_byte_sum(piece));
}

uint16_t boot_device_id_for_controller(uint16_t controller_device_id) {
    switch (controller_device_id) {
        case 0x45:
            return 0x87;
        case 0x47:
            return 0x70;
        default:
            return controller_device_id;
    }
}

bool validate_boot_image(Console& console, std::span<uint8_t> file, uint16_t controller_device_id) {
    console.emitf(OUTPUT_NORMAL, "\t\tValidating BIOS Image...\n\n");

    if (!has_rom_signature(file)) {
        console.emitf(OUTPUT_NORMAL, "\t\tBIOS Header Signature is Invalid\n\n");
        return false;
    }
    console.emitf(OUTPUT_NORMAL, "\t\tBIOS Header Signature is Valid\n\n");

    const uint8_t sum = boot_image_byte_sum(file);
    if (sum != 0) {
        console.emitf(OUTPUT_NORMAL, "\t\tERROR: BIOS Image Checksum Failed: %08X\n\n",
                      unsigned{sum});
        return false;
    }
    console.emitf(OUTPUT_NORMAL, "\t\tBIOS Image has a Valid Checksum. \n\n");

    auto located = read_pci_data(file, 0);
    if (!located) {
        console.emitf(OUTPUT_NORMAL, "\t\tBIOS PCI Structure Signature Invalid!\n\n");
        return false;
    }
    console.emitf(OUTPUT_NORMAL, "\t\tBIOS PCI Structure Signature Valid.\n\n");

    if (!is_accepted_file_device_id(located->record.device_id)) {
        console.emitf(OUTPUT_NORMAL,
                      "\t\tERROR: BIOS Image not compatible with the SAS Controller.\n\n");
        return false;
    }
    if (!chain_is_usable(console, RomChain(file))) return false;

    // The image's checksum byte is left stale here; the assembly recomputes it.
    located->record.device_id = boot_device_id_for_controller(controller_device_id);
    fmx::write_record(file.data() + located->offset, located->record);
    console.emitf(OUTPUT_NORMAL, "\t\tBIOS Image Compatible with the SAS Controller.\n\n");
    return true;
}

// ---------------------------------------------------------------------------
// Assembly of a new boot region
//
// The file F replaces the region's images of its own code type T:
//   T = 0 (x86):  the x86 images depend on how F's device ID relates to the
//                 region's first x86 image (see choose_x86_sources); UEFI and
//                 FCODE images and class-3 trailing images stay.
//   T = 3 (UEFI): F's UEFI image and class-3 trailing images; the region's first
//                 x86 image, FCODE image and class-1 trailing images stay.
//   T = 1 (FCODE): F's FCODE image; the region's first x86 image, UEFI image
//                 and trailing images of both classes stay.
// A second x86 image in the region survives only an x86 file for its first
// image's device ID. Trailing images of other classes or IDs are dropped.
// The region is laid out as: primary x86, second x86, UEFI, FCODE, class-1
// trailing images, class-3 trailing images; absent pieces are skipped.

namespace {

enum class SecondX86 { none, region_first, region_second, whole_file };

struct X86Plan {
    bool primary_from_file;
    SecondX86 second;
};

// The code type of the file's first ROM image: the kind of image it brings.
// A file without a whole first image brings nothing (the validation refuses it).
constexpr uint8_t kNoCodeType = 0xFF;
uint8_t file_code_type(const RomChain& file) {
    return file.rom_images().empty() ? kNoCodeType : file.rom_images().front().pci.code_type;
}

// Which x86 images the new region holds. Two x86 images live side by side when
// the controller boots parts of two neighbouring device IDs: a file for the
// region's own ID replaces the first and keeps the second; a file for the next
// ID keeps the region's image first and follows it; a file for another ID goes
// first and the region's image moves behind it.
X86Plan choose_x86_sources(const RomChain& file, const RomChain& region) {
    if (file_code_type(file) != kCodeTypeX86) return {false, SecondX86::none};
    const auto region_x86 = region.find_rom(kCodeTypeX86);
    if (!region_x86) return {true, SecondX86::none};

    const uint16_t file_id = file.rom_images().front().pci.device_id;
    const uint16_t region_id = region_x86->pci.device_id;
    if (file_id == region_id) {
        const bool has_second = region.find_rom(kCodeTypeX86, RomOccurrence::second).has_value();
        return {true, has_second ? SecondX86::region_second : SecondX86::none};
    }
    if (int{file_id} == int{region_id} + 1) return {false, SecondX86::whole_file};
    return {true, SecondX86::region_first};
}

template <typename Image>
std::span<const uint8_t> slice(const RomChain& chain, const std::optional<Image>& image) {
    if (!image) return {};
    return chain.bytes(image->span);
}

std::span<const uint8_t> second_x86_piece(const RomChain& file, const RomChain& region,
                                          SecondX86 second) {
    switch (second) {
        case SecondX86::region_first:
            return slice(region, region.find_rom(kCodeTypeX86));
        case SecondX86::region_second:
            return slice(region, region.find_rom(kCodeTypeX86, RomOccurrence::second));
        case SecondX86::whole_file:
            return file.buffer();
        case SecondX86::none:
            break;
    }
    return {};
}

// The pieces of the new region, in region order; each slice points into the
// file or the region read back, an empty slice is an absent piece.
struct RegionPieces {
    std::span<const uint8_t> primary_x86;
    std::span<const uint8_t> second_x86;
    std::span<const uint8_t> uefi;
    std::span<const uint8_t> fcode;
    std::vector<std::span<const uint8_t>> trailing;
};

void add_trailing_images(std::vector<std::span<const uint8_t>>& out, const RomChain& source,
                         uint8_t image_class, std::span<const uint16_t> ids) {
    for (const uint16_t id : ids) {
        const auto image = source.find_trailing(image_class, id);
        if (image) out.push_back(slice(source, image));
    }
}

RegionPieces choose_pieces(const RomChain& file, const RomChain& region) {
    const uint8_t code_type = file_code_type(file);
    const X86Plan plan = choose_x86_sources(file, region);
    const auto source_for = [&](uint8_t type) -> const RomChain& {
        return code_type == type ? file : region;
    };
    const auto rom_piece = [](const RomChain& source, uint8_t type) {
        return slice(source, source.find_rom(type));
    };

    RegionPieces pieces;
    pieces.primary_x86 = rom_piece(plan.primary_from_file ? file : region, kCodeTypeX86);
    pieces.second_x86 = second_x86_piece(file, region, plan.second);
    pieces.uefi = rom_piece(source_for(kCodeTypeUefi), kCodeTypeUefi);
    pieces.fcode = rom_piece(source_for(kCodeTypeFcode), kCodeTypeFcode);

    // The class-1 images belong with the x86 image that the file brings as the
    // region's first; when the region's own x86 images lead, so do its class-1 images.
    const bool x86_trailing_from_file =
        code_type == kCodeTypeX86 &&
        (plan.second == SecondX86::none || plan.second == SecondX86::region_first);
    add_trailing_images(pieces.trailing, x86_trailing_from_file ? file : region, kTrailingClassX86,
                        kClassX86TrailingOrder);
    add_trailing_images(pieces.trailing, source_for(kCodeTypeUefi), kTrailingClassUefi,
                        kClassUefiTrailingOrder);
    return pieces;
}

// A piece starts with a whole ROM image (the whole file starts with the file's
// first image), so its first PCI data structure lies inside it.
void clear_indicator(std::span<uint8_t> piece) {
    auto located = read_pci_data(piece, 0);
    if (!located) return;
    located->record.indicator = 0;
    fmx::write_record(piece.data() + located->offset, located->record);
}

}  // namespace

std::vector<uint8_t> assemble_boot_region(std::span<const uint8_t> file,
                                          std::span<const uint8_t> region) {
    const RomChain file_chain(file);
    const RomChain region_chain(region);
    const RegionPieces pieces = choose_pieces(file_chain, region_chain);
    const std::array<std::span<const uint8_t>, 4> roms = {pieces.primary_x86, pieces.second_x86,
                                                          pieces.uefi, pieces.fcode};

    size_t total = 0;
    for (const auto& piece : roms) total += piece.size();
    for (const auto& piece : pieces.trailing) total += piece.size();
    std::vector<uint8_t> image(total);

    // A ROM piece is no longer the last of the chain when a later ROM piece follows.
    size_t offset = 0;
    for (size_t i = 0; i < roms.size(); ++i) {
        if (roms[i].empty()) continue;
        const std::span<uint8_t> placed(image.data() + offset, roms[i].size());
        std::copy(roms[i].begin(), roms[i].end(), placed.begin());
        const bool followed = std::any_of(roms.begin() + static_cast<ptrdiff_t>(i) + 1, roms.end(),
                                          [](const auto& later) { return !later.empty(); });
        if (followed) clear_indicator(placed);
        set_rom_checksum_byte(placed);
        offset += placed.size();
    }
    for (const auto& piece : pieces.trailing) {
        std::copy(piece.begin(), piece.end(), image.begin() + static_cast<ptrdiff_t>(offset));
        offset += piece.size();
    }
    return image;
}

}  // namespace boot
