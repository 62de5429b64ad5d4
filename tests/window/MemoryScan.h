#pragma once

// Looks for a secret in this process's own writable memory: the heap, the
// anonymous mappings (other threads' stacks, large allocations, the
// sanitizers' heaps) and the writable data of the program and its libraries.
// The main thread's stack is left out: the test's own frames are there. So is
// any mapping larger than 1 GiB: that is reserved address space (a sanitizer's
// shadow), not data.
//
// The needle is never held as the plain bytes it looks for: it is kept masked
// (every byte XOR Mask), so that the scan does not find its own copy. Memory
// is read through /proc/self/mem, which also reads freed blocks without
// tripping a sanitizer.

#include "CodePage.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace memscan {

inline constexpr char Mask = 0x5A;

// How often the bytes `masked` stands for occur in the writable memory of this
// process; -1 when the memory cannot be read.
inline int CountMasked(const QByteArray& masked) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (masked.isEmpty() || !maps.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> lines = maps.readAll().split('\n');
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        return -1;
    }
    // A mapping of its own, skipped by the scan: it holds copies of what it read.
    constexpr std::size_t chunk = std::size_t(1) << 20;
    const auto length = std::size_t(masked.size());
    auto* buffer = static_cast<char*>(
        ::mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (buffer == MAP_FAILED) {
        ::close(mem);
        return -1;
    }
    int found = 0;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields[1].startsWith("rw") ||
            (fields.size() >= 6 && fields[5].startsWith('[') && fields[5] != "[heap]")) {
            continue;
        }
        const QList<QByteArray> range = fields[0].split('-');
        quintptr from = range[0].toULongLong(nullptr, 16);
        const quintptr to = range[1].toULongLong(nullptr, 16);
        if (from == reinterpret_cast<quintptr>(buffer) || to - from > (quintptr(1) << 30)) {
            continue;
        }
        while (from < to) {
            const std::size_t want = std::min<std::size_t>(chunk, to - from);
            const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(from));
            if (got <= 0) {
                break;
            }
            const auto size = std::size_t(got);
            for (std::size_t i = 0; i + length <= size; ++i) {
                std::size_t j = 0;
                while (j < length && char(buffer[i + j] ^ Mask) == masked[qsizetype(j)]) {
                    ++j;
                }
                found += j == length ? 1 : 0;
            }
            // The next read starts early enough to see a match across the seam.
            const bool more = size == want && from + size < to && size >= length;
            from += more ? size - (length - 1) : size;
        }
    }
    ::explicit_bzero(buffer, chunk);
    ::munmap(buffer, chunk);
    ::close(mem);
    return found;
}

// `text` in the device's code page, masked; a character the code page lacks
// masks '?' (no value the tool sends holds one).
inline QByteArray MaskedCodePage(const QString& text) {
    QByteArray masked;
    for (const char32_t c : text.toUcs4()) {
        masked += char(zivive::ToCodePageByte(c).value_or('?') ^ Mask);
    }
    return masked;
}

} // namespace memscan

// How often `text`, as the bytes of the device's code page that go over the
// line, occurs in this process's writable memory.
inline int CountInOwnMemory(const QString& text) {
    return memscan::CountMasked(memscan::MaskedCodePage(text));
}
