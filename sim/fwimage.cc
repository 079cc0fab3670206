// fwimage: writes a firmware image file for tests and demonstrations.
//
//   fwimage OUTPUT [OPTION...]
//
//   fwimage OUTPUT --like IMAGE --version A.B.C.D
//
// Without options it writes a valid, checksummed IR image, version 15.02.00.11,
// for device IDs 0x80-0x87 (any revision) with one NVDATA image. Numbers are
// decimal or 0x-prefixed hex. With --like it writes a stand-in of IMAGE (a
// maker's file): the same bytes with only a new version.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "firmware_image_builder.h"

namespace {

// Bounds the --like input, checked before the file is read.
constexpr uint32_t kMaxLikeSize = 64u << 20;

void usage(std::FILE* to) {
    std::fputs(
        "usage: fwimage OUTPUT [OPTION...]\n"
        "       fwimage OUTPUT --like IMAGE --version A.B.C.D\n"
        "  --like IMAGE            a stand-in of IMAGE (a maker's firmware file): its\n"
        "                          bytes, so its device IDs, NVDATA, kind and size,\n"
        "                          with only the version of --version; no other option\n"
        "  --version A.B.C.D       firmware version as the listing prints it\n"
        "  --vendor-id N           vendor ID of the image header\n"
        "  --product-id N          product ID (bits 8-11 are set by --kind)\n"
        "  --kind it|ir|none       firmware kind; none keeps --product-id as given\n"
        "  --device ID[:LOW[:HIGH]]  a Supported Devices entry with its revision range;\n"
        "                          repeat for more (the first replaces the default)\n"
        "  --nvdata KEY=VALUE,...  an NVDATA image; repeat for more (the first replaces\n"
        "                          the default). Keys: version, vendor, product, device,\n"
        "                          size (body bytes), break=signature, break=prodid\n"
        "  --no-devices --no-nvdata --no-init --no-bootloader   leave a part out\n"
        "  --code-size N           bytes of firmware code behind the header\n"
        "  --size N                pad the image to exactly N bytes\n"
        "  --fill N                seed of the byte pattern\n"
        "  --break signature|checksum|chain   break the header signature, the checksum,\n"
        "                          or close the extended image chain into a cycle\n"
        "  -h, --help              this text\n",
        to);
}

// Reports on stderr; option and input errors exit 2, a failed write exits 1.
int fail(const std::string& message, int status = 2) {
    std::fprintf(stderr, "fwimage: %s\n", message.c_str());
    return status;
}

// --like IMAGE --version V, in either order and nothing else; none when the
// options do not name --like.
struct LikeOptions {
    std::string image;
    std::string version;
};
// Returns none with no error when --like is absent, so the ordinary options apply. Options are
// taken as option-value pairs at even positions, and a repeated pair overwrites the earlier value.
// The error is set separately from the result, so main checks it first.
std::optional<LikeOptions> like_options(const std::vector<std::string>& options,
                                        std::string& error) {
    bool named = false;
    for (const std::string& option : options) named = named || option == "--like";
    if (!named) return std::nullopt;
    LikeOptions like;
    for (size_t i = 0; i < options.size(); i += 2) {
        const std::string& option = options[i];
        if (option != "--like" && option != "--version") {
            error = "--like takes only --version, not " + option;
            return std::nullopt;
        }
        if (i + 1 == options.size()) {
            error = "missing value for " + option;
            return std::nullopt;
        }
        (option == "--like" ? like.image : like.version) = options[i + 1];
    }
    // The LikeOptions is still returned with this error; main stops on the error before using it.
    if (like.version.empty()) error = "--like needs --version A.B.C.D";
    return like;
}

std::string read_image(const std::string& path, std::vector<uint8_t>& image) {
    struct stat status {};
    // Only regular files are accepted, so a directory or device node fails here.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return path + ": not a readable file";
    // Uses the size from stat, so an oversized file is refused without reading it.
    if (static_cast<uint64_t>(status.st_size) > kMaxLikeSize) return path + ": larger than 64 MiB";
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": cannot be opened for reading";
    // Reads the whole file as raw bytes.
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return path + ": read error";
    return {};
}

int write_image(const char* path, const std::vector<uint8_t>& image) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // flush fails when the file could not be opened or written, so both show as status 1.
    if (!out.flush()) return fail(std::string("cannot write ") + path, 1);
    return 0;
}

// The version is parsed before the file is read, so a bad version fails without touching IMAGE.
int make_like(const char* output, const LikeOptions& like) {
    std::array<uint8_t, 4> version{};
    if (std::string error = fmxsim::parse_firmware_version(like.version, version); !error.empty())
        return fail(error);
    std::vector<uint8_t> image;
    if (std::string error = read_image(like.image, image); !error.empty()) return fail(error);
    if (std::string error = fmxsim::restamp_firmware_image(image, version); !error.empty())
        return fail(like.image + ": " + error);
    return write_image(output, image);
}

}  // namespace

int main(int argc, char** argv) {
    // Help is recognised only as the first argument; elsewhere it would be taken as an unknown
    // option.
    if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        usage(stdout);
        return 0;
    }
    // A first argument starting with '-' counts as a missing OUTPUT.
    if (argc < 2 || argv[1][0] == '-') {
        usage(stderr);
        return 2;
    }
    const std::vector<std::string> options(argv + 2, argv + argc);
    std::string error;
    const std::optional<LikeOptions> like = like_options(options, error);
    if (!error.empty()) return fail(error);
    // --like excludes every other option, so its path returns here.
    if (like) return make_like(argv[1], *like);

    fmxsim::FirmwareImageSpec spec;
    error = fmxsim::parse_firmware_options(options, spec);
    if (!error.empty()) return fail(error);
    std::vector<uint8_t> image;
    // Only std::invalid_argument is caught, which build_firmware_image throws for descriptions it
    // cannot build.
    try {
        image = fmxsim::build_firmware_image(spec);
    } catch (const std::invalid_argument& e) {
        return fail(e.what());
    }
    return write_image(argv[1], image);
}
