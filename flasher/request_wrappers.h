// The thin wrappers through which every adapter operation sends controller
// requests. Each empties its RequestOutcome, calls the library and turns the
// library status and the reply's IOC status into true or false: a non-zero
// library status is false; a valid non-zero IOC status is false and is copied
// into the outcome, with the log info when it is marked valid.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "messages.h"
#include "request_outcome.h"

// An allocator whose memory comes zeroed, so that value-initialised elements
// need no second pass. The buffers of images read from flash start zeroed (the
// listing checksums every byte, and a reply that carries fewer bytes than asked
// for must not leave leftover memory in the sum), without writing each byte
// twice: a large image gets fresh anonymous pages, which the kernel hands out
// zeroed; a small one comes from calloc.
template <typename T>
struct ZeroedAllocator {
    using value_type = T;
    static constexpr std::size_t kMappedBytes = std::size_t{64} * 1024;
    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        void* memory = bytes >= kMappedBytes ? map_zeroed(bytes) : std::calloc(n, sizeof(T));
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) >= kMappedBytes) {
            (void)munmap(p, n * sizeof(T));
        } else {
            std::free(p);
        }
    }
    // The memory is zero already: a value-initialised element stays as it is.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept {
        return true;
    }

private:
    static void* map_zeroed(std::size_t bytes) noexcept {
        void* memory =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : memory;
    }
};
using ImageBuffer = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;

bool upload_segment(uint32_t handle, uint8_t image_type, void* buffer, uint32_t length,
                    uint32_t offset, uint32_t* actual_image_size, RequestOutcome& outcome);
bool download_image(uint32_t handle, uint8_t image_type, const void* image, uint32_t size,
                    RequestOutcome& outcome);
bool erase_persistent_pages(uint32_t handle, RequestOutcome& outcome);
bool read_config_header(uint32_t handle, uint8_t page_type, uint8_t page_number,
                        uint32_t* page_length_bytes, RequestOutcome& outcome);
// kind: FMX_READ_CURRENT or FMX_READ_NVRAM. *length: capacity in, page size out.
bool read_config_page(uint32_t handle, uint8_t page_type, uint8_t page_number, uint32_t kind,
                      void* buffer, uint32_t* length, RequestOutcome& outcome);
// Writes the non-volatile copy; the page's own header gives type, number and length.
bool write_config_page(uint32_t handle, const void* page, uint32_t buffer_size,
                       RequestOutcome& outcome);

// Reads a whole image out of the controller's flash in 64 KiB segments straight
// into `image`. Prints "\tERROR: Failed to Upload Image!\n" when the size probe fails.
bool upload_image_from_flash(Console& console, uint32_t handle, uint8_t image_type,
                             ImageBuffer& image, RequestOutcome& outcome);
