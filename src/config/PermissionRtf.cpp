#include "config/PermissionRtf.h"

#include "base/DisplayText.h"
#include "config/Gbk.h"
#include "config/PermissionBlocks.h"

namespace config {
namespace {

// Colour table entries: \cf0 is the automatic (window-text) colour.
constexpr int kGreenIndex = 1, kMaroonIndex = 2, kRedIndex = 3, kGreyIndex = 4;
constexpr uint32_t kColorGrey = 0x808080;

int ColorIndex(std::string_view level) {
    switch (LevelColor(level)) {
    case kColorMaroon:
        return kMaroonIndex;
    case kColorRed:
        return kRedIndex;
    default:
        return kGreenIndex;
    }
}

void AppendColor(std::string& rtf, uint32_t rgb) {
    rtf += "\\red" + std::to_string(rgb >> 16) + "\\green" + std::to_string((rgb >> 8) & 0xFF) +
           "\\blue" + std::to_string(rgb & 0xFF) + ";";
}

std::string Header() {
    // The face name is written in the font's own character set (GB2312), as
    // RichEdit reads font names.
    std::string face;
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char b : Utf8ToGbk(kPermissionFace).value_or("SimSun")) {
        if (b < 0x80) {
            face += static_cast<char>(b);
        } else {
            face += "\\'";
            face += kHex[b >> 4];
            face += kHex[b & 0xF];
        }
    }
    std::string rtf = "{\\rtf1\\ansi\\ansicpg936\\deff0\\uc1{\\fonttbl{\\f0\\fnil\\fcharset134 " +
                      face + ";}}{\\colortbl ;";
    for (uint32_t rgb : {kColorGreen, kColorMaroon, kColorRed, kColorGrey})
        AppendColor(rtf, rgb);
    rtf += "}\\pard\\plain\\f0\\fs18\n";
    return rtf;
}

void AppendDashes(std::string& rtf) {
    rtf.append(kSeparatorLength, '-');
    rtf += "\\par\n";
}

} // namespace

void AppendRtfText(std::string& rtf, std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const TDecodedChar c = DecodeUtf8Char(utf8, i);
        i += c.length;
        const char32_t cp = c.codePoint;
        if (cp == '\\' || cp == '{' || cp == '}') {
            rtf += '\\';
            rtf += static_cast<char>(cp);
        } else if (cp < 0x20 || cp == 0x7F) {
            rtf += ' ';
        } else if (cp < 0x80) {
            rtf += static_cast<char>(cp);
        } else {
            // \uN takes a signed 16-bit number; a character beyond the BMP is
            // its two surrogates. "?" stands for it in readers without Unicode.
            const auto unit = [&](unsigned u) {
                rtf += "\\u";
                rtf += std::to_string(static_cast<int16_t>(static_cast<uint16_t>(u)));
                rtf += '?';
            };
            if (cp >= 0x10000) {
                unit(0xD800 + ((cp - 0x10000) >> 10));
                unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                unit(cp);
            }
        }
    }
}

TPermissionBox BuildPermissionRtf(const std::vector<std::string>& names,
                                  const TPermissionCatalogue& catalogue) {
    TPermissionBox box;
    const std::vector<std::string> unique = WithoutRepeats(names);
    // One lookup per name; the sizes found on the way reserve the whole text at
    // once (a text character takes at most 3 bytes of UTF-8 and 9 of RTF).
    std::vector<const TPermissionInfo*> known;
    std::vector<const std::string*> unknown;
    std::size_t estimate = 512;
    for (const std::string& name : unique) {
        if (const TPermissionInfo* info = catalogue.Find(name)) {
            known.push_back(info);
            estimate += 3 * (info->title.size() + info->description.size()) + 96;
        } else {
            unknown.push_back(&name);
            estimate += 3 * name.size() + 8;
        }
    }
    box.rtf = Header();
    box.rtf.reserve(box.rtf.size() + estimate);
    box.known = known.size();
    for (const TPermissionInfo* info : known) {
        box.rtf += "\\b\\fs20\\cf" + std::to_string(ColorIndex(info->level)) + " ";
        AppendRtfText(box.rtf, info->title);
        box.rtf += "\\par\n\\b0\\fs18\\cf0 ";
        AppendRtfText(box.rtf, info->description);
        box.rtf += "\\par\n";
        AppendDashes(box.rtf);
        box.rtf += "\\par\n\\par\n";
    }
    box.unknown = unknown.size();
    if (!unknown.empty()) {
        box.rtf += "\\b\\fs20\\cf" + std::to_string(kGreyIndex) + " ";
        AppendRtfText(box.rtf, kOtherPermissionsHeading);
        box.rtf += "\\par\n\\b0\\fs18 ";
        // A name is the package's own text: a few hundred characters of it, plain.
        // RichEdit lays out one unbroken word of many thousand letters for minutes.
        for (const std::string* name : unknown) {
            AppendRtfText(box.rtf, base::DisplayText(*name));
            box.rtf += "\\par\n";
        }
    }
    box.rtf += "}";
    return box;
}

} // namespace config
