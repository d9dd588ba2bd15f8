#include "apk/IconImage.h"

#include "apk/IconFit.h"

#include <algorithm>
#include <string>

namespace apk {
namespace {

// The icon box is 72 x 72 pixels and draws an image at its own size.
constexpr uint32_t BoxSide = 72;

// Names compared as the archive lookup compares them: one separator, A-Z as a-z.
std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '/')
            c = '\\';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

// Where to look for a PNG twin of `member`: its folder's parent, the resource type
// (the folder name before its qualifiers: "mipmap" of "mipmap-anydpi-v26") and the
// resource name (the file name before its extension).
struct TResource {
    std::string parent; // with its trailing separator, folded
    std::string type;
    std::string name;
};

std::optional<TResource> ResourceOf(std::string_view member) {
    const std::string path = Folded(member);
    const size_t fileAt = path.rfind('\\');
    if (fileAt == std::string::npos || fileAt == 0)
        return std::nullopt;
    const size_t folderAt = path.rfind('\\', fileAt - 1);
    const size_t folderStart = folderAt == std::string::npos ? 0 : folderAt + 1;
    const std::string folder = path.substr(folderStart, fileAt - folderStart);
    const std::string file = path.substr(fileAt + 1);
    TResource r{path.substr(0, folderStart), folder.substr(0, folder.find('-')),
                file.substr(0, file.find('.'))};
    if (r.type.empty() || r.name.empty())
        return std::nullopt;
    return r;
}

// True for PARENT + TYPE[-qualifiers] + "\" + NAME + ".png" (not NAME.9.png: a nine-patch
// carries its stretch marks in its border pixels).
bool IsTwin(const std::string& folded, const TResource& r) {
    if (folded.compare(0, r.parent.size(), r.parent) != 0)
        return false;
    const std::string_view rest = std::string_view(folded).substr(r.parent.size());
    const size_t sep = rest.find('\\');
    if (sep == std::string_view::npos)
        return false;
    const std::string_view folder = rest.substr(0, sep);
    if (folder.substr(0, r.type.size()) != r.type ||
        (folder.size() > r.type.size() && folder[r.type.size()] != '-'))
        return false;
    return rest.substr(sep + 1) == r.name + ".png";
}

} // namespace

std::optional<TImage> LoadIconImage(const TZipReader& zip, std::string_view member) {
    const TZipReader::TEntry* entry = zip.Find(member);
    if (entry == nullptr)
        throw TPngInvalidHeader(); // nothing extracted: the decoder meets an empty stream
    const std::vector<uint8_t> bytes = zip.Extract(*entry);
    if (HasPngSignature(bytes.data(), bytes.size()))
        return DecodePng(bytes.data(), bytes.size(), kMaxIconSide);

    // Newer packages name an adaptive icon (XML) or a WebP here, which we do not draw.
    // Most still carry PNGs of the same resource for older devices; take the one that
    // fits the box best, judged from its header alone.
    const std::optional<TResource> resource = ResourceOf(member);
    if (!resource)
        return std::nullopt;
    const TZipReader::TEntry* best = nullptr;
    uint32_t bestSide = 0;
    for (const TZipReader::TEntry& candidate : zip.Entries()) {
        if (candidate.isDirectory || candidate.localHeaderOffset == entry->localHeaderOffset ||
            !IsTwin(Folded(candidate.name), *resource))
            continue;
        const std::vector<uint8_t> head = zip.ExtractPrefix(candidate, 33);
        const std::optional<TPngSize> size = ReadPngSize(head.data(), head.size());
        if (!size)
            continue;
        const uint32_t side = std::max(size->width, size->height);
        const auto distance = [](uint32_t s) { return s > BoxSide ? s - BoxSide : BoxSide - s; };
        // Nearest to the box; of two as near, the smaller, which the box shows whole.
        if (best == nullptr || distance(side) < distance(bestSide) ||
            (distance(side) == distance(bestSide) && side < bestSide)) {
            best = &candidate;
            bestSide = side;
        }
    }
    if (best == nullptr)
        return std::nullopt;
    const std::vector<uint8_t> png = zip.Extract(*best);
    return DecodePng(png.data(), png.size(), kMaxIconSide);
}

} // namespace apk
