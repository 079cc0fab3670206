// Boot images: validation of a boot image file and the assembly of a new boot
// region from it and the region read back from a controller. Both read the
// file's ROM chain through RomChain (rom_chain.h), which also declares the
// records and the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "adapters.h"
#include "commands.h"
#include "messages.h"
#include "request_outcome.h"
#include "rom_chain.h"

namespace boot {

// The trailing images a flash carries over, in the order they are placed.
inline constexpr uint16_t kClassX86TrailingOrder[] = {0x102, 0x110, 0x112, 0x113};
inline constexpr uint16_t kClassUefiTrailingOrder[] = {0x102, 0x112, 0x110, 0x113};

// The 8-bit sum of all bytes.
uint8_t boot_image_byte_sum(std::span<const uint8_t> buffer);

// Sets the last byte of `piece` so that the 8-bit sum of the whole piece is 0.
void set_rom_checksum_byte(std::span<uint8_t> piece);

// The PCI device ID a boot image file is rewritten to for a controller: its own,
// except that 0x45 parts take 0x87 images and 0x47 parts 0x70 images.
uint16_t boot_device_id_for_controller(uint16_t controller_device_id);

// Checks a boot image file, printing each step, and on success rewrites the
// device ID of its first PCI data structure for the controller. Beyond the
// four checks of the file (signature, checksum, PCI data structure, device ID)
// it refuses a file whose ROM chain holds an image that RomChain cannot take
// whole, or whose first image is of a code type the assembly does not use, so
// that the assembly takes from an accepted file exactly what was checked.
bool validate_boot_image(Console& console, std::span<uint8_t> file, uint16_t controller_device_id);

// Builds the new boot region from a validated file and the region read back
// from the controller: the file's images of its own kind replace the region's,
// everything else the region holds is kept (see boot_image.cc for the rules).
std::vector<uint8_t> assemble_boot_region(std::span<const uint8_t> file,
                                          std::span<const uint8_t> region);

// The flash side (boot_flash.cc). Each takes the controller and the outcome
// of the request that decided the result.

// Validates a boot image file for a controller and merges it into the
// controller's boot region; the worker behind "-b" and "-biosall".
bool flash_boot_image(Console& console, const AdapterRecord& adapter, const CommandFile& source,
                      RequestOutcome& outcome);

// Reads the controller's boot region, assembles the new one from it and the
// validated file, and downloads it.
bool assemble_and_flash_boot_region(Console& console, const uint8_t* file, uint32_t handle,
                                    size_t size, RequestOutcome& outcome);

}  // namespace boot
