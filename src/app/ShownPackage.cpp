#include "app/ShownPackage.h"

#include "app/MinSdk.h"
#include "base/Text.h"
#include "install/Install.h"

#include <unordered_set>

namespace app {

TStatusLine StatusLineOf(TStatusKind kind) {
    const TStatus& status = StatusOf(kind);
    return {std::string(status.text), status.color, status.driverHint};
}

TShownPackage OpeningPackage(const std::vector<std::string>& paths) {
    TShownPackage shown;
    shown.paths = paths;
    shown.package.apkFile = paths.empty() ? std::string() : paths.front();
    shown.status = StatusLineOf(TStatusKind::Reading);
    return shown;
}

apk::TBadging ReadDump(TShownPackage& shown, const base::TStringList& lines, TDumpEnd end,
                       const TSplitView* split) {
    // A tool that did not finish in time, or stopped partway, has read nothing
    // we can trust.
    if (end != TDumpEnd::Whole || apk::IsRejectedBadging(lines)) {
        shown.loaded = false;
        shown.status = StatusLineOf(end != TDumpEnd::TimedOut && apk::IsRefusedArchive(lines)
                                        ? TStatusKind::Tampered
                                        : TStatusKind::Damaged);
        return {};
    }
    shown.loaded = true;
    apk::TBadging badging = apk::ParseBadging(lines);
    const apk::TPackageFields& fields = badging.fields;
    if (fields.packageName)
        shown.packageName = *fields.packageName;
    if (fields.versionName)
        shown.version = *fields.versionName;
    if (fields.minSdk)
        shown.sysRequest = apk::SdkLevelToName(*fields.minSdk);
    if (fields.appName)
        shown.name = *fields.appName;
    shown.permissions = fields.permissions;
    shown.package.packageName = fields.packageName.value_or("");
    shown.package.minSdk = PackageMinSdk(fields);
    shown.status = StatusLineOf(TStatusKind::Ready);
    if (split) {
        // aapt.exe read the base alone: what the other parts ask for is listed
        // after it, each name once (a set, so thousands of names cost their
        // number, not its square).
        std::unordered_set<std::string> listed(shown.permissions.begin(), shown.permissions.end());
        for (const std::string& permission : split->extraPermissions)
            if (listed.insert(permission).second)
                shown.permissions.push_back(permission);
        shown.status = {split->description + "，" + shown.status.text, TStatusColor::WindowText,
                        TDriverHint::Hidden};
    }
    return badging;
}

void ReadSignature(TShownPackage& shown, const TSignatureView& view,
                   std::optional<install::TNewPackage> signedAs) {
    shown.signature = view.line;
    shown.signatureHint = view.details;
    shown.signatureRefused = view.refused;
    shown.signatureUndecided = view.undecided;
    // Whatever the phone would refuse (no signature at all included) is refused
    // at the press, before a byte is sent.
    shown.signatureRefusal = view.refused ? view.reason : std::string();
    shown.package.signedAs = view.refused ? std::nullopt : std::move(signedAs);
}

std::string InstallRefusal(const TShownPackage& shown) {
    if (!shown.splitRefusal.empty())
        return shown.splitRefusal;
    if (!shown.loaded)
        return shown.status.text;
    return shown.signatureRefusal;
}

TInstallPackage PackageToInstall(const TShownPackage& shown) {
    TInstallPackage package = shown.package;
    package.refusal = InstallRefusal(shown);
    package.displayName = RowOf(shown, true).name;
    return package;
}

TPackageRow RowOf(const TShownPackage& shown, bool read) {
    const std::string file =
        shown.paths.empty() ? std::string() : install::FileNameOf(shown.paths.front());
    if (!read)
        return {file, "", "", "等待读取"};
    TPackageRow row;
    // An app without a name is listed by its file's.
    row.name =
        base::Trim(shown.name).empty() || shown.name == apk::kUnknownText ? file : shown.name;
    row.version = shown.version;
    row.size = shown.size;
    const std::string refusal = InstallRefusal(shown);
    row.state = refusal.empty() ? "待安装" : "无法安装：" + refusal;
    return row;
}

} // namespace app
