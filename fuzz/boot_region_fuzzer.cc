// The boot region read back from a controller: the walks over it and the merge
// of sound boot image files (x86 with its trailing images, UEFI with its own,
// FCODE) into it, as "-b" does after reading the region.
#include <cstdint>
#include <span>
#include <vector>

#include "boot_image.h"
#include "boot_images.h"
#include "fuzz_support.h"

namespace {

std::vector<std::vector<uint8_t>> files;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_standard_output();
    for (const auto& [type, trailing] :
         {std::pair{boot::kCodeTypeX86, true}, std::pair{boot::kCodeTypeUefi, true},
          std::pair{boot::kCodeTypeFcode, false}}) {
        std::vector<uint8_t> file = fuzz::boot_file(type, trailing);
        Console console;
        if (!boot::validate_boot_image(console, std::span<uint8_t>(file), fuzz::kBootController)) {
            fuzz::property_failed("a boot image made by the builder fails the validation");
        }
        files.push_back(std::move(file));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> region(data, data + size);
    fuzz::walk_boot_images(region);
    for (const auto& file : files) {
        const std::vector<uint8_t> merged = boot::assemble_boot_region(file, region);
        FUZZ_CHECK(merged.size() <= file.size() + region.size());
        // The file's own image always goes into the new region.
        FUZZ_CHECK(!merged.empty());
        fuzz::walk_boot_images(merged);
    }
    return 0;
}
