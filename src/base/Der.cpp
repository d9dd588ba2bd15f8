#include "base/Der.h"

namespace base::der {

uint8_t TReader::PeekTag() const {
    if (FRest.empty())
        throw TDerError("DER: no more items");
    return FRest[0];
}

TItem TReader::Next() {
    if (FRest.size() < 2)
        throw TDerError("DER: item cut short");
    const uint8_t tag = FRest[0];
    // Tag numbers 31 and above take more bytes; nothing we read uses them.
    if ((tag & 0x1f) == 0x1f)
        throw TDerError("DER: long tag number");
    size_t pos = 1;
    const uint8_t first = FRest[pos++];
    uint64_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const size_t bytes = first & 0x7f;
        // 0x80 is BER's indefinite length; DER has none. Four bytes cover any file we read.
        if (bytes == 0 || bytes > 4)
            throw TDerError("DER: unsupported length form");
        if (FRest.size() - pos < bytes)
            throw TDerError("DER: length cut short");
        for (size_t i = 0; i < bytes; ++i)
            length = (length << 8) | FRest[pos++];
    }
    if (length > FRest.size() - pos)
        throw TDerError("DER: item longer than its container");
    TItem item;
    item.tag = tag;
    item.contents = FRest.subspan(pos, static_cast<size_t>(length));
    item.encoded = FRest.first(pos + static_cast<size_t>(length));
    FRest = FRest.subspan(pos + static_cast<size_t>(length));
    return item;
}

TItem TReader::Next(uint8_t tag) {
    if (PeekTag() != tag)
        throw TDerError("DER: unexpected tag");
    return Next();
}

bool TReader::NextIf(uint8_t tag, TItem& item) {
    if (FRest.empty() || FRest[0] != tag)
        return false;
    item = Next();
    return true;
}

std::span<const uint8_t> BitStringBytes(const TItem& item) {
    if (item.tag != BitString || item.contents.empty() || item.contents[0] != 0)
        throw TDerError("DER: not a whole-byte BIT STRING");
    return item.contents.subspan(1);
}

std::span<const uint8_t> UnsignedInteger(const TItem& item) {
    if (item.tag != Integer || item.contents.empty())
        throw TDerError("DER: not an INTEGER");
    if (item.contents[0] & 0x80)
        throw TDerError("DER: negative INTEGER");
    std::span<const uint8_t> magnitude = item.contents;
    while (magnitude.size() > 1 && magnitude[0] == 0)
        magnitude = magnitude.subspan(1);
    return magnitude;
}

std::string OidText(std::span<const uint8_t> contents) {
    std::string text;
    uint64_t value = 0;
    bool firstArc = true;
    for (size_t i = 0; i < contents.size(); ++i) {
        if (value > (UINT64_MAX >> 7))
            throw TDerError("DER: object identifier arc too large");
        value = (value << 7) | (contents[i] & 0x7f);
        if (contents[i] & 0x80) {
            if (i + 1 == contents.size())
                throw TDerError("DER: object identifier cut short");
            continue;
        }
        if (firstArc) {
            const uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(value - top * 40);
            firstArc = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    return text;
}

} // namespace base::der
