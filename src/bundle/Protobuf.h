#pragma once
#include "apk/FileSource.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bundle {

// Protocol-buffer bytes that do not decode (a cut-off field, a varint of more
// than ten bytes, a length past the end, a group).
class TProtoError : public base::TDataError {
  public:
    TProtoError() : base::TDataError("protocol buffer damaged") {}
};

// Walks the fields of one protocol-buffer message, in the order they are
// written (the wire format: a varint key = field number << 3 | wire type, then
// a varint, a 64-bit value, a length-delimited run of bytes or a 32-bit value).
// Only reads inside the bytes it is given; a nested message is read by a new
// reader over Bytes().
class TProtoReader {
  public:
    enum TWireType : uint8_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

    TProtoReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    explicit TProtoReader(std::string_view bytes)
        : FData(reinterpret_cast<const uint8_t*>(bytes.data())), FSize(bytes.size()) {}

    // Moves to the next field; false at the end of the message. Throws TProtoError.
    bool Next();

    uint32_t Field() const { return FField; }
    TWireType WireType() const { return FWireType; }
    // The value of a varint field (also of a fixed one, widened); 0 for bytes.
    uint64_t Value() const { return FValue; }
    // A length-delimited field: a string, bytes, a nested message or a packed list.
    std::string_view Bytes() const { return FBytes; }

    // Typed views that refuse a field of the wrong wire type (a damaged table).
    uint64_t AsVarint() const;
    std::string_view AsBytes() const;
    TProtoReader AsMessage() const { return TProtoReader(AsBytes()); }

  private:
    uint64_t ReadVarint();

    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
    uint32_t FField = 0;
    TWireType FWireType = Varint;
    uint64_t FValue = 0;
    std::string_view FBytes;
};

// Every value of a repeated varint field (enums, numbers), whether the writer
// packed it (one length-delimited field holding the varints) or not (one field
// per value). Proto3 writers pack; older ones do not.
std::vector<uint64_t> RepeatedVarints(const TProtoReader& field);

} // namespace bundle
