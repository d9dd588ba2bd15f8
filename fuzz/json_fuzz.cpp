// The JSON reader of manifest.json and info.json on arbitrary bytes. Every
// failure must be a TJsonError; what it accepts must be valid UTF-8 and must read
// back the same when written out again.
#include "base/Utf.h"
#include "bundle/Json.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Write(const bundle::TJsonValue& v, std::string& out) {
    using K = bundle::TJsonValue::TKind;
    switch (v.kind) {
    case K::Null:
        out += "null";
        break;
    case K::Bool:
        out += v.boolean ? "true" : "false";
        break;
    case K::Number:
        out += v.text;
        break;
    case K::String:
        out += '"';
        for (char c : v.text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                static const char Hex[] = "0123456789abcdef";
                out += "\\u00";
                out += Hex[(c >> 4) & 0xF];
                out += Hex[c & 0xF];
            } else {
                out += c;
            }
        }
        out += '"';
        break;
    case K::Array:
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i)
                out += ',';
            Write(v.items[i], out);
        }
        out += ']';
        break;
    case K::Object:
        out += '{';
        for (size_t i = 0; i < v.names.size(); ++i) {
            if (i)
                out += ',';
            bundle::TJsonValue name;
            name.kind = K::String;
            name.text = v.names[i];
            Write(name, out);
            out += ':';
            Write(v.items[i], out);
        }
        out += '}';
        break;
    }
}

bool Valid(const bundle::TJsonValue& v) {
    if (!base::IsValidUtf8(v.text))
        return false;
    for (const auto& item : v.items)
        if (!Valid(item))
            return false;
    if (v.kind == bundle::TJsonValue::TKind::Object && v.names.size() != v.items.size())
        return false;
    for (const auto& n : v.names)
        if (!base::IsValidUtf8(n))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bundle::TJsonValue value;
    try {
        value = bundle::ParseJson(text, "manifest.json");
    } catch (const bundle::TJsonError&) {
        return 0;
    }
    if (!Valid(value))
        __builtin_trap();
    (void)bundle::JsonUnsigned(value.Member("version_code"));
    std::string again;
    Write(value, again);
    std::string twice;
    try {
        Write(bundle::ParseJson(again, "f"), twice);
    } catch (const bundle::TJsonError&) {
        __builtin_trap(); // what we write must read back
    }
    if (again != twice)
        __builtin_trap();
    return 0;
}
