#include "apk/PackageIcon.h"

#include "apk/AdaptiveIcon.h"
#include "apk/FileSource.h"
#include "apk/IconImage.h"
#include "apk/ResourceTable.h"
#include "base/Text.h"
#include "image/IconFit.h"
#include "image/WebpDecoder.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace apk {
namespace {

constexpr uint32_t kAnyDensity = 65534, kNoDensity = 65535;

TIconProblem ProblemOf(const std::exception& failure) {
    if (dynamic_cast<const image::TPngTooLarge*>(&failure) ||
        dynamic_cast<const image::TWebpTooLarge*>(&failure) ||
        dynamic_cast<const TZipMemberTooLarge*>(&failure))
        return TIconProblem::TooLarge;
    return TIconProblem::Damaged;
}

// A bitmap at its own size from the box's top-left, only the box's size kept.
image::TImage BitmapForBox(const TZipReader& zip, const TZipReader::TEntry& entry,
                           uint32_t boxSide) {
    image::TImage image;
    {
        const std::vector<uint8_t> bytes = zip.Extract(entry);
        image = image::DecodeIconBitmap(bytes.data(), bytes.size());
    }
    return image::FitIntoBox(std::move(image), boxSide);
}

// An adaptive icon or vector drawable, or nothing when it cannot be drawn;
// `tooComplex` says whether that was for its budget.
std::optional<image::TImage> DrawnIcon(const TZipReader& zip, std::string_view member,
                                       uint32_t boxSide, uint32_t density, TIconBudget& budget,
                                       bool& tooComplex) {
    // Any failure of these forms (damage, a reference cycle, an element or a
    // resource we do not draw, a table our reader refuses) only means the
    // launcher's picture cannot be drawn: the caller falls back to a bitmap, so
    // every kind of failure is taken here alike. A cancelled drawing is the
    // caller's own doing and goes back to it.
    try {
        TResourceTable table;
        if (const TZipReader::TEntry* arsc = zip.Find("resources.arsc"))
            table.Load(std::make_unique<TMemorySource>(zip.Extract(*arsc)));
        TDrawableContext context = PackageDrawableContext(
            zip, table, static_cast<uint16_t>(std::min<uint32_t>(density, kAnyDensity - 1)),
            [](std::string_view, const std::vector<uint8_t>& bytes) {
                return image::DecodeIconBitmap(bytes.data(), bytes.size());
            });
        // Every file the drawing reads is work, counted before it is unpacked.
        context.readMember =
            [&zip, &budget](std::string_view name) -> std::optional<std::vector<uint8_t>> {
            const TZipReader::TEntry* entry = zip.Find(name);
            if (entry == nullptr)
                return std::nullopt;
            budget.Meter().Work(entry->uncompressedSize);
            return zip.Extract(*entry);
        };
        context.budget = &budget;
        return RenderIconDrawable(context, member, boxSide);
    } catch (const image::TDrawingCancelled&) {
        throw;
    } catch (const image::TDrawingTooComplex&) {
        tooComplex = true;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TPackageIcon LoadIcon(const TZipReader& zip, std::string_view member, uint32_t boxSide,
                      uint32_t density, const TIconLimits& limits,
                      const std::function<bool()>& goOn) {
    TPackageIcon result;
    if (member.empty())
        return result; // a package without an icon: the placeholder, and nothing wrong
    const TZipReader::TEntry* entry = zip.Find(member);
    if (entry == nullptr) {
        result.problem = TIconProblem::Damaged;
        return result;
    }
    if (!base::EndsWithAsciiNoCase(member, ".xml")) {
        // A bitmap: shown as it is, or reported; a damaged one is not replaced by
        // another size, which would hide the damage.
        result.image = BitmapForBox(zip, *entry, boxSide);
        return result;
    }
    TIconBudget budget(limits, boxSide, goOn);
    bool tooComplex = false;
    result.image = DrawnIcon(zip, member, boxSide, density, budget, tooComplex);
    if (!result.image) {
        if (const TZipReader::TEntry* twin = BestBitmapOfResource(zip, member, boxSide))
            result.image = BitmapForBox(zip, *twin, boxSide);
        else if (tooComplex)
            result.problem = TIconProblem::TooComplex;
    }
    return result;
}

} // namespace

uint32_t IconDensityForBox(uint32_t boxSide) {
    return (boxSide * 160 + 47) / 48;
}

std::string ChooseIconMember(const std::map<uint32_t, std::string>& iconsByDensity,
                             std::string_view applicationIcon, uint32_t density) {
    const std::string* below = nullptr;
    for (const auto& [d, member] : iconsByDensity) {
        if (d == kAnyDensity || d == kNoDensity)
            continue;
        if (d >= density)
            return member; // the map is ordered: the first at or above is the nearest
        below = &member;
    }
    if (below)
        return *below;
    for (const uint32_t d : {kAnyDensity, kNoDensity})
        if (const auto it = iconsByDensity.find(d); it != iconsByDensity.end())
            return it->second;
    return std::string(applicationIcon);
}

TPackageIcon LoadPackageIcon(const TZipReader& zip, std::string_view member, uint32_t boxSide,
                             uint32_t density, const TIconLimits& limits,
                             const std::function<bool()>& goOn) {
    // The icon is one detail of the package: whatever is wrong with it (damage the
    // readers and decoders report, a size beyond the limits, a member our reader
    // refuses), the name, the permissions and the install button stay as the rest
    // of the output says. So every failure ends here, as a problem to mention.
    try {
        return LoadIcon(zip, member, boxSide, density, limits, goOn);
    } catch (const image::TDrawingCancelled&) {
        return {std::nullopt, TIconProblem::Cancelled};
    } catch (const std::exception& failure) {
        return {std::nullopt, ProblemOf(failure)};
    }
}

TPackageIcon LoadPackageIcon(const std::string& path, std::string_view member, uint32_t boxSide,
                             uint32_t density, const TIconLimits& limits,
                             const std::function<bool()>& goOn) {
    if (member.empty())
        return {};
    try {
        const TZipReader zip(OpenFileForReading(path));
        return LoadPackageIcon(zip, member, boxSide, density, limits, goOn);
    } catch (const std::exception& failure) {
        return {std::nullopt, ProblemOf(failure)};
    }
}

} // namespace apk
