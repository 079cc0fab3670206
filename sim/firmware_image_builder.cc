/*
 * Turns a FirmwareImageSpec into image bytes, and turns fwimage options into such a spec.
 * build_firmware_image fills the header region and code with a seeded pattern and appends the
 * parts from extended_parts through append_chain. Only once the first chain offset is known does
 * it write the header over the start. It then pads and seals the checksum last, so every earlier
 * byte is counted. The parse_ helpers each return an error text or an empty string and write only
 * into the field they are given; parse_firmware_options dispatches to them. restamp_firmware_image
 * changes only the version and reuses seal_firmware_image.
 */
#include "firmware_image_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "number_text.h"

namespace fmxsim {
namespace {

// The code starts at this offset whatever the header record's own size, because the pattern covers
// this region plus code_size before the header is written over its start.
constexpr uint32_t kHeaderRegionSize = 0x100;
constexpr uint32_t kInitializationBodySize = 0x200;
constexpr uint32_t kBootLoaderBodySize = 0x800;
// Each extended image header is placed on this boundary by append_chain; the gap bytes that resize
// adds are zero.
constexpr size_t kExtendedImageAlignment = 16;
// Far more than any firmware; keeps a mistyped size from filling the disk.
constexpr uint32_t kMaxImageSize = 0x4000000;

// One extended image before chaining: the type for its header and the body placed right behind
// that header.
struct ExtendedPart {
    uint8_t type;
    std::vector<uint8_t> body;
};

// Deterministic filler: the seed is mixed once, then each byte is the low byte of the state after
// a shift-xor step, so equal seeds always give equal bytes.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

// Copies text into a fixed-width field, blank-padded.
template <size_t N>
void put_text(uint8_t (&field)[N], const std::string& text) {
    // Blank-fills first so a shorter text is padded; a longer one is cut at N bytes, and no
    // terminator is added.
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The builder keeps its own word sum, so a fault in the validator's sum cannot
// hide behind the images it is tested with.
uint32_t word_sum(const std::vector<uint8_t>& image) {
    // Byte i lands in bits 8*(i%4) of a little-endian word: bytes 0x01 and 0x02 at offsets 4 and 5
    // add 0x0201. The sum wraps modulo 2^32, and a trailing partial word still counts.
    uint32_t sum = 0;
    for (size_t i = 0; i < image.size(); ++i)
        sum += static_cast<uint32_t>(image[i]) << (8 * (i % 4));
    return sum;
}

uint16_t product_id_of(const FirmwareImageSpec& spec) {
    // Without a kind the product ID is used exactly as given.
    if (!spec.kind) return spec.product_id;
    // Clears the kind bits, then ORs in the shifted kind under the same mask, so a kind too large
    // for the field cannot spill into other bits. With the bits at 8-11, product ID 0x0F13 and
    // kind 2 give 0x0213.
    return static_cast<uint16_t>((spec.product_id & ~kProductKindMask) |
                                 ((*spec.kind << kProductKindShift) & kProductKindMask));
}

ExtendedPart supported_devices_part(const FirmwareImageSpec& spec) {
    // entry_count is a single byte, so a longer list could not be recorded.
    if (spec.devices.size() > 0xFF) throw std::invalid_argument("more than 255 supported devices");
    // The body holds the list record with the entries packed directly behind it, one
    // SupportedDeviceEntry each.
    ExtendedPart part{kExtSupportedDevices,
                      std::vector<uint8_t>(sizeof(SupportedDevicesList) +
                                           spec.devices.size() * sizeof(SupportedDeviceEntry))};
    SupportedDevicesList list{};
    list.entry_count = static_cast<uint8_t>(spec.devices.size());
    fmx::write_record(part.body.data(), list);
    for (size_t i = 0; i < spec.devices.size(); ++i) {
        SupportedDeviceEntry entry{};
        entry.device_id = spec.devices[i].device_id;
        entry.lowest_revision = spec.devices[i].lowest_revision;
        entry.highest_revision = spec.devices[i].highest_revision;
        fmx::write_record(part.body.data() + sizeof(list) + i * sizeof(entry), entry);
    }
    return part;
}

ExtendedPart nvdata_part(const NvdataSpec& nvdata, uint32_t seed) {
    constexpr size_t kProductBlockAt = sizeof(NvdataHeader);
    // The body must hold the header and the product block that follows it; any bytes beyond them
    // stay patterned.
    if (nvdata.size < kProductBlockAt + sizeof(NvdataProductBlock))
        throw std::invalid_argument("NVDATA size too small for its header and product block");
    // The body starts as pattern bytes, so every byte the two records leave alone keeps the
    // pattern.
    ExtendedPart part{kExtNvdata, pattern(nvdata.size, seed)};

    NvdataHeader header;
    fmx::read_record(part.body.data(), part.body.size(), 0, header);  // keeps the pattern
    // A broken signature differs from the right one only in bit 16.
    header.signature = kNvdataSignature ^ (nvdata.bad_signature ? 0x00010000u : 0u);
    header.version = nvdata.version;
    // The offset is stored in 4-byte units; since the product block sits right behind the header,
    // it is sizeof(NvdataHeader) / 4.
    header.product_block_offset = static_cast<uint16_t>(kProductBlockAt / 4);
    fmx::write_record(part.body.data(), header);

    NvdataProductBlock product;
    fmx::read_record(part.body.data(), part.body.size(), kProductBlockAt, product);
    product.signature = kProductBlockSignature ^ (nvdata.bad_product_signature ? 0x00010000u : 0u);
    put_text(product.vendor_id, nvdata.vendor);
    put_text(product.product_id, nvdata.product);
    product.device_id = nvdata.device_id;
    fmx::write_record(part.body.data() + kProductBlockAt, product);
    return part;
}

// The push order here is the chain order. Each part gets its own seed from fill: NVDATA i uses
// fill*131 + i + 3, so with fill 0 the first two NVDATA bodies use seeds 3 and 4. Initialization
// uses fill+1 and BootLoader fill+2.
std::vector<ExtendedPart> extended_parts(const FirmwareImageSpec& spec) {
    std::vector<ExtendedPart> parts;
    if (spec.include_supported_devices) parts.push_back(supported_devices_part(spec));
    for (size_t i = 0; i < spec.nvdata.size(); ++i)
        parts.push_back(
            nvdata_part(spec.nvdata[i], spec.fill * 131u + static_cast<uint32_t>(i) + 3));
    if (spec.include_initialization)
        parts.push_back({kExtInitialization, pattern(kInitializationBodySize, spec.fill + 1u)});
    if (spec.include_boot_loader)
        parts.push_back({kExtBootLoader, pattern(kBootLoaderBodySize, spec.fill + 2u)});
    return parts;
}

// Appends the parts behind the image and links them; returns the offset of
// the first (0 when there is none).
uint32_t append_chain(std::vector<uint8_t>& image, const std::vector<ExtendedPart>& parts,
                      bool cycle) {
    // Two passes: headers are first written with a zero next offset, because a part's successor is
    // not placed until the loop reaches it; the second pass links them once every offset is known.
    std::vector<size_t> offsets;
    for (const auto& part : parts) {
        // Rounds up to 16 bytes: an image of 0x1105 bytes grows to 0x1110 before the next header.
        // With the default 0x100 + 0x1000 bytes, no padding is needed.
        image.resize((image.size() + kExtendedImageAlignment - 1) / kExtendedImageAlignment *
                     kExtendedImageAlignment);
        offsets.push_back(image.size());
        ExtendedImageHeader header{};
        header.image_type = part.type;
        // The size counts the extended image header as well as the body.
        header.image_size = static_cast<uint32_t>(sizeof(header) + part.body.size());
        image.resize(image.size() + sizeof(header));
        fmx::write_record(image.data() + offsets.back(), header);
        image.insert(image.end(), part.body.begin(), part.body.end());
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
        ExtendedImageHeader header;
        fmx::read_record(image.data(), image.size(), offsets[i], header);
        // A zero offset ends the chain. With cycle set, the last image points back at the first,
        // so a reader that follows the links comes round again.
        const bool last = i + 1 == offsets.size();
        header.next_image_offset = static_cast<uint32_t>(!last   ? offsets[i + 1]
                                                         : cycle ? offsets.front()
                                                                 : 0);
        fmx::write_record(image.data() + offsets[i], header);
    }
    // The caller stores this in the image header; 0 means there are no extended images.
    return offsets.empty() ? 0 : static_cast<uint32_t>(offsets.front());
}

void write_header(std::vector<uint8_t>& image, const FirmwareImageSpec& spec,
                  uint32_t first_extended) {
    // Zero-initialized, so every field not set here, the checksum included, is 0 until sealing.
    FirmwareImageHeader header{};
    for (size_t i = 0; i < std::size(kImageSignature); ++i)
        header.signature[i] = kImageSignature[i];
    // Flips bit 0 of the second signature element only.
    if (spec.bad_signature) header.signature[1] = kImageSignature[1] ^ 0x1;
    // Stored in reverse: version {15, 2, 0, 11} becomes bytes {11, 0, 2, 15}.
    for (size_t i = 0; i < 4; ++i) header.firmware_version.bytes[i] = spec.version[3 - i];
    header.vendor_id = spec.vendor_id;
    header.product_id = product_id_of(spec);
    header.first_extended_image_offset = first_extended;
    fmx::write_record(image.data(), header);
}

template <typename T>
bool parse_into(const std::string& text, T& out, uint32_t max) {
    // Parses into 32 bits and checks against max before narrowing, so 256 for a byte field fails
    // instead of wrapping to 0.
    uint32_t value = 0;
    if (!parse_number(text, value) || value > max) return false;
    out = static_cast<T>(value);
    return true;
}

std::string parse_version(const std::string& text, std::array<uint8_t, 4>& version) {
    const auto fields = split_fields(text, '.');
    if (fields.size() != 4) return "version must be A.B.C.D: " + text;
    for (size_t i = 0; i < 4; ++i)
        if (!parse_into(fields[i], version[i], 0xFF)) return "bad version field: " + text;
    return {};
}

std::string parse_device(const std::string& text, SupportedDeviceSpec& device) {
    // Takes one to three fields. Those not given keep the value already in device; for a fresh
    // entry from parse_firmware_options that is the revision range 0x00-0xFF.
    const auto fields = split_fields(text, ':');
    if (fields.size() > 3 || !parse_into(fields[0], device.device_id, 0xFFFF) ||
        (fields.size() > 1 && !parse_into(fields[1], device.lowest_revision, 0xFF)) ||
        (fields.size() > 2 && !parse_into(fields[2], device.highest_revision, 0xFF)))
        return "device must be ID[:LOW[:HIGH]]: " + text;
    return {};
}

std::string parse_nvdata(const std::string& text, NvdataSpec& nvdata) {
    // Empty items, as from a trailing comma, are skipped. An item is split at its first '=', and a
    // later item with the same key overwrites an earlier one.
    for (const auto& item : split_fields(text, ',')) {
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return "NVDATA item must be KEY=VALUE: " + item;
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        bool ok = true;
        if (key == "version")
            ok = parse_into(value, nvdata.version, 0xFFFFFFFF);
        else if (key == "vendor")
            nvdata.vendor = value;
        else if (key == "product")
            nvdata.product = value;
        else if (key == "device")
            ok = parse_into(value, nvdata.device_id, 0xFFFF);
        else if (key == "size")
            ok = parse_into(value, nvdata.size, kMaxImageSize);
        else if (key == "break" && value == "signature")
            nvdata.bad_signature = true;
        else if (key == "break" && value == "prodid")
            nvdata.bad_product_signature = true;
        else
            return "unknown NVDATA item: " + item;
        if (!ok) return "bad NVDATA value: " + item;
    }
    return {};
}

// none resets kind, so build_firmware_image writes product_id unchanged.
std::string parse_kind(const std::string& text, std::optional<uint8_t>& kind) {
    if (text == "it")
        kind = kKindIT;
    else if (text == "ir")
        kind = kKindIR;
    else if (text == "none")
        kind.reset();
    else
        return "kind must be it, ir or none: " + text;
    return {};
}

// Only sets a flag, so repeated --break options add up.
std::string parse_break(const std::string& text, FirmwareImageSpec& spec) {
    if (text == "signature")
        spec.bad_signature = true;
    else if (text == "checksum")
        spec.bad_checksum = true;
    else if (text == "chain")
        spec.chain_cycle = true;
    else
        return "break must be signature, checksum or chain: " + text;
    return {};
}

}  // namespace

// The order is needed: the header can be written only after the chain gives its first offset, and
// sealing must come after padding and every other write.
std::vector<uint8_t> build_firmware_image(const FirmwareImageSpec& spec) {
    std::vector<uint8_t> image = pattern(kHeaderRegionSize + spec.code_size, spec.fill);
    const uint32_t first_extended = append_chain(image, extended_parts(spec), spec.chain_cycle);
    write_header(image, spec, first_extended);
    // The zero bytes that resize adds are counted by the seal that follows.
    if (spec.total_size) {
        if (*spec.total_size < image.size())
            throw std::invalid_argument("total size too small for the image's parts");
        image.resize(*spec.total_size);
    }
    seal_firmware_image(image);
    // The break comes after sealing, so the word sum ends exactly one away from a good image.
    if (spec.bad_checksum) {
        FirmwareImageHeader header;
        fmx::read_record(image.data(), image.size(), 0, header);
        header.checksum = header.checksum + 1;
        fmx::write_record(image.data(), header);
    }
    return image;
}

void seal_firmware_image(std::vector<uint8_t>& image) {
    // Throws when the image cannot hold a header.
    FirmwareImageHeader header;
    if (!fmx::read_record(image.data(), image.size(), 0, header))
        throw std::invalid_argument("image too short for its header");
    // The checksum is zeroed and written back first, so its old value does not enter the sum.
    header.checksum = 0;
    fmx::write_record(image.data(), header);
    // The negated sum brings the image's word sum to 0 modulo 2^32: if the other words sum to
    // 0x10, the checksum is 0xFFFFFFF0.
    header.checksum = 0u - word_sum(image);
    fmx::write_record(image.data(), header);
}

std::string restamp_firmware_image(std::vector<uint8_t>& image,
                                   const std::array<uint8_t, 4>& version) {
    FirmwareImageHeader header;
    if (!fmx::read_record(image.data(), image.size(), 0, header))
        return "too short for a firmware image header";
    // Only the signature is checked; device lists, NVDATA and size are kept byte for byte.
    for (size_t i = 0; i < 4; ++i) {
        if (header.signature[i] != kImageSignature[i]) return "not a firmware image (signature)";
    }
    // The same reversed byte order as write_header.
    for (size_t i = 0; i < 4; ++i) header.firmware_version.bytes[i] = version[3 - i];
    fmx::write_record(image.data(), header);
    // Resealed because the version change alters the word sum.
    seal_firmware_image(image);
    return {};
}

std::string parse_firmware_version(const std::string& text, std::array<uint8_t, 4>& version) {
    return parse_version(text, version);
}

// Options are read left to right; a later scalar option overrides an earlier one.
std::string parse_firmware_options(const std::vector<std::string>& options,
                                   FirmwareImageSpec& spec) {
    // The first --device and the first --nvdata replace the defaults.
    bool devices_given = false;
    bool nvdata_given = false;
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& option = options[i];
        // The value-less flags come before the missing-value check, so they may be the last
        // option.
        if (option == "--no-devices") {
            spec.include_supported_devices = false;
            continue;
        }
        // Marks NVDATA as given, so a later --nvdata adds to the now empty list.
        if (option == "--no-nvdata") {
            spec.nvdata.clear();
            nvdata_given = true;
            continue;
        }
        if (option == "--no-init") {
            spec.include_initialization = false;
            continue;
        }
        if (option == "--no-bootloader") {
            spec.include_boot_loader = false;
            continue;
        }
        // Every remaining option needs a value; i is moved onto it, so the loop resumes after the
        // pair.
        if (i + 1 == options.size()) return "missing value for " + option;
        const std::string& value = options[++i];
        std::string error;
        if (option == "--version") {
            error = parse_version(value, spec.version);
        } else if (option == "--vendor-id") {
            if (!parse_into(value, spec.vendor_id, 0xFFFF)) error = "bad vendor ID: " + value;
        } else if (option == "--product-id") {
            if (!parse_into(value, spec.product_id, 0xFFFF)) error = "bad product ID: " + value;
        } else if (option == "--kind") {
            error = parse_kind(value, spec.kind);
        } else if (option == "--device") {
            // The first --device drops the default entry; later ones append.
            if (!devices_given) spec.devices.clear();
            devices_given = true;
            error = parse_device(value, spec.devices.emplace_back());
        } else if (option == "--nvdata") {
            if (!nvdata_given) spec.nvdata.clear();
            nvdata_given = true;
            error = parse_nvdata(value, spec.nvdata.emplace_back());
        } else if (option == "--code-size") {
            if (!parse_into(value, spec.code_size, kMaxImageSize))
                error = "bad code size: " + value;
        } else if (option == "--size") {
            // Only bounded by kMaxImageSize here; build_firmware_image refuses a size smaller than
            // the parts.
            uint32_t size = 0;
            if (!parse_into(value, size, kMaxImageSize)) error = "bad size: " + value;
            spec.total_size = size;
        } else if (option == "--fill") {
            if (!parse_into(value, spec.fill, 0xFF)) error = "bad fill: " + value;
        } else if (option == "--break") {
            error = parse_break(value, spec);
        } else {
            // An unknown option stops parsing at once.
            return "unknown option: " + option;
        }
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace fmxsim
