/*
 * Reads an APK's binary manifest into a TSplitManifest. WalkManifest loads the bytes into an
 * apk::TXmlTree and treats the first start tag as the root, which must be manifest: it supplies
 * the package, split, configForSplit, version and split flags. Later uses-permission tags only add
 * permission names. ParseSplitManifest turns format failures from the XML layer into
 * TManifestError. ReadSplitManifest finds and size-checks the zip entry before passing its bytes
 * on. Each refusal carries the APK's name.
 */
#include "bundle/SplitManifest.h"

#include "apk/BinaryXml.h"

#include <unordered_set>

namespace bundle {
namespace {

// android:attr resource ids (framework public.xml).
constexpr uint32_t VersionCodeAttr = 0x0101021b;
constexpr uint32_t IsFeatureSplitAttr = 0x0101055b;
constexpr uint32_t VersionCodeMajorAttr = 0x01010576;
constexpr uint32_t IsSplitRequiredAttr = 0x01010591;
constexpr uint32_t NameAttr = 0x01010003;
// Compared with the entry's declared uncompressed size before Extract, so an oversized manifest is
// refused without being inflated.
constexpr size_t MaxManifestSize = 16 * 1024 * 1024;

// Looked up by plain name with no namespace. A missing attribute, or one with no string value,
// gives an empty string.
std::string StringAttribute(const apk::TXmlTree& tree, const char* name) {
    const int index = tree.IndexOfAttribute(nullptr, name);
    if (index < 0)
        return {};
    const std::string* s = tree.AttributeString(static_cast<size_t>(index));
    return s != nullptr ? *s : std::string();
}

// An integer or boolean attribute given literally; split sets never use
// references for these (Android reads them before resources exist).
std::optional<uint32_t> IntAttribute(const apk::TXmlTree& tree, uint32_t resId) {
    // Looked up by resource id, so the match does not depend on the attribute's name string.
    const int index = tree.IndexOfAttribute(resId);
    apk::TResValue value;
    // A missing attribute, an unreadable value or a non-integer type all give nullopt, which the
    // callers turn into 0 or false.
    if (index < 0 || !tree.AttributeValue(static_cast<size_t>(index), value) || !value.IsInt())
        return std::nullopt;
    return value.data;
}

} // namespace

namespace {

TSplitManifest WalkManifest(std::vector<uint8_t> xml, const std::string& apkName) {
    apk::TXmlTree tree;
    if (!tree.Load(std::move(xml)))
        throw TManifestError(apkName + " 的 AndroidManifest.xml 已损坏");
    tree.Restart();
    TSplitManifest m;
    // Each permission once, found by a hash: a manifest of many thousand lines stays
    // as quick to read as its size says.
    std::unordered_set<std::string> permissionsSeen;
    // True until the first start tag. That tag is the root; every later tag is only checked for
    // permissions.
    bool root = true;
    for (apk::TXmlTree::TEvent e = tree.Next(); e != apk::TXmlTree::EndDocument; e = tree.Next()) {
        if (e == apk::TXmlTree::BadDocument)
            throw TManifestError(apkName + " 的 AndroidManifest.xml 已损坏");
        if (e != apk::TXmlTree::StartTag)
            continue;
        const std::string* name = tree.ElementName();
        if (root) {
            if (name == nullptr || *name != "manifest")
                throw TManifestError(apkName + " 的 AndroidManifest.xml 不是安卓清单");
            m.packageName = StringAttribute(tree, "package");
            m.split = StringAttribute(tree, "split");
            m.configForSplit = StringAttribute(tree, "configForSplit");
            // The major part is widened to 64 bits before the shift. Example: versionCodeMajor 1
            // and versionCode 5 give 1 << 32 | 5 = 4294967301; a missing major leaves the high
            // half 0.
            m.versionCode =
                IntAttribute(tree, VersionCodeAttr).value_or(0) |
                static_cast<uint64_t>(IntAttribute(tree, VersionCodeMajorAttr).value_or(0)) << 32;
            m.isFeatureSplit = IntAttribute(tree, IsFeatureSplitAttr).value_or(0) != 0;
            m.isSplitRequired = IntAttribute(tree, IsSplitRequiredAttr).value_or(0) != 0;
            if (m.packageName.empty())
                throw TManifestError(apkName + " 的 AndroidManifest.xml 没有包名");
            root = false;
        } else if (name != nullptr &&
                   (*name == "uses-permission" || *name == "uses-permission-sdk-23")) {
            // The name is found by resource id. Missing or empty names are skipped, and insert's
            // second is false for a repeat, so each name is kept once in first-seen order.
            const int index = tree.IndexOfAttribute(NameAttr);
            const std::string* permission =
                index < 0 ? nullptr : tree.AttributeString(static_cast<size_t>(index));
            if (permission != nullptr && !permission->empty() &&
                permissionsSeen.insert(*permission).second)
                m.permissions.push_back(*permission);
        }
    }
    // Still true only if the document had no start tag at all.
    if (root)
        throw TManifestError(apkName + " 的 AndroidManifest.xml 没有 manifest 元素");
    return m;
}

} // namespace

TSplitManifest ParseSplitManifest(std::vector<uint8_t> xml, const std::string& apkName) {
    try {
        // Only apk::TFormatError is translated here; TManifestError from the walk passes through
        // unchanged.
        return WalkManifest(std::move(xml), apkName);
    } catch (const apk::TFormatError&) {
        // A string or attribute that points past its chunk.
        throw TManifestError(apkName + " 的 AndroidManifest.xml 已损坏");
    }
}

TSplitManifest ReadSplitManifest(const apk::TZipReader& apk, const std::string& apkName) {
    const apk::TZipReader::TEntry* entry = apk.Find("AndroidManifest.xml");
    if (entry == nullptr)
        throw TManifestError(apkName + " 中没有 AndroidManifest.xml，不是安卓安装包");
    // The declared size is checked before anything is extracted.
    if (entry->uncompressedSize > MaxManifestSize)
        throw TManifestError(apkName + " 的 AndroidManifest.xml 过大");
    return ParseSplitManifest(apk.Extract(*entry), apkName);
}

} // namespace bundle
