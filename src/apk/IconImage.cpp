#include "apk/IconImage.h"

#include "base/ByteOrder.h"
#include "image/IconFit.h"
#include "image/WebpDecoder.h"

#include <algorithm>
#include <string>

namespace apk {
namespace {

// Where to look for a PNG twin of `member`: its folder's parent, the resource type
// (the folder name before its qualifiers: "mipmap" of "mipmap-anydpi-v26") and the
// resource name (the file name before its extension).
struct TResource {
    std::string parent; // with its trailing separator, folded
    std::string type;
    std::string name;
};

std::optional<TResource> ResourceOf(std::string_view member) {
    const std::string path = FoldedMemberName(member);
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
    const std::string_view file = rest.substr(sep + 1);
    return file == r.name + ".png" || file == r.name + ".webp";
}

// The larger side a bitmap's first 30 bytes state; nothing for anything else. The
// WebP decoder's own size reader wants the whole first chunk, and a candidate is only
// looked at, not unpacked, so the three WebP headers are read here.
std::optional<uint32_t> StatedSide(const std::vector<uint8_t>& head) {
    if (const auto png = image::ReadPngSize(head.data(), head.size()))
        return std::max(png->width, png->height);
    if (head.size() < 30 || !image::HasWebpSignature(head.data(), head.size()))
        return std::nullopt;
    const uint8_t* h = head.data();
    const std::string_view tag(reinterpret_cast<const char*>(h) + 12, 4);
    if (tag == "VP8X")
        return std::max(base::LoadLe24(h + 24), base::LoadLe24(h + 27)) + 1;
    if (tag == "VP8L" && head[20] == 0x2f) {
        const uint32_t bits = base::LoadLe32(h + 21);
        return std::max(bits & 0x3fff, (bits >> 14) & 0x3fff) + 1;
    }
    if (tag == "VP8 " && head[23] == 0x9d && head[24] == 0x01 && head[25] == 0x2a)
        return std::max<uint32_t>(base::LoadLe16(h + 26) & 0x3fff, base::LoadLe16(h + 28) & 0x3fff);
    return std::nullopt;
}

} // namespace

const TZipReader::TEntry* BestBitmapOfResource(const TZipReader& zip, std::string_view member,
                                               uint32_t boxSide) {
    const std::optional<TResource> resource = ResourceOf(member);
    if (!resource)
        return nullptr;
    const std::string self = FoldedMemberName(member);
    const TZipReader::TEntry* best = nullptr;
    uint32_t bestSide = 0;
    for (const TZipReader::TEntry& candidate : zip.Entries()) {
        const std::string folded = FoldedMemberName(candidate.name);
        if (candidate.isDirectory || folded == self || !IsTwin(folded, *resource))
            continue;
        // A VP8X header ends at byte 30, a VP8L size at 25, a PNG's at 24.
        const std::optional<uint32_t> side = StatedSide(zip.ExtractPrefix(candidate, 33));
        if (!side)
            continue;
        const auto distance = [boxSide](uint32_t s) {
            return s > boxSide ? s - boxSide : boxSide - s;
        };
        // Nearest to the box; of two as near, the smaller, which the box shows whole.
        if (best == nullptr || distance(*side) < distance(bestSide) ||
            (distance(*side) == distance(bestSide) && *side < bestSide)) {
            best = &candidate;
            bestSide = *side;
        }
    }
    return best;
}

} // namespace apk
