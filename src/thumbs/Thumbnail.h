#pragma once
// The picture Explorer shows for a package file: the app's own icon, drawn by the
// window's icon code, read through positioned reads of the file alone.
#include "apk/FileSource.h"
#include "apk/ZipReader.h"
#include "image/PngDecoder.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace thumbs {

// Why a package has no thumbnail. Explorer then keeps its default picture.
enum class TThumbnailFailure {
    NoIcon,   // the package names no icon
    Damaged,  // the package, its manifest, table or icon is damaged or not a package
    TooLarge, // the icon is beyond the window's limits
    TimedOut, // reading took longer than allowed
};

class TThumbnailError : public std::runtime_error {
  public:
    TThumbnailError(TThumbnailFailure failure, const std::string& what)
        : std::runtime_error(what), FFailure(failure) {}
    TThumbnailFailure Failure() const { return FFailure; }

  private:
    TThumbnailFailure FFailure;
};

// The icons the manifest's <application android:icon> names, as aapt's badging
// lists them: resolved for each density the resource table holds (65534 "any",
// 65535 "none"), and once for a medium-density screen.
struct TIconChoices {
    std::map<uint32_t, std::string> iconsByDensity;
    std::string applicationIcon;
};
// Throws TThumbnailError (Damaged) when the manifest or the table cannot be read.
TIconChoices ReadIconChoices(const apk::TZipReader& zip);

// How long a thumbnail may take before it is given up.
inline constexpr std::chrono::milliseconds kThumbnailTimeLimit{5000};

// The thumbnail of an .apk, or of a split package's (.xapk, .apks, .apkm) base, at
// most side x side pixels (straight RGBA): the icon the window's box of that many
// pixels shows, chosen for the density of that box. Which of the two the file is,
// its members say. Reads past `deadline` are refused, and the thumbnail then
// fails as TimedOut. Throws TThumbnailError only.
image::TImage PackageThumbnail(std::shared_ptr<const apk::IRandomAccessFile> file, uint32_t side,
                               std::chrono::steady_clock::time_point deadline);

} // namespace thumbs
