/*
 * Turns a compiled XML drawable into an element tree, reads a <vector> tree into groups, paths and
 * clip paths with their paints resolved, and rasterises the result onto a canvas. TTreeReader
 * walks the binary XML events into TXmlElement trees and keeps only the attributes in
 * KnownAttributes. Resolve follows resource references through the context's table, and ReadPaint
 * may load further drawable files (gradients, colour state lists) through ReadMember, bounded by a
 * depth count. ReadVectorDrawable must run before DrawVectorDrawable, which maps the viewport onto
 * the device rectangle and walks the groups, composing their transforms. When the context has a
 * budget, path data and gradient stops are charged to it as they are read.
 */
#include "apk/VectorDrawable.h"

#include "apk/BinaryXml.h"
#include "apk/ResourceTable.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace apk {
namespace {

// Every attribute id that some drawable element reads.
constexpr uint32_t KnownAttributes[] = {
    attr::Tint,           attr::Height,         attr::Width,          attr::Drawable,
    attr::StartColor,     attr::EndColor,       attr::Type,           attr::CenterX,
    attr::CenterY,        attr::GradientRadius, attr::Color,          attr::PivotX,
    attr::PivotY,         attr::InsetLeft,      attr::InsetRight,     attr::InsetTop,
    attr::InsetBottom,    attr::TileMode,       attr::CenterColor,    attr::Alpha,
    attr::ScaleX,         attr::ScaleY,         attr::Rotation,       attr::ViewportWidth,
    attr::ViewportHeight, attr::FillColor,      attr::PathData,       attr::StrokeColor,
    attr::StrokeWidth,    attr::StrokeLineCap,  attr::StrokeLineJoin, attr::StrokeMiterLimit,
    attr::TranslateX,     attr::TranslateY,     attr::Inset,          attr::StrokeAlpha,
    attr::FillAlpha,      attr::StartX,         attr::StartY,         attr::EndX,
    attr::EndY,           attr::Offset,         attr::FillType,
};

// Limits of a drawable's element tree: far beyond any real icon.
constexpr int MaxNesting = 64;
// MaxNesting allows depths 0 to 64, with the root at 0. MaxElements counts every element of one
// file, the root included.
constexpr size_t MaxElements = 20000;

// These are the resource value type codes that Number and IsColor read. The colour codes form one
// contiguous range, and IsColor tests it by its two bounds.
constexpr uint8_t TypeFloat = 0x04, TypeDimension = 0x05, TypeFraction = 0x06,
                  TypeIntBoolean = 0x12, TypeFirstColor = 0x1c, TypeLastColor = 0x1f;

// Every reading error leaves through here as a TVectorError. Because it is noreturn, functions
// that return a value may end in it.
[[noreturn]] void Fail(const std::string& what) {
    throw image::TVectorError(what);
}

// One reader serves a whole file, so FCount totals the elements across all recursion levels rather
// than per branch.
class TTreeReader {
  public:
    explicit TTreeReader(TXmlTree& xml) : FXml(xml) {}

    // Reads the element whose start tag is the current event, through its end tag.
    void Element(TXmlElement& out, int nesting) {
        // The root is read at nesting 0, so a chain of 65 nested elements is still accepted and
        // the 66th fails.
        if (nesting > MaxNesting)
            Fail("The drawable nests its elements too deep");
        if (++FCount > MaxElements)
            Fail("The drawable has too many elements");
        const std::string* name = FXml.ElementName();
        if (name == nullptr)
            Fail("The drawable has an element without a name");
        out.name = *name;
        // Attributes are looked up by id in KnownAttributes order, so the element keeps only
        // those, in that order. Every other attribute is dropped here.
        for (const uint32_t id : KnownAttributes) {
            const int index = FXml.IndexOfAttribute(id);
            if (index < 0)
                continue;
            TXmlAttribute a;
            a.id = id;
            FXml.AttributeValue(static_cast<size_t>(index), a.value);
            // Text comes from the attribute's raw string when it has one, or else from the string
            // pool for a string-typed value. Other values keep no text.
            if (const std::string* raw = FXml.AttributeString(static_cast<size_t>(index)))
                a.text = *raw;
            else if (a.value.dataType == TResValue::TypeString)
                if (const std::string* s = FXml.Strings().At(a.value.data))
                    a.text = *s;
            out.attributes.push_back(std::move(a));
        }
        // Text and other events are skipped. Each child start tag recurses one level deeper, and
        // this element's own end tag returns.
        for (;;) {
            switch (FXml.Next()) {
            case TXmlTree::StartTag:
                out.children.emplace_back();
                Element(out.children.back(), nesting + 1);
                break;
            case TXmlTree::EndTag:
                return;
            case TXmlTree::EndDocument:
            case TXmlTree::BadDocument:
                Fail("The drawable's XML ends inside an element");
            default:
                break;
            }
        }
    }

  private:
    TXmlTree& FXml;
    size_t FCount = 0;
};

// A missing attribute gives the fallback. A present one goes through Resolve and Number, so a
// reference or a non-numeric value throws instead of falling back.
float AttrNumber(const TXmlElement& e, uint32_t id, const TDrawableContext& c, float fallback) {
    const std::optional<TXmlAttribute> a = drawable::Resolve(e, id, c);
    return a ? drawable::Number(*a) : fallback;
}

// Only values that IsInt accepts are taken, and their data is cast straight to int. Anything else
// present throws instead of using the fallback.
int AttrInt(const TXmlElement& e, uint32_t id, const TDrawableContext& c, int fallback) {
    const std::optional<TXmlAttribute> a = drawable::Resolve(e, id, c);
    if (!a)
        return fallback;
    if (!a->value.IsInt())
        Fail("An attribute that takes a number holds something else");
    return static_cast<int>(a->value.data);
}

// Only a direct colour value, after reference resolution, is accepted. Unlike ReadPaint, this
// follows no state list or gradient file.
std::optional<image::TColor> PlainColor(const TXmlElement& e, uint32_t id,
                                        const TDrawableContext& c) {
    const std::optional<TXmlAttribute> a = drawable::Resolve(e, id, c);
    if (!a)
        return std::nullopt;
    if (!drawable::IsColor(a->value))
        Fail("A gradient colour is not a colour");
    return image::TColor::FromArgb(a->value.data);
}

// Values 1 and 2 pick repeat and mirror; 0 and any unknown value clamp.
image::TTileMode TileOf(int mode) {
    switch (mode) {
    case 1:
        return image::TTileMode::Repeat;
    case 2:
        return image::TTileMode::Mirror;
    default:
        return image::TTileMode::Clamp;
    }
}

// A <gradient> complex colour (what aapt makes of an inline aapt:attr gradient).
image::TPaint ReadGradient(const TXmlElement& g, const TDrawableContext& c) {
    auto gradient = std::make_shared<image::TGradient>();
    const int type = AttrInt(g, attr::Type, c, 0);
    gradient->tile = TileOf(AttrInt(g, attr::TileMode, c, 0));
    // Type 0 (linear, also the default when absent) uses start and end points. Type 1 (radial)
    // uses a centre and a positive radius, and type 2 (sweep) a centre. Any other type throws.
    switch (type) {
    case 0:
        gradient->kind = image::TGradient::Linear;
        gradient->start = {AttrNumber(g, attr::StartX, c, 0), AttrNumber(g, attr::StartY, c, 0)};
        gradient->end = {AttrNumber(g, attr::EndX, c, 0), AttrNumber(g, attr::EndY, c, 0)};
        break;
    case 1:
        gradient->kind = image::TGradient::Radial;
        gradient->radius = AttrNumber(g, attr::GradientRadius, c, 0);
        // The negated test also rejects a NaN radius.
        if (!(gradient->radius > 0))
            Fail("A radial gradient needs a radius");
        gradient->start = {AttrNumber(g, attr::CenterX, c, 0), AttrNumber(g, attr::CenterY, c, 0)};
        break;
    case 2:
        gradient->kind = image::TGradient::Sweep;
        gradient->start = {AttrNumber(g, attr::CenterX, c, 0), AttrNumber(g, attr::CenterY, c, 0)};
        break;
    default:
        Fail("Unknown gradient type");
    }
    // Stops are charged to the budget by counting the item children before any of them is read, so
    // an oversized list fails before any stop is built.
    if (c.budget != nullptr)
        c.budget->CheckGradientStops(static_cast<size_t>(
            std::count_if(g.children.begin(), g.children.end(),
                          [](const TXmlElement& item) { return item.name == "item"; })));
    // Children other than item are ignored. Each item must have a colour, and a missing offset
    // counts as 0.
    for (const TXmlElement& item : g.children) {
        if (item.name != "item")
            continue;
        const std::optional<image::TColor> color = PlainColor(item, attr::Color, c);
        if (!color)
            Fail("A gradient item has no colour");
        gradient->stops.push_back({AttrNumber(item, attr::Offset, c, 0), *color});
    }
    // Without items, the flat attributes make the stops: start at 0, centre at 0.5 only when
    // given, end at 1. An absent start or end colour becomes a default TColor.
    if (gradient->stops.empty()) {
        const std::optional<image::TColor> start = PlainColor(g, attr::StartColor, c);
        const std::optional<image::TColor> center = PlainColor(g, attr::CenterColor, c);
        const std::optional<image::TColor> end = PlainColor(g, attr::EndColor, c);
        gradient->stops.push_back({0, start.value_or(image::TColor{})});
        if (center)
            gradient->stops.push_back({0.5f, *center});
        gradient->stops.push_back({1, end.value_or(image::TColor{})});
    }
    // Stable sorting orders the stops by offset but keeps document order for equal offsets; for
    // example, two items at 0.3 stay in the order written.
    std::stable_sort(gradient->stops.begin(), gradient->stops.end(),
                     [](const image::TGradientStop& a, const image::TGradientStop& b) {
                         return a.offset < b.offset;
                     });
    image::TPaint paint;
    paint.gradient = std::move(gradient);
    return paint;
}

// A fill or stroke colour: a colour, a colour state list (its default, the last item)
// or a gradient, each possibly behind references. Nothing for none or @null.
std::optional<image::TPaint> ReadPaint(const TXmlElement& e, uint32_t id, const TDrawableContext& c,
                                       int depth) {
    // An absent attribute, @null (a reference with id 0) and a null-typed value all mean no paint,
    // not an error.
    const std::optional<TXmlAttribute> a = drawable::Resolve(e, id, c);
    if (!a || (a->value.dataType == TResValue::TypeReference && a->value.data == 0) ||
        a->value.dataType == TResValue::TypeNull)
        return std::nullopt;
    if (drawable::IsColor(a->value))
        return image::TPaint::Solid(image::TColor::FromArgb(a->value.data));
    // A reference to a colour file resolves to a string holding the member's path, which is then
    // read as another drawable.
    if (a->value.dataType != TResValue::TypeString || !a->text)
        Fail("A colour attribute holds something that is not a colour");
    // Depth counts the files still allowed. At 0 a further file is refused, which also ends
    // reference cycles.
    if (depth <= 0)
        Fail("The drawable's references go too deep");
    const TXmlElement root = ReadDrawableXml(drawable::ReadMember(c, *a->text), c.table);
    if (root.name == "gradient")
        return ReadGradient(root, c);
    if (root.name == "selector") {
        // Items are scanned from the last, so the first one found from the end serves as the
        // default state. Its result, even no paint, is returned at once, and each nested item
        // costs one more level of depth.
        for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) {
            if (it->name != "item")
                continue;
            std::optional<image::TPaint> paint = ReadPaint(*it, attr::Color, c, depth - 1);
            if (paint)
                paint->opacity *= AttrNumber(*it, attr::Alpha, c, 1);
            return paint;
        }
        return std::nullopt;
    }
    Fail("A colour file of kind <" + root.name + "> is not drawn");
}

// For caps, 1 and 2 pick round and square; for joins (JoinOf), they pick round and bevel. Zero and
// any other value give butt caps and miter joins.
image::TLineCap CapOf(int v) {
    return v == 1   ? image::TLineCap::Round
           : v == 2 ? image::TLineCap::Square
                    : image::TLineCap::Butt;
}
image::TLineJoin JoinOf(int v) {
    return v == 1   ? image::TLineJoin::Round
           : v == 2 ? image::TLineJoin::Bevel
                    : image::TLineJoin::Miter;
}

// A path without pathData yields an empty path rather than an error. Data that is present must be
// text, and the budget counts the parsed verbs after parsing.
image::TPath ReadPathData(const TXmlElement& e, const TDrawableContext& c) {
    const std::optional<TXmlAttribute> a = drawable::Resolve(e, attr::PathData, c);
    if (!a)
        return {};
    if (!a->text)
        Fail("A path's data is not text");
    if (c.budget != nullptr)
        c.budget->Meter().Work(a->text->size()); // read before it is counted
    image::TPath path = image::ParsePathData(*a->text);
    if (c.budget != nullptr)
        c.budget->CountPath(path.verbs.size());
    return path;
}

// Depth counts file references, not nesting, so it passes unchanged into nested groups; group
// nesting itself is bounded by the tree reader. Any element other than group, clip-path or path
// throws.
void ReadGroup(const TXmlElement& e, TVectorGroup& group, const TDrawableContext& c, int depth) {
    for (const TXmlElement& child : e.children) {
        TVectorNode node;
        if (child.name == "group") {
            node.kind = TVectorNode::Group;
            node.group = std::make_shared<TVectorGroup>();
            TVectorGroup& g = *node.group;
            g.rotation = AttrNumber(child, attr::Rotation, c, 0);
            g.pivotX = AttrNumber(child, attr::PivotX, c, 0);
            g.pivotY = AttrNumber(child, attr::PivotY, c, 0);
            g.scaleX = AttrNumber(child, attr::ScaleX, c, 1);
            g.scaleY = AttrNumber(child, attr::ScaleY, c, 1);
            g.translateX = AttrNumber(child, attr::TranslateX, c, 0);
            g.translateY = AttrNumber(child, attr::TranslateY, c, 0);
            ReadGroup(child, g, c, depth);
        } else if (child.name == "clip-path") {
            node.kind = TVectorNode::ClipPath;
            node.path = ReadPathData(child, c);
        } else if (child.name == "path") {
            node.kind = TVectorNode::Path;
            node.path = ReadPathData(child, c);
            // Fill and stroke alpha multiply the opacity the paint already carries, such as a
            // selector item's alpha. They are read only when that paint exists.
            node.fill = ReadPaint(child, attr::FillColor, c, depth);
            node.stroke = ReadPaint(child, attr::StrokeColor, c, depth);
            if (node.fill)
                node.fill->opacity *= AttrNumber(child, attr::FillAlpha, c, 1);
            if (node.stroke)
                node.stroke->opacity *= AttrNumber(child, attr::StrokeAlpha, c, 1);
            // The stroke width stays in viewport units here; DrawGroup scales it to the device.
            node.strokeWidth = AttrNumber(child, attr::StrokeWidth, c, 0);
            node.cap = CapOf(AttrInt(child, attr::StrokeLineCap, c, 0));
            node.join = JoinOf(AttrInt(child, attr::StrokeLineJoin, c, 0));
            node.miterLimit = AttrNumber(child, attr::StrokeMiterLimit, c, 4);
            // Fill type 1 selects even-odd; anything else, including an absent value, gives
            // non-zero.
            node.fillRule = AttrInt(child, attr::FillType, c, 0) == 1 ? image::TFillRule::EvenOdd
                                                                      : image::TFillRule::NonZero;
        } else {
            Fail("A vector element <" + child.name + "> is not drawn");
        }
        group.children.push_back(std::move(node));
    }
}

// Android's scale of a stroke under a group transform: the area scale over the
// larger axis scale, so a uniform scale scales the width by itself.
double StrokeScale(const image::TAffine& m) {
    // Example: a scale of 2 by 3 gives axis scales 2 and 3 and determinant 6, so the result is 6 /
    // 3 = 2. A pure rotation gives 1, and a matrix with both axes zero gives 0.
    const double sx = std::hypot(m.a, m.b), sy = std::hypot(m.c, m.d);
    const double larger = std::max(sx, sy);
    return larger > 0 ? std::fabs(m.Determinant()) / larger : 0;
}

void DrawGroup(const TVectorGroup& group, image::TCanvas& canvas, const image::TAffine& toDevice,
               const image::TAffine& stack, double viewportScale) {
    // The clip is saved on entry and restored after the children. A clip-path therefore narrows
    // only its later siblings in this group and their subgroups, never the parent's later
    // children.
    const image::TMask saved = canvas.Clip();
    for (const TVectorNode& node : group.children) {
        switch (node.kind) {
        case TVectorNode::Group: {
            // stack maps this group's coordinates to viewport coordinates, and each nested group
            // appends its Local on the right.
            const image::TAffine inner = stack * node.group->Local();
            DrawGroup(*node.group, canvas, toDevice, inner, viewportScale);
            break;
        }
        case TVectorNode::ClipPath:
            canvas.ClipPath(node.path, toDevice * stack, image::TFillRule::NonZero);
            break;
        case TVectorNode::Path:
            if (node.fill)
                canvas.FillPath(node.path, toDevice * stack, *node.fill, node.fillRule);
            // A stroke is drawn only with a positive width. Its device width is the viewport width
            // times the smaller viewport-to-device scale times the group scale. For example, width
            // 1 in a 24-unit viewport drawn at 48 px under a 2x group becomes 1 * 2 * 2 = 4.
            if (node.stroke && node.strokeWidth > 0) {
                image::TStrokeStyle style;
                style.width = node.strokeWidth * viewportScale * StrokeScale(stack);
                style.cap = node.cap;
                style.join = node.join;
                style.miterLimit = node.miterLimit;
                canvas.StrokePath(node.path, toDevice * stack, *node.stroke, style);
            }
            break;
        }
    }
    canvas.SetClip(saved);
}

} // namespace

// A linear search that returns the first attribute with the id, so with duplicates the earlier one
// wins.
const TXmlAttribute* TXmlElement::Find(uint32_t id) const {
    for (const TXmlAttribute& a : attributes)
        if (a.id == id)
            return &a;
    return nullptr;
}

TXmlElement ReadDrawableXml(const std::vector<uint8_t>& bytes, const TResourceTable* table) {
    TXmlTree xml;
    if (!xml.Load(bytes))
        Fail("The drawable is not a compiled XML file");
    // The table's dynamic reference table is installed before the walk so that references in
    // attributes are mapped through it. Without a table, none is set.
    if (table != nullptr)
        xml.SetDynamicRefTable(table->AppDynamicRefTable());
    xml.Restart();
    // The first start tag's element is read as the whole tree, and nothing after its end tag is
    // looked at.
    for (;;) {
        switch (xml.Next()) {
        case TXmlTree::StartTag: {
            TXmlElement root;
            TTreeReader(xml).Element(root, 0);
            return root;
        }
        case TXmlTree::EndDocument:
        case TXmlTree::BadDocument:
            Fail("The drawable's XML has no element");
        default:
            break;
        }
    }
}

namespace drawable {

bool IsColor(const TResValue& v) {
    return v.dataType >= TypeFirstColor && v.dataType <= TypeLastColor;
}

float Number(const TXmlAttribute& a) {
    const TResValue& v = a.value;
    switch (v.dataType) {
    case TypeFloat:
        return std::bit_cast<float>(v.data);
    case TypeDimension:
    case TypeFraction: {
        // A 24-bit mantissa with one of four radix points; the unit (px, dp, % ...) is
        // the caller's business.
        static constexpr float Radix[4] = {1.0f, 1.0f / (1 << 7), 1.0f / (1 << 15),
                                           1.0f / (1 << 23)};
        // Example: data 0x00008010 gives mantissa 0x80 = 128 and radix bits (0x8010 >> 4) & 3 = 1,
        // so the value is 128 / 128 = 1.0. The signed shift keeps negative mantissas negative.
        const auto mantissa = static_cast<int32_t>(v.data & 0xFFFFFF00u) >> 8;
        return static_cast<float>(mantissa) * Radix[(v.data >> 4) & 3];
    }
    default:
        // Integers other than booleans convert directly; booleans are excluded so they cannot pass
        // as numbers.
        if (v.IsInt() && v.dataType != TypeIntBoolean)
            return static_cast<float>(static_cast<int32_t>(v.data));
        if (a.text) {
            // A float written as a string resource: aapt keeps what it cannot type.
            try {
                size_t used = 0;
                const float f = std::stof(*a.text, &used);
                // The whole text must parse. For example, "1.5dp" parses 3 of its 5 characters and
                // fails, and so does text that stof rejects.
                if (used == a.text->size())
                    return f;
            } catch (const std::exception&) {
            }
        }
        Fail("An attribute that takes a number holds something else");
    }
}

std::optional<TXmlAttribute> Resolve(const TXmlElement& element, uint32_t id,
                                     const TDrawableContext& context) {
    const TXmlAttribute* found = element.Find(id);
    if (found == nullptr)
        return std::nullopt;
    TXmlAttribute a = *found;
    // Theme attributes and shared-library references throw instead of yielding a value. A plain
    // value, or a null reference (id 0), is returned unchanged.
    if (a.value.dataType == TResValue::TypeAttribute ||
        a.value.dataType == TResValue::TypeDynamicAttribute)
        Fail("A drawable refers to a theme attribute, which a package alone cannot resolve");
    if (a.value.dataType == TResValue::TypeDynamicReference)
        Fail("A drawable refers to a shared library's resource");
    if (a.value.dataType != TResValue::TypeReference || a.value.data == 0)
        return a;
    // References whose high byte is 0x01 are first checked against a fixed table, which answers
    // without a resource table. Ids not in it fall through to the table lookup below.
    if ((a.value.data >> 24) == 0x01) {
        // The system's public plain colours (@android:color/white and its kin), which
        // icons use freely; a package's table does not hold them.
        static constexpr struct {
            uint32_t id, argb;
        } SystemColors[] = {
            {0x01060000, 0xffaaaaaa}, {0x0106000b, 0xffffffff}, {0x0106000c, 0xff000000},
            {0x0106000d, 0x00000000}, {0x0106000e, 0xff000000}, {0x0106000f, 0xffffffff},
            {0x01060012, 0xff33b5e5}, {0x01060013, 0xff0099cc}, {0x01060014, 0xff99cc00},
            {0x01060015, 0xff669900}, {0x01060016, 0xffff4444}, {0x01060017, 0xffcc0000},
            {0x01060018, 0xffffbb33}, {0x01060019, 0xffff8800}, {0x0106001a, 0xffaa66cc},
            {0x0106001b, 0xff00ddff},
        };
        for (const auto& c : SystemColors)
            if (c.id == a.value.data) {
                TXmlAttribute color;
                color.id = id;
                // The colour gets the first colour type code so that IsColor and ReadPaint treat
                // it as a plain colour.
                color.value.dataType = TypeFirstColor;
                color.value.data = c.argb;
                return color;
            }
    }
    if (context.table == nullptr)
        Fail("A drawable refers to a resource, and the package has no resource table");
    // A failing lookup is refused, and so is a value that still has reference type after
    // ResolveReference.
    const int32_t block = context.table->ResolveReference(a.value, context.config);
    if (block < 0 || a.value.dataType == TResValue::TypeReference)
        Fail("A drawable's resource reference cannot be followed");
    // The original attribute's text no longer applies once the reference is resolved. Only a
    // string result takes the table's string, which ReadPaint then uses as a member path.
    a.text.reset();
    if (a.value.dataType == TResValue::TypeString)
        if (const std::string* s = context.table->ValueString(a.value))
            a.text = *s;
    return a;
}

std::vector<uint8_t> ReadMember(const TDrawableContext& context, const std::string& member) {
    std::optional<std::vector<uint8_t>> bytes;
    // An unset reader is treated as a missing member, so one error reports both cases.
    if (context.readMember)
        bytes = context.readMember(member);
    if (!bytes)
        Fail("The drawable " + member + " is not in the package");
    return std::move(*bytes);
}

} // namespace drawable

// Read right to left, a point is moved so the pivot sits at the origin, then scaled, rotated,
// moved back and translated. For example, with pivot (5,5) and any scale or rotation, the point
// (5,5) ends at (5,5) plus the translation.
image::TAffine TVectorGroup::Local() const {
    // Android's order: to the pivot, scale, rotate, back from the pivot and translate.
    return image::TAffine::Translate(translateX + pivotX, translateY + pivotY) *
           image::TAffine::Rotate(rotation) * image::TAffine::Scale(scaleX, scaleY) *
           image::TAffine::Translate(-pivotX, -pivotY);
}

TVectorDrawable ReadVectorDrawable(const TXmlElement& root, const TDrawableContext& context,
                                   int depth) {
    if (root.name != "vector")
        Fail("The drawable <" + root.name + "> is not a vector");
    TVectorDrawable v;
    // Width and height are kept as read, with no unit conversion; only the viewport bounds the
    // drawing.
    v.widthDp = AttrNumber(root, attr::Width, context, 0);
    v.heightDp = AttrNumber(root, attr::Height, context, 0);
    v.viewportWidth = AttrNumber(root, attr::ViewportWidth, context, 0);
    v.viewportHeight = AttrNumber(root, attr::ViewportHeight, context, 0);
    // The negated comparisons also reject NaN, so zero, negative, infinite and NaN sizes all fail.
    if (!(v.viewportWidth > 0) || !(v.viewportHeight > 0) || !std::isfinite(v.viewportWidth) ||
        !std::isfinite(v.viewportHeight))
        Fail("A vector needs a positive viewport");
    v.alpha = std::clamp(AttrNumber(root, attr::Alpha, context, 1), 0.0f, 1.0f);
    // A tint from the theme cannot be known from the package alone: the drawing is
    // then shown in its own colours.
    const TXmlAttribute* tint = root.Find(attr::Tint);
    // A theme-attribute tint is skipped before Resolve, which would throw for it. A tint that does
    // not resolve to a colour is ignored, so only a plain colour tints.
    if (tint != nullptr && tint->value.dataType != TResValue::TypeAttribute)
        if (const std::optional<TXmlAttribute> t = drawable::Resolve(root, attr::Tint, context))
            if (drawable::IsColor(t->value))
                v.tint = image::TColor::FromArgb(t->value.data);
    // The vector element itself acts as the root group, with no transform of its own.
    ReadGroup(root, v.root, context, depth);
    return v;
}

void DrawVectorDrawable(const TVectorDrawable& vector, image::TCanvas& canvas, double x, double y,
                        double w, double h) {
    // Example: a 24 by 24 viewport drawn into 48 by 96 gives sx 2 and sy 4, and stroke widths then
    // use 2, the smaller.
    const double sx = w / vector.viewportWidth, sy = h / vector.viewportHeight;
    const image::TAffine toDevice = image::TAffine::Translate(x, y) * image::TAffine::Scale(sx, sy);
    // Opaque, untinted drawings go straight onto the canvas without a layer.
    if (vector.alpha >= 1 && !vector.tint) {
        DrawGroup(vector.root, canvas, toDevice, {}, std::min(sx, sy));
        return;
    }
    // Alpha and tint apply to the drawing as a whole, so it is drawn apart first.
    image::TCanvas layer(canvas.Width(), canvas.Height(), canvas.Limits());
    // The layer matches the canvas in size and limits, so device coordinates mean the same in
    // both. The tint is applied before the layer's alpha is.
    DrawGroup(vector.root, layer, toDevice, {}, std::min(sx, sy));
    if (vector.tint)
        layer.Tint(*vector.tint);
    canvas.DrawLayer(layer, vector.alpha);
}

} // namespace apk
