#include "apk/StringPool.h"
#include "base/ByteOrder.h"

#include "apk/AndroidText.h"

#include <vector>

namespace apk {
namespace {

constexpr uint32_t HeaderSize = 28;
constexpr uint32_t Utf8Flag = 1u << 8;

} // namespace

bool TStringPool::Load(const IRandomAccessFile& source, uint64_t offset, uint64_t available) {
    FSource = nullptr;
    FCache.clear();
    if (available < HeaderSize || offset > source.Size() || available > source.Size() - offset)
        return false;
    uint8_t h[HeaderSize];
    source.ReadAt(offset, h, HeaderSize);
    const uint16_t headerSize = base::LoadLe16(h + 2);
    const uint32_t size = base::LoadLe32(h + 4);
    const uint32_t stringCount = base::LoadLe32(h + 8);
    const uint32_t styleCount = base::LoadLe32(h + 12);
    const uint32_t flags = base::LoadLe32(h + 16);
    const uint32_t stringsStart = base::LoadLe32(h + 20);
    const uint32_t stylesStart = base::LoadLe32(h + 24);

    if (headerSize < HeaderSize || headerSize > size || ((headerSize | size) & 3) != 0 ||
        size > available)
        return false;
    const bool utf8 = (flags & Utf8Flag) != 0;
    const uint64_t charSize = utf8 ? 1 : 2;
    uint64_t poolUnits = 0;
    if (stringCount > 0) {
        if (headerSize + uint64_t(stringCount) * 4 > available)
            return false;
        // At least room for the smallest string: a length and a terminator.
        if (stringsStart >= size - 2)
            return false;
        if (styleCount == 0) {
            poolUnits = (size - stringsStart) / charSize;
        } else {
            if (stylesStart >= size - 2 || stylesStart <= stringsStart)
                return false;
            poolUnits = (stylesStart - stringsStart) / charSize;
        }
        if (poolUnits == 0)
            return false;
        const uint64_t last = offset + stringsStart + (poolUnits - 1) * charSize;
        const uint32_t terminator = utf8 ? source.U8(last) : source.U16(last);
        if (terminator != 0)
            return false;
    }
    if (styleCount > 0) {
        const uint64_t styleEntries = headerSize + uint64_t(stringCount) * 4;
        if (styleEntries > available || stylesStart >= size)
            return false;
        // The style data must end with the three-word end marker.
        const uint64_t styleWords = (size - stylesStart) / 4;
        if (styleWords < 3)
            return false;
        const uint64_t end = offset + stylesStart + (styleWords - 3) * 4;
        for (int i = 0; i < 3; ++i)
            if (source.U32(end + i * 4) != 0xFFFFFFFFu)
                return false;
    }
    FSource = &source;
    FEntries = offset + headerSize;
    FStrings = offset + stringsStart;
    FPoolUnits = poolUnits;
    FCount = stringCount;
    FUtf8 = utf8;
    return true;
}

const std::string* TStringPool::At(uint32_t index) const {
    if (FSource == nullptr || index >= FCount)
        return nullptr;
    auto it = FCache.find(index);
    if (it == FCache.end())
        it = FCache.emplace(index, Decode(index)).first;
    return it->second ? &*it->second : nullptr;
}

std::optional<std::string> TStringPool::Decode(uint32_t index) const {
    const IRandomAccessFile& src = *FSource;
    const uint32_t entry = src.U32(FEntries + uint64_t(index) * 4);
    std::string utf8;
    if (!FUtf8) {
        const uint64_t off = entry / 2;
        if (off >= FPoolUnits - 1)
            return std::nullopt;
        uint64_t pos = off;
        uint64_t len = src.U16(FStrings + pos * 2);
        ++pos;
        if (len & 0x8000) {
            len = ((len & 0x7FFF) << 16) | src.U16(FStrings + pos * 2);
            ++pos;
        }
        if (pos + len >= FPoolUnits)
            return std::nullopt;
        if (src.U16(FStrings + (pos + len) * 2) != 0)
            return std::nullopt;
        std::vector<uint8_t> raw(len * 2);
        if (len != 0)
            src.ReadAt(FStrings + pos * 2, raw.data(), raw.size());
        std::u16string text(len, u'\0');
        for (uint64_t i = 0; i < len; ++i)
            text[i] = static_cast<char16_t>(base::LoadLe16(raw.data() + i * 2));
        utf8 = Utf16ToUtf8Lenient(text);
    } else {
        const uint64_t off = entry;
        if (off >= FPoolUnits - 1)
            return std::nullopt;
        uint64_t pos = off;
        auto readLength = [&]() -> uint64_t {
            if (pos >= FPoolUnits)
                throw TFormatError("string length beyond the pool");
            uint64_t value = src.U8(FStrings + pos++);
            if (value & 0x80) {
                if (pos >= FPoolUnits)
                    throw TFormatError("string length beyond the pool");
                value = ((value & 0x7F) << 8) | src.U8(FStrings + pos++);
            }
            return value;
        };
        uint64_t u16len, u8len;
        try {
            u16len = readLength();
            u8len = readLength();
        } catch (const TFormatError&) {
            return std::nullopt;
        }
        if (pos + u8len >= FPoolUnits)
            return std::nullopt;
        // Old packagers wrote lengths above 0x7FFF cut to 15 bits; the string
        // really ends at the first terminator found at such a length.
        uint64_t end = u8len;
        for (uint64_t i = 0;;) {
            if (pos + end >= FPoolUnits)
                return std::nullopt;
            if (src.U8(FStrings + pos + end) == 0)
                break;
            end = ((++i) << 15) | u8len;
        }
        std::string raw(end, '\0');
        if (end != 0)
            src.ReadAt(FStrings + pos, raw.data(), end);
        const auto text = PoolUtf8ToUtf16(raw);
        if (!text || (text->size() & 0x7FFF) != u16len)
            return std::nullopt;
        utf8 = Utf16ToUtf8Lenient(*text);
    }
    const size_t nul = utf8.find('\0');
    if (nul != std::string::npos)
        utf8.resize(nul);
    return utf8;
}

} // namespace apk
