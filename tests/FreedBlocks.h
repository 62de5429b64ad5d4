#pragma once

// Looks into every heap block as it is freed, for the APN password: a test
// program that includes this header (from one source file only) replaces
// every form of the global operator new and delete, on malloc and free, and
// while a Watch lives counts the blocks let go with the password still in
// them.
//
// A block holds the password when it holds all of a short one, or any 8
// bytes of a longer one in a row (a buffer left behind may hold part of it),
// letters in any case (the device may have repeated it in capitals). The
// password is never held as the plain bytes looked for: it is kept masked
// (every byte XOR Mask), so that the check does not find its own copy.

#include "CodePage.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string_view>

namespace freedblocks {

inline constexpr char Mask = 0x5A;

// `text` masked at compile time, so that the program does not carry it plain.
template <std::size_t N> consteval std::array<char, N - 1> Masked(const char (&text)[N]) {
    std::array<char, N - 1> masked{};
    for (std::size_t i = 0; i + 1 < N; ++i) {
        masked[i] = char(text[i] ^ Mask);
    }
    return masked;
}

// Whether `size` bytes from `block` hold the password `masked` stands for.
inline bool Holds(const void* block, std::size_t size, std::string_view masked) noexcept {
    const auto* bytes = static_cast<const char*>(block);
    const std::size_t window = std::min<std::size_t>(masked.size(), 8);
    if (window == 0 || size < window) {
        return false;
    }
    for (std::size_t from = 0; from + window <= masked.size(); ++from) {
        for (std::size_t at = 0; at + window <= size; ++at) {
            std::size_t i = 0;
            while (i < window && zivive::FoldCase(bytes[at + i]) ==
                                     zivive::FoldCase(char(masked[from + i] ^ Mask))) {
                ++i;
            }
            if (i == window) {
                return true;
            }
        }
    }
    return false;
}

namespace detail {

inline std::array<char, 128> Needle{};
inline std::size_t NeedleSize = 0;
inline std::atomic<bool> Watching{false};
inline std::atomic<int> Unwiped{0};

inline void Examine(void* block, std::size_t size) noexcept {
    if (block != nullptr && Watching.load(std::memory_order_relaxed) &&
        Holds(block, size, std::string_view(Needle.data(), NeedleSize))) {
        Unwiped.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace detail

// Counts the unwiped frees of the password that `masked` stands for, from
// here to its end. One at a time.
class Watch {
  public:
    explicit Watch(std::string_view masked) {
        detail::NeedleSize = std::min(masked.size(), detail::Needle.size());
        std::copy_n(masked.begin(), detail::NeedleSize, detail::Needle.begin());
        detail::Unwiped = 0;
        detail::Watching = true;
    }
    ~Watch() { detail::Watching = false; }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    int UnwipedFrees() const { return detail::Unwiped.load(); }
};

namespace detail {

inline void Free(void* block) noexcept {
    Examine(block, block != nullptr ? ::malloc_usable_size(block) : 0);
    std::free(block);
}

inline void FreeSized(void* block, std::size_t size) noexcept {
    Examine(block, size);
    std::free(block);
}

inline void* Allocate(std::size_t size) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

inline void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    void* block = nullptr;
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    return ::posix_memalign(&block, align, size == 0 ? 1 : size) == 0 ? block : nullptr;
}

inline void* OrThrow(void* block) {
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

} // namespace detail

} // namespace freedblocks

// Every form of the global operator new and delete, on malloc and free, so
// that AddressSanitizer sees matching pairs too.
void* operator new(std::size_t size) {
    return freedblocks::detail::OrThrow(freedblocks::detail::Allocate(size));
}
void* operator new[](std::size_t size) {
    return freedblocks::detail::OrThrow(freedblocks::detail::Allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return freedblocks::detail::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return freedblocks::detail::Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return freedblocks::detail::OrThrow(freedblocks::detail::AllocateAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return freedblocks::detail::OrThrow(freedblocks::detail::AllocateAligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return freedblocks::detail::AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return freedblocks::detail::AllocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
    freedblocks::detail::Free(block);
}
void operator delete[](void* block) noexcept {
    freedblocks::detail::Free(block);
}
void operator delete(void* block, std::size_t size) noexcept {
    freedblocks::detail::FreeSized(block, size);
}
void operator delete[](void* block, std::size_t size) noexcept {
    freedblocks::detail::FreeSized(block, size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    freedblocks::detail::Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    freedblocks::detail::Free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    freedblocks::detail::Free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    freedblocks::detail::Free(block);
}
void operator delete(void* block, std::size_t size, std::align_val_t) noexcept {
    freedblocks::detail::FreeSized(block, size);
}
void operator delete[](void* block, std::size_t size, std::align_val_t) noexcept {
    freedblocks::detail::FreeSized(block, size);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    freedblocks::detail::Free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    freedblocks::detail::Free(block);
}
