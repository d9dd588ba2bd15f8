#pragma once
#include "apk/IconBudget.h"
#include "apk/ResConfig.h"
#include "apk/ResValue.h"
#include "image/Rasterizer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apk {

class TResourceTable;

// A package member's bytes by its path ("res/drawable/x.xml"); nothing when absent.
using TMemberReader = std::function<std::optional<std::vector<uint8_t>>(std::string_view member)>;
// Decodes a bitmap member (PNG, WebP) of the package; throws when it cannot.
using TBitmapDecoder =
    std::function<image::TImage(std::string_view member, const std::vector<uint8_t>& bytes)>;

// Where the drawables of a package come from, and for which configuration their
// resource references are resolved (density, and an SDK level of 26 or more so that
// the -v26 adaptive icons are chosen).
struct TDrawableContext {
    TMemberReader readMember;
    const TResourceTable* table = nullptr; // without one, references fail
    TResConfig config;
    TBitmapDecoder decodeBitmap;
    // What the drawing may take (paths, commands, gradient stops, work); none: no
    // bounds beyond the rasteriser's own.
    TIconBudget* budget = nullptr;
};

// The attributes of one element of a compiled XML drawable that the drawables use,
// by the resource id of their name, with their text where they have one.
struct TXmlAttribute {
    uint32_t id = 0;
    TResValue value;
    std::optional<std::string> text;
};
struct TXmlElement {
    std::string name;
    std::vector<TXmlAttribute> attributes;
    std::vector<TXmlElement> children;

    const TXmlAttribute* Find(uint32_t id) const;
};
// Reads a compiled XML drawable into its element tree. Throws TVectorError when it is
// not a compiled XML file, nests too deep or holds too many elements.
TXmlElement ReadDrawableXml(const std::vector<uint8_t>& bytes, const TResourceTable* table);

// Android's vector drawable, as <vector> describes it.
struct TVectorGroup;
struct TVectorNode {
    enum TKind { Path, ClipPath, Group };
    TKind kind = Path;
    image::TPath path;
    std::optional<image::TPaint> fill, stroke; // with fillAlpha / strokeAlpha in their opacity
    image::TFillRule fillRule = image::TFillRule::NonZero;
    float strokeWidth = 0; // in viewport units
    image::TLineCap cap = image::TLineCap::Butt;
    image::TLineJoin join = image::TLineJoin::Miter;
    float miterLimit = 4;
    std::shared_ptr<TVectorGroup> group; // for a Group
};
struct TVectorGroup {
    float rotation = 0, pivotX = 0, pivotY = 0, scaleX = 1, scaleY = 1, translateX = 0,
          translateY = 0;
    std::vector<TVectorNode> children;

    // Maps the group's coordinates into its parent's.
    image::TAffine Local() const;
};
struct TVectorDrawable {
    float widthDp = 0, heightDp = 0;
    float viewportWidth = 0, viewportHeight = 0;
    float alpha = 1;
    std::optional<image::TColor> tint; // drawn over the opaque parts (source-in)
    TVectorGroup root;
};

// Reads a <vector> element; colours and gradients are followed through the context's
// table and members, at most `depth` more files deep. Throws TVectorError.
TVectorDrawable ReadVectorDrawable(const TXmlElement& root, const TDrawableContext& context,
                                   int depth);

// Draws the vector with its viewport stretched over the device rectangle (x, y, w, h).
void DrawVectorDrawable(const TVectorDrawable& vector, image::TCanvas& canvas, double x, double y,
                        double w, double h);

// How many files one drawing may reach through references (an adaptive icon, its
// vector, the vector's gradient): more than this, and every cycle, is an error.
constexpr int MaxDrawableDepth = 4;

// Android resource ids of the attributes the drawables read.
namespace attr {
constexpr uint32_t Tint = 0x01010121, Height = 0x01010155, Width = 0x01010159,
                   Drawable = 0x01010199, StartColor = 0x0101019d, EndColor = 0x0101019e,
                   Type = 0x010101a1, CenterX = 0x010101a2, CenterY = 0x010101a3,
                   GradientRadius = 0x010101a4, Color = 0x010101a5, PivotX = 0x010101b5,
                   PivotY = 0x010101b6, InsetLeft = 0x010101b7, InsetRight = 0x010101b8,
                   InsetTop = 0x010101b9, InsetBottom = 0x010101ba, TileMode = 0x01010201,
                   CenterColor = 0x0101020b, Alpha = 0x0101031f, ScaleX = 0x01010324,
                   ScaleY = 0x01010325, Rotation = 0x01010326, ViewportWidth = 0x01010402,
                   ViewportHeight = 0x01010403, FillColor = 0x01010404, PathData = 0x01010405,
                   StrokeColor = 0x01010406, StrokeWidth = 0x01010407, StrokeLineCap = 0x0101040b,
                   StrokeLineJoin = 0x0101040c, StrokeMiterLimit = 0x0101040d,
                   TranslateX = 0x0101045a, TranslateY = 0x0101045b, Inset = 0x010104b5,
                   StrokeAlpha = 0x010104cb, FillAlpha = 0x010104cc, StartX = 0x01010510,
                   StartY = 0x01010511, EndX = 0x01010512, EndY = 0x01010513, Offset = 0x01010514,
                   FillType = 0x0101051e;
} // namespace attr

// The helpers that the icon code shares with the vector reader.
namespace drawable {
// The attribute's value with references followed through the table; nothing when the
// element lacks it. Throws TVectorError when a reference cannot be followed (a theme
// attribute, a missing or framework resource, a cycle).
std::optional<TXmlAttribute> Resolve(const TXmlElement& element, uint32_t id,
                                     const TDrawableContext& context);
// The member that a resolved file reference names, read; throws when absent.
std::vector<uint8_t> ReadMember(const TDrawableContext& context, const std::string& member);
float Number(const TXmlAttribute& a);
bool IsColor(const TResValue& v);
} // namespace drawable

} // namespace apk
