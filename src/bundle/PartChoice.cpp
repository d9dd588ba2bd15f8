// Which parts of a split package a phone gets: each part's kind from its name, and
// the choice for one phone's processor, screen density and languages (toc.pb's own
// targeting where the package has one, else the parts' manifests). The containers
// that hold the parts are opened in SplitPackage.cpp.
#include "bundle/SplitPackage.h"

#include "bundle/DeviceConfig.h"

#include <algorithm>
#include <map>
#include <set>

namespace bundle {
namespace {

int DensityOfName(std::string_view q) {
    static const struct {
        const char* name;
        int dpi;
    } Buckets[] = {{"ldpi", 120},  {"mdpi", 160},   {"tvdpi", 213},  {"hdpi", 240},
                   {"xhdpi", 320}, {"xxhdpi", 480}, {"xxxhdpi", 640}};
    for (const auto& b : Buckets)
        if (q == b.name)
            return b.dpi;
    // "560dpi"
    if (q.size() > 3 && q.size() <= 7 && q.substr(q.size() - 3) == "dpi") {
        int n = 0;
        for (char c : q.substr(0, q.size() - 3)) {
            if (c < '0' || c > '9')
                return 0;
            n = n * 10 + (c - '0');
        }
        return n;
    }
    return 0;
}

std::string AbiOfName(std::string_view q) {
    static const char* const Abis[] = {"armeabi", "armeabi_v7a", "arm64_v8a", "x86",
                                       "x86_64",  "mips",        "mips64",    "riscv64"};
    for (const char* abi : Abis) {
        if (q == abi) {
            std::string platform(q);
            // bundletool writes "_" where the platform name has "-" (x86_64 keeps its "_").
            if (platform == "armeabi_v7a")
                platform = "armeabi-v7a";
            else if (platform == "arm64_v8a")
                platform = "arm64-v8a";
            return platform;
        }
    }
    return {};
}

// "zh", "pt-BR", "zh_rTW", "b+sr+Latn": a language of 2 or 3 letters first.
std::string LanguageOfName(std::string_view q) {
    std::string_view rest = q;
    if (rest.substr(0, 2) == "b+")
        rest.remove_prefix(2);
    const size_t end = rest.find_first_of("-_+");
    const std::string_view lang = rest.substr(0, end);
    if (lang.size() < 2 || lang.size() > 3 ||
        !std::all_of(lang.begin(), lang.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return {};
    if (!std::all_of(rest.begin(), rest.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_' || c == '+';
        }))
        return {};
    return LanguageOfLocale(lang);
}

[[noreturn]] void Refuse(const std::string& why) {
    throw TSplitPackageError(why);
}

} // namespace

void CheckNoSplitTwice(const std::vector<const TSplitPart*>& parts) {
    std::set<std::string> names;
    for (const TSplitPart* p : parts)
        if (!p->manifest.split.empty() && !names.insert(p->manifest.split).second)
            Refuse("分包 \"" + p->manifest.split + "\" 在安装包中出现了两次");
}

void ClassifyPart(TSplitPart& part) {
    const TSplitManifest& m = part.manifest;
    part.qualifier.clear();
    part.densityDpi = 0;
    if (m.split.empty()) {
        part.kind = TPartKind::Base;
        part.module.clear();
        return;
    }
    if (m.isFeatureSplit) {
        part.kind = TPartKind::Feature;
        part.module = m.split;
        return;
    }
    part.module = m.configForSplit;
    const size_t config = m.split.rfind("config.");
    const std::string_view q =
        config == std::string::npos || (config != 0 && m.split[config - 1] != '.')
            ? std::string_view(m.split)
            : std::string_view(m.split).substr(config + 7);
    if (std::string abi = AbiOfName(q); !abi.empty()) {
        part.kind = TPartKind::Abi;
        part.qualifier = abi;
    } else if (const int dpi = DensityOfName(q); dpi != 0) {
        part.kind = TPartKind::Density;
        part.qualifier = std::string(q);
        part.densityDpi = dpi;
    } else if (std::string lang = LanguageOfName(q); !lang.empty()) {
        part.kind = TPartKind::Language;
        part.qualifier = lang;
    } else {
        part.kind = TPartKind::Other; // texture formats, device tiers, names we do not know
    }
}

std::vector<const TSplitPart*> TSplitPackage::ChooseParts(const TDeviceConfig& device) const {
    if (!FToc)
        return ChooseByManifests(device);
    // The table may name a file many times: each part is taken once, found by name.
    std::map<std::string_view, const TSplitPart*> byMember;
    for (const TSplitPart& p : FParts)
        byMember.emplace(p.member, &p);
    std::vector<const TSplitPart*> chosen;
    std::set<const TSplitPart*> taken;
    for (const std::string& path : SelectApksFromToc(*FToc, device)) {
        const apk::TZipReader::TEntry* entry = FArchive->Find(path);
        const auto part = entry == nullptr ? byMember.end() : byMember.find(entry->name);
        if (part != byMember.end() && taken.insert(part->second).second)
            chosen.push_back(part->second);
    }
    // The table chose; the set it chose must still be one app with one base.
    const auto base = std::find_if(chosen.begin(), chosen.end(),
                                   [](const TSplitPart* p) { return p->kind == TPartKind::Base; });
    if (base == chosen.end())
        Refuse("toc.pb 为本手机选出的文件中没有基础 APK（base）");
    std::rotate(chosen.begin(), base, base + 1);
    if (std::count_if(chosen.begin(), chosen.end(),
                      [](const TSplitPart* p) { return p->kind == TPartKind::Base; }) > 1)
        Refuse("toc.pb 为本手机选出了不止一个基础 APK");
    CheckNoSplitTwice(chosen);
    return chosen;
}

std::vector<const TSplitPart*> TSplitPackage::ChooseByManifests(const TDeviceConfig& device) const {
    std::set<std::string> modules = {""};
    for (const TSplitPart& p : FParts)
        if (p.kind == TPartKind::Feature)
            modules.insert(p.module);
    std::set<std::string> languages;
    for (const std::string& locale : device.locales)
        languages.insert(LanguageOfLocale(locale));

    std::vector<const TSplitPart*> chosen;
    for (const std::string& module : modules) {
        std::vector<const TSplitPart*> abi, density, language;
        for (const TSplitPart& p : FParts) {
            // Configuration splits of a feature that is not in the set cannot be installed.
            if (p.module != module)
                continue;
            switch (p.kind) {
            case TPartKind::Base:
            case TPartKind::Feature:
            case TPartKind::Other:
                chosen.push_back(&p);
                break;
            case TPartKind::Abi:
                abi.push_back(&p);
                break;
            case TPartKind::Density:
                density.push_back(&p);
                break;
            case TPartKind::Language:
                language.push_back(&p);
                break;
            }
        }
        // Processor: the first of the phone's ABIs, in its order, that has a split.
        if (!abi.empty() && !device.abis.empty()) {
            const TSplitPart* pick = nullptr;
            for (const std::string& phoneAbi : device.abis) {
                for (const TSplitPart* p : abi)
                    if (p->qualifier == phoneAbi)
                        pick = p;
                if (pick != nullptr)
                    break;
            }
            if (pick == nullptr) {
                std::string offered;
                for (const TSplitPart* p : abi)
                    offered += (offered.empty() ? "" : ", ") + p->qualifier;
                throw TIncompatibleDevice("此安装包不支持本手机的处理器（安装包只有 " + offered +
                                          "）");
            }
            abi = {pick};
        }
        chosen.insert(chosen.end(), abi.begin(), abi.end());
        // Screen: the nearest density, the higher one when two are equally near.
        if (!density.empty() && device.densityDpi != 0) {
            const TSplitPart* pick = density.front();
            for (const TSplitPart* p : density) {
                const int d = std::abs(p->densityDpi - device.densityDpi);
                const int best = std::abs(pick->densityDpi - device.densityDpi);
                if (d < best || (d == best && p->densityDpi > pick->densityDpi))
                    pick = p;
            }
            density = {pick};
        }
        chosen.insert(chosen.end(), density.begin(), density.end());
        // Languages of the phone; when none of them has a split, all of them, so the
        // app can still show whichever it falls back to.
        if (!languages.empty()) {
            std::vector<const TSplitPart*> match;
            for (const TSplitPart* p : language)
                if (languages.count(p->qualifier))
                    match.push_back(p);
            if (!match.empty())
                language = match;
        }
        chosen.insert(chosen.end(), language.begin(), language.end());
    }
    std::stable_partition(chosen.begin(), chosen.end(),
                          [](const TSplitPart* p) { return p->kind == TPartKind::Base; });
    return chosen;
}

} // namespace bundle
