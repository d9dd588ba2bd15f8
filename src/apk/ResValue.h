#pragma once
#include <cstdint>

namespace apk {

// A typed value (Res_value) of an XML attribute or a resource entry.
struct TResValue {
    enum : uint8_t {
        TypeNull = 0x00,
        TypeReference = 0x01,
        TypeAttribute = 0x02,
        TypeString = 0x03,
        TypeDynamicReference = 0x07,
        TypeDynamicAttribute = 0x08,
        TypeFirstInt = 0x10,
        TypeLastInt = 0x1F,
    };

    uint16_t size = 0;
    uint8_t res0 = 0;
    uint8_t dataType = TypeNull;
    uint32_t data = 0;

    bool IsInt() const { return dataType >= TypeFirstInt && dataType <= TypeLastInt; }
};

// Android's status codes, where the resource rules pass them on.
enum TStatus : int32_t {
    StatusOk = 0,
    StatusUnknownError = INT32_MIN,
    StatusBadType = INT32_MIN + 1,
    StatusBadValue = -22,
    StatusBadIndex = -75,
};

} // namespace apk
