#pragma once

// Line noise: bytes a device may put anywhere on its lines, NUL, space and
// tab. They say nothing: the answer reader skips them around a result code
// (Answers.h), and the password masks look through them, since a device may
// put them between the bytes of a value it repeats (Masking.h, TraceMask.h).

namespace zivive {

constexpr bool IsLineNoise(char byte) {
    return byte == '\0' || byte == ' ' || byte == '\t';
}

} // namespace zivive
