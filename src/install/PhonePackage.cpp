/*
 * Reads the phone's copy of one package from dumpsys text and plans the install against it.
 * ParseDumpsysPackage follows titles at the margin to know when it is under "Packages:". It uses
 * the indent of the matching "Package [name]" line to know where that block ends, and inside it
 * reads the version and the signer lists. PlanInstall picks the kind from the version codes and
 * flags another signer from the two signer sets.
 */
#include "install/PhonePackage.h"

#include <algorithm>
#include <set>

namespace install {
namespace {

// Strips spaces and tabs at the front, and spaces, tabs and carriage returns at the back.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Counts only leading spaces; a tab ends the count.
size_t Indent(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[n] == ' ')
        ++n;
    return n;
}

// The value of `key=` where it starts a blank-separated field of the line.
bool Field(std::string_view line, std::string_view key, std::string_view& value) {
    // Words are split at single spaces, and the first word that matches wins. For "versionCode=42
    // minSdk=24" and the key "versionCode", the value is "42".
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view word = line.substr(at, end - at);
        if (word.size() > key.size() && word.substr(0, key.size()) == key &&
            word[key.size()] == '=') {
            value = word.substr(key.size() + 1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Accepts only unsigned decimal digits, at most 19 of them. On other text `out` keeps its old
// value, so a version code that cannot be read stays 0.
bool ParseInt(std::string_view text, int64_t& out) {
    if (text.empty() || text.size() > 19)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Accepts lower-case hex only, 1 to 8 digits so the value fits in 32 bits. Any other character
// rejects the item.
bool ParseHex(std::string_view text, uint32_t& out) {
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

// "[1a2b3c4d, 5e6f]" or, for past signers, "[1a2b3c4d flags: 17]".
std::vector<uint32_t> HexList(std::string_view list) {
    std::vector<uint32_t> out;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view item = Trim(list.substr(at, end - at));
        // Drops what follows the first blank, such as the " flags: 17" of a past signer.
        item = item.substr(0, item.find(' '));
        uint32_t value;
        // Items that do not parse are skipped, so "[]" gives an empty list.
        if (ParseHex(item, value))
            out.push_back(value);
        at = end + 1;
    }
    return out;
}

// signatures=PackageSignatures{9a8b7c6 version:2, signatures:[e1d2c3b4], past signatures:[]}
// (Android 9 on), or PackageSignatures{9a8b7c6 [e1d2c3b4]} before.
void ParseSignatures(std::string_view value, TPhonePackage& package) {
    const std::string_view head = "PackageSignatures{";
    if (value.substr(0, head.size()) != head)
        return;
    auto listAfter = [&](std::string_view marker, std::vector<uint32_t>& out) {
        const size_t at = value.find(marker);
        if (at == std::string_view::npos)
            return false;
        const size_t start = at + marker.size();
        const size_t end = value.find(']', start);
        if (end == std::string_view::npos)
            return false;
        out = HexList(value.substr(start, end - start));
        return true;
    };
    // In the newer layout the current list comes before "past signatures:[", so the first "
    // signatures:[" found is the current one. Without it, the older layout's " [" after the object
    // id is read.
    if (!listAfter(" signatures:[", package.signers))
        listAfter(" [", package.signers);
    listAfter("past signatures:[", package.pastSigners);
}

std::string VersionText(const std::string& name, int64_t code) {
    return name.empty() ? std::to_string(code) : name;
}

} // namespace

TPhonePackage ParseDumpsysPackage(std::string_view text, std::string_view packageName) {
    TPhonePackage package;
    const std::string header = "Package [" + std::string(packageName) + "]";
    bool inPackages = false;
    bool inBlock = false;
    size_t blockIndent = 0;
    size_t at = 0;
    // The "<=" lets a last line without '\n' be read; after that line, `at` passes the size and
    // the loop ends.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Lines end in "\r\n", or "\r\r\n" where a terminal on the way added its own.
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (Trim(line).empty())
            continue;
        const size_t indent = Indent(line);
        // A margin title such as "Hidden system packages:" ends both the block and the section, so
        // the hidden copy's block below it is never matched.
        if (indent == 0) {
            // A section title at the margin: only "Packages:" holds the installed copy.
            inPackages = line == "Packages:";
            inBlock = false;
            continue;
        }
        const std::string_view content = Trim(line);
        // A line no deeper than the header, such as the next "Package [...]" line, closes the
        // block.
        if (inBlock && indent <= blockIndent)
            inBlock = false;
        if (!inBlock) {
            // The header ends in ']', so "com.example" never matches "com.example.app". After the
            // header only the line's end, a blank or ':' may follow.
            if (inPackages && content.substr(0, header.size()) == header &&
                (content.size() == header.size() || content[header.size()] == ' ' ||
                 content[header.size()] == ':')) {
                inBlock = true;
                blockIndent = indent;
                package.installed = true;
            }
            continue;
        }
        // Fields of the package's own block, one level in; deeper lines belong to
        // its permission and user lists.
        std::string_view value;
        // Only a line starting with "versionCode=" is read for the code, and a failed parse keeps
        // the earlier value. versionName takes the rest of its line, blanks included, as in "2.1.0
        // (beta)".
        if (Field(content, "versionCode", value) && content.substr(0, 12) == "versionCode=")
            ParseInt(value, package.versionCode);
        else if (content.substr(0, 12) == "versionName=")
            package.versionName = std::string(content.substr(12));
        else if (content.substr(0, 11) == "signatures=")
            ParseSignatures(content.substr(11), package);
    }
    return package;
}

TInstallPlan PlanInstall(const TPhonePackage& phone, const TNewPackage& package) {
    TInstallPlan plan;
    const std::string to = VersionText(package.versionName, package.versionCode);
    if (!phone.installed) {
        plan.kind = TInstallKind::FirstInstall;
        plan.status = "手机上没有这个应用，将首次安装 " + to;
        return plan;
    }
    const std::string from = VersionText(phone.versionName, phone.versionCode);
    // Only version codes decide the kind; names only go into the text, and the code is shown where
    // a name is empty.
    if (package.versionCode > phone.versionCode) {
        plan.kind = TInstallKind::Upgrade;
        plan.status = "将把手机上的 " + from + " 升级到 " + to;
    } else if (package.versionCode == phone.versionCode) {
        plan.kind = TInstallKind::Reinstall;
        plan.status = "手机上已是同一版本 " + to + "，将重新安装";
    } else {
        plan.kind = TInstallKind::Downgrade;
        plan.status = "手机上的 " + from + " 比这个安装包新，将降级到 " + to;
    }
    // The phone takes an update from the same signers, or from a new key whose
    // rotation lineage includes the key the phone knows.
    const std::set<uint32_t> installed(phone.signers.begin(), phone.signers.end());
    const std::set<uint32_t> incoming(package.signers.begin(), package.signers.end());
    // Sets ignore order and repeats, and an empty phone list never counts as the same signer.
    bool same = !installed.empty() && installed == incoming;
    // The lineage is looked at only when the phone names exactly one signer. For example, phone
    // {e1d2c3b4} and new signer {0badcafe} with lineage {e1d2c3b4, 0badcafe} count as the same
    // signer.
    if (!same && installed.size() == 1)
        same = std::find(package.lineage.begin(), package.lineage.end(), *installed.begin()) !=
               package.lineage.end();
    // A phone with no signer list in its answer (an unknown dumpsys layout): say nothing.
    plan.otherSigner = !installed.empty() && !same;
    // The warning replaces the status text but keeps the kind chosen above.
    if (plan.otherSigner)
        plan.status = "手机上的这个应用由别人签名，不能直接覆盖安装";
    return plan;
}

} // namespace install
