#include "apk/VectorDrawable.h"

#include <gtest/gtest.h>

#include <bit>

namespace apk {
namespace {

// Element trees as the binary XML reader gives them, for what the fixture packages
// do not show: whole-drawing alpha and tint, and what the reader refuses.
TXmlAttribute Float(uint32_t id, float v) {
    TXmlAttribute a;
    a.id = id;
    a.value.dataType = 0x04;
    a.value.data = std::bit_cast<uint32_t>(v);
    return a;
}
TXmlAttribute Color(uint32_t id, uint32_t argb) {
    TXmlAttribute a;
    a.id = id;
    a.value.dataType = 0x1c;
    a.value.data = argb;
    return a;
}
TXmlAttribute Text(uint32_t id, const char* s) {
    TXmlAttribute a;
    a.id = id;
    a.value.dataType = TResValue::TypeString;
    a.text = s;
    return a;
}

TXmlElement Vector(std::vector<TXmlAttribute> extra, std::vector<TXmlElement> children) {
    TXmlElement v{"vector",
                  {Float(attr::ViewportWidth, 10), Float(attr::ViewportHeight, 10)},
                  std::move(children)};
    for (auto& a : extra)
        v.attributes.push_back(std::move(a));
    return v;
}

TXmlElement Square(uint32_t argb) {
    return {"path", {Color(attr::FillColor, argb), Text(attr::PathData, "M0 0H10V10H0z")}, {}};
}

image::TImage Draw(const TXmlElement& root) {
    const TVectorDrawable v = ReadVectorDrawable(root, {}, MaxDrawableDepth);
    image::TCanvas canvas(4, 4);
    DrawVectorDrawable(v, canvas, 0, 0, 4, 4);
    return canvas.ToImage();
}

TEST(VectorDrawable, AppliesAlphaAndTintToTheWholeDrawing) {
    // Two overlapping opaque squares at alpha 0.5: one layer at half, not a quarter
    // showing through.
    const image::TImage halved =
        Draw(Vector({Float(attr::Alpha, 0.5f)}, {Square(0xFFFF0000), Square(0xFF0000FF)}));
    EXPECT_EQ(std::vector<uint8_t>(halved.rgba.begin(), halved.rgba.begin() + 4),
              (std::vector<uint8_t>{0, 0, 255, 128}));
    const image::TImage tinted =
        Draw(Vector({Color(attr::Tint, 0x8000FF00)}, {Square(0xFFFF0000)}));
    EXPECT_EQ(std::vector<uint8_t>(tinted.rgba.begin(), tinted.rgba.begin() + 4),
              (std::vector<uint8_t>{0, 255, 0, 128}));
    // The system's colours are known without a resource table.
    TXmlAttribute white;
    white.id = attr::FillColor;
    white.value.dataType = TResValue::TypeReference;
    white.value.data = 0x0106000b; // @android:color/white
    const image::TImage system =
        Draw(Vector({}, {{"path", {white, Text(attr::PathData, "M0 0H10V10H0z")}, {}}}));
    EXPECT_EQ(std::vector<uint8_t>(system.rgba.begin(), system.rgba.begin() + 4),
              (std::vector<uint8_t>{255, 255, 255, 255}));
    // A tint from the theme is left out; the drawing keeps its colours.
    TXmlAttribute themed;
    themed.id = attr::Tint;
    themed.value.dataType = TResValue::TypeAttribute;
    const image::TImage plain = Draw(Vector({themed}, {Square(0xFFFF0000)}));
    EXPECT_EQ(plain.rgba[0], 255);
}

TEST(VectorDrawable, RefusesWhatItCannotDraw) {
    TXmlAttribute themed;
    themed.id = attr::FillColor;
    themed.value.dataType = TResValue::TypeAttribute;
    TXmlAttribute reference;
    reference.id = attr::FillColor;
    reference.value.dataType = TResValue::TypeReference;
    reference.value.data = 0x7f010000;
    const TXmlElement cases[] = {
        // No viewport.
        {"vector", {}, {}},
        // An element a vector does not have.
        Vector({}, {{"text", {}, {}}}),
        // A colour from the theme, and a reference without a resource table.
        Vector({}, {{"path", {themed, Text(attr::PathData, "M0 0H1V1z")}, {}}}),
        Vector({}, {{"path", {reference, Text(attr::PathData, "M0 0H1V1z")}, {}}}),
        // Damaged path data.
        Vector(
            {},
            {{"path", {Color(attr::FillColor, 0xFF000000), Text(attr::PathData, "M0 0 Q1")}, {}}}),
        // Not a vector at all.
        {"shape", {}, {}},
    };
    for (const TXmlElement& root : cases) {
        SCOPED_TRACE(root.name);
        EXPECT_THROW(Draw(root), image::TVectorError);
    }
}

} // namespace
} // namespace apk
