// fuzz_seeds OUTPUT: writes the seed corpus of every fuzz target into
// OUTPUT/<target>/. Images come from the emulator's image builders, sound ones
// and ones broken in each way the validation knows of; the text inputs are
// what sasburn, updater and fmxsim are normally given, plus their edge cases.
// The build runs it, so no seed is kept in the repository.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "anonymize.h"
#include "boot_image.h"
#include "boot_image_builder.h"
#include "byte_order.h"
#include "captured_controller.h"
#include "firmware_image_builder.h"
#include "message_frames.h"
#include "scenario.h"
#include "scenario_output.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string output_root;
int written = 0;

// Creates one directory level only, with mode 0755. An existing directory counts as success, so
// write_seed can call this for the same target on every seed and a rerun into an old OUTPUT still
// works. Any other error ends the program with status 1.
void make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "fuzz_seeds: cannot make %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
}

// The target directory sits directly under output_root, and mkdir does not create parents. So main
// must make output_root before the first seed is written. A seed whose path already exists is
// overwritten.
void write_seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    make_dir(output_root + "/" + target);
    const std::string path = output_root + "/" + target + "/" + name;
    // A failed open leaves the stream failed, and so does a failed write. The single check on
    // flush below therefore catches both, and either one exits with status 1.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    // Counts files, not bytes. The same name written to two targets counts twice, as in
    // firmware_corpora.
    ++written;
}

void write_text(const std::string& target, const std::string& name, const std::string& text) {
    // Copies only the characters of the text, with no terminating NUL. Embedded NULs are kept
    // because the length comes from the string, which the "nul-inside" seed depends on.
    write_seed(target, name, Bytes(text.begin(), text.end()));
}

// ---------------------------------------------------------------------------
// Firmware images

using fmxsim::FirmwareImageSpec;
using fmxsim::NvdataSpec;
using fmxsim::SupportedDeviceSpec;

// Small images keep the executions fast; the layout is the same at any size.
FirmwareImageSpec small_image() {
    // The seeds below read and write nvdata[0], so this relies on a default spec having at least
    // one nvdata entry.
    FirmwareImageSpec spec;
    spec.code_size = 0x100;
    spec.nvdata[0].size = 0x80;
    return spec;
}

// Each entry is applied to a fresh small_image(), so every edit starts from the same sound image
// and edits never add up. The name is also used as the file name in both firmware targets.
struct FirmwareSeed {
    const char* name;
    std::function<void(FirmwareImageSpec&)> edit;
};

const std::vector<FirmwareSeed>& firmware_seeds() {
    // Built once on first call and returned by reference. firmware_corpora walks it once.
    static const std::vector<FirmwareSeed> seeds = {
        {"sound-ir", [](FirmwareImageSpec&) {}},
        {"sound-it", [](FirmwareImageSpec& s) { s.kind = kKindIT; }},
        {"product-id-0",
         [](FirmwareImageSpec& s) {
             // Kind is reset before product_id is set, so this seed carries no kind at all, only
             // product id 0.
             s.kind.reset();
             s.product_id = 0;
         }},
        {"vendor-other", [](FirmwareImageSpec& s) { s.vendor_id = 0x1000; }},
        {"device-0x70",
         [](FirmwareImageSpec& s) {
             // The one device entry and the nvdata's device id are set to the same 0x70, so they
             // agree with each other.
             s.devices = {{0x70, 0, 0xFF}};
             s.nvdata[0].device_id = 0x70;
         }},
        {"device-0x64-rev-1-only",
         [](FirmwareImageSpec& s) {
             s.devices = {{0x65, 1, 1}};
             s.nvdata[0].device_id = 0x64;
         }},
        {"two-devices-one-revision-off",
         [](FirmwareImageSpec& s) {
             // Two entries, each with its own revision range: 0x80 for 2 to 3 and 0x87 for 0 to 1.
             s.devices = {{0x80, 2, 3}, {0x87, 0, 1}};
         }},
        {"no-device-entries", [](FirmwareImageSpec& s) { s.devices.clear(); }},
        {"two-nvdata-first-other-device",
         [](FirmwareImageSpec& s) {
             // A copy of the sound nvdata with another device id goes in front. The original then
             // comes second, so a reader has to go past the first entry to find it.
             NvdataSpec other = s.nvdata[0];
             other.device_id = 0x64;
             s.nvdata.insert(s.nvdata.begin(), other);
         }},
        {"three-nvdata-broken-then-sound",
         [](FirmwareImageSpec& s) {
             // The order after the insert is bad signature, bad product signature, then the
             // untouched sound entry last.
             NvdataSpec bad = s.nvdata[0];
             bad.bad_signature = true;
             NvdataSpec bad_product = s.nvdata[0];
             bad_product.bad_product_signature = true;
             s.nvdata.insert(s.nvdata.begin(), {bad, bad_product});
         }},
        {"nvdata-newer", [](FirmwareImageSpec& s) { s.nvdata[0].version = 0x0F; }},
        {"nvdata-older", [](FirmwareImageSpec& s) { s.nvdata[0].version = 0x0D; }},
        {"nvdata-other-product", [](FirmwareImageSpec& s) { s.nvdata[0].product = "SAS2 RAID"; }},
        {"nvdata-bad-signature", [](FirmwareImageSpec& s) { s.nvdata[0].bad_signature = true; }},
        {"nvdata-bad-product-signature",
         [](FirmwareImageSpec& s) { s.nvdata[0].bad_product_signature = true; }},
        {"no-supported-devices", [](FirmwareImageSpec& s) { s.include_supported_devices = false; }},
        {"no-nvdata", [](FirmwareImageSpec& s) { s.nvdata.clear(); }},
        {"no-initialization", [](FirmwareImageSpec& s) { s.include_initialization = false; }},
        {"no-boot-loader", [](FirmwareImageSpec& s) { s.include_boot_loader = false; }},
        {"bad-signature", [](FirmwareImageSpec& s) { s.bad_signature = true; }},
        {"bad-checksum", [](FirmwareImageSpec& s) { s.bad_checksum = true; }},
        {"chain-cycle", [](FirmwareImageSpec& s) { s.chain_cycle = true; }},
        {"padded-odd-size", [](FirmwareImageSpec& s) { s.total_size = 0x1003; }},
    };
    return seeds;
}

// Every image goes unchanged to both firmware_file and firmware_flash under the same name, so each
// seed adds two files.
void firmware_corpora() {
    for (const FirmwareSeed& seed : firmware_seeds()) {
        FirmwareImageSpec spec = small_image();
        seed.edit(spec);
        const Bytes image = fmxsim::build_firmware_image(spec);
        write_seed("firmware_file", seed.name, image);
        write_seed("firmware_flash", seed.name, image);
    }
    // What the listing meets: images cut short before and inside the header.
    const Bytes sound = fmxsim::build_firmware_image(small_image());
    // A cut of 0 gives an empty file, and the others keep the first 0x17, 0x18 or 0x34 bytes. This
    // relies on the sound image being at least 0x34 bytes long, or begin() + cut would run past
    // its end.
    for (const size_t cut : {size_t{0}, size_t{0x17}, size_t{0x18}, size_t{0x34}}) {
        write_seed("firmware_flash", "cut-" + std::to_string(cut),
                   Bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
}

// ---------------------------------------------------------------------------
// Boot images

using fmxsim::RomImageSpec;
using fmxsim::TrailingImageSpec;

// Trailing images default to none, so boot({...}) builds a chain of ROM images only.
Bytes boot(std::vector<RomImageSpec> roms, std::vector<TrailingImageSpec> trailing = {}) {
    return fmxsim::build_boot_image(roms, trailing);
}

RomImageSpec rom(uint8_t code_type, uint16_t device_id, uint8_t fill, uint16_t blocks = 1) {
    // Designated initializers must follow the member order of RomImageSpec. Members not named,
    // such as indicator, keep their defaults.
    return {.code_type = code_type, .device_id = device_id, .blocks = blocks, .fill = fill};
}

TrailingImageSpec trailing(uint8_t image_class, uint16_t id, uint8_t fill) {
    return {.image_class = image_class, .id = id, .fill = fill};
}

void boot_corpora() {
    using namespace boot;
    // Each image gets its own fill value across the whole function, so images in one seed, and in
    // different seeds, differ in content.
    const auto x86 = [](uint16_t device, uint8_t fill) { return rom(kCodeTypeX86, device, fill); };
    const auto uefi = [](uint16_t device, uint8_t fill) {
        return rom(kCodeTypeUefi, device, fill);
    };
    const auto fcode = [](uint16_t device, uint8_t fill) {
        return rom(kCodeTypeFcode, device, fill);
    };

    // Files as -b reads them.
    write_seed("boot_file", "x86", boot({x86(0x70, 1)}));
    // The only two-block image among the boot_file seeds.
    write_seed("boot_file", "x86-0x87-two-blocks", boot({rom(kCodeTypeX86, 0x87, 2, 2)}));
    write_seed("boot_file", "x86-0x45-refused", boot({x86(0x45, 3)}));
    write_seed(
        "boot_file", "x86-trailing",
        boot({x86(0x70, 4)},
             {trailing(kTrailingClassX86, 0x102, 5), trailing(kTrailingClassX86, 0x110, 6),
              trailing(kTrailingClassX86, 0x112, 7), trailing(kTrailingClassX86, 0x113, 8)}));
    // The trailing images here use the UEFI class with ids 0x102 and 0x112, next to a UEFI ROM
    // image.
    write_seed("boot_file", "uefi-trailing",
               boot({uefi(0x70, 9)}, {trailing(kTrailingClassUefi, 0x102, 10),
                                      trailing(kTrailingClassUefi, 0x112, 11)}));
    write_seed("boot_file", "fcode", boot({fcode(0x70, 12)}));
    write_seed("boot_file", "x86-uefi-fcode",
               boot({x86(0x70, 13), uefi(0x70, 14), fcode(0x70, 15)}));
    // Class 2 with id 0x999 is used as an unknown trailing image, here and again below.
    write_seed("boot_file", "unknown-trailing", boot({x86(0x70, 16)}, {trailing(2, 0x999, 17)}));
    Bytes bad_sum = boot({x86(0x70, 18)});
    // Flipping one bit changes the byte sum by one, and nothing is re-summed afterwards. Only the
    // checksum differs from a sound file.
    bad_sum[0x40] ^= 0x01;
    write_seed("boot_file", "bad-checksum", bad_sum);
    Bytes bad_pcir = boot({x86(0x70, 19)});
    // In the builder's layout the PCI data structure begins at 0x1C (see kLength below), so this
    // overwrites the first byte of its signature.
    bad_pcir[0x1C] = 'X';
    write_seed("boot_file", "bad-pci-signature", bad_pcir);

    // Regions as a controller hands them back.
    write_seed("boot_region", "empty", {});
    write_seed("boot_region", "default-0x47", fmxsim::build_default_boot_region(0x47));
    write_seed("boot_region", "default-0x45", fmxsim::build_default_boot_region(0x45));
    write_seed("boot_region", "two-x86", boot({x86(0x70, 20), x86(0x71, 21)}));
    write_seed("boot_region", "x86-for-previous-id", boot({x86(0x6F, 22)}));
    write_seed("boot_region", "x86-other-id", boot({x86(0x64, 23)}));
    std::vector<TrailingImageSpec> all_trailing;
    // Both classes take their ids from kClassX86TrailingOrder. Each image is filled with its id's
    // low byte, so for example id 0x112 is filled with 0x12.
    for (const uint8_t image_class : {kTrailingClassX86, kTrailingClassUefi})
        for (const uint16_t id : kClassX86TrailingOrder)
            all_trailing.push_back(trailing(image_class, id, static_cast<uint8_t>(id)));
    all_trailing.push_back(trailing(2, 0x999, 24));
    // The same bytes are written again below as rom_chain/full.
    write_seed("boot_region", "full",
               boot({x86(0x70, 25), x86(0x71, 26), uefi(0x70, 27), fcode(0x70, 28)}, all_trailing));
    write_seed("boot_region", "uefi-only",
               boot({uefi(0x70, 29)}, {trailing(kTrailingClassUefi, 0x113, 30)}));

    // ROM chains for the reader both of them share: sound ones, and one broken
    // in each way the reader tells apart, each with its file checksum made good
    // again so that the validation reaches the chain.
    const auto summed = [](Bytes bytes) {
        // Sums every byte except the last, modulo 256, then sets the last byte so that the whole
        // buffer sums to 0. For example, a sum of 0x37 gives 0xC9, and 0x37 + 0xC9 = 0x100, which
        // wraps to 0. A sum of 0 gives 0x100, which is cast to 0. The lambda takes its bytes by
        // value, so sound itself is never changed.
        uint8_t sum = 0;
        for (size_t i = 0; i + 1 < bytes.size(); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
        bytes.back() = static_cast<uint8_t>(0x100 - sum);
        return bytes;
    };
    // Two ROM images followed by two trailing images. The stores below take its second ROM image
    // to start at 0x200 and its trailing images at 0x400.
    const Bytes sound = boot({x86(0x70, 31), uefi(0x70, 32)},
                             {trailing(kTrailingClassX86, 0x102, 33), trailing(2, 0x999, 34)});
    write_seed("rom_chain", "sound", sound);
    write_seed("rom_chain", "full",
               boot({x86(0x70, 25), x86(0x71, 26), uefi(0x70, 27), fcode(0x70, 28)}, all_trailing));
    write_seed("rom_chain", "fcode", boot({fcode(0x70, 35)}));
    write_seed("rom_chain", "unterminated",
               boot({{.code_type = kCodeTypeX86, .device_id = 0x70, .indicator = 0, .fill = 36}}));
    // This is the same field the plain walk in rom_chain_fuzzer reads at pci + 0x10. It holds the
    // length in 512-byte blocks.
    constexpr size_t kLength = 0x1C + 0x10;  // image length in the builder's PCI data structure
    Bytes zero_length = sound;
    // A length of 0 blocks in the first image, which the plain walk rejects outright.
    fmx::store_le16(&zero_length[kLength], 0);
    write_seed("rom_chain", "first-length-0", summed(zero_length));
    Bytes past_end = sound;
    // The second image claims 0x40 blocks, that is 0x40 × 512 = 0x8000 bytes.
    fmx::store_le16(&past_end[0x200 + kLength], 0x40);
    write_seed("rom_chain", "second-past-end", summed(past_end));
    Bytes pci_outside = sound;
    // The PCI data offset is stored at 0x18 in the ROM header. For a one-block image of 0x200
    // bytes, a structure at 0x21C ends at 0x234, outside the image.
    fmx::store_le16(&pci_outside[0x18], 0x21C);
    write_seed("rom_chain", "pci-outside", summed(pci_outside));
    Bytes trailing_zero = sound;
    // The trailing image's 32-bit length sits at +0x60, as plain_find_trailing reads it. Zero
    // there ends the trailing walk.
    fmx::store_le32(&trailing_zero[0x400 + 0x60], 0);
    write_seed("rom_chain", "trailing-length-0", summed(trailing_zero));
    write_seed("rom_chain", "code-type-2", boot({rom(2, 0x70, 37)}));
}

// ---------------------------------------------------------------------------
// Text inputs

void response_corpora() {
    const std::vector<std::pair<const char*, std::string>> seeds = {
        {"select-and-list", "-c 0\n-listall\n"},
        {"flash-forced", "-c 0x00000001 -f fw.bin\r\n-force\r\n"},
        {"hashes-and-tabs", "#-c\t0\n\t# -b\tbios.rom #\n"},
        {"help", "-?"},
        {"reset-all", "   -resetall   \n\n\n"},
        {"long-word", std::string(300, 'w') + "\n-listall"},
        {"many-words",
         [] {
             // 60 copies of "-h " make 180 characters, ending in a blank with no newline.
             std::string text;
             for (int i = 0; i < 60; ++i) text += "-h ";
             return text;
         }()},
        {"nul-inside", std::string("-c\0 1\n", 6)},
        {"empty", ""},
    };
    // The seed name becomes the file name, and each text goes to response_file.
    for (const auto& [name, text] : seeds) write_text("response_file", name, text);
}

void number_corpora() {
    // "decimal-wrap" has eleven digits, and its value is above 4294967295, the largest uint32_t.
    const std::vector<std::pair<const char*, std::string>> seeds = {
        {"zero", "0"},
        {"ten", "10"},
        {"prefixed-8", "0x00000005"},
        {"upper-prefix", "0X1f"},
        {"sixteen", "ffffffffffffffff"},
        {"prefixed-16", "0x123456789abcde"},
        {"seventeen", "12345678901234567"},
        {"not-hex", "zz"},
        {"decimal-a", "a"},
        {"empty", ""},
        {"prefix-only", "0x"},
        {"decimal-wrap", "99999999999"},
    };
    // All of these are written to the "numbers" target, one file per seed.
    for (const auto& [name, text] : seeds) write_text("numbers", name, text);
}

// What "sasburn -listall" prints, with the lines updater must pass over.
const char kListing[] =
    "Qexton SAS2 RAID Mode Flash Utility\n"
    "Version 0.06.00.00 (2012.08.30) \n"
    "Copyright (c) 2008-2012 Norvane Corporation. All rights reserved.\n"
    "\n"
    "\tAdapter Selected is a Norvane SAS: SAS2008(B2)\n"
    "\n"
    "\tNum   Board Name         Firmware Version\n"
    "\t-----------------------------------------\n"
    "\t00    Q520               15.02.00.11\n"
    "\t01    Q510i              14.00.01.00\n"
    "\t02    --------------   -----------\n"
    "\t03    Q999               15.02.00.11\n"
    "\n"
    "\tFinished Processing Commands Successfully.\n"
    "\tExiting SAS2Flash.\n";

void listing_corpora() {
    write_text("listing_table", "listing", kListing);
    write_text("listing_table", "error-in-row",
               "\tNum   Board Name         Firmware Version\n"
               "\t00    Q520   \tERROR: Failed to Upload Image!\n"
               "-----------\n"
               "\t01    Q521               15.02.00.11\n");
    std::string eleven;
    for (int i = 0; i < 11; ++i) {
        char row[64];
        // Rows 00 through 10, each about 40 characters, so a 64-byte buffer holds one row with
        // room to spare.
        std::snprintf(row, sizeof row, "\t%02d    Q522x              15.02.00.%02d\n", i, i);
        eleven += row;
    }
    write_text("listing_table", "eleven-rows", eleven);
    write_text("listing_table", "long-line", "\t00    Q520 " + std::string(600, 'v') + "\n");
    // No trailing newline, so the row ends at end of file.
    write_text("listing_table", "five-columns", "\t00 Q520i 15.02.00.11 x 07.11.00.00");
    write_text("listing_table", "empty", "");
}

// The seeds cover a comment line, tabs and blanks around commas, CRLF line ends, rows with too few
// or too many fields, and a model given twice.
void config_corpora() {
    const std::vector<std::pair<const char*, std::string>> seeds = {
        {"entries",
         "# model, version, image\nQ520, 15.02.00.11, fw-q520.bin\n"
         "  Q510i\t,\t14.00.01.00 ,fw-q510i.bin -force\n"},
        {"crlf", "Q520,15.02.00.11,fw.bin\r\nQ521,15.02.00.11,fw.bin\r\n"},
        {"short-and-long", "Q522\nQ520i,1,2,3,4\n,,\n"},
        {"tab-space", "\t Q520 ,\t 15 , fw\n"},
        {"duplicate", "Q520,1,a\nQ520,2,b"},
        {"empty", ""},
    };
    for (const auto& [name, text] : seeds) write_text("firmware_cfg", name, text);
}

void scenario_corpora() {
    // In "full-controller" the page's "current" string is 70 zeros followed by "aa", spliced
    // between two raw literals. "bad-field" gives a device_id above 0xFFFF, and "not-json" leaves
    // its array unclosed.
    const std::vector<std::pair<const char*, std::string>> seeds = {
        {"empty-object", "{}"},
        {"no-controllers", R"({"controllers": []})"},
        {"based-on", R"({"description": "one default controller",
          "controllers": [{"based_on": 1, "revision": "0x02"}]})"},
        {"full-controller", R"({"controllers": [{
            "device_id": "0x87", "revision": 1, "adapter_type": 2, "port": 0,
            "subsystem_vendor_id": "0x1F0A", "subsystem_device_id": 0,
            "firmware_version": "0x0F02000B", "boot_image_version": 0,
            "driver_version": "4.28.00.00", "scsi_id": 7, "pci_bus": 3,
            "pci_device": 0, "pci_function": 0, "pci_segment": 0,
            "message_version": "0x0200",
            "manufacturing_page0": {"chip_name": "SAS2008", "chip_revision": "B2",
                                    "board_name": "Q520", "board_assembly": "A1",
                                    "tracer_number": "T1", "version": 2},
            "manufacturing_page2": {"length": 36, "version": 1,
                                    "current": ")" +
                                std::string(70, '0') + R"(aa"},
            "sas_io_unit_page": null,
            "regions": {"firmware": {"fill": 255, "size": 64},
                        "boot": {"hex": "55 aa 00"},
                        "backup": {"file": "region.bin"}},
            "faults": {
              "requests": [{"function": "0x09", "nth": 2, "count": 1, "ioc_status": "0x0004",
                            "log_info": "0x1234"},
                           {"function": "0x12", "driver_error": true}],
              "readback": [{"region": "backup", "changed_byte": 100, "after_download": true},
                           {"region": "firmware", "size": 0}]}}],
          "nodes": [{"path": "/dev/fmx2ctl", "open_fails": false,
                     "iocs": [{"ioc": 0, "controller": 0, "ioc_info_fails": false}]},
                    {"path": "/dev/fmx3ctl", "open_fails": true}]})"},
        {"bad-field", R"({"controllers": [{"device_id": 70000}]})"},
        {"unknown-field", R"({"controlers": []})"},
        {"not-json", "{\"controllers\": [}"},
    };
    for (const auto& [name, text] : seeds) write_text("scenario", name, text);
}

// What sasburn-capture writes, for the scenario reader: the default controllers
// as the capture would read them, region files named for the stem "capture"
// (the scenario fuzzer's folder holds such files), with a page the controller
// does not have, regions it refused (faults with an image type), and anonymized.
CapturedController captured_from(const fmxsim::ControllerSpec& spec, uint32_t ioc) {
    // The handle and the sasburn index are both derived from the ioc number, so controllers differ
    // by position.
    CapturedController c;
    c.info.handle = 0x01000001 + ioc;
    c.info.adapter_type = spec.adapter_type;
    c.info.port_number = spec.port;
    c.info.pci_device_id = spec.device_id;
    c.info.hardware_revision = spec.revision;
    c.info.subsystem_device_id = spec.subsystem_device_id;
    c.info.subsystem_vendor_id = spec.subsystem_vendor_id;
    c.info.firmware_version = spec.firmware_version;
    // Using "%s" with sizeof copies at most the buffer size minus one characters and always ends
    // with a NUL.
    std::snprintf(c.info.driver_version, sizeof(c.info.driver_version), "%s",
                  spec.driver_version.c_str());
    c.info.scsi_id = spec.scsi_id;
    c.info.pci_location = spec.pci_location();
    c.node_path = "/dev/fmx2ctl";
    c.ioc_number = ioc;
    c.sasburn_index = ioc;
    c.facts_read = true;
    c.message_version = spec.message_version;
    // A placeholder reply of the right size, with every byte set to 0x11.
    c.ioc_facts.assign(sizeof(fmx::IocFactsReply), 0x11);
    // There is one page per slot, in kCapturedPages order, so page indexes line up across
    // controllers. A slot the spec has no page for keeps CapturedPage's default state.
    for (const PageSlot& slot : kCapturedPages) {
        CapturedPage page;
        page.slot = slot;
        if (const fmxsim::PageSpec* p = spec.find_page(slot.type, slot.number, slot.ext_type)) {
            page.state = PageState::read;
            page.version = p->version;
            page.current = p->current;
            page.defaults = p->defaults;
            page.nonvolatile = p->nonvolatile;
        }
        c.pages.push_back(page);
    }
    // Every region slot is marked read and holds 16 zero bytes.
    for (const RegionSlot& slot : kCapturedRegions) {
        CapturedRegion region;
        region.slot = slot;
        region.state = RegionState::read;
        region.bytes.assign(16, 0);  // the fuzzer's files stand for the contents
        c.regions.push_back(region);
    }
    return c;
}

void capture_seeds() {
    // Each controller's index in the default scenario becomes its ioc number.
    const fmxsim::Scenario server = fmxsim::default_scenario();
    std::vector<CapturedController> controllers;
    for (uint32_t i = 0; i < server.controllers.size(); ++i)
        controllers.push_back(captured_from(server.controllers[i], i));
    write_text("scenario", "capture-default",
               scenario_text(controllers, "sasburn-capture of server1", "capture"));

    // This relies on the default scenario having at least two controllers, with pages[1] and
    // regions[2] present.
    std::vector<CapturedController> incomplete = controllers;
    incomplete[0].pages[1].state = PageState::absent;
    incomplete[0].regions[0].state = RegionState::unreadable;
    incomplete[0].failures.push_back(
        {.function = 0x12, .image_type = 0x01, .ioc_status = 0x0004, .log_info = 0x31170000});
    incomplete[1].regions[2].state = RegionState::unreadable;
    incomplete[1].failures.push_back({.function = 0x12, .image_type = 0x05, .driver_error = true});
    incomplete[1].failures.push_back({.function = 0x03, .ioc_status = 0x0002});
    // On controller 1 every region still marked read becomes skipped, while the unreadable one
    // stays as it is.
    for (CapturedRegion& region : incomplete[1].regions) {
        if (region.state == RegionState::read) region.state = RegionState::skipped;
    }
    write_text("scenario", "capture-incomplete",
               scenario_text(incomplete, "sasburn-capture of \"server\\2\"", "capture"));

    std::vector<CapturedController> anonymized = controllers;
    // A value is placed at byte 8 of the non-volatile copy of page 2 before anonymize runs over
    // all controllers.
    fmx::store_le64(anonymized[1].pages[2].nonvolatile.data() + 8, 0x5000C5A0DEADBEEFULL);
    anonymize(anonymized);
    write_text("scenario", "capture-anonymized",
               scenario_text(anonymized, "sasburn-capture (anonymized)", "capture"));
}

}  // namespace

int main(int argc, char** argv) {
    // Any count other than exactly one argument prints usage and returns 2, before anything is
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTPUT\n");
        return 2;
    }
    output_root = argv[1];
    // Must come before any corpus, because write_seed creates only the target level below this
    // root.
    make_dir(output_root);
    // Only the image builders' corpora are inside the try. An exception there returns 1, and the
    // corpora already written are left in place.
    try {
        firmware_corpora();
        boot_corpora();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    response_corpora();
    number_corpora();
    listing_corpora();
    config_corpora();
    scenario_corpora();
    capture_seeds();
    // The total counts every file, including the same image written to two targets.
    std::printf("fuzz_seeds: %d seeds in %s\n", written, output_root.c_str());
    return 0;
}
