// Path data on arbitrary text: the reader either fails with TVectorError or gives a
// path, which is then filled and stroked (style and transform from the first bytes)
// within the rasteriser's limits: failures there are TVectorError too, and nothing
// may run unbounded.
#include "apk/Rasterizer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const uint8_t style = data[0], scale = data[1], angle = data[2], width = data[3];
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    try {
        const apk::TPath path = apk::ParsePathData(text);
        apk::TCanvas canvas(48, 48);
        const apk::TAffine m = apk::TAffine::Translate(24, 24) *
                               apk::TAffine::Rotate(angle * 360.0 / 256) *
                               apk::TAffine::Scale(0.05 + scale / 16.0, 0.05 + scale / 16.0);
        apk::TPaint paint = apk::TPaint::Solid({0.2f, 0.4f, 0.6f, 0.8f});
        if (style & 0x40) {
            auto g = std::make_shared<apk::TGradient>();
            g->kind = static_cast<apk::TGradient::TKind>((style >> 4) % 3);
            g->end = {10, 3};
            g->radius = 7;
            g->tile = static_cast<apk::TTileMode>(style % 3);
            g->stops = {{0, {1, 0, 0, 1}}, {0.5f, {0, 1, 0, 0.5f}}, {1, {0, 0, 1, 1}}};
            paint.gradient = g;
        }
        if (style & 0x80)
            canvas.ClipPath(path, m, apk::TFillRule::EvenOdd);
        canvas.FillPath(path, m, paint,
                        (style & 1) ? apk::TFillRule::EvenOdd : apk::TFillRule::NonZero);
        apk::TStrokeStyle stroke;
        stroke.width = width / 8.0;
        stroke.cap = static_cast<apk::TLineCap>((style >> 1) % 3);
        stroke.join = static_cast<apk::TLineJoin>((style >> 3) % 3);
        stroke.miterLimit = 1 + (style & 7);
        canvas.StrokePath(path, m, paint, stroke);
        const apk::TImage image = canvas.ToImage();
        if (image.rgba.size() != 48u * 48 * 4)
            __builtin_trap();
    } catch (const apk::TVectorError&) {
    }
    return 0;
}
