#pragma once
#include "apk/VectorDrawable.h"

#include <cstdint>
#include <string_view>

namespace apk {

class TZipReader;

// The squircle that masks an adaptive icon, on a 100 x 100 square covering the visible
// part of the layers: the outline of Android's own squircle icon shape.
constexpr const char* SquircleMask =
    "M50,0 C10,0 0,10 0,50 C0,90 10,100 50,100 C90,100 100,90 100,50 C100,10 90,0 50,0 Z";

// The context for drawing the icons of a package: members from the archive,
// references resolved at `density` (dpi) on a device of a recent Android version,
// bitmaps decoded by `decodeBitmap` (by default PNG only). The context refers to
// `zip` and `table`, which must outlive it.
TDrawableContext PackageDrawableContext(const TZipReader& zip, const TResourceTable& table,
                                        uint16_t density, TBitmapDecoder decodeBitmap = {});

// Draws an icon as a launcher shows it, into size x size pixels (straight RGBA).
// `member` is the icon's path in the package (as the badging names it):
// - <adaptive-icon>: background and foreground (each a colour, a bitmap, a vector, an
//   <inset>, <bitmap> or <color> drawable) are 108 dp layers of which the inner 72 dp
//   fill the image, masked by SquircleMask with anti-aliased edges; monochrome is
//   ignored;
// - <vector>: its viewport stretched over the image;
// - a bitmap: decoded and scaled to the image.
// Throws TVectorError (or the readers' and decoders' errors) for anything it cannot
// draw: damage, a reference cycle or more than MaxDrawableDepth files deep, an element
// it does not know. The caller then falls back to a bitmap of the same resource.
image::TImage RenderIconDrawable(const TDrawableContext& context, std::string_view member,
                                 uint32_t size);

} // namespace apk
