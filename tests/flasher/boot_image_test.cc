// Boot image walks, file validation and the assembly of a new boot region.

#include "boot_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot_image_builder.h"

namespace {

using boot::ImageSpan;
using boot::RomOccurrence;
using fmxsim::RomImageSpec;
using fmxsim::TrailingImageSpec;
using Bytes = std::vector<uint8_t>;

// The code types come from the library, so the tests and the walks use the same values. kLast sets
// bit 7 of the PCI indicator byte, which marks the last image of a chain. An indicator of 0 leaves
// an image unmarked, so the chain goes on after it.
constexpr uint8_t kX86 = boot::kCodeTypeX86;
constexpr uint8_t kUefi = boot::kCodeTypeUefi;
constexpr uint8_t kFcode = boot::kCodeTypeFcode;
constexpr uint8_t kLast = 0x80;

// Describes one ROM image for the builder. blocks counts 0x200-byte units, so blocks 2 gives a
// 0x400-byte image. An empty indicator leaves the marking to the builder: in these tests, a chain
// built with defaults ends after its final ROM image.
RomImageSpec rom(uint8_t code_type, uint16_t device_id, uint8_t fill,
                 std::optional<uint8_t> indicator = std::nullopt, uint16_t blocks = 1) {
    RomImageSpec spec;
    spec.code_type = code_type;
    spec.device_id = device_id;
    spec.fill = fill;
    spec.indicator = indicator;
    spec.blocks = blocks;
    return spec;
}

// The aggregate order is class, id, length, fill. The builder stores the length as a 32-bit value
// at offset kTrailingLength (0x60) of the image, and the walks read it from there.
TrailingImageSpec trailing(uint8_t image_class, uint16_t id, uint8_t fill,
                           uint32_t length = 0x180) {
    return {image_class, id, length, fill};
}

// Builds the whole region: the ROM images back to back from offset 0, then the trailing images.
Bytes build(const std::vector<RomImageSpec>& roms,
            const std::vector<TrailingImageSpec>& tail = {}) {
    return fmxsim::build_boot_image(roms, tail);
}

// These helpers write a little-endian value in place so that a test can break one field of a built
// image. The offset must lie inside bytes.
void patch_le16(Bytes& bytes, size_t offset, uint16_t value) {
    fmx::store_le16(&bytes[offset], value);
}
void patch_le32(Bytes& bytes, size_t offset, uint32_t value) {
    fmx::store_le32(&bytes[offset], value);
}

// Offsets inside images made by the builder (PCI data structure at 0x1C).
constexpr size_t kPciData = 0x1C;
// These are offsets from the image start. The image length field counts 0x200-byte units: a length
// of 2 means 0x400 bytes.
constexpr size_t kPciDeviceId = kPciData + 0x06;
constexpr size_t kPciImageLength = kPciData + 0x10;
constexpr size_t kPciIndicator = kPciData + 0x15;
constexpr size_t kTrailingLength = 0x60;

// --- walks ------------------------------------------------------------------

TEST(BootImageWalk, FindsEachImageOfAWellFormedRegion) {
    // Layout: x86 0x72 at 0..0x400 (two blocks), x86 0x73 at 0x400..0x600, UEFI at 0x600..0xC00
    // (three blocks), FCODE at 0xC00..0xE00, then trailing images at 0xE00 (0x100 bytes) and 0xF00
    // (0x200 bytes).
    const Bytes region = build({rom(kX86, 0x72, 1, {}, 2), rom(kX86, 0x73, 2),
                                rom(kUefi, 0x72, 3, {}, 3), rom(kFcode, 0x72, 4)},
                               {trailing(1, 0x110, 5, 0x100), trailing(3, 0x102, 6, 0x200)});
    EXPECT_EQ(boot::find_rom_image(region, kX86), (ImageSpan{0, 0x400}));
    // The second occurrence is the next image of the same code type, even though its device ID
    // differs.
    EXPECT_EQ(boot::find_rom_image(region, kX86, RomOccurrence::second), (ImageSpan{0x400, 0x200}));
    EXPECT_EQ(boot::find_rom_image(region, kUefi), (ImageSpan{0x600, 0x600}));
    EXPECT_EQ(boot::find_rom_image(region, kFcode), (ImageSpan{0xC00, 0x200}));
    EXPECT_EQ(boot::find_rom_image(region, kUefi, RomOccurrence::second), std::nullopt);
    // Code type 2 occurs nowhere in the region, so neither walk finds it.
    EXPECT_EQ(boot::find_rom_image(region, 2), std::nullopt);

    // A trailing image is found only when both its class and its id match.
    EXPECT_EQ(boot::find_trailing_image(region, 1, 0x110), (ImageSpan{0xE00, 0x100}));
    EXPECT_EQ(boot::find_trailing_image(region, 3, 0x102), (ImageSpan{0xF00, 0x200}));
    EXPECT_EQ(boot::find_trailing_image(region, 3, 0x110), std::nullopt);  // class must match too
    EXPECT_EQ(boot::find_trailing_image(region, 1, 0x112), std::nullopt);
}

TEST(BootImageWalk, RomChainEndsAtTheIndicator) {
    // An image after the one marked last is not part of the chain; it is where
    // the trailing images start, so a ROM image there is none of them either.
    const Bytes region = build({rom(kX86, 0x72, 1, kLast), rom(kUefi, 0x72, 2)});
    EXPECT_EQ(boot::find_rom_image(region, kUefi), std::nullopt);
    EXPECT_EQ(boot::find_trailing_image(region, 1, 0x102), std::nullopt);
}

// One row of the table. nullopt means the walk must give up without reading beyond the buffer.
struct MalformedCase {
    std::string name;
    Bytes buffer;
    uint8_t code_type;              // looked up with find_rom_image
    std::optional<ImageSpan> rom;   // its expected result
    std::optional<ImageSpan> tail;  // find_trailing_image(1, 0x102)
};

std::vector<MalformedCase> malformed_cases() {
    // Base layout: x86 at 0..0x200, UEFI at 0x200..0x400 and a class-1, id-0x102 trailing image at
    // 0x400..0x580. Every case below changes one field of this layout or cuts it short.
    const Bytes chain = build({rom(kX86, 0x72, 1), rom(kUefi, 0x72, 2)}, {trailing(1, 0x102, 3)});
    std::vector<MalformedCase> cases;
    auto add = [&](std::string name, Bytes buffer, uint8_t type,
                   std::optional<ImageSpan> rom_result, std::optional<ImageSpan> tail_result) {
        cases.push_back({std::move(name), std::move(buffer), type, rom_result, tail_result});
    };
    // An empty buffer gives nothing to either walk.
    add("empty", {}, kX86, std::nullopt, std::nullopt);
    add("intact", chain, kUefi, ImageSpan{0x200, 0x200}, ImageSpan{0x400, 0x180});

    Bytes cut_rom(chain.begin(), chain.begin() + 0x3FF);  // UEFI image one byte short
    add("rom_image_past_end", cut_rom, kUefi, std::nullopt, std::nullopt);

    Bytes pci_away = chain;
    // The UEFI header's PCI data pointer sits at 0x218 in the buffer. Setting it to 0xFFF0 points
    // far past the 0x580 bytes.
    patch_le16(pci_away, 0x200 + 0x18, 0xFFF0);
    add("pci_data_past_end", pci_away, kUefi, std::nullopt, std::nullopt);

    Bytes pci_outside_image = chain;
    patch_le16(pci_outside_image, 0x18, 0x200);  // points at the next image's header
    // 0x200 is not below the image's end at 0x200, so the pointer is refused even though it lands
    // inside the buffer.
    add("pci_data_outside_its_image", pci_outside_image, kX86, std::nullopt, std::nullopt);

    Bytes zero_length = chain;
    // A zero length gives the walk no way to step past this image, so the trailing image behind it
    // is lost too.
    patch_le16(zero_length, 0x200 + kPciImageLength, 0);
    add("zero_image_length", zero_length, kUefi, std::nullopt, std::nullopt);

    Bytes huge_length = chain;
    // 0xFFFF blocks make the first image overrun the buffer, so the UEFI image behind it is never
    // reached.
    patch_le16(huge_length, kPciImageLength, 0xFFFF);
    add("image_length_past_end", huge_length, kUefi, std::nullopt, std::nullopt);

    Bytes no_pcir = chain;
    // Breaks the first byte of the PCI data signature of the x86 image.
    no_pcir[kPciData] = 'X';
    add("pci_signature_broken", no_pcir, kX86, std::nullopt, std::nullopt);

    Bytes tail_past_end = chain;
    // 0x400 + 0x181 = 0x581, one byte past the 0x580-byte buffer. The ROM images in front stay
    // findable.
    patch_le32(tail_past_end, 0x400 + kTrailingLength, 0x181);
    add("trailing_past_end", tail_past_end, kUefi, ImageSpan{0x200, 0x200}, std::nullopt);

    // The buffer ends at 0x450, before the 32-bit length at 0x460, so the trailing header cannot
    // be read.
    Bytes tail_header_cut(chain.begin(), chain.begin() + 0x400 + 0x50);
    add("trailing_header_cut", tail_header_cut, kUefi, ImageSpan{0x200, 0x200}, std::nullopt);

    // A zero-length image ends the walk, even with the wanted one behind it.
    Bytes zero_tail = build({rom(kX86, 0x72, 1)}, {trailing(1, 0x110, 2), trailing(1, 0x102, 3)});
    // The first trailing image (0x200..0x380) gets length 0. The wanted id 0x102 lies behind it at
    // 0x380.
    patch_le32(zero_tail, 0x200 + kTrailingLength, 0);
    add("trailing_zero_length", zero_tail, kX86, ImageSpan{0, 0x200}, std::nullopt);

    // With indicator 0 on both images, no image is marked last. The walk never reaches the
    // trailing images, and FCODE is absent from the chain.
    Bytes unterminated =
        build({rom(kX86, 0x72, 1, 0), rom(kUefi, 0x72, 2, 0)}, {trailing(1, 0x102, 3)});
    add("chain_without_last_image", unterminated, kFcode, std::nullopt, std::nullopt);
    return cases;
}

// Lets gtest print a parameter by its case name instead of dumping its bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class BootImageMalformed : public testing::TestWithParam<MalformedCase> {};

// Each case runs both walks on the same buffer.
TEST_P(BootImageMalformed, WalksStayInsideTheBuffer) {
    const auto& c = GetParam();
    EXPECT_EQ(boot::find_rom_image(c.buffer, c.code_type), c.rom);
    EXPECT_EQ(boot::find_trailing_image(c.buffer, 1, 0x102), c.tail);
}

// The case name becomes the test name suffix, so names must stay plain identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, BootImageMalformed, testing::ValuesIn(malformed_cases()),
                         [](const auto& test) { return test.param.name; });

// --- the chain reader -------------------------------------------------------------

struct ChainCase {
    // Counts of the whole ROM and trailing images the reader keeps, why it stopped, and the offset
    // where it stopped, which is the end of the last whole image.
    std::string name;
    Bytes buffer;
    size_t rom_images;
    size_t trailing_images;
    boot::ChainStop stop;
    size_t stop_offset;
};

std::vector<ChainCase> chain_cases() {
    using boot::ChainStop;
    const Bytes chain = build({rom(kX86, 0x72, 1), rom(kUefi, 0x72, 2)}, {trailing(1, 0x102, 3)});
    std::vector<ChainCase> cases;
    auto add = [&](std::string name, Bytes buffer, size_t roms, size_t tails, ChainStop stop,
                   size_t offset) {
        cases.push_back({std::move(name), std::move(buffer), roms, tails, stop, offset});
    };
    // Nothing is read and no last image is seen, so the reader reports unterminated at 0.
    add("empty", {}, 0, 0, ChainStop::unterminated, 0);
    // The reader ends cleanly at 0x580 = 0x400 + 0x180, the end of the one trailing image.
    add("intact", chain, 2, 1, ChainStop::end, 0x580);

    Bytes followed_by_other_bytes = chain;
    // Three bytes after the trailing images change neither the counts nor the stop, which stays at
    // 0x580.
    followed_by_other_bytes.insert(followed_by_other_bytes.end(), {0x12, 0x34, 0x56});
    add("other_bytes_after_the_trailing_images", followed_by_other_bytes, 2, 1, ChainStop::end,
        0x580);

    // A single image with indicator 0 is kept. Its end at 0x200 is where reading stops,
    // unterminated.
    add("unterminated", build({rom(kX86, 0x72, 1, 0)}), 1, 0, ChainStop::unterminated, 0x200);

    Bytes no_pcir = chain;
    no_pcir[0x200 + kPciData] = 'X';
    // Only the first image is kept. The stop offset is the start of the image that failed.
    add("second_without_pci_data", no_pcir, 1, 0, ChainStop::rom_without_pci_data, 0x200);

    Bytes zero_length = chain;
    patch_le16(zero_length, kPciImageLength, 0);
    // With the first image's length at 0, nothing is kept and the stop stays at 0.
    add("first_zero_length", zero_length, 0, 0, ChainStop::rom_zero_length, 0);

    Bytes cut_rom(chain.begin(), chain.begin() + 0x3FF);
    // The buffer ends one byte before 0x400, so the second image is not whole and the reader stops
    // at its start.
    add("second_past_end", cut_rom, 1, 0, ChainStop::rom_past_end, 0x200);

    // With only 0x210 bytes, the second image's pointer at 0x218 is outside the buffer. This is
    // reported like an image that runs past the end.
    Bytes header_cut(chain.begin(), chain.begin() + 0x210);
    add("second_header_past_end", header_cut, 1, 0, ChainStop::rom_past_end, 0x200);

    Bytes pci_outside = chain;
    // 0x21C holds valid PCI data of the next image. It is still refused because it lies beyond the
    // first image's 0x200 bytes.
    patch_le16(pci_outside, 0x18, 0x200 + kPciData);  // the next image's structure
    add("first_pci_data_outside", pci_outside, 0, 0, ChainStop::rom_pci_data_outside, 0);

    Bytes tail_past_end = chain;
    patch_le32(tail_past_end, 0x400 + kTrailingLength, 0x181);
    // Both ROM images are kept. The trailing image that overruns by one byte is dropped, and the
    // reader stops at its start, 0x400.
    add("trailing_past_end", tail_past_end, 2, 0, ChainStop::trailing_past_end, 0x400);

    Bytes tail_header_cut(chain.begin(), chain.begin() + 0x400 + 0x50);
    add("trailing_header_past_end", tail_header_cut, 2, 0, ChainStop::trailing_past_end, 0x400);

    Bytes zero_tail = chain;
    patch_le32(zero_tail, 0x400 + kTrailingLength, 0);
    // A zero-length trailing image has its own stop reason, at its own offset.
    add("trailing_zero_length", zero_tail, 2, 0, ChainStop::trailing_zero_length, 0x400);
    return cases;
}

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class RomChainReader : public testing::TestWithParam<ChainCase> {};

TEST_P(RomChainReader, KeepsTheWholeImagesAndWhereItStopped) {
    const auto& c = GetParam();
    // The constructor reads the whole buffer. The accessors below only report what it kept.
    const boot::RomChain chain(c.buffer);
    EXPECT_EQ(chain.rom_images().size(), c.rom_images);
    EXPECT_EQ(chain.trailing_images().size(), c.trailing_images);
    EXPECT_EQ(chain.stop(), c.stop);
    EXPECT_EQ(chain.stop_offset(), c.stop_offset);
    // The images lie back to back from offset 0, each whole inside the buffer.
    size_t next = 0;
    for (const auto& image : chain.rom_images()) {
        EXPECT_EQ(image.span.offset, next);
        EXPECT_GT(image.span.length, 0u);
        EXPECT_LE(image.span.offset + image.span.length, c.buffer.size());
        // The PCI data structure must lie wholly inside its own image.
        EXPECT_GE(image.pci_offset, image.span.offset);
        EXPECT_LE(image.pci_offset + sizeof(boot::PciDataStructure),
                  image.span.offset + image.span.length);
        next = image.span.offset + image.span.length;
    }
    for (const auto& image : chain.trailing_images()) {
        EXPECT_EQ(image.span.offset, next);
        EXPECT_LE(image.span.offset + image.span.length, c.buffer.size());
        next = image.span.offset + image.span.length;
    }
    // The stop offset is the end of the last kept image: 0 when none is kept, 0x580 for the intact
    // chain.
    EXPECT_EQ(chain.stop_offset(), next);
}

INSTANTIATE_TEST_SUITE_P(Cases, RomChainReader, testing::ValuesIn(chain_cases()),
                         [](const auto& test) { return test.param.name; });

TEST(RomChainReader, FindsWhatTheWalksFind) {
    // Same layout as the first walk test, so the offsets from there apply.
    const Bytes region = build({rom(kX86, 0x72, 1, {}, 2), rom(kX86, 0x73, 2),
                                rom(kUefi, 0x72, 3, {}, 3), rom(kFcode, 0x72, 4)},
                               {trailing(1, 0x110, 5, 0x100), trailing(3, 0x102, 6, 0x200)});
    const boot::RomChain chain(region);
    // The reader's lookups must agree with the free walks for every type and occurrence, including
    // the absent type 2.
    for (const uint8_t type : {kX86, kUefi, kFcode, uint8_t{2}}) {
        for (const auto which : {RomOccurrence::first, RomOccurrence::second}) {
            const auto image = chain.find_rom(type, which);
            const auto span = boot::find_rom_image(region, type, which);
            ASSERT_EQ(image.has_value(), span.has_value());
            if (image) {
                EXPECT_EQ(image->span, *span);
            }
        }
    }
    ASSERT_TRUE(chain.find_rom(kX86, RomOccurrence::second));
    // The pci member holds the parsed PCI data, here the second x86 image's device ID 0x73.
    EXPECT_EQ(chain.find_rom(kX86, RomOccurrence::second)->pci.device_id, 0x73);
    // pci_offset is absolute in the buffer: 0x600 + 0x1C = 0x61C.
    EXPECT_EQ(chain.find_rom(kUefi)->pci_offset, 0x600u + kPciData);
    ASSERT_TRUE(chain.find_trailing(3, 0x102));
    EXPECT_EQ(chain.find_trailing(3, 0x102)->span, (ImageSpan{0xF00, 0x200}));
    EXPECT_EQ(chain.find_trailing(3, 0x110), std::nullopt);
    // The returned bytes point into region itself, as the data-pointer check shows.
    const auto bytes = chain.bytes(ImageSpan{0xE00, 0x100});
    EXPECT_EQ(bytes.data(), region.data() + 0xE00);
    EXPECT_EQ(bytes.size(), 0x100u);
}

TEST(BootImageChecksum, ChecksumByteMakesTheSumZero) {
    // 0x10 + 0x20 + 0x30 = 0x60, so the last byte becomes 0x100 - 0x60 = 0xA0. The old 0x99 does
    // not count, and the total 0x100 wraps to 0 in eight bits.
    Bytes piece = {0x10, 0x20, 0x30, 0x99};
    boot::set_rom_checksum_byte(piece);
    EXPECT_EQ(piece.back(), 0xA0);
    EXPECT_EQ(boot::boot_image_byte_sum(piece), 0);
}

// --- validation ---------------------------------------------------------------

std::string validate(Bytes& file, uint16_t controller_device_id, bool* result = nullptr) {
    // Console prints to stdout, so the helper captures it and returns the text. The validation
    // result goes to result only when a pointer is given.
    testing::internal::CaptureStdout();
    Console console;
    const bool ok = boot::validate_boot_image(console, file, controller_device_id);
    if (result) *result = ok;
    return testing::internal::GetCapturedStdout();
}

// The expected lines are verbatim, including the tabs, the blank lines and the space before the
// newline in the checksum line.
const std::string kValidating = "\t\tValidating BIOS Image...\n\n";
const std::string kSignatureValid = "\t\tBIOS Header Signature is Valid\n\n";
const std::string kChecksumValid = "\t\tBIOS Image has a Valid Checksum. \n\n";
const std::string kPciValid = "\t\tBIOS PCI Structure Signature Valid.\n\n";

TEST(BootImageValidation, AcceptsAndRewritesTheDeviceIdForTheController) {
    const struct {
        uint16_t controller;
        uint16_t written;
    } cases[] = {{0x45, 0x87}, {0x47, 0x70}, {0x72, 0x72}, {0x86, 0x86}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controller);
        const Bytes original = build({rom(kX86, 0x64, 1)}, {trailing(1, 0x102, 2)});
        Bytes file = original;
        bool ok = false;
        EXPECT_EQ(validate(file, c.controller, &ok),
                  kValidating + kSignatureValid + kChecksumValid + kPciValid +
                      "\t\tBIOS Image Compatible with the SAS Controller.\n\n");
        EXPECT_TRUE(ok);
        EXPECT_EQ(fmx::load_le16(&file[kPciDeviceId]), c.written);
        // Restoring the two ID bytes lets the whole-file comparison show that no other byte
        // changed.
        file[kPciDeviceId] = original[kPciDeviceId];
        file[kPciDeviceId + 1] = original[kPciDeviceId + 1];
        EXPECT_EQ(file, original) << "only the device ID changes";
    }
}

TEST(BootImageValidation, RefusesBadFilesWithTheStepThatFailed) {
    // A single x86 image with device ID 0x80, which passes every step up to the device ID check.
    const Bytes good = build({rom(kX86, 0x80, 1)});
    const std::string compatible_fail =
        "\t\tERROR: BIOS Image not compatible with the SAS Controller.\n\n";
    struct Case {
        const char* name;
        Bytes file;
        std::string output;
    };
    std::vector<Case> cases;

    Bytes bad_signature = good;
    // The signature is 0x55 0xAA. Changing byte 1 fails the first check.
    bad_signature[1] = 0xAB;
    cases.push_back(
        {"signature", bad_signature, kValidating + "\t\tBIOS Header Signature is Invalid\n\n"});
    // A one-byte file cannot hold both signature bytes.
    cases.push_back(
        {"one byte", Bytes{0x55}, kValidating + "\t\tBIOS Header Signature is Invalid\n\n"});

    Bytes bad_sum = good;
    // Adding 0xA3 to one byte moves the 8-bit sum from 0 to 0xA3, which the message prints as
    // eight hex digits.
    bad_sum[0x100] = static_cast<uint8_t>(bad_sum[0x100] + 0xA3);
    cases.push_back(
        {"checksum", bad_sum,
         kValidating + kSignatureValid + "\t\tERROR: BIOS Image Checksum Failed: 000000A3\n\n"});

    // Bytes that sum to 0 but hold no PCI data structure where the header points.
    Bytes no_pcir = {0x55, 0xAA, 0x00, 0x01};
    // 0x55 + 0xAA + 0x00 + 0x01 = 0x100, which wraps to 0. The pointer at 0x18 lies outside these
    // four bytes.
    cases.push_back({"no pci structure", no_pcir,
                     kValidating + kSignatureValid + kChecksumValid +
                         "\t\tBIOS PCI Structure Signature Invalid!\n\n"});

    // 0x45 names a controller, never the image it takes.
    for (const uint16_t id : {0x45, 0x47, 0x88, 0x71}) {
        // Every file here passes the four file checks and is then refused for controller 0x45.
        cases.push_back(
            {"device id", build({rom(kX86, id, 1)}),
             kValidating + kSignatureValid + kChecksumValid + kPciValid + compatible_fail});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        const Bytes before = c.file;
        // All cases run against controller 0x45. A refused file must come back byte for byte as it
        // went in.
        EXPECT_EQ(validate(c.file, 0x45, &ok), c.output);
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.file, before) << "a refused file is left as it was";
    }
}

// Exactly the IDs of the accepted set pass, each one's neighbours do not
// unless they are in the set themselves.
TEST(BootImageValidation, AcceptsExactlyTheBootDeviceIds) {
    // The sixteen device IDs that validation accepts against controller 0x72.
    const std::vector<uint16_t> accepted = {0x64, 0x65, 0x6E, 0x70, 0x72, 0x74, 0x76, 0x77,
                                            0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87};
    // 0x0164 and 0x0180 share their low byte with the accepted 0x64 and 0x80, so they show that
    // all 16 bits are compared.
    std::vector<uint16_t> ids = {0x00, 0xFFFF, 0x0164, 0x0180};
    for (const uint16_t id : accepted)
        ids.insert(ids.end(), {uint16_t(id - 1), id, uint16_t(id + 1)});
    for (const uint16_t id : ids) {
        SCOPED_TRACE(id);
        Bytes file = build({rom(kX86, id, 1)});
        bool ok = false;
        const std::string output = validate(file, 0x72, &ok);
        const bool expected = std::find(accepted.begin(), accepted.end(), id) != accepted.end();
        EXPECT_EQ(ok, expected);
        // The "not compatible" message appears exactly when the file is refused.
        EXPECT_EQ(output.find("not compatible") == std::string::npos, expected);
    }
}

// Sets the last byte so that the 8-bit sum of the whole file is 0 again after an edit.
Bytes summed(Bytes bytes) {
    // Zeroing the last byte keeps its old value out of the sum. If the other bytes sum to 0x37,
    // the last byte becomes 0xC9; if they sum to 0, the cast turns 0x100 into 0.
    bytes.back() = 0;
    bytes.back() = static_cast<uint8_t>(0x100 - boot::boot_image_byte_sum(bytes));
    return bytes;
}

// Files that pass the four file checks but hold a piece the assembly would not
// take whole, or nothing it merges: refused after the device ID check, before
// anything is rewritten.
TEST(BootImageValidation, RefusesAChainTheAssemblyCannotTakeWhole) {
    // Every case prints the four success lines and then one error, with no compatibility line.
    const std::string passed = kValidating + kSignatureValid + kChecksumValid + kPciValid;
    // two_roms holds x86 at 0..0x200 and UEFI at 0x200..0x400. with_tail holds x86 at 0..0x200 and
    // a trailing image at 0x200..0x380.
    const Bytes two_roms = build({rom(kX86, 0x80, 1), rom(kUefi, 0x80, 2)});
    const Bytes with_tail = build({rom(kX86, 0x80, 1)}, {trailing(1, 0x102, 3)});
    struct Case {
        const char* name;
        Bytes file;
        std::string error;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, Bytes file, std::string error) {
        // The file is re-summed after its patch so that the checksum step passes and the chain
        // check is what refuses it.
        cases.push_back({name, summed(std::move(file)), "\t\tERROR: BIOS Image " + error + "\n\n"});
    };

    Bytes zero_length = build({rom(kX86, 0x80, 1)});
    patch_le16(zero_length, kPciImageLength, 0);
    add("first image of length 0", zero_length,
        "ROM image at offset 00000000 has an image length of 0.");

    Bytes first_too_long = build({rom(kX86, 0x80, 1)});
    // Two blocks mean 0x400 bytes in a 0x200-byte file.
    patch_le16(first_too_long, kPciImageLength, 2);
    add("first image past the end", first_too_long,
        "ROM image at offset 00000000 reaches past the end of the file.");

    Bytes second_too_long = two_roms;
    // Three blocks from 0x200 reach 0x800 in a 0x400-byte file.
    patch_le16(second_too_long, 0x200 + kPciImageLength, 3);
    add("second image past the end", second_too_long,
        "ROM image at offset 00000200 reaches past the end of the file.");

    Bytes second_zero_length = two_roms;
    patch_le16(second_zero_length, 0x200 + kPciImageLength, 0);
    add("second image of length 0", second_zero_length,
        "ROM image at offset 00000200 has an image length of 0.");

    Bytes second_without_pcir = two_roms;
    // Breaks the second byte of the second image's PCI data signature.
    second_without_pcir[0x200 + kPciData + 1] = 'X';
    add("second image without PCI structure", second_without_pcir,
        "ROM image at offset 00000200 has no valid PCI Structure.");

    Bytes pci_outside = two_roms;
    // 0x21C is the second image's own valid structure, but it lies outside the first image.
    patch_le16(pci_outside, 0x18, 0x200 + kPciData);
    add("first image's PCI structure outside it", pci_outside,
        "ROM image at offset 00000000 has its PCI Structure outside the image.");

    Bytes tail_zero = with_tail;
    patch_le32(tail_zero, 0x200 + kTrailingLength, 0);
    add("trailing image of length 0", tail_zero,
        "trailing image at offset 00000200 has a length of 0.");

    Bytes tail_too_long = with_tail;
    // 0x200 + 0x181 = 0x381, one byte past the 0x380-byte file.
    patch_le32(tail_too_long, 0x200 + kTrailingLength, 0x181);
    add("trailing image past the end", tail_too_long,
        "trailing image at offset 00000200 reaches past the end of the file.");

    Bytes tail_cut = with_tail;
    // 0x240 bytes end before the length field at 0x260. This is reported with the same message as
    // an overrun.
    tail_cut.resize(0x200 + 0x40);
    add("trailing image header cut", tail_cut,
        "trailing image at offset 00000200 reaches past the end of the file.");

    // A type-2 image first is refused, alone or unmarked with an x86 image behind it. The next
    // test accepts type 2 behind an FCODE image.
    add("code type 2", build({rom(2, 0x80, 1)}), "code type 2 is not x86, FCODE or UEFI.");
    add("code type 2 before an x86 image", build({rom(2, 0x80, 1, 0), rom(kX86, 0x80, 2)}),
        "code type 2 is not x86, FCODE or UEFI.");

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Confirms that summed worked, so a failure can only come from the chain check.
        ASSERT_EQ(boot::boot_image_byte_sum(c.file), 0);
        bool ok = true;
        const Bytes before = c.file;
        EXPECT_EQ(validate(c.file, 0x45, &ok), passed + c.error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.file, before) << "a refused file is left as it was";
    }
}

// What the assembly takes whole is all that counts: a chain that is not marked
// last, or bytes after the trailing images that start no image, are accepted.
TEST(BootImageValidation, AcceptsAChainWhosePiecesAreWhole) {
    // Four bytes that start no image follow the trailing image. summed then replaces the last of
    // them (0x33).
    Bytes with_other_bytes = build({rom(kX86, 0x80, 1)}, {trailing(1, 0x102, 3)});
    with_other_bytes.insert(with_other_bytes.end(), {0x00, 0x11, 0x22, 0x33});
    // The files are: an x86 image not marked last; the extra bytes; FCODE followed by type 2; and
    // UEFI with a class-3, id-0x112 trailing image.
    for (Bytes file : {build({rom(kX86, 0x80, 1, 0)}), summed(with_other_bytes),
                       build({rom(kFcode, 0x80, 1), rom(2, 0x80, 2)}),
                       build({rom(kUefi, 0x80, 1)}, {trailing(3, 0x112, 2)})}) {
        bool ok = false;
        // Only the result matters here, not the printed lines.
        validate(file, 0x45, &ok);
        EXPECT_TRUE(ok);
    }
}

// --- assembly -------------------------------------------------------------------

// The file is the one that validation passed, so its device ID is already the
// controller's (0x72 here).
struct AssemblyCase {
    // The file as validation left it, the region currently held, and the region the assembly must
    // produce.
    std::string name;
    Bytes file;
    Bytes region;
    Bytes expected;
};

// Joins the pieces in order, with no padding between them.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Works like summed: if every byte but the last sums to 0x37, the last byte becomes 0xC9 and the
// total wraps to 0.
Bytes with_zero_sum(Bytes bytes) {
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    bytes.back() = static_cast<uint8_t>(-sum);
    return bytes;
}

std::vector<AssemblyCase> assembly_cases() {
    std::vector<AssemblyCase> cases;
    // The region's own images; fill 0x4x, 0x5x for trailing images.
    const auto r_x86 = rom(kX86, 0x72, 0x41, {}, 2);
    const auto r_x86_second = rom(kX86, 0x73, 0x42);
    const auto r_uefi = rom(kUefi, 0x72, 0x43, {}, 2);
    const auto r_fcode = rom(kFcode, 0x72, 0x44);
    const auto r_t1_102 = trailing(1, 0x102, 0x51), r_t1_110 = trailing(1, 0x110, 0x52);
    const auto r_t3_102 = trailing(3, 0x102, 0x53), r_t3_112 = trailing(3, 0x112, 0x54);
    const auto r_unknown_id = trailing(1, 0x105, 0x55), r_unknown_class = trailing(2, 0x102, 0x56);
    // The file's; fill 0x1x, 0x2x.
    const auto f_x86 = rom(kX86, 0x72, 0x11, {}, 3);
    const auto f_uefi = rom(kUefi, 0x72, 0x12);
    const auto f_fcode = rom(kFcode, 0x72, 0x13, {}, 2);
    const auto f_t1_102 = trailing(1, 0x102, 0x21), f_t1_113 = trailing(1, 0x113, 0x22);
    const auto f_t3_110 = trailing(3, 0x110, 0x23), f_t3_112 = trailing(3, 0x112, 0x24);
    auto with_indicator = [](RomImageSpec spec, uint8_t indicator) {
        spec.indicator = indicator;
        return spec;
    };
    // These copies set the indicator that the assembly must give each image in the expected
    // region.
    auto last = [&](RomImageSpec spec) { return with_indicator(spec, kLast); };
    auto not_last = [&](RomImageSpec spec) { return with_indicator(spec, 0); };

    // x86 0x72, x86 0x73, UEFI, FCODE, then trailing class 1 0x110, id 0x105, class 3 0x102, class
    // 1 0x102 and a class-2 image.
    const Bytes full_region = build({r_x86, r_x86_second, r_uefi, r_fcode},
                                    {r_t1_110, r_unknown_id, r_t3_102, r_t1_102, r_unknown_class});

    // The file's x86 image replaces the region's first x86 image. The 0x73 x86, UEFI and FCODE
    // images stay, with FCODE last. The file's trailing images are dropped, and the region's class
    // 1 and class 3 images are kept with 0x102 before 0x110.
    cases.push_back(
        {"x86_same_id_keeps_second_x86", build({f_x86}, {f_t1_102, f_t1_113}), full_region,
         build({not_last(f_x86), not_last(r_x86_second), not_last(r_uefi), last(r_fcode)},
               {r_t1_102, r_t1_110, r_t3_102})});

    // With no second x86 image in the region, the class-1 trailing images come from the file,
    // ordered 0x102 then 0x113. The class-3 image (0x112) comes from the region, and the file's
    // class-3 0x110 is dropped.
    cases.push_back({"x86_same_id_without_second_takes_file_trailing",
                     build({f_x86}, {f_t1_113, f_t1_102, f_t3_110}),
                     build({r_x86, r_uefi}, {r_t1_110, r_t3_112}),
                     build({not_last(f_x86), last(r_uefi)}, {f_t1_102, f_t1_113, r_t3_112})});

    {
        // The region's x86 image has ID 0x71, one below the file's 0x72.
        const auto r_x86_below = rom(kX86, 0x71, 0x45, {}, 2);
        const Bytes file = build({f_x86}, {f_t1_113});
        // The whole file follows as one piece: its first image is no longer the
        // last of the chain, and the piece's last byte (that of its trailing
        // image) takes the checksum.
        Bytes file_as_second = file;
        // The file's x86 image is no longer the last of the chain, so its indicator is cleared.
        file_as_second[kPciIndicator] = 0;
        file_as_second = with_zero_sum(file_as_second);
        // The expected region is: the region's x86 image, the whole file as one piece (its 0x113
        // trailing image included), UEFI last, then the region's trailing images.
        cases.push_back({"x86_next_id_follows_the_region_image", file,
                         build({r_x86_below, r_uefi}, {r_t1_102, r_t3_112}),
                         concat({build({not_last(r_x86_below)}), file_as_second,
                                 build({last(r_uefi)}), build({}, {r_t1_102, r_t3_112})})});
    }

    {
        // An x86 image with the unrelated ID 0x64, not marked last.
        const auto r_x86_other = rom(kX86, 0x64, 0x46, 0);
        // The file's x86 image goes first and the region's 0x64 image second. Class 1 comes from
        // the file (0x113), class 3 from the region (0x102), and the region's class-1 0x102 is
        // dropped.
        cases.push_back(
            {"x86_other_id_goes_first", build({f_x86}, {f_t1_113}),
             build({r_x86_other, r_fcode}, {r_t1_102, r_t3_102}),
             build({not_last(f_x86), not_last(r_x86_other), last(r_fcode)}, {f_t1_113, r_t3_102})});
    }

    // For a UEFI file, the region's first x86 and FCODE images stay and its second x86 is dropped.
    // Class 1 comes from the region and class 3 from the file, ordered 0x112 then 0x110.
    cases.push_back({"uefi_file_keeps_first_x86_fcode_and_class1",
                     build({f_uefi}, {f_t3_110, f_t3_112, f_t1_102}), full_region,
                     build({not_last(r_x86), not_last(f_uefi), last(r_fcode)},
                           {r_t1_102, r_t1_110, f_t3_112, f_t3_110})});

    // For an FCODE file, the file's FCODE image goes last. Every trailing image comes from the
    // region, and the file's are dropped.
    cases.push_back({"fcode_file_keeps_first_x86_and_uefi", build({f_fcode}, {f_t1_113, f_t3_112}),
                     full_region,
                     build({not_last(r_x86), not_last(r_uefi), last(f_fcode)},
                           {r_t1_102, r_t1_110, r_t3_102})});

    // With an empty region, the file's image stands alone, marked last. An x86 file keeps its
    // class-1 trailing images, ordered 0x102 then 0x113, and drops class 3.
    cases.push_back({"empty_region_x86_file",
                     build({f_x86}, {f_t3_110, f_t1_113, f_t1_102}),
                     {},
                     build({last(f_x86)}, {f_t1_102, f_t1_113})});
    // A UEFI file keeps its class-3 images, ordered 0x112 then 0x110, and drops class 1.
    cases.push_back({"empty_region_uefi_file",
                     build({f_uefi}, {f_t1_102, f_t3_112, f_t3_110}),
                     {},
                     build({last(f_uefi)}, {f_t3_112, f_t3_110})});
    // An FCODE file keeps none of its trailing images.
    cases.push_back({"empty_region_fcode_file",
                     build({f_fcode}, {f_t1_102, f_t3_112}),
                     {},
                     build({last(f_fcode)})});

    // Alone in the region, the primary image keeps the indicator of its source.
    cases.push_back({"lone_primary_keeps_its_indicator", build({with_indicator(f_x86, 0)}),
                     build({r_x86}), build({with_indicator(f_x86, 0)})});
    return cases;
}

void PrintTo(const AssemblyCase& c, std::ostream* os) { *os << c.name; }

class BootRegionAssembly : public testing::TestWithParam<AssemblyCase> {};

TEST_P(BootRegionAssembly, BuildsTheRegionFromTheChosenPieces) {
    const auto& c = GetParam();
    // The assembled region is built from the validated file and the current region.
    const Bytes region = boot::assemble_boot_region(c.file, c.region);
    // Checking the size first keeps the loop inside both buffers.
    ASSERT_EQ(region.size(), c.expected.size());
    for (size_t i = 0; i < region.size(); ++i)
        ASSERT_EQ(region[i], c.expected[i]) << "first difference at offset 0x" << std::hex << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, BootRegionAssembly, testing::ValuesIn(assembly_cases()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
