// Icon drawables on arbitrary packages in miniature. The input is a list of members,
// each a 1-byte name length, the name, a 2-byte little-endian data length and the data
// (lengths that run past the end are cut). A member named resources.arsc is the
// resource table; the first other member is the icon drawn. Seeds come from the
// fixture packages (adaptive icons with vector and bitmap layers, cycles of
// references), so the fuzzer starts from real tables and binary XML.
// Every failure must be one of the readers' exceptions, and end in bounded time.
#include "apk/AdaptiveIcon.h"
#include "apk/ResourceTable.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, std::vector<uint8_t>> members;
    std::string first;
    size_t pos = 0;
    while (pos < size && members.size() < 16) {
        const size_t declared = data[pos++];
        const size_t nameLength = std::min(declared, size - pos);
        std::string name(reinterpret_cast<const char*>(data + pos), nameLength);
        pos += nameLength;
        if (size - pos < 2)
            break;
        const size_t length = std::min<size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 2);
        pos += 2;
        if (first.empty() && name != "resources.arsc")
            first = name;
        members[name].assign(data + pos, data + pos + length);
        pos += length;
    }
    if (first.empty())
        return 0;
    try {
        apk::TResourceTable table;
        if (auto arsc = members.find("resources.arsc"); arsc != members.end())
            table.Load(std::make_unique<apk::TMemorySource>(arsc->second));
        apk::TDrawableContext context;
        context.readMember = [&](std::string_view name) -> std::optional<std::vector<uint8_t>> {
            const auto it = members.find(std::string(name));
            if (it == members.end())
                return std::nullopt;
            return it->second;
        };
        context.table = &table;
        context.config.density = 320;
        context.config.sdkVersion = 34;
        context.decodeBitmap = [](std::string_view, const std::vector<uint8_t>& bytes) {
            return image::DecodePng(bytes.data(), bytes.size());
        };
        const image::TImage image = apk::RenderIconDrawable(context, first, 36);
        if (image.rgba.size() != 36u * 36 * 4)
            __builtin_trap();
    } catch (const image::TVectorError&) {
    } catch (const apk::TFormatError&) {
    } catch (const base::TDataError&) {
    }
    return 0;
}
