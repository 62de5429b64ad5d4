#pragma once

// The window's pictures, decoded from window/UpdateBtn.bmp and
// window/icons/zivive-*.png when the program is built (images/embed_images.cpp),
// so that start-up reads no image file and loads no image reader.

#include <cstdint>

namespace zivive {

struct EmbeddedImage {
    int Width;
    int Height;
    // Width x Height pixels, rows top to bottom, as QImage::Format_ARGB32, or
    // Format_ARGB32_Premultiplied where Premultiplied is set.
    const std::uint32_t* Pixels;
    bool Premultiplied;
};

// The button's picture: the normal image on the left, the disabled on the right.
extern const EmbeddedImage UpdateBtnImage;
// The window's icon, 16, 32, 48, 64 and 128 pixels square; premultiplied, the
// form a pixmap keeps, so that the icon's pixmaps draw from these pixels
// instead of a converted copy of them on the heap.
extern const EmbeddedImage Icon16Image, Icon32Image, Icon48Image, Icon64Image, Icon128Image;

} // namespace zivive
