#pragma once
// What the window shows of one package, as one value: made by reading the
// package (the steps below, in the order the reading takes them), drawn by the
// window in one step, kept for each row of the list and drawn again when the row
// is chosen. The window never reads it back from its controls, so a package read
// after another never shows a piece of the one before.
#include "apk/Badging.h"
#include "app/InstallFlow.h"
#include "app/SignatureView.h"
#include "app/Status.h"
#include "base/SplitString.h"
#include "image/PngDecoder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

// A status line: its text, colour and the driver hint beside it.
struct TStatusLine {
    std::string text;
    TStatusColor color = TStatusColor::WindowText;
    TDriverHint hint = TDriverHint::Kept;
    bool operator==(const TStatusLine&) const = default;
};
TStatusLine StatusLineOf(TStatusKind kind);

// What a split package adds to its base APK's badging.
struct TSplitView {
    uint64_t size = 0; // the whole container, or every APK of a set
    std::vector<std::string> extraPermissions;
    std::string description; // "分包安装包（XAPK），共 14 个部分"
};

struct TShownPackage {
    std::vector<std::string> paths; // the files opened: one, or the parts of one app
    // The fields, "未知" where the package gave nothing.
    std::string name{apk::kUnknownText}, version{apk::kUnknownText}, sysRequest{apk::kUnknownText},
        size{apk::kUnknownText}, packageName{apk::kUnknownText};
    std::vector<std::string> permissions;
    std::optional<image::TImage> icon; // nothing: the window's own picture
    std::string iconHint;              // why the icon is not the package's
    // The "签名" line, red when the phone would refuse the signature.
    std::string signature{apk::kUnknownText}, signatureHint;
    bool signatureRefused = false;
    bool signatureUndecided = false; // no verdict: dark yellow, "安装" still sends
    TStatusLine status;
    bool loaded = false; // the package was read: "安装" may be pressed
    // Why "安装" refuses without sending: a split package that cannot be
    // installed (said as it is), a signature the phone would refuse.
    std::string splitRefusal, signatureRefusal;
    // What a press installs; apkFile is the first file opened.
    TInstallPackage package;
};

// Before the tool runs: the files, their size, "正在读取APK信息…", every field "未知".
TShownPackage OpeningPackage(const std::vector<std::string>& paths);

// aapt's dump of the package (its base APK for a split package), as the tool
// ended: finished with exit code 0, or not (timed out, failed partway). A
// rejected dump says the package is damaged (or tampered with, when Android's
// archive reader would refuse it) and shows nothing of it; an accepted one fills
// the fields, the permissions (a split package's other parts' after the base's)
// and the ready status. The badging read, for the steps after (nothing when rejected).
enum class TDumpEnd { Whole, TimedOut, Partial };
apk::TBadging ReadDump(TShownPackage& shown, const base::TStringList& lines, TDumpEnd end,
                       const TSplitView* split);

// The signature check's verdict; signedAs when the package's signers are known.
void ReadSignature(TShownPackage& shown, const TSignatureView& view,
                   std::optional<install::TNewPackage> signedAs);

// What "安装" says instead of sending, for the list and "安装全部": empty when
// the package may be sent.
std::string InstallRefusal(const TShownPackage& shown);

// The package as a press installs it, with its refusal.
TInstallPackage PackageToInstall(const TShownPackage& shown);

// A row of the list: the app's name (its file's when it has none), version, size
// and where it stands ("等待读取" until it is read).
struct TPackageRow {
    std::string name, version, size, state;
    bool operator==(const TPackageRow&) const = default;
};
TPackageRow RowOf(const TShownPackage& shown, bool read);

} // namespace app
