/*
 * Chooses the names the program gives its local copies. IsPlainWindowsFileName accepts only a
 * short ASCII name whose stem is not a device name. PartFileNames first keeps each accepted name
 * not yet taken, then numbers the remaining parts.
 */
#include "install/LocalFileName.h"

#include <algorithm>
#include <set>

namespace install {
namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// Windows opens these as devices in every folder, with or without an extension
// ("nul.apk" is the null device); COM0 and LPT0 are on the list of newer versions.
bool IsDeviceName(std::string_view stem) {
    const std::string s = LowerCase(stem);
    if (s == "con" || s == "prn" || s == "aux" || s == "nul")
        return true;
    // Exactly four characters, so "com10" is an ordinary name.
    return s.size() == 4 && (s.compare(0, 3, "com") == 0 || s.compare(0, 3, "lpt") == 0) &&
           s[3] >= '0' && s[3] <= '9';
}

} // namespace

bool IsPlainWindowsFileName(std::string_view name) {
    if (name.empty() || name.size() > 64 || !std::all_of(name.begin(), name.end(), IsNameChar))
        return false;
    if (name.front() == '.' || name.front() == '-' || name.back() == '.')
        return false;
    if (name.find("..") != std::string_view::npos)
        return false;
    // The stem ends at the first '.', so "aux.config.zh.apk" is checked as "aux"; a name with no
    // '.' is checked whole.
    return !IsDeviceName(name.substr(0, name.find('.')));
}

std::vector<std::string> PartFileNames(const std::vector<std::string>& sessionNames) {
    std::vector<std::string> names(sessionNames.size());
    std::set<std::string> taken; // lower case: Windows compares names without case
    for (size_t i = 0; i < sessionNames.size(); ++i) {
        const std::string& wanted = sessionNames[i];
        // A later name equal in any case to an earlier one fails the insert and is left empty for
        // the counter.
        if (IsPlainWindowsFileName(wanted) && taken.insert(LowerCase(wanted)).second)
            names[i] = wanted;
    }
    size_t next = 1;
    for (std::string& name : names) {
        // One counter runs across all parts and skips any name already taken: with part1.apk and
        // PART2.apk kept (stored as part2.apk), the empty slot gets part3.apk.
        while (name.empty()) {
            std::string candidate = "part" + std::to_string(next++) + ".apk";
            if (taken.insert(candidate).second)
                name = std::move(candidate);
        }
    }
    return names;
}

std::string ObbFileName(size_t index) {
    return "obb" + std::to_string(index + 1) + ".obb";
}

} // namespace install
