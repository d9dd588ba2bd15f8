/*
 * Decodes the protobuf wire format one field at a time. Next reads a key and its value into the
 * reader's current field. AsVarint and AsBytes return that value only when its wire type matches.
 * RepeatedVarints accepts a repeated integer field written packed or one per key. Malformed input
 * throws TProtoError, and byte views point into the reader's buffer, which must outlive them.
 */
#include "bundle/Protobuf.h"

namespace bundle {

// Seven bits per byte, lowest first, while the high bit marks another byte: bytes 0x96 0x01 give
// 0x16 | 1<<7 = 150; ten bytes reach shift 63.
uint64_t TProtoReader::ReadVarint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (FPos >= FSize)
            throw TProtoError();
        const uint8_t b = FData[FPos++];
        value |= static_cast<uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0)
            return value;
    }
    throw TProtoError(); // more than ten bytes
}

bool TProtoReader::Next() {
    if (FPos >= FSize)
        return false;
    const uint64_t key = ReadVarint();
    // The low three bits of the key are the wire type, the rest the field number.
    const uint64_t number = key >> 3;
    // Field numbers run from 1 to 2^29 - 1.
    if (number == 0 || number > 0x1FFFFFFF)
        throw TProtoError();
    FField = static_cast<uint32_t>(number);
    FBytes = {};
    FValue = 0;
    switch (key & 7) {
    case Varint:
        FWireType = Varint;
        FValue = ReadVarint();
        break;
    case Fixed64:
    case Fixed32: {
        const size_t width = (key & 7) == Fixed64 ? 8 : 4;
        FWireType = (key & 7) == Fixed64 ? Fixed64 : Fixed32;
        // Written as FSize - FPos so the check cannot overflow as FPos + width could.
        if (FSize - FPos < width)
            throw TProtoError();
        for (size_t i = 0; i < width; ++i)
            FValue |= static_cast<uint64_t>(FData[FPos + i]) << (8 * i);
        FPos += width;
        break;
    }
    case LengthDelimited: {
        FWireType = LengthDelimited;
        const uint64_t length = ReadVarint();
        // The length is checked against the remaining bytes before narrowing to size_t, so a huge
        // value cannot wrap.
        if (length > FSize - FPos)
            throw TProtoError();
        FBytes = std::string_view(reinterpret_cast<const char*>(FData + FPos),
                                  static_cast<size_t>(length));
        FPos += static_cast<size_t>(length);
        break;
    }
    default:
        // Groups (3, 4) are long deprecated and never written by bundletool; 6 and 7
        // do not exist.
        throw TProtoError();
    }
    return true;
}

uint64_t TProtoReader::AsVarint() const {
    if (FWireType != Varint)
        throw TProtoError();
    return FValue;
}

std::string_view TProtoReader::AsBytes() const {
    if (FWireType != LengthDelimited)
        throw TProtoError();
    return FBytes;
}

std::vector<uint64_t> RepeatedVarints(const TProtoReader& field) {
    // An unpacked element arrives alone as a varint; AsVarint throws for the fixed wire types.
    if (field.WireType() != TProtoReader::LengthDelimited)
        return {field.AsVarint()};
    std::vector<uint64_t> values;
    const std::string_view bytes = field.Bytes();
    size_t pos = 0;
    // In packed form the bytes are a run of varints without keys, decoded as ReadVarint does.
    while (pos < bytes.size()) {
        uint64_t value = 0;
        int shift = 0;
        for (;; shift += 7) {
            if (shift >= 64 || pos >= bytes.size())
                throw TProtoError();
            const uint8_t b = static_cast<uint8_t>(bytes[pos++]);
            value |= static_cast<uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0)
                break;
        }
        values.push_back(value);
    }
    return values;
}

} // namespace bundle
