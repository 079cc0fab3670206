// Walks over the firmware image format (see firmware_image.h).
#include "firmware_image.h"

#include <bit>
#include <cstring>
#include <iterator>

// record_at(0) gives none when the image is shorter than the 0x34-byte header.
std::optional<FirmwareImageHeader> read_image_header(const ImageView& image) {
    return image.record_at<FirmwareImageHeader>(0);
}

bool has_valid_signature(const ImageView& image) {
    const auto header = read_image_header(image);
    if (!header) return false;
    for (size_t i = 0; i < std::size(kImageSignature); ++i)
        if (header->signature[i] != kImageSignature[i]) return false;
    return true;
}

uint32_t image_word_sum(const uint8_t* image, size_t size) {
    uint32_t sum = 0;
    size_t offset = 0;
    // The vector path is compiled only on little-endian hosts, where the native words it adds
    // equal the little-endian words of the format; elsewhere sum stays 0 and the word loop starts
    // at offset 0.
    if constexpr (std::endian::native == std::endian::little) {
        // The listing sums every image it reads back: four words at a time in
        // the lanes of one vector give the same sum modulo 2^32 with a quarter
        // of the additions.
        using Lanes = uint32_t __attribute__((vector_size(16)));
        Lanes lanes{};
        for (; size - offset >= sizeof(Lanes); offset += sizeof(Lanes)) {
            Lanes block;
            std::memcpy(&block, image + offset, sizeof block);
            lanes += block;
        }
        // Folding the four lanes gives the same total, since addition modulo 2^32 does not depend
        // on grouping; a 40-byte image takes 32 bytes here and its last 8 in the word loop.
        sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    for (; size - offset >= 4; offset += 4) sum += fmx::load_le32(image + offset);
    if (offset < size) {
        uint8_t last[4] = {};
        // A tail of 1 to 3 bytes is padded with zeros: with 10 bytes, the words at 0 and 4 are
        // added, then bytes 8 and 9 as the low half of one more word.
        for (size_t i = 0; offset + i < size; ++i) last[i] = image[offset + i];
        sum += fmx::load_le32(last);
    }
    return sum;
}

ExtendedImageWalk::ExtendedImageWalk(const ImageView& image) : image_(image) {
    // Without a valid signature, offset_ and remaining_ stay 0, so the first next() ends the walk
    // at once.
    if (!has_valid_signature(image)) return;
    offset_ = read_image_header(image)->first_extended_image_offset;
    // Headers that do not overlap cannot form a longer chain than this.
    remaining_ = image.size() / sizeof(ExtendedImageHeader);
}

std::optional<ExtendedImage> ExtendedImageWalk::next() {
    // A failed insert means the offset was seen before, which stops a chain that loops back;
    // remaining_ caps a chain of distinct offsets.
    if (offset_ == 0 || remaining_ == 0 || !visited_.insert(offset_).second) return std::nullopt;
    --remaining_;
    const auto header = image_.record_at<ExtendedImageHeader>(offset_);
    if (!header) {
        offset_ = 0;
        return std::nullopt;
    }
    const ExtendedImage found{offset_, *header};
    offset_ = header->next_image_offset;
    return found;
}

bool extended_image_fits(const ImageView& image, const ExtendedImage& extended) {
    const uint64_t size = extended.header.image_size;
    // Offset plus size is checked in 64 bits: a header at 0x1000 with image_size 0x40 fits a
    // 0x1040-byte image, while a size of 0x3F, or an end at 0x1041, does not.
    return size >= sizeof(ExtendedImageHeader) && image.contains(extended.offset, size);
}

std::optional<ExtendedImage> ExtendedImageWalk::next_of_type(uint8_t type) {
    while (auto image = next())
        if (image->header.image_type == type && extended_image_fits(image_, *image)) return image;
    return std::nullopt;
}

std::optional<ExtendedImage> first_unfit_extended_image(const ImageView& image) {
    ExtendedImageWalk walk(image);
    while (auto extended = walk.next())
        if (!extended_image_fits(image, *extended)) return extended;
    return std::nullopt;
}

// count counts only fitting images of the type: n = 0 returns the first, n = 2 the third, and a
// chain with fewer gives none.
std::optional<ExtendedImage> find_extended_image(const ImageView& image, uint8_t type, unsigned n) {
    ExtendedImageWalk walk(image);
    for (unsigned count = 0;; ++count) {
        auto found = walk.next_of_type(type);
        if (!found || count == n) return found;
    }
}

bool device_ids_compatible(uint16_t image_device_id, uint16_t controller_device_id) {
    const auto in_range = [](uint16_t id, uint16_t low, uint16_t high) {
        return id >= low && id <= high;
    };
    const uint16_t c = controller_device_id;
    const uint16_t d = image_device_id;
    // The families are keyed on the controller ID: controller 0x45 takes only images for 0x80 to
    // 0x87, not 0x45 itself, and 0x47 takes only 0x70; IDs outside the listed groups must match
    // exactly.
    if (c == 0x45 || in_range(c, 0x80, 0x87)) return in_range(d, 0x80, 0x87);
    if (c == 0x47) return d == 0x70;
    if (c == 0x64 || c == 0x65) return d == 0x64 || d == 0x65;
    if (c == 0x74 || c == 0x76 || c == 0x77) return d == 0x74 || d == 0x76 || d == 0x77;
    return d == c;
}
