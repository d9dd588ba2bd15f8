#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/FileStore.h"

namespace config {

// One permission of the catalogue.
struct TPermissionInfo {
    std::string title, level, description; // UTF-8
};

// Why a catalogue file could not be read as one.
enum class TCatalogueDamage {
    None,
    Utf16,      // a UTF-16 file (byte-order mark), which the catalogue never is
    HoldsNul,   // NUL bytes: UTF-16 without a mark, or not text at all
    NoSections, // text, but not one section header
    Unreadable, // the file is there but the system would not let us read it
};

// The permission catalogue read once from the bytes of PermissionInfo.cfg, by
// the reading rules of the configuration file (GBK, or UTF-8 after a byte-order
// mark; blanks and one pair of quotes dropped around a value; values cut at
// 2047 bytes; key names in any letter case; the first of repeated sections and
// keys counts). Permission names, unlike the file's other names, are matched
// exactly: "ANDROID.PERMISSION.CAMERA" or " android.permission.CAMERA" is not
// android.permission.CAMERA.
class TPermissionCatalogue {
  public:
    TPermissionCatalogue() = default; // the catalogue of a missing file: empty, not damaged
    static TPermissionCatalogue Parse(std::string_view fileBytes);
    // The catalogue of the file at path; a missing file is an empty catalogue.
    static TPermissionCatalogue Load(IFileStore& store, const std::string& path);

    // The permission, or nullptr when the catalogue has no section of that name
    // with a non-empty title.
    const TPermissionInfo* Find(std::string_view permissionName) const;

    // A damaged file reads as an empty catalogue; the window says so once and
    // writes nothing to the file.
    TCatalogueDamage Damage() const { return FDamage; }
    std::size_t Size() const { return FEntries.size(); }

  private:
    std::unordered_map<std::string, TPermissionInfo> FEntries;
    TCatalogueDamage FDamage = TCatalogueDamage::None;
};

// The status line's words for a damaged catalogue.
inline constexpr std::string_view kCatalogueDamagedText =
    "权限说明文件 PermissionInfo.cfg 无法读取，权限只列出名称";

// The names in their first order, each once.
std::vector<std::string> WithoutRepeats(const std::vector<std::string>& names);

} // namespace config
