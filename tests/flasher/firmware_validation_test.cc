// The validation of a firmware image file, step by step with its exact
// messages. The controller here is in FAULT state (its handle is not in the
// tracked state table), so the sequence reads no running image and only the
// file side applies; the running-image rules are driven directly with images
// built here.
#include "firmware_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "adapters.h"
#include "commands.h"
#include "firmware_image_builder.h"

namespace {

using fmxsim::FirmwareImageSpec;
using fmxsim::NvdataSpec;
using fmxsim::SupportedDeviceSpec;
using Image = std::vector<uint8_t>;

// The adapter record carries this handle, but validate_firmware_image is handed the controller
// state as an argument, so no state table is consulted in these tests.
constexpr uint32_t kUntrackedHandle = 0x01000077;

// Expected output is compared byte for byte, so these keep every tab, trailing space and doubled
// line end; the cases concatenate them in the order validation runs its steps.
const std::string kChecksumOk = "\t\tFirmware Image has a Valid Checksum. \n\n";
const std::string kCompatible = "\t\tFirmware Image compatible with Controller. \n\n";
const std::string kNvdataFound = "\t\tValid NVDATA Image found. \n\n";
// Every case that gets past the NVDATA step starts with these three messages.
const std::string kThroughNvdata = kChecksumOk + kCompatible + kNvdataFound;
// The Initialization line ends with one line end and the BootLoader line with two, so together
// they print as one block.
const std::string kInitOk = "\t\tValid Initialization Image verified.\n";
const std::string kBootLoaderOk = "\t\tValid BootLoader Image verified.\n\n";
// Printed once, after whichever step failed first, and in no passing case.
const std::string kFailed = "\t\tFirmware Image Validation Failed! \n\n";
const std::string kSignature = "\t\tERROR: Firmware Image does not have a Valid Signature.\n\n";
// The "(1)" is kAdapter's revision, printed as the adapter has it, not as any entry of the list
// has it.
const std::string kRevision =
    "\t\tERROR: Firmware image does not support Target \n\t\tAdapter Chip Revision (1) \n\n";
// The "(45)" is kAdapter's device ID 0x45, printed in hex without a prefix.
const std::string kDevice =
    "\t\tERROR: Firmware image does not support Target \n\t\tAdapter Device ID (45) \n\n";
const std::string kNoNvdataImage =
    "\t\tERROR: Firmware Image does not have a valid NVDATA image! \n\n";
const std::string kNoCompatibleNvdata = "\t\tERROR: No compatible NVDATA image found! \n\n";
// Printed after a rejected NVDATA image, before the next one in the file is examined.
const std::string kNextNvdata = "\t\tChecking Next NVDATA image\n\n";
const std::string kFileSignature =
    "\t\tERROR: Invalid NVDATA Signature in Firmware image from File \n\n";
const std::string kFileProductSignature =
    "\t\tERROR: Invalid NVDATA PROD_ID Signature in Firmware image from File \n\n";
// This message and the next come only from check_nvdata_compatibility, which compares the file
// against a running image.
const std::string kMatchVerified = "\t\tNVDATA Product ID and Vendor ID match verified.\n\n";
const std::string kVersionsCompatible = "\t\tNVDATA Versions Compatible.\n";

// Device ID 0x45 revision 1, as the first controller of the default scenario.
const AdapterRecord kAdapter{kUntrackedHandle, 0, 0x45, 1, nullptr};

// Names each instance of a parameterised test after its case.
struct CaseName {
    // gtest uses the returned string as the instance name, so each case's name must be unique
    // within its suite and consist only of letters, digits and underscores.
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& param_info) const {
        return param_info.param.name;
    }
};

template <typename Check>
std::string captured(Check check) {
    // Everything the check prints through the console reaches stdout and is returned whole, so a
    // stray or missing line fails the comparison.
    testing::internal::CaptureStdout();
    check();
    return testing::internal::GetCapturedStdout();
}

// An empty change gives the builder's default image, which the "Valid" case shows passing every
// step.
Image build(const std::function<void(FirmwareImageSpec&)>& change) {
    FirmwareImageSpec spec;
    change(spec);
    return fmxsim::build_firmware_image(spec);
}

// The last extended image loses `cut` bytes at its end, and the checksum is
// made good again, so the walk itself meets the end of the image.
Image cut_short(const std::function<void(FirmwareImageSpec&)>& change, size_t cut) {
    Image image = build(change);
    // Dropping bytes from the end shortens whichever extended image the image ends with. `cut`
    // must not exceed the image size, or the size_t subtraction wraps.
    image.resize(image.size() - cut);
    fmxsim::seal_firmware_image(image);
    return image;
}

// Only a Supported Devices list, so that it ends the image.
void devices_only(FirmwareImageSpec& s, std::vector<SupportedDeviceSpec> devices) {
    // The entries read as {device, lowest revision, highest revision}, judging by the revision
    // cases below.
    s.devices = std::move(devices);
    s.nvdata.clear();
    // Both optional images go too, so nothing follows the device list.
    s.include_initialization = s.include_boot_loader = false;
}

// One NVDATA image of exactly its two records, ending the image.
constexpr uint32_t kBareNvdataSize = sizeof(NvdataHeader) + sizeof(NvdataProductBlock);
// With no payload beyond its two records, cutting 1 byte breaks the product block. Cutting
// kBareNvdataSize + 1 bytes removes both records and one byte of the extended header in front of
// them.
void nvdata_last(FirmwareImageSpec& s) {
    s.nvdata = {NvdataSpec{.size = kBareNvdataSize}};
    s.include_initialization = s.include_boot_loader = false;
}

// Only the device ID is set; every other field keeps the builder's default, which matches
// kAdapter's vendor and product.
NvdataSpec nvdata_for(uint16_t device_id) { return NvdataSpec{.device_id = device_id}; }

// The size field of the first extended image of `type` becomes `size`; the
// checksum is made good again, so only the size is wrong.
Image with_extended_size(uint8_t type, uint32_t size) {
    Image image = build([](auto&) {});
    // The default image has every examined type, so the dereference below assumes the type is
    // found.
    const auto extended = find_extended_image(ImageView(image.data(), image.size()), type);
    // The size field is rewritten in place, little-endian, at its offset inside the extended
    // header.
    fmx::store_le32(&image[extended->offset + offsetof(ExtendedImageHeader, image_size)], size);
    // Resealing makes the checksum agree with the changed bytes, so the checksum step passes and
    // the size is caught later.
    fmxsim::seal_firmware_image(image);
    return image;
}

// The chain gets one more extended image, of a type validation does not
// examine, whose size field says `size`.
Image with_trailing_extended_image(uint32_t size) {
    Image image = build([](auto&) {});
    // The BootLoader extended image is treated as the end of the chain; its next-image offset is
    // pointed at the current end of the file, where the new header is appended.
    const auto last = find_extended_image(ImageView(image.data(), image.size()), kExtBootLoader);
    const auto tail_offset = static_cast<uint32_t>(image.size());
    fmx::store_le32(&image[last->offset + offsetof(ExtendedImageHeader, next_image_offset)],
                    tail_offset);
    ExtendedImageHeader tail{};
    // The size counts the header itself: the case with size sizeof(ExtendedImageHeader) ends
    // exactly at the end of the file and passes, while size 0 is refused.
    tail.image_type = 0x09;
    tail.image_size = size;
    image.resize(image.size() + sizeof(tail));
    fmx::write_record(image.data() + tail_offset, tail);
    fmxsim::seal_firmware_image(image);
    return image;
}

// `ok` is the expected return value and `output` the complete expected stdout.
struct FileCase {
    const char* name;
    Image image;
    bool ok;
    std::string output;
};
// Shows the case by its name in test listings.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FileValidation : public testing::TestWithParam<FileCase> {};

TEST_P(FileValidation, PrintsEachStepAndStopsAtTheFirstFailure) {
    const FileCase& c = GetParam();
    // Starts false and must stay false: with no running image nothing can be downgraded.
    bool force_downgraded = false;
    Console console;
    RequestOutcome outcome;
    bool ok = false;
    const std::string output = captured([&] {
        // A controller tracked as FAULT: no running image is asked for.
        ok = validate_firmware_image(console, c.image.data(), c.image.size(), kAdapter, STATE_FAULT,
                                     /*force_mode=*/false, &force_downgraded, outcome);
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(output, c.output);
    // Force mode is off throughout, so no case may report a forced downgrade.
    EXPECT_FALSE(force_downgraded);
}

// Unlike cut_short this does not reseal, so the header itself is incomplete.
Image first_bytes(Image image, size_t size) {
    image.resize(size);
    return image;
}

// The cases follow validation's step order: signature, checksum, supported devices, NVDATA,
// Initialization, BootLoader, and then the rest of the extended-image chain.
INSTANTIATE_TEST_SUITE_P(
    Steps, FileValidation,
    testing::Values(
        FileCase{"Valid", build([](auto&) {}), true, kThroughNvdata + kInitOk + kBootLoaderOk},
        FileCase{"SecondSignatureWordWrongFailsBeforeTheChecksum",
                 build([](auto& s) { s.bad_signature = s.bad_checksum = true; }), false,
                 kSignature + kFailed},
        FileCase{"ShorterThanItsHeader",
                 first_bytes(build([](auto&) {}), sizeof(FirmwareImageHeader) - 1), false,
                 kSignature + kFailed},
        FileCase{"Checksum", build([](auto& s) { s.bad_checksum = true; }), false,
                 "\t\tERROR: Firmware Image Checksum Failed: 00000001\n\n" + kFailed},
        FileCase{"NoSupportedDevices", build([](auto& s) { s.include_supported_devices = false; }),
                 false,
                 kChecksumOk + "\t\tERROR: Failed to find Supported Devices Extended Image \n\n" +
                     kFailed},
        FileCase{"OtherDeviceOnly", build([](auto& s) {
                     // No entry covers device 0x45, so validation stops at the device step and
                     // never reaches the revision check.
                     s.devices = {{0x72, 0, 0xFF}};
                 }),
                 false, kChecksumOk + kDevice + kFailed},
        FileCase{"EmptyDeviceList", build([](auto& s) { s.devices.clear(); }), false,
                 kChecksumOk + kDevice + kFailed},
        FileCase{"RevisionOutOfRange", build([](auto& s) {
                     // The device is covered but revision 1 lies outside 2..3, so the revision
                     // message replaces the device message.
                     s.devices = {{0x80, 2, 3}};
                 }),
                 false, kChecksumOk + kRevision + kFailed},
        FileCase{"OneEntryOfTheFamilyCoversTheRevision", build([](auto& s) {
                     // The revision message for the first entry is printed, yet the second entry
                     // covers revision 1 and the file passes.
                     s.devices = {{0x80, 2, 3}, {0x86, 0, 1}};
                 }),
                 true,
                 kChecksumOk + kRevision + kCompatible + kNvdataFound + kInitOk + kBootLoaderOk},
        // Every entry is visited: the one that does not cover the revision is
        // reported also after one that does.
        FileCase{"OneEntryOfTheFamilyCoversTheRevisionBeforeOneThatDoesNot", build([](auto& s) {
                     s.devices = {{0x86, 0, 1}, {0x80, 2, 3}};
                 }),
                 true,
                 kChecksumOk + kRevision + kCompatible + kNvdataFound + kInitOk + kBootLoaderOk},
        // An extended image cut short, or whose size cannot be true, is not
        // present: the file is refused before anything is written.
        FileCase{"DeviceListCutShortIsMissing",
                 cut_short(
                     [](auto& s) {
                         // Only the last entry (0x80) is cut, yet the whole list counts as
                         // missing, not just the broken entry.
                         devices_only(s, {{0x72, 0, 0xFF}, {0x80, 0, 0xFF}});
                     },
                     1),
                 false,
                 kChecksumOk + "\t\tERROR: Failed to find Supported Devices Extended Image \n\n" +
                     kFailed},
        FileCase{"BootLoaderCutShort", cut_short([](auto&) {}, 1), false,
                 kThroughNvdata + kInitOk +
                     "\t\tERROR: Firmware Image does not have a valid BootLoader image.\n" +
                     kFailed},
        FileCase{"InitializationOfSizeZero", with_extended_size(kExtInitialization, 0), false,
                 kThroughNvdata +
                     "\t\tERROR: Firmware Image does not have a valid Initialization image.\n" +
                     kFailed},
        FileCase{"BootLoaderOfSize7FFFFFFF", with_extended_size(kExtBootLoader, 0x7FFFFFFF), false,
                 kThroughNvdata + kInitOk +
                     "\t\tERROR: Firmware Image does not have a valid BootLoader image.\n" +
                     kFailed},
        FileCase{"OtherExtendedImageOfSizeZero", with_trailing_extended_image(0), false,
                 kThroughNvdata + kInitOk + kBootLoaderOk +
                     "\t\tERROR: Firmware Image extended image at offset 0x1E20 does not fit the "
                     "image (size 0x0).\n\n" +
                     kFailed},
        FileCase{"OtherExtendedImageEndingAtTheEnd",
                 with_trailing_extended_image(sizeof(ExtendedImageHeader)), true,
                 kThroughNvdata + kInitOk + kBootLoaderOk},
        FileCase{"DeviceEntryEndingAtTheEndCounts", build([](auto& s) {
                     // Here the list ends exactly at the end of the file and is accepted; the
                     // failure comes from the missing NVDATA, which devices_only removed.
                     devices_only(s, {{0x72, 0, 0xFF}, {0x80, 0, 0xFF}});
                 }),
                 false, kChecksumOk + kCompatible + kNoNvdataImage + kFailed},
        FileCase{"NoNvdata", build([](auto& s) { s.nvdata.clear(); }), false,
                 kChecksumOk + kCompatible + kNoNvdataImage + kFailed},
        FileCase{"FirstNvdataForAnotherDevice", build([](auto& s) {
                     // The 0x72 image is rejected with both IDs printed, and the 0x81 image after
                     // it is accepted; no second Device ID message appears for it.
                     s.nvdata = {nvdata_for(0x72), nvdata_for(0x81)};
                 }),
                 true,
                 kThroughNvdata +
                     "\t\tERROR: NVDATA Image does not match Controller Device ID! \n"
                     "\t\t       Device ID - NVDATA:0x72 Controller:0x45 \n\n" +
                     kNextNvdata + kInitOk + kBootLoaderOk},
        FileCase{"OnlyNvdataForAnotherDevice",
                 build([](auto& s) { s.nvdata = {nvdata_for(0x47)}; }), false,
                 kThroughNvdata +
                     "\t\tERROR: NVDATA Image does not match Controller Device ID! \n"
                     "\t\t       Device ID - NVDATA:0x47 Controller:0x45 \n\n" +
                     kNoCompatibleNvdata + kFailed},
        FileCase{"BrokenNvdataImagesArePassedOver", build([](auto& s) {
                     // Each broken image is reported and skipped, and the third, default one is
                     // accepted.
                     s.nvdata = {NvdataSpec{.bad_signature = true},
                                 NvdataSpec{.bad_product_signature = true}, NvdataSpec{}};
                 }),
                 true,
                 kThroughNvdata + kFileSignature + kNextNvdata + kFileProductSignature +
                     kNextNvdata + kInitOk + kBootLoaderOk},
        FileCase{"NvdataCutShortIsMissing", cut_short(nvdata_last, 1), false,
                 kChecksumOk + kCompatible + kNoNvdataImage + kFailed},
        FileCase{"NvdataExtendedHeaderReachingPastTheEnd",
                 cut_short(nvdata_last, kBareNvdataSize + 1), false,
                 kChecksumOk + kCompatible + kNoNvdataImage + kFailed},
        FileCase{"NoInitialization", build([](auto& s) { s.include_initialization = false; }),
                 false,
                 kThroughNvdata +
                     "\t\tERROR: Firmware Image does not have a valid Initialization image.\n" +
                     kFailed},
        FileCase{"NoBootLoader", build([](auto& s) { s.include_boot_loader = false; }), false,
                 kThroughNvdata + kInitOk +
                     "\t\tERROR: Firmware Image does not have a valid BootLoader image.\n" +
                     kFailed}),
    CaseName());

// ---- the running-image side of the NVDATA rule ----

struct NvdataCase {
    // The `file` and `running` lists differ between cases; each becomes the NVDATA list of an
    // otherwise default image.
    const char* name;
    std::vector<NvdataSpec> file;
    std::vector<NvdataSpec> running;
    // `force` is the force mode passed in; `force_downgraded` is the expected value of the flag
    // afterwards.
    bool force;
    bool ok;
    bool force_downgraded;
    std::string output;
};
// Shows the case by its name in test listings.
void PrintTo(const NvdataCase& c, std::ostream* os) { *os << c.name; }

class RunningNvdata : public testing::TestWithParam<NvdataCase> {};

TEST_P(RunningNvdata, ComparesVersionVendorAndProduct) {
    const NvdataCase& c = GetParam();
    // Both images are complete default images, so only their NVDATA lists decide the outcome.
    const Image file = build([&](auto& s) { s.nvdata = c.file; });
    const Image running = build([&](auto& s) { s.nvdata = c.running; });
    const ImageView file_view(file.data(), file.size());
    const ImageView running_view(running.data(), running.size());
    Console console;
    bool force_downgraded = false;
    bool ok = false;
    const std::string output = captured([&] {
        // The running view is passed by pointer, the form in which a running image is supplied.
        ok = check_nvdata_compatibility(console, file_view, &running_view, kAdapter, c.force,
                                        &force_downgraded);
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(force_downgraded, c.force_downgraded);
    EXPECT_EQ(output, c.output);
}

// Only the version is set; vendor, product and device stay at their defaults, so only the version
// rule can differ.
NvdataSpec version(uint32_t v) { return NvdataSpec{.version = v}; }

// Versions are printed in lowercase hex without padding, and the running version comes first in
// the downgrade message.
INSTANTIATE_TEST_SUITE_P(
    Rules, RunningNvdata,
    testing::Values(
        NvdataCase{"EqualVersions",
                   {version(0x0E)},
                   {version(0x0E)},
                   false,
                   true,
                   false,
                   kVersionsCompatible + kMatchVerified},
        NvdataCase{"Upgrade",
                   {version(0x0F)},
                   {version(0x0E)},
                   false,
                   true,
                   false,
                   kVersionsCompatible + kMatchVerified},
        NvdataCase{"DowngradeRefused",
                   {version(0x0E)},
                   {version(0x0F)},
                   false,
                   false,
                   false,
                   "\t\tERROR: Cannot downgrade NVDATA Version 0xf to 0xe.\n\n"},
        NvdataCase{"DowngradeForced",
                   {version(0x0E)},
                   {version(0x0F)},
                   true,
                   true,
                   true,
                   "\t\tNVDATA Version Downgraded in Force Mode.\n" + kMatchVerified},
        NvdataCase{"VersionsCompareUnsigned",
                   {version(0x7FFFFFFF)},
                   {version(0x80000000)},
                   false,
                   false,
                   false,
                   "\t\tERROR: Cannot downgrade NVDATA Version 0x80000000 to 0x7fffffff.\n\n"},
        NvdataCase{"DowngradeOfTheSelectedImageTriesNoOther",
                   {version(0x01), version(0x20)},
                   {version(0x10)},
                   false,
                   false,
                   false,
                   "\t\tERROR: Cannot downgrade NVDATA Version 0x10 to 0x1.\n\n"},
        NvdataCase{"VendorDiffers",
                   {NvdataSpec{.vendor = "OTHERCO"}},
                   {NvdataSpec{}},
                   false,
                   false,
                   false,
                   kVersionsCompatible + "\t\tNVDATA Product ID and Vendor ID match FAILED!.\n\n"},
        NvdataCase{"ProductDiffers",
                   {NvdataSpec{.product = "Q510i"}},
                   {NvdataSpec{}},
                   false,
                   false,
                   false,
                   kVersionsCompatible + "\t\tNVDATA Product ID and Vendor ID match FAILED!.\n\n"},
        NvdataCase{"RunningHasNone",
                   {NvdataSpec{}},
                   {},
                   false,
                   false,
                   false,
                   "\t\tERROR: Failed to get valid NVDATA image from Flash! \n\n"},
        NvdataCase{"RunningSignature",
                   {NvdataSpec{}},
                   {NvdataSpec{.bad_signature = true}},
                   false,
                   false,
                   false,
                   "\t\tERROR: Invalid NVDATA Signature in Firmware image from Flash \n\n"},
        NvdataCase{"RunningProductSignature",
                   {NvdataSpec{}},
                   {NvdataSpec{.bad_product_signature = true}},
                   false,
                   false,
                   false,
                   "\t\tERROR: Invalid NVDATA PROD_ID Signature in Firmware image from Flash \n\n"},
        NvdataCase{"FileHasNone",
                   {},
                   {NvdataSpec{}},
                   false,
                   false,
                   false,
                   "\t\tERROR: Failed to get valid NVDATA image from File! \n\n"}),
    CaseName());

// ---- vendor ID and firmware kind ----

struct KindCase {
    // The kind of firmware is carried by the product ID; the vendor ID is compared on its own.
    const char* name;
    uint16_t file_vendor, file_product;
    uint16_t running_vendor, running_product;
    bool ok;
    std::string output;
};
// Shows the case by its name in test listings.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class FirmwareKind : public testing::TestWithParam<KindCase> {};

TEST_P(FirmwareKind, RefusesAnotherKindOrVendor) {
    const KindCase& c = GetParam();
    // Zero-initialised, so only the vendor and product fields carry case values into the check.
    FirmwareImageHeader file{};
    file.vendor_id = c.file_vendor;
    file.product_id = c.file_product;
    FirmwareImageHeader running{};
    running.vendor_id = c.running_vendor;
    running.product_id = c.running_product;
    Console console;
    bool ok = false;
    // A passing pair prints nothing at all; the expected output of those cases is empty.
    const std::string output = captured([&] { ok = check_firmware_kind(console, file, running); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(output, c.output);
}

// Vendor and kind are both checked: when both differ, the vendor message comes first and the kind
// message follows.
const std::string kItOverIr = "\t\tERROR: Cannot Flash IT Firmware over IR Firmware!\n\n";
const std::string kIrOverIt = "\t\tERROR: Cannot Flash IR Firmware over IT Firmware!\n\n";
const std::string kVendor = "\t\tERROR: Product ID and Vendor ID match FAILED.\n\n";

// As the cases show: 0x0213 over 0x0216 passes; another kind (0x0013) over IT gets the IR-over-IT
// message; IT over another kind (0x0313) passes; a running product of zero imposes no kind, but
// the vendor must still match.
INSTANTIATE_TEST_SUITE_P(
    Pairs, FirmwareKind,
    testing::Values(KindCase{"ItOverIt", 0x1F0A, 0x0213, 0x1F0A, 0x0216, true, ""},
                    KindCase{"IrOverIr", 0x1F0A, 0x0713, 0x1F0A, 0x0713, true, ""},
                    KindCase{"ItOverIr", 0x1F0A, 0x0213, 0x1F0A, 0x0713, false, kItOverIr},
                    KindCase{"IrOverIt", 0x1F0A, 0x0713, 0x1F0A, 0x0213, false, kIrOverIt},
                    KindCase{"OtherKindOverIt", 0x1F0A, 0x0013, 0x1F0A, 0x0213, false, kIrOverIt},
                    KindCase{"ItOverOtherKind", 0x1F0A, 0x0213, 0x1F0A, 0x0313, true, ""},
                    KindCase{"RunningProductZero", 0x1F0A, 0x0213, 0x1F0A, 0x0000, true, ""},
                    KindCase{"VendorDiffers", 0x1F0B, 0x0713, 0x1F0A, 0x0713, false, kVendor},
                    KindCase{"VendorDiffersRunningProductZero", 0x1F0B, 0x0713, 0x1F0A, 0, false,
                             kVendor},
                    KindCase{"VendorAndKindDiffer", 0x1F0B, 0x0213, 0x1F0A, 0x0713, false,
                             kVendor + kItOverIr}),
    CaseName());

}  // namespace
