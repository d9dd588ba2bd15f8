#pragma once
#include "apk/FileSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bundle {

// A text that is not the JSON the container should hold; what() names the file
// and the line, in Chinese.
class TJsonError : public base::TDataError {
  public:
    using base::TDataError::TDataError;
};

// One JSON value. Numbers keep their text, so that a version code of any size
// is read exactly, never through a double.
struct TJsonValue {
    enum class TKind { Null, Bool, Number, String, Array, Object };
    TKind kind = TKind::Null;
    bool boolean = false;
    std::string text; // a string's UTF-8 value, or a number as written
    // An array's values; an object's member values, whose names are in `names` at
    // the same place (in file order, names unique). Two vectors, since a pair of a
    // name and a value of this still incomplete type cannot be declared here.
    std::vector<TJsonValue> items;
    std::vector<std::string> names;

    // The member of an object with this name, or null (also for a value that is no object).
    const TJsonValue* Member(std::string_view name) const;
    // A string, or a number's text, or nothing (version codes appear both ways).
    std::optional<std::string> Scalar() const;
};

// Reads one JSON document (RFC 8259, strictly: no comments, no trailing commas,
// no duplicate names, valid UTF-8, at most MaxJsonDepth levels). A UTF-8
// byte-order mark at the start is skipped, as editors on Windows write one.
// `fileName` only names the file in the message of a TJsonError.
inline constexpr size_t MaxJsonDepth = 64;
TJsonValue ParseJson(std::string_view text, std::string_view fileName);

// A non-negative whole number of at most 64 bits from a JSON number or string
// ("123" or 123); nothing for anything else (signs, fractions, exponents, blanks).
std::optional<uint64_t> JsonUnsigned(const TJsonValue* value);

} // namespace bundle
