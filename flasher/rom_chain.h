// The ROM chain of a boot image file or of a controller's boot region, read
// once through one bounded reader.
//
//   +---------------------+  offset 0
//   | ROM image 0         |  RomImageHeader at its start, PciDataStructure at
//   |   ...               |  start + pci_data_offset; image_length x 512 bytes;
//   |   checksum byte     |  its last byte makes the 8-bit sum of the image 0
//   +---------------------+
//   | ROM image 1 ...     |  the chain ends with the image whose indicator is
//   +---------------------+  non-zero
//   | trailing image 0    |  TrailingImageHeader; `length` bytes long
//   | trailing image 1 ...|  back to back while they start with 0xAA55
//   +---------------------+
//
// RomChain walks a buffer once and keeps every image it found whole, in
// order, and the reason the walk stopped. The validation of a boot image file
// and the assembly of a new boot region both read their images from it, so
// the pieces the assembly takes are exactly those the validation saw whole.
// Every record is read through fmx::read_record, so offsets and lengths that
// point past the end stop the walk instead of reading on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "byte_order.h"

namespace boot {

inline constexpr uint16_t kRomSignature = 0xAA55;
inline constexpr uint32_t kPciDataSignature = 0x52494350;  // "PCIR"
inline constexpr size_t kRomLengthUnit = 512;

// Code types of a ROM image.
inline constexpr uint8_t kCodeTypeX86 = 0;
inline constexpr uint8_t kCodeTypeFcode = 1;
inline constexpr uint8_t kCodeTypeUefi = 3;

// Classes of a trailing image: which ROM image it travels with.
inline constexpr uint8_t kTrailingClassX86 = 1;
inline constexpr uint8_t kTrailingClassUefi = 3;

// At the start of every ROM image.
struct RomImageHeader {
    fmx::le16 signature;  // kRomSignature
    uint8_t rsvd02[0x16];
    fmx::le16 pci_data_offset;  // from the image start
};
static_assert(sizeof(RomImageHeader) == 0x1A);
static_assert(offsetof(RomImageHeader, signature) == 0x00);
static_assert(offsetof(RomImageHeader, pci_data_offset) == 0x18);

// The PCI data structure of a ROM image (the 0x18-byte form).
struct PciDataStructure {
    fmx::le32 signature;  // kPciDataSignature
    fmx::le16 vendor_id;
    fmx::le16 device_id;
    uint8_t rsvd08[0x08];
    fmx::le16 image_length;  // in kRomLengthUnit
    uint8_t rsvd12[0x02];
    uint8_t code_type;
    uint8_t indicator;  // non-zero: last ROM image of the chain
    uint8_t rsvd16[0x02];
};
static_assert(sizeof(PciDataStructure) == 0x18);
static_assert(offsetof(PciDataStructure, signature) == 0x00);
static_assert(offsetof(PciDataStructure, vendor_id) == 0x04);
static_assert(offsetof(PciDataStructure, device_id) == 0x06);
static_assert(offsetof(PciDataStructure, image_length) == 0x10);
static_assert(offsetof(PciDataStructure, code_type) == 0x14);
static_assert(offsetof(PciDataStructure, indicator) == 0x15);

// At the start of every trailing image.
struct TrailingImageHeader {
    fmx::le16 signature;  // kRomSignature
    uint8_t rsvd02[0x36];
    fmx::le32 tag;  // bits 28-31: class, bits 0-15: ID
    uint8_t rsvd3c[0x24];
    fmx::le32 length;  // bytes, header included; the next one follows
};
static_assert(sizeof(TrailingImageHeader) == 0x64);
static_assert(offsetof(TrailingImageHeader, signature) == 0x00);
static_assert(offsetof(TrailingImageHeader, tag) == 0x38);
static_assert(offsetof(TrailingImageHeader, length) == 0x60);

inline constexpr uint32_t trailing_tag(uint8_t image_class, uint16_t id) {
    return (static_cast<uint32_t>(image_class) << 28) | id;
}
inline constexpr uint8_t trailing_class(uint32_t tag) { return static_cast<uint8_t>(tag >> 28); }
inline constexpr uint16_t trailing_id(uint32_t tag) { return static_cast<uint16_t>(tag & 0xFFFF); }

// Where an image lies inside a buffer; offset + length never exceeds its size.
struct ImageSpan {
    size_t offset;
    size_t length;
    bool operator==(const ImageSpan&) const = default;
};

// Which image of a code type to look for: the first, or the second (the
// second x86 BIOS image of a region that holds two).
enum class RomOccurrence { first, second };

// The PCI data structure of the ROM image at `image_offset`, with its offset in
// the buffer; none when the image signature, the structure's place or its
// "PCIR" signature does not hold.
struct LocatedPciData {
    size_t offset;
    PciDataStructure record;
};
std::optional<LocatedPciData> read_pci_data(std::span<const uint8_t> buffer, size_t image_offset);

// One ROM image found whole: it starts with the signature, has a "PCIR"
// structure inside itself, a length above 0, and ends inside the buffer.
struct RomImage {
    ImageSpan span;
    size_t pci_offset;  // of its PCI data structure, from the buffer start
    PciDataStructure pci;
};

// One trailing image found whole: a whole header, a length above 0, inside
// the buffer.
struct TrailingImage {
    ImageSpan span;
    uint32_t tag;
};

// Where and why the walk stopped.
enum class ChainStop : uint8_t {
    // The ROM chain reached its last image and the trailing images ended at
    // the end of the buffer or at bytes that do not start with the signature.
    end,
    // The buffer ended, or bytes without the signature came, before a ROM
    // image marked last: the chain has no trailing images.
    unterminated,
    // An image that starts with the signature but cannot be taken whole; the
    // walk found nothing behind it.
    rom_without_pci_data,  // no "PCIR" structure where the header points, inside the buffer
    rom_zero_length,       // image length 0
    rom_past_end,          // reaches past the end of the buffer
    rom_pci_data_outside,  // its PCI data structure does not lie inside it
    trailing_past_end,     // header or length reaches past the end of the buffer
    trailing_zero_length,  // length 0
};

class RomChain {
public:
    // Walks the whole buffer once; the buffer must outlive the chain.
    explicit RomChain(std::span<const uint8_t> buffer);

    std::span<const uint8_t> buffer() const { return buffer_; }
    const std::vector<RomImage>& rom_images() const { return roms_; }
    const std::vector<TrailingImage>& trailing_images() const { return trailing_; }

    ChainStop stop() const { return stop_; }
    // The offset where the walk stopped: the image that could not be taken,
    // or the first byte that is no image.
    size_t stop_offset() const { return stop_offset_; }
    // True when the walk stopped at an image it could not take whole.
    bool broken() const { return stop_ != ChainStop::end && stop_ != ChainStop::unterminated; }

    // The first (or second) ROM image of the code type, up to the last of the chain.
    std::optional<RomImage> find_rom(uint8_t code_type,
                                     RomOccurrence which = RomOccurrence::first) const;
    // The first trailing image with this class and ID.
    std::optional<TrailingImage> find_trailing(uint8_t image_class, uint16_t id) const;

    // The bytes of an image of this chain.
    std::span<const uint8_t> bytes(const ImageSpan& span) const {
        return buffer_.subspan(span.offset, span.length);
    }

private:
    void read_rom_images();
    void read_trailing_images(size_t offset);
    void stop_at(ChainStop stop, size_t offset) {
        stop_ = stop;
        stop_offset_ = offset;
    }

    std::span<const uint8_t> buffer_;
    std::vector<RomImage> roms_;
    std::vector<TrailingImage> trailing_;
    ChainStop stop_ = ChainStop::end;
    size_t stop_offset_ = 0;
};

// Walks the ROM chain from offset 0 for an image of `code_type`.
std::optional<ImageSpan> find_rom_image(std::span<const uint8_t> buffer, uint8_t code_type,
                                        RomOccurrence which = RomOccurrence::first);

// Walks past the ROM chain, then through the trailing images, for the one with
// this class and ID.
std::optional<ImageSpan> find_trailing_image(std::span<const uint8_t> buffer, uint8_t image_class,
                                             uint16_t id);

}  // namespace boot
