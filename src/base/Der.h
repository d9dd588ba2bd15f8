#pragma once
// A small reader of DER, the encoding of certificates, keys and the signature
// blocks of JAR files. It walks tag-length-value items over bytes that stay
// with the caller and never trusts a length: every item lies inside its parent.
#include "base/Error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace base::der {

// Bytes that are not the DER they should be.
class TDerError : public TDataError {
  public:
    using TDataError::TDataError;
};

// Tags as they appear on the wire (class and constructed bits included).
enum : uint8_t {
    Boolean = 0x01,
    Integer = 0x02,
    BitString = 0x03,
    OctetString = 0x04,
    Null = 0x05,
    Oid = 0x06,
    Utf8String = 0x0c,
    PrintableString = 0x13,
    T61String = 0x14,
    Ia5String = 0x16,
    UtcTime = 0x17,
    GeneralizedTime = 0x18,
    UniversalString = 0x1c,
    BmpString = 0x1e,
    Sequence = 0x30,
    Set = 0x31,
};
// [n] with constructed contents (EXPLICIT tags and constructed IMPLICIT ones).
constexpr uint8_t ContextConstructed(uint8_t n) {
    return static_cast<uint8_t>(0xa0 | n);
}
constexpr uint8_t ContextPrimitive(uint8_t n) {
    return static_cast<uint8_t>(0x80 | n);
}

struct TItem {
    uint8_t tag = 0;
    std::span<const uint8_t> contents; // the value, without tag and length
    std::span<const uint8_t> encoded;  // tag, length and value
};

// Reads the items that lie one after another in `bytes`.
class TReader {
  public:
    explicit TReader(std::span<const uint8_t> bytes) : FRest(bytes) {}
    bool AtEnd() const { return FRest.empty(); }
    // The next item; throws TDerError when it does not fit or uses a form DER forbids
    // (indefinite length, long-form tag numbers, a length longer than needed is let through).
    TItem Next();
    // The next item, which must carry `tag`.
    TItem Next(uint8_t tag);
    // The next item when it carries `tag`; nothing is consumed otherwise.
    bool NextIf(uint8_t tag, TItem& item);
    uint8_t PeekTag() const;

  private:
    std::span<const uint8_t> FRest;
};

// The contents of a BIT STRING without its unused-bits byte (which must be 0).
std::span<const uint8_t> BitStringBytes(const TItem& item);
// An INTEGER's magnitude without the leading zero a positive value may carry.
std::span<const uint8_t> UnsignedInteger(const TItem& item);
// Dotted text of an OBJECT IDENTIFIER ("1.2.840.113549.1.1.1").
std::string OidText(std::span<const uint8_t> contents);

} // namespace base::der
