#include "apk/AdaptiveIcon.h"

#include "apk/ResourceTable.h"
#include "apk/ZipReader.h"
#include "base/Text.h"

#include <algorithm>

namespace apk {
namespace {

constexpr uint32_t AttrSrc = 0x01010119;
constexpr uint8_t TypeDimension = 0x05, TypeFraction = 0x06;

[[noreturn]] void Fail(const std::string& what) {
    throw image::TVectorError(what);
}

struct TRect {
    double x = 0, y = 0, w = 0, h = 0;
};

class TIconPainter {
  public:
    TIconPainter(const TDrawableContext& context, image::TCanvas& canvas)
        : FContext(context), FCanvas(canvas) {}

    // The drawable in a file of the package.
    void File(const std::string& member, const TRect& r, double pxPerDp, int depth) {
        if (depth <= 0)
            Fail("The icon's drawables refer to each other too deep, or in a cycle");
        const std::vector<uint8_t> bytes = drawable::ReadMember(FContext, member);
        if (base::EndsWithAsciiNoCase(member, ".xml")) {
            Element(ReadDrawableXml(bytes, FContext.table), r, pxPerDp, depth - 1);
            return;
        }
        if (!FContext.decodeBitmap)
            Fail("No decoder for the bitmap " + member);
        FCanvas.DrawImage(FContext.decodeBitmap(member, bytes), r.x, r.y, r.w, r.h);
    }

    // The drawable that an element names by `attribute`, or its first child element.
    void Reference(const TXmlElement& holder, uint32_t attribute, const TRect& r, double pxPerDp,
                   int depth) {
        const std::optional<TXmlAttribute> a = drawable::Resolve(holder, attribute, FContext);
        if (!a) {
            for (const TXmlElement& child : holder.children) {
                Element(child, r, pxPerDp, depth);
                return;
            }
            return; // an empty layer draws nothing
        }
        if (drawable::IsColor(a->value)) {
            Color(image::TColor::FromArgb(a->value.data), r);
        } else if (a->value.dataType == TResValue::TypeString && a->text) {
            File(*a->text, r, pxPerDp, depth);
        } else if (!(a->value.dataType == TResValue::TypeReference && a->value.data == 0)) {
            Fail("A layer of the icon is neither a colour nor a drawable");
        }
    }

    void Element(const TXmlElement& e, const TRect& r, double pxPerDp, int depth) {
        if (e.name == "vector") {
            DrawVectorDrawable(ReadVectorDrawable(e, FContext, depth), FCanvas, r.x, r.y, r.w, r.h);
        } else if (e.name == "inset") {
            Reference(e, attr::Drawable, Inset(e, r, pxPerDp), pxPerDp, depth);
        } else if (e.name == "bitmap") {
            Reference(e, AttrSrc, r, pxPerDp, depth);
        } else if (e.name == "color") {
            const std::optional<TXmlAttribute> a = drawable::Resolve(e, attr::Color, FContext);
            if (a && drawable::IsColor(a->value))
                Color(image::TColor::FromArgb(a->value.data), r);
            else if (a)
                Fail("A colour drawable without a plain colour");
        } else {
            Fail("A drawable of kind <" + e.name + "> is not drawn");
        }
    }

  private:
    void Color(image::TColor color, const TRect& r) {
        image::TPath rect;
        rect.MoveTo({r.x, r.y});
        rect.LineTo({r.x + r.w, r.y});
        rect.LineTo({r.x + r.w, r.y + r.h});
        rect.LineTo({r.x, r.y + r.h});
        rect.Close();
        FCanvas.FillPath(rect, {}, image::TPaint::Solid(color), image::TFillRule::NonZero);
    }

    // <inset>: android:inset for every side, insetLeft/Top/Right/Bottom for one; a
    // fraction of the bounds' size or a dimension.
    TRect Inset(const TXmlElement& e, const TRect& r, double pxPerDp) {
        const auto side = [&](uint32_t id, double extent, double fallback) {
            const std::optional<TXmlAttribute> a = drawable::Resolve(e, id, FContext);
            if (!a)
                return fallback;
            const double n = drawable::Number(*a);
            if (a->value.dataType == TypeFraction)
                return n * extent;
            if (a->value.dataType == TypeDimension) {
                switch (a->value.data & 0xF) {
                case 0: // px: at the density the drawable was made for; taken as dp
                case 1: // dp
                case 2: // sp
                    return n * pxPerDp;
                default:
                    Fail("An inset in an unusual unit");
                }
            }
            return n * pxPerDp;
        };
        const double all = side(attr::Inset, r.w, 0);
        const double allV = side(attr::Inset, r.h, 0);
        const double left = side(attr::InsetLeft, r.w, all),
                     right = side(attr::InsetRight, r.w, all);
        const double top = side(attr::InsetTop, r.h, allV),
                     bottom = side(attr::InsetBottom, r.h, allV);
        return {r.x + left, r.y + top, std::max(0.0, r.w - left - right),
                std::max(0.0, r.h - top - bottom)};
    }

    const TDrawableContext& FContext;
    image::TCanvas& FCanvas;
};

} // namespace

TDrawableContext PackageDrawableContext(const TZipReader& zip, const TResourceTable& table,
                                        uint16_t density, TBitmapDecoder decodeBitmap) {
    TDrawableContext context;
    context.readMember = [&zip](std::string_view member) -> std::optional<std::vector<uint8_t>> {
        const TZipReader::TEntry* entry = zip.Find(member);
        if (entry == nullptr)
            return std::nullopt;
        return zip.Extract(*entry);
    };
    context.table = &table;
    context.config.density = density;
    // A device of a recent version, so that the -v26 adaptive icons are chosen.
    context.config.sdkVersion = 34;
    if (decodeBitmap) {
        context.decodeBitmap = std::move(decodeBitmap);
    } else {
        context.decodeBitmap = [](std::string_view member, const std::vector<uint8_t>& bytes) {
            if (!image::HasPngSignature(bytes.data(), bytes.size()))
                throw image::TVectorError("The bitmap " + std::string(member) +
                                          " is not a PNG image");
            return image::DecodePng(bytes.data(), bytes.size());
        };
    }
    return context;
}

image::TImage RenderIconDrawable(const TDrawableContext& context, std::string_view member,
                                 uint32_t size) {
    image::TRasterLimits limits;
    if (context.budget != nullptr)
        limits.meter = &context.budget->Meter();
    image::TCanvas canvas(size, size, limits);
    TIconPainter painter(context, canvas);
    const std::string name(member);
    if (!base::EndsWithAsciiNoCase(member, ".xml")) {
        painter.File(name, {0, 0, double(size), double(size)}, size / 48.0, MaxDrawableDepth);
        return canvas.ToImage();
    }
    const TXmlElement root = ReadDrawableXml(drawable::ReadMember(context, name), context.table);
    if (root.name != "adaptive-icon") {
        painter.Element(root, {0, 0, double(size), double(size)}, size / 48.0,
                        MaxDrawableDepth - 1);
        return canvas.ToImage();
    }
    // The layers are 108 dp; the image shows their inner 72 dp.
    const double layer = size * 1.5, offset = -(size / 4.0);
    const TRect bounds{offset, offset, layer, layer};
    const double pxPerDp = layer / 108;
    for (const char* which : {"background", "foreground"}) {
        for (const TXmlElement& child : root.children) {
            if (child.name == which) {
                painter.Reference(child, attr::Drawable, bounds, pxPerDp, MaxDrawableDepth - 1);
                break;
            }
        }
    }
    canvas.MaskWithPath(image::ParsePathData(SquircleMask),
                        image::TAffine::Scale(size / 100.0, size / 100.0),
                        image::TFillRule::NonZero);
    return canvas.ToImage();
}

} // namespace apk
