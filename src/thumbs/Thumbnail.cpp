#include "thumbs/Thumbnail.h"

#include "apk/BinaryXml.h"
#include "apk/ByteSource.h"
#include "apk/MemberStream.h"
#include "apk/PackageIcon.h"
#include "apk/ResConfig.h"
#include "apk/ResValue.h"
#include "apk/ResourceTable.h"
#include "bundle/SplitPackage.h"
#include "image/IconFit.h"

#include <exception>
#include <new>

namespace thumbs {
namespace {

constexpr uint32_t kIconAttribute = 0x01010002; // android:icon
constexpr const char* kManifestName = "AndroidManifest.xml";

[[noreturn]] void Fail(TThumbnailFailure failure, const std::string& what) {
    throw TThumbnailError(failure, what);
}

// The file's reads, refused once the deadline has passed. After a refusal
// Expired() stays true, so a failure that was swallowed on the way (a drawing
// falls back to a bitmap) can still be told for what it was.
class TDeadlineFile final : public apk::IRandomAccessFile {
  public:
    TDeadlineFile(std::shared_ptr<const apk::IRandomAccessFile> file,
                  std::chrono::steady_clock::time_point deadline)
        : FFile(std::move(file)), FDeadline(deadline) {}
    uint64_t Size() const override { return FFile->Size(); }
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        if (FExpired || std::chrono::steady_clock::now() > FDeadline) {
            FExpired = true;
            throw base::TDataError("reading took too long");
        }
        FFile->ReadAt(offset, buffer, count);
    }
    bool Expired() const { return FExpired; }

  private:
    std::shared_ptr<const apk::IRandomAccessFile> FFile;
    std::chrono::steady_clock::time_point FDeadline;
    mutable bool FExpired = false;
};

TIconChoices ReadChoices(const apk::TZipReader& zip,
                         std::shared_ptr<const apk::IRandomAccessFile> file) {
    const apk::TZipReader::TEntry* manifest = zip.Find(kManifestName);
    if (manifest == nullptr)
        Fail(TThumbnailFailure::Damaged, "no AndroidManifest.xml");
    apk::TResourceTable table;
    if (const apk::TZipReader::TEntry* arsc = zip.Find("resources.arsc"))
        table.Load(apk::MemberSource(zip, std::move(file), *arsc));
    apk::TXmlTree tree;
    if (!tree.Load(zip.Extract(*manifest)))
        Fail(TThumbnailFailure::Damaged, "damaged AndroidManifest.xml");
    tree.SetDynamicRefTable(table.AppDynamicRefTable());

    // <application> is a child of the root element; the last one counts, as the
    // window shows the icon of the last application line.
    TIconChoices choices;
    int depth = 0;
    for (apk::TXmlTree::TEvent code; (code = tree.Next()) != apk::TXmlTree::EndDocument;) {
        if (code == apk::TXmlTree::BadDocument)
            Fail(TThumbnailFailure::Damaged, "damaged AndroidManifest.xml");
        if (code == apk::TXmlTree::EndTag) {
            --depth;
            continue;
        }
        if (code != apk::TXmlTree::StartTag)
            continue;
        ++depth;
        const std::string* name = tree.ElementName();
        if (name == nullptr)
            Fail(TThumbnailFailure::Damaged, "damaged AndroidManifest.xml");
        if (depth != 2 || *name != "application")
            continue;
        choices = {};
        const int index = tree.IndexOfAttribute(kIconAttribute);
        if (index < 0)
            continue;
        for (const int density : table.Densities()) {
            std::string icon =
                apk::ResolvedAttributeString(tree, static_cast<size_t>(index), table,
                                             apk::AaptDumpDevice(static_cast<uint16_t>(density)));
            if (!icon.empty())
                choices.iconsByDensity[static_cast<uint32_t>(density)] = std::move(icon);
        }
        choices.applicationIcon =
            apk::ResolvedAttributeString(tree, static_cast<size_t>(index), table,
                                         apk::AaptDumpDevice(apk::TResConfig::DensityMedium));
    }
    return choices;
}

image::TImage ApkThumbnail(const apk::TZipReader& zip,
                           std::shared_ptr<const apk::IRandomAccessFile> file, uint32_t side) {
    const TIconChoices choices = ReadChoices(zip, std::move(file));
    const uint32_t density = apk::IconDensityForBox(side);
    const std::string member =
        apk::ChooseIconMember(choices.iconsByDensity, choices.applicationIcon, density);
    if (member.empty())
        Fail(TThumbnailFailure::NoIcon, "the package has no icon");
    apk::TPackageIcon icon = apk::LoadPackageIcon(zip, member, side, density);
    // A bitmap smaller than the tile is scaled up to it, as a launcher fills its
    // slot: Explorer would otherwise show a small picture in a large tile.
    if (icon.image)
        return image::ScaleUpToBox(std::move(*icon.image), side);
    switch (icon.problem) {
    case apk::TIconProblem::TooLarge:
        Fail(TThumbnailFailure::TooLarge, "the icon is too large");
    case apk::TIconProblem::TooComplex: // past the drawing budget: as costly as too large
        Fail(TThumbnailFailure::TooLarge, "the icon is too complex to draw");
    case apk::TIconProblem::Damaged:
        Fail(TThumbnailFailure::Damaged, "the icon is damaged");
    case apk::TIconProblem::None:
    case apk::TIconProblem::Cancelled: // nothing here asks to stop
        break;
    }
    Fail(TThumbnailFailure::NoIcon, "the package has no icon we can show");
}

// The containers keep their APKs as members: the base is read in place, or
// unpacked as far as a read needs.
image::TImage ContainerThumbnail(std::shared_ptr<const apk::TZipReader> container,
                                 std::shared_ptr<const apk::IRandomAccessFile> file,
                                 uint32_t side) {
    bundle::TContainerKind kind = bundle::TContainerKind::Apkm; // a plain zip of APKs
    if (container->Find("manifest.json"))
        kind = bundle::TContainerKind::Xapk;
    else if (container->Find("toc.pb"))
        kind = bundle::TContainerKind::Apks;
    const bundle::TSplitPackage package = bundle::OpenSplitContainer(apk::ShareFile(file), kind);
    const apk::TZipReader::TEntry* base = nullptr;
    for (const apk::TZipReader::TEntry& entry : container->Entries())
        if (entry.name == package.Base().member)
            base = &entry;
    if (base == nullptr)
        Fail(TThumbnailFailure::Damaged, "the base is not in the container");
    const std::shared_ptr<const apk::IRandomAccessFile> part =
        apk::OpenMemberFile(container, *base);
    const apk::TZipReader zip(apk::ShareFile(part));
    return ApkThumbnail(zip, part, side);
}

} // namespace

TIconChoices ReadIconChoices(const apk::TZipReader& zip) {
    try {
        return ReadChoices(zip, nullptr);
    } catch (const TThumbnailError&) {
        throw;
    } catch (const std::exception& e) {
        Fail(TThumbnailFailure::Damaged, e.what());
    }
}

image::TImage PackageThumbnail(std::shared_ptr<const apk::IRandomAccessFile> file, uint32_t side,
                               std::chrono::steady_clock::time_point deadline) {
    const auto limited = std::make_shared<const TDeadlineFile>(std::move(file), deadline);
    // Every failure on the way becomes one of ours: this runs inside Explorer's
    // thumbnail host, where nothing may escape. A refused read may have been
    // swallowed on the way (a drawing falls back to a bitmap), so the deadline is
    // asked again whatever the failure says.
    try {
        auto zip = std::make_shared<const apk::TZipReader>(apk::ShareFile(limited));
        image::TImage image = zip->Find(kManifestName) ? ApkThumbnail(*zip, limited, side)
                                                       : ContainerThumbnail(zip, limited, side);
        if (limited->Expired())
            Fail(TThumbnailFailure::TimedOut, "reading took too long");
        return image;
    } catch (const TThumbnailError&) {
        if (limited->Expired())
            Fail(TThumbnailFailure::TimedOut, "reading took too long");
        throw;
    } catch (const std::bad_alloc&) {
        Fail(TThumbnailFailure::TooLarge, "out of memory");
    } catch (const std::exception& e) {
        if (limited->Expired())
            Fail(TThumbnailFailure::TimedOut, "reading took too long");
        Fail(TThumbnailFailure::Damaged, e.what());
    }
}

} // namespace thumbs
