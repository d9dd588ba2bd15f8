#include "config/PermissionCatalogue.h"

#include <unordered_set>

#include "base/Text.h"
#include "base/Utf.h"
#include "config/Gbk.h"
#include "config/IniFile.h"

namespace config {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

class TDecoder {
  public:
    explicit TDecoder(bool utf8) : FUtf8(utf8) {}

    std::string ToUtf8(std::string_view bytes) const {
        std::string out;
        out.reserve(bytes.size() * 3 / 2);
        for (std::size_t i = 0; i < bytes.size();) {
            const TDecodedChar c = Decode(bytes, i);
            base::AppendUtf8(out, c.codePoint);
            i += c.length;
        }
        return out;
    }

    // The value as the profile functions read it: cut to whole characters
    // within kMaxValueBytes of the file's encoding.
    std::string Value(std::string_view bytes) const {
        std::size_t end = 0;
        while (end < bytes.size()) {
            const std::size_t next = end + Decode(bytes, end).length;
            if (next > TIniFile::kMaxValueBytes)
                break;
            end = next;
        }
        return ToUtf8(bytes.substr(0, end));
    }

  private:
    TDecodedChar Decode(std::string_view bytes, std::size_t pos) const {
        return FUtf8 ? DecodeUtf8Char(bytes, pos) : DecodeGbkChar(bytes, pos);
    }
    bool FUtf8;
};

} // namespace

TPermissionCatalogue TPermissionCatalogue::Parse(std::string_view bytes) {
    TPermissionCatalogue catalogue;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        catalogue.FDamage = TCatalogueDamage::Utf16;
        return catalogue;
    }
    if (bytes.find('\0') != std::string_view::npos) {
        catalogue.FDamage = TCatalogueDamage::HoldsNul;
        return catalogue;
    }
    const bool utf8 = bytes.starts_with(kUtf8Bom);
    if (utf8)
        bytes.remove_prefix(kUtf8Bom.size());
    const TDecoder decoder(utf8);

    bool anyText = false, anySection = false;
    TPermissionInfo* current = nullptr; // nullptr outside a section or in a repeated one
    bool seenTitle = false, seenLevel = false, seenDescription = false;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view line = base::Trim(bytes.substr(0, lf));
        bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
        if (line.empty())
            continue;
        anyText = true;
        if (line.front() == ';')
            continue;
        if (line.front() == '[') {
            // ']' may be the second byte of a GBK character: look in the decoded text.
            const std::string header = decoder.ToUtf8(line.substr(1));
            const std::size_t close = header.rfind(']');
            if (close == std::string::npos)
                continue;
            anySection = true;
            const auto [it, added] =
                catalogue.FEntries.try_emplace(std::string(base::Trim(header.substr(0, close))));
            current = added ? &it->second : nullptr;
            seenTitle = seenLevel = seenDescription = false;
            continue;
        }
        // '=' and quotes are below 0x40, which no GBK trail byte is.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || current == nullptr)
            continue;
        const std::string_view key = base::Trim(line.substr(0, equals));
        std::string_view value = base::Trim(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        const auto take = [&](bool& seen, std::string& field) {
            if (!seen)
                field = decoder.Value(value);
            seen = true;
        };
        if (SameLetters(key, "Title"))
            take(seenTitle, current->title);
        else if (SameLetters(key, "Level"))
            take(seenLevel, current->level);
        else if (SameLetters(key, "Description"))
            take(seenDescription, current->description);
    }
    if (anyText && !anySection) {
        catalogue.FEntries.clear();
        catalogue.FDamage = TCatalogueDamage::NoSections;
    }
    return catalogue;
}

TPermissionCatalogue TPermissionCatalogue::Load(IFileStore& store, const std::string& path) {
    if (const std::optional<std::string> bytes = store.ReadAll(path))
        return Parse(*bytes);
    TPermissionCatalogue catalogue;
    const std::optional<TFileStamp> stamp = store.Stamp(path);
    if (stamp && stamp->exists)
        catalogue.FDamage = TCatalogueDamage::Unreadable;
    return catalogue;
}

const TPermissionInfo* TPermissionCatalogue::Find(std::string_view permissionName) const {
    const auto it = FEntries.find(std::string(permissionName));
    if (it == FEntries.end() || it->second.title.empty())
        return nullptr;
    return &it->second;
}

std::vector<std::string> WithoutRepeats(const std::vector<std::string>& names) {
    std::vector<std::string> unique;
    unique.reserve(names.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(names.size());
    for (const std::string& name : names)
        if (seen.insert(name).second)
            unique.push_back(name);
    return unique;
}

} // namespace config
