// The one reader of ROM chains (see rom_chain.h).
#include "rom_chain.h"

namespace boot {

// Reads the image header through the bounded reader, checks the 0xAA55 signature, then reads the
// PCI data structure at the header's offset from the image start and checks its "PCIR" signature;
// any record that does not fit in the buffer gives none.
std::optional<LocatedPciData> read_pci_data(std::span<const uint8_t> buffer, size_t image_offset) {
    RomImageHeader header;
    if (!fmx::read_record(buffer.data(), buffer.size(), image_offset, header)) return std::nullopt;
    if (header.signature != kRomSignature) return std::nullopt;
    const size_t offset = image_offset + header.pci_data_offset;  // image_offset <= size
    PciDataStructure pci;
    if (!fmx::read_record(buffer.data(), buffer.size(), offset, pci)) return std::nullopt;
    if (pci.signature != kPciDataSignature) return std::nullopt;
    return LocatedPciData{offset, pci};
}

namespace {

// False when fewer than two bytes remain at offset, so the end of the buffer reads as no
// signature.
bool signature_at(std::span<const uint8_t> buffer, size_t offset) {
    fmx::le16 signature;
    return fmx::read_record(buffer.data(), buffer.size(), offset, signature) &&
           signature == kRomSignature;
}

}  // namespace

// The whole walk runs here; stop_ and stop_offset_ keep their defaults only until the walk sets
// them.
RomChain::RomChain(std::span<const uint8_t> buffer) : buffer_(buffer) { read_rom_images(); }

// Every image taken is at least 512 bytes long, so the walk moves on each time
// and takes at most size / 512 images.
void RomChain::read_rom_images() {
    const size_t size = buffer_.size();
    for (size_t offset = 0;;) {
        // With no signature at offset 0 the chain has no images and stops as unterminated at 0.
        if (!signature_at(buffer_, offset)) return stop_at(ChainStop::unterminated, offset);
        RomImageHeader header;
        // The signature fits, but the whole 0x1A-byte header may still run past the end.
        if (!fmx::read_record(buffer_.data(), size, offset, header))
            return stop_at(ChainStop::rom_past_end, offset);
        const auto located = read_pci_data(buffer_, offset);
        if (!located) return stop_at(ChainStop::rom_without_pci_data, offset);
        // image_length counts 512-byte units: 0x40 gives 32768 bytes.
        const size_t length = size_t{located->record.image_length} * kRomLengthUnit;
        if (length == 0) return stop_at(ChainStop::rom_zero_length, offset);
        // signature_at already showed offset + 2 <= size, so size - offset cannot wrap.
        if (length > size - offset) return stop_at(ChainStop::rom_past_end, offset);
        // The indicator of such an image could not be fixed up in a copy of it.
        if (located->offset - offset + sizeof(PciDataStructure) > length)
            return stop_at(ChainStop::rom_pci_data_outside, offset);
        roms_.push_back(RomImage{{offset, length}, located->offset, located->record});
        offset += length;
        // A non-zero indicator marks the last ROM image; trailing images start right after it.
        if (located->record.indicator != 0) return read_trailing_images(offset);
    }
}

// A trailing image is at least one byte long, so the walk moves on each time.
void RomChain::read_trailing_images(size_t offset) {
    const size_t size = buffer_.size();
    for (;;) {
        // Here a missing signature is the normal end, not a broken chain.
        if (!signature_at(buffer_, offset)) return stop_at(ChainStop::end, offset);
        TrailingImageHeader header;
        if (!fmx::read_record(buffer_.data(), size, offset, header))
            return stop_at(ChainStop::trailing_past_end, offset);
        const size_t length = header.length;
        if (length == 0) return stop_at(ChainStop::trailing_zero_length, offset);
        // offset lies inside the buffer because the signature was read, so size - offset cannot
        // wrap.
        if (length > size - offset) return stop_at(ChainStop::trailing_past_end, offset);
        trailing_.push_back(TrailingImage{{offset, length}, header.tag});
        offset += length;
    }
}

std::optional<RomImage> RomChain::find_rom(uint8_t code_type, RomOccurrence which) const {
    // The post-decrement runs only for images of the code type: for second, the first match turns
    // 1 into 0 and is passed over, and the next match returns.
    int matches_to_skip = which == RomOccurrence::second ? 1 : 0;
    for (const RomImage& image : roms_)
        if (image.pci.code_type == code_type && matches_to_skip-- == 0) return image;
    return std::nullopt;
}

// Only the class in bits 28-31 and the ID in bits 0-15 of the tag are compared.
std::optional<TrailingImage> RomChain::find_trailing(uint8_t image_class, uint16_t id) const {
    for (const TrailingImage& image : trailing_)
        if (trailing_class(image.tag) == image_class && trailing_id(image.tag) == id) return image;
    return std::nullopt;
}

std::optional<ImageSpan> find_rom_image(std::span<const uint8_t> buffer, uint8_t code_type,
                                        RomOccurrence which) {
    // A fresh chain is walked on each call; images found before a break can still be returned.
    const auto image = RomChain(buffer).find_rom(code_type, which);
    if (!image) return std::nullopt;
    return image->span;
}

std::optional<ImageSpan> find_trailing_image(std::span<const uint8_t> buffer, uint8_t image_class,
                                             uint16_t id) {
    const auto image = RomChain(buffer).find_trailing(image_class, id);
    if (!image) return std::nullopt;
    return image->span;
}

}  // namespace boot
