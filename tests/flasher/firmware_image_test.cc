// The firmware image format: the builder's images as the flasher reads them,
// the word sum, the bounded walk over extended images, the device families.
#include "firmware_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "firmware_image_builder.h"

namespace {

using fmxsim::FirmwareImageSpec;

// Builds from the given spec, or from the builder's defaults when none is passed.
std::vector<uint8_t> build(const FirmwareImageSpec& spec = {}) {
    return fmxsim::build_firmware_image(spec);
}

ImageView view(const std::vector<uint8_t>& image) { return ImageView(image.data(), image.size()); }

// Points the chain entry at `header_offset` to `next`.
void set_next_offset(std::vector<uint8_t>& image, uint64_t header_offset, uint32_t next) {
    // Rewrites only the next offset of the header at header_offset and then reseals, so the word
    // sum stays zero and only the chain change affects the walk. A failed read stops this helper,
    // not the calling test.
    ExtendedImageHeader header;
    ASSERT_TRUE(fmx::read_record(image.data(), image.size(), header_offset, header));
    header.next_image_offset = next;
    fmx::write_record(image.data() + header_offset, header);
    fmxsim::seal_firmware_image(image);
}

// The version is stored in reverse: {15, 2, 0, 11} reads back as bytes 11, 0, 2, 15. The given
// product id 0x0013 comes back as 0x0213, and firmware_kind maps that back to kKindIT.
TEST(FirmwareImageBuilder, DefaultImageIsSignedSummedAndCarriesEveryPart) {
    FirmwareImageSpec spec;
    spec.version = {15, 2, 0, 11};
    spec.vendor_id = 0x1F0A;
    spec.product_id = 0x0013;
    spec.kind = kKindIT;
    const auto image = build(spec);
    const ImageView v = view(image);

    EXPECT_TRUE(has_valid_signature(v));
    // A sealed image sums to zero over all its words.
    EXPECT_EQ(image_word_sum(image.data(), image.size()), 0u);
    const auto header = read_image_header(v);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->firmware_version.bytes[0], 11);
    EXPECT_EQ(header->firmware_version.bytes[1], 0);
    EXPECT_EQ(header->firmware_version.bytes[2], 2);
    EXPECT_EQ(header->firmware_version.bytes[3], 15);
    EXPECT_EQ(header->vendor_id, 0x1F0A);
    EXPECT_EQ(header->product_id, 0x0213);
    EXPECT_EQ(firmware_kind(header->product_id), kKindIT);
    for (uint8_t type : {kExtSupportedDevices, kExtNvdata, kExtInitialization, kExtBootLoader})
        EXPECT_TRUE(find_extended_image(v, type)) << "type " << int(type);
}

// Each flag removes or breaks only its own part. Dropping supported devices, boot loader and
// nvdata still leaves the initialization image reachable, and bad_checksum leaves a word sum of
// exactly 1.
TEST(FirmwareImageBuilder, LeavesOutAndBreaksParts) {
    FirmwareImageSpec spec;
    spec.include_supported_devices = false;
    spec.include_boot_loader = false;
    spec.nvdata.clear();
    auto image = build(spec);
    EXPECT_FALSE(find_extended_image(view(image), kExtSupportedDevices));
    EXPECT_FALSE(find_extended_image(view(image), kExtBootLoader));
    EXPECT_FALSE(find_extended_image(view(image), kExtNvdata));
    EXPECT_TRUE(find_extended_image(view(image), kExtInitialization));

    spec = {};
    spec.bad_checksum = true;
    image = build(spec);
    EXPECT_EQ(image_word_sum(image.data(), image.size()), 1u);

    spec = {};
    spec.bad_signature = true;
    image = build(spec);
    EXPECT_FALSE(has_valid_signature(view(image)));
    EXPECT_EQ(fmx::load_le32(image.data()), kImageSignature[0]) << "only the second word breaks";
}

// A device given without revisions gets highest revision 0xFF. The size 0x10001 is not a multiple
// of four, yet the padded image still sums to zero, so the partial last word is counted.
TEST(FirmwareImageBuilder, PadsToAnExactSizeAndParsesItsOptions) {
    FirmwareImageSpec spec;
    const std::string error = fmxsim::parse_firmware_options(
        {"--version", "1.2.3.4", "--kind", "it", "--device", "0x72:1:2", "--device", "0x70",
         "--nvdata", "version=0x20,device=0x72,vendor=ACME", "--nvdata", "break=prodid",
         "--no-init", "--size", "0x10001"},
        spec);
    ASSERT_EQ(error, "");
    EXPECT_EQ(spec.version, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    ASSERT_EQ(spec.devices.size(), 2u);
    EXPECT_EQ(spec.devices[0].device_id, 0x72);
    EXPECT_EQ(spec.devices[0].lowest_revision, 1);
    EXPECT_EQ(spec.devices[0].highest_revision, 2);
    EXPECT_EQ(spec.devices[1].highest_revision, 0xFF);
    ASSERT_EQ(spec.nvdata.size(), 2u);
    EXPECT_EQ(spec.nvdata[0].version, 0x20u);
    EXPECT_EQ(spec.nvdata[0].vendor, "ACME");
    EXPECT_TRUE(spec.nvdata[1].bad_product_signature);
    EXPECT_FALSE(spec.include_initialization);

    const auto image = build(spec);
    EXPECT_EQ(image.size(), 0x10001u);
    EXPECT_EQ(image_word_sum(image.data(), image.size()), 0u);

    FirmwareImageSpec unused;
    // Each malformed option gives a non-empty error string: a version with three parts, a device
    // with no value, an unknown nvdata key, or an unknown option.
    EXPECT_NE(fmxsim::parse_firmware_options({"--version", "1.2.3"}, unused), "");
    EXPECT_NE(fmxsim::parse_firmware_options({"--device"}, unused), "");
    EXPECT_NE(fmxsim::parse_firmware_options({"--nvdata", "colour=red"}, unused), "");
    EXPECT_NE(fmxsim::parse_firmware_options({"--frobnicate", "1"}, unused), "");
}

// Trace: four bytes give the word 1. A fifth byte 0x10 forms a zero-padded word, giving 1 + 0x10 =
// 0x11. Seven bytes add 0x00302010 to 1. The wrap case is 0xFFFFFFFF + 2, which leaves 1.
TEST(ImageWordSum, CountsAPartialLastWordWithZeros) {
    const uint8_t bytes[] = {0x01, 0x00, 0x00, 0x00, 0x10, 0x20, 0x30};
    EXPECT_EQ(image_word_sum(bytes, 4), 1u);
    EXPECT_EQ(image_word_sum(bytes, 5), 0x11u);
    EXPECT_EQ(image_word_sum(bytes, 7), 0x00302011u);
    EXPECT_EQ(image_word_sum(bytes, 0), 0u);
    const uint8_t wrap[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(image_word_sum(wrap, sizeof(wrap)), 1u) << "the sum is taken modulo 2^32";
}

// Whole blocks of words are summed several at a time: every length, from any
// start, gives the sum of its words one by one.
TEST(ImageWordSum, EveryLengthAndStartGivesTheSumWordByWord) {
    std::vector<uint8_t> bytes(80);
    // Multiplying by 37 spreads the bytes over many values, so misplaced bytes change the sum.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 0xC5);
    // Starts one to three bytes past the buffer's start test unaligned pointers.
    for (size_t start = 0; start < 4; ++start) {
        for (size_t size = 0; start + size <= bytes.size(); ++size) {
            uint32_t expected = 0;
            for (size_t i = 0; i < size; ++i)
                expected += static_cast<uint32_t>(bytes[start + i]) << (8 * (i % 4));
            EXPECT_EQ(image_word_sum(bytes.data() + start, size), expected) << start << "+" << size;
        }
    }
}

// Three nvdata images are found in chain order by index n, which is checked through their versions
// 1 to 3. A fourth index and an absent type both give nothing.
TEST(ExtendedImageWalk, FindsTheNthImageOfAType) {
    FirmwareImageSpec spec;
    spec.nvdata = {{.version = 1}, {.version = 2}, {.version = 3}};
    const auto image = build(spec);
    const ImageView v = view(image);
    for (unsigned n = 0; n < 3; ++n) {
        const auto found = find_extended_image(v, kExtNvdata, n);
        ASSERT_TRUE(found) << n;
        const auto nvdata = v.record_at<NvdataHeader>(found->body_offset());
        ASSERT_TRUE(nvdata);
        EXPECT_EQ(nvdata->version, n + 1);
    }
    EXPECT_FALSE(find_extended_image(v, kExtNvdata, 3));
    EXPECT_FALSE(find_extended_image(v, 0x55));
}

TEST(ExtendedImageWalk, EndsAtACycle) {
    FirmwareImageSpec spec;
    spec.chain_cycle = true;
    const auto image = build(spec);
    EXPECT_TRUE(find_extended_image(view(image), kExtBootLoader));
    EXPECT_FALSE(find_extended_image(view(image), kExtBootLoader, 1))
        << "a header is visited once however the chain loops";

    // A header that names itself as next.
    auto self = build();
    const auto nvdata = find_extended_image(view(self), kExtNvdata);
    ASSERT_TRUE(nvdata);
    // The nvdata header names itself as next, so the walk finds it once and never reaches the boot
    // loader after it.
    set_next_offset(self, nvdata->offset, static_cast<uint32_t>(nvdata->offset));
    EXPECT_TRUE(find_extended_image(view(self), kExtNvdata, 0));
    EXPECT_FALSE(find_extended_image(view(self), kExtNvdata, 1));
    EXPECT_FALSE(find_extended_image(view(self), kExtBootLoader));
}

TEST(ExtendedImageWalk, StaysInsideTheImage) {
    auto image = build();
    const auto devices = find_extended_image(view(image), kExtSupportedDevices);
    ASSERT_TRUE(devices);
    // Next header would start 63 bytes before the end: one byte short.
    set_next_offset(image, devices->offset,
                    static_cast<uint32_t>(image.size() - sizeof(ExtendedImageHeader) + 1));
    EXPECT_FALSE(find_extended_image(view(image), kExtNvdata));
    // An offset far past the end stops the walk at the bad link, while the header before it is
    // still found.
    set_next_offset(image, devices->offset, 0xFFFFFFF0);
    EXPECT_FALSE(find_extended_image(view(image), kExtNvdata));
    EXPECT_TRUE(find_extended_image(view(image), kExtSupportedDevices));

    // A header that ends exactly at the end of the image is whole.
    auto exact = build();
    // Appends room for one header and writes a header of type 0x09 in it, whose size is only the
    // header itself. Linking the boot loader to it shows that a header ending exactly at the image
    // end is accepted.
    exact.resize(exact.size() + sizeof(ExtendedImageHeader));
    ExtendedImageHeader tail{};
    tail.image_type = 0x09;
    tail.image_size = sizeof(tail);
    fmx::write_record(exact.data() + exact.size() - sizeof(tail), tail);
    const auto last = find_extended_image(view(exact), kExtBootLoader);
    ASSERT_TRUE(last);
    set_next_offset(exact, last->offset, static_cast<uint32_t>(exact.size() - sizeof(tail)));
    EXPECT_TRUE(find_extended_image(view(exact), 0x09));

    // No walk at all without a signature or without extended images.
    FirmwareImageSpec bad;
    bad.bad_signature = true;
    EXPECT_FALSE(find_extended_image(view(build(bad)), kExtNvdata));
    FirmwareImageSpec bare;
    bare.include_supported_devices = bare.include_initialization = bare.include_boot_loader = false;
    bare.nvdata.clear();
    const auto empty = build(bare);
    // Without extended images the first offset is zero, and a search for type 0 still fails, so
    // offset zero is not walked as a header.
    EXPECT_EQ(read_image_header(view(empty))->first_extended_image_offset, 0u);
    EXPECT_FALSE(find_extended_image(view(empty), 0));
}

// With 0x40 bytes, an extended header fits at offset 0 but not at offset 1. An offset near
// UINT64_MAX is refused instead of wrapping past zero. An empty range is inside at 0x40 but not at
// 0x41.
TEST(ImageView, RefusesRecordsPastTheEndWithoutWrapping) {
    const std::vector<uint8_t> bytes(0x40);
    const ImageView v = view(bytes);
    EXPECT_TRUE(v.record_at<ExtendedImageHeader>(0));
    EXPECT_FALSE(v.record_at<ExtendedImageHeader>(1));
    EXPECT_FALSE(v.record_at<NvdataHeader>(UINT64_MAX - 4));
    EXPECT_FALSE(v.contains(0x41, 0));
    EXPECT_TRUE(v.contains(0x40, 0));
    // One byte short of the main header, neither the header nor the signature can be read.
    const std::vector<uint8_t> short_header(sizeof(FirmwareImageHeader) - 1);
    EXPECT_FALSE(read_image_header(view(short_header)));
    EXPECT_FALSE(has_valid_signature(view(short_header)));
}

// Compatibility is not symmetric. Image 0x80 is accepted on controller 0x45, but 0x45 on 0x45 is
// refused. 0x64 and 0x65 accept each other both ways, and 0x72 and 0x90 each accept only
// themselves.
TEST(DeviceIdsCompatible, FollowsTheFamilies) {
    struct Case {
        uint16_t image;
        uint16_t controller;
        bool compatible;
    };
    const Case cases[] = {
        {0x80, 0x45, true},  {0x87, 0x45, true}, {0x45, 0x45, false}, {0x88, 0x45, false},
        {0x83, 0x80, true},  {0x80, 0x87, true}, {0x7F, 0x81, false}, {0x70, 0x47, true},
        {0x47, 0x47, false}, {0x65, 0x64, true}, {0x64, 0x65, true},  {0x66, 0x64, false},
        {0x77, 0x74, true},  {0x74, 0x76, true}, {0x75, 0x77, false}, {0x72, 0x72, true},
        {0x70, 0x72, false}, {0x90, 0x90, true}, {0x91, 0x90, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_ids_compatible(c.image, c.controller), c.compatible)
            << std::hex << c.image << " on " << c.controller;
}

}  // namespace
