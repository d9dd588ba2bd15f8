// Path data on arbitrary text: the reader either fails with TVectorError or gives a
// path, which is then filled and stroked (style and transform from the first bytes)
// within the rasteriser's limits: failures there are TVectorError too, and nothing
// may run unbounded.
#include "image/Rasterizer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const uint8_t style = data[0], scale = data[1], angle = data[2], width = data[3];
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    try {
        const image::TPath path = image::ParsePathData(text);
        image::TCanvas canvas(48, 48);
        const image::TAffine m = image::TAffine::Translate(24, 24) *
                                 image::TAffine::Rotate(angle * 360.0 / 256) *
                                 image::TAffine::Scale(0.05 + scale / 16.0, 0.05 + scale / 16.0);
        image::TPaint paint = image::TPaint::Solid({0.2f, 0.4f, 0.6f, 0.8f});
        if (style & 0x40) {
            auto g = std::make_shared<image::TGradient>();
            g->kind = static_cast<image::TGradient::TKind>((style >> 4) % 3);
            g->end = {10, 3};
            g->radius = 7;
            g->tile = static_cast<image::TTileMode>(style % 3);
            g->stops = {{0, {1, 0, 0, 1}}, {0.5f, {0, 1, 0, 0.5f}}, {1, {0, 0, 1, 1}}};
            paint.gradient = g;
        }
        if (style & 0x80)
            canvas.ClipPath(path, m, image::TFillRule::EvenOdd);
        canvas.FillPath(path, m, paint,
                        (style & 1) ? image::TFillRule::EvenOdd : image::TFillRule::NonZero);
        image::TStrokeStyle stroke;
        stroke.width = width / 8.0;
        stroke.cap = static_cast<image::TLineCap>((style >> 1) % 3);
        stroke.join = static_cast<image::TLineJoin>((style >> 3) % 3);
        stroke.miterLimit = 1 + (style & 7);
        canvas.StrokePath(path, m, paint, stroke);
        const image::TImage image = canvas.ToImage();
        if (image.rgba.size() != 48u * 48 * 4)
            __builtin_trap();
    } catch (const image::TVectorError&) {
    }
    return 0;
}
