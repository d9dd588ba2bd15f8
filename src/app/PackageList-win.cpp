// Several apps opened together: the list under the buttons, each row one app
// (the parts of one app stay one row), read one after another through the same
// steps as a single package; choosing a row shows what was read for it, and
// "安装全部" sends them all. TfrmMain's, in a file of its own beside the window's.
#include "app/MainForm.h"

#include "apk/FileSource.h"
#include "apk/ZipReader.h"
#include "app/CommandLine.h"
#include "base/ScopeExit.h"
#include "base/Text.h"
#include "bundle/SplitManifest.h"
#include "image/IconFit.h"
#include "ui/Application.h"

namespace app {

namespace {

// Which app and version a loose APK is, from its manifest; nothing when it
// cannot be read (it is then an item of its own, and says why when it is read).
std::optional<std::string> AppOfApk(const std::string& path) {
    try {
        const apk::TZipReader archive(apk::OpenFileForReading(path));
        const bundle::TSplitManifest manifest = bundle::ReadSplitManifest(archive, path);
        return manifest.packageName + "/" + std::to_string(manifest.versionCode);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

constexpr int kNameColumn = 0, kVersionColumn = 1, kSizeColumn = 2, kStateColumn = 3;

} // namespace

void TfrmMain::OpenSet(const std::vector<std::string>& paths, bool add) {
    std::vector<std::vector<std::string>> groups = GroupPackageFiles(paths, AppOfApk);
    if (groups.empty()) {
        if (!add)
            SetStatus(TStatusKind::OnlyApk);
        return;
    }
    const bool showing = !FShownPaths.empty() && PanelInstall->Visible();
    if (add && showing) {
        // One package shown: it becomes the list's first row, as it stands when it
        // has been read (else it is read again with the others).
        if (FItems.empty()) {
            TListEntry first;
            first.paths = FShownPaths;
            first.read = !FLoadingPackage;
            if (first.read)
                first.view = CaptureView();
            FItems.push_back(std::move(first));
            FShownItem = 0;
            lvPackages->Clear();
            AddListRow(FItems.back());
        }
        for (std::vector<std::string>& group : groups) {
            bool known = false;
            for (const TListEntry& entry : FItems)
                known = known || entry.paths == group;
            if (known)
                continue;
            TListEntry entry;
            entry.paths = std::move(group);
            FItems.push_back(std::move(entry));
            AddListRow(FItems.back());
        }
        if (FItems.size() > 1)
            ShowList(true);
        lvPackages->Select(FShownItem);
        ReadListItems();
        return;
    }
    FItems.clear();
    lvPackages->Clear();
    FShownItem = -1;
    if (groups.size() == 1) {
        ShowList(false);
        OpenFiles(groups.front());
        return;
    }
    for (std::vector<std::string>& group : groups) {
        TListEntry entry;
        entry.paths = std::move(group);
        FItems.push_back(std::move(entry));
        AddListRow(FItems.back());
    }
    ShowList(true);
    FWantedItem = 0;
    ReadListItems();
}

void TfrmMain::AddListRow(const TListEntry& entry) {
    const int row = lvPackages->AddRow(
        {install::FileNameOf(entry.paths.front()), "", "", entry.read ? "待安装" : "等待读取"});
    if (entry.read) {
        lvPackages->SetCell(row, kNameColumn, entry.view.name);
        lvPackages->SetCell(row, kVersionColumn, entry.view.version);
        lvPackages->SetCell(row, kSizeColumn, entry.view.size);
        if (!entry.view.package.refusal.empty())
            lvPackages->SetCell(row, kStateColumn, "无法安装：" + entry.view.package.refusal);
        if (entry.view.icon) {
            const image::TImage small =
                image::FitIntoBox(*entry.view.icon, static_cast<uint32_t>(lvPackages->IconSide()));
            lvPackages->SetRowIcon(row, small.width, small.height, small.rgba);
        }
    }
}

// The rows not yet read, one after another in the shown places; nothing is read
// while an installation runs (the status line is its), the rows wait for its end.
void TfrmMain::ReadListItems() {
    if (FReadingList || FItems.empty())
        return;
    FReadingList = true;
    const auto done = base::ScopeExit([this] { FReadingList = false; });
    for (;;) {
        if (FToolRuns.Installing() || FToolRuns.CancelRequested() || !IsWindow(Handle()))
            return;
        std::size_t next = FItems.size();
        for (std::size_t i = 0; i < FItems.size(); ++i)
            if (!FItems[i].read) {
                next = i;
                break;
            }
        if (next == FItems.size())
            break;
        const std::vector<std::string> paths = FItems[next].paths;
        FShownItem = static_cast<int>(next);
        lvPackages->SetCell(FShownItem, kStateColumn, "正在读取…");
        FIconImage.reset();
        imgShowIcon->ShowPicture();
        imgShowIcon->SetHint("");
        OpenFiles(paths);
        if (FToolRuns.CancelRequested() || !IsWindow(Handle()))
            return;
        // The list was replaced while this one was read: start over on the new one.
        if (next >= FItems.size() || FItems[next].paths != paths)
            continue;
        FItems[next].view = CaptureView();
        FItems[next].read = true;
        // An app without a name is listed by its file's.
        std::string& name = FItems[next].view.name;
        if (base::Trim(name).empty() || name == apk::kUnknownText)
            name = install::FileNameOf(paths.front());
        const int row = static_cast<int>(next);
        const TItemView& view = FItems[next].view;
        lvPackages->SetCell(row, kNameColumn, view.name);
        lvPackages->SetCell(row, kVersionColumn, view.version);
        lvPackages->SetCell(row, kSizeColumn, view.size);
        lvPackages->SetCell(row, kStateColumn,
                            view.package.refusal.empty() ? "待安装"
                                                         : "无法安装：" + view.package.refusal);
        if (view.icon) {
            const image::TImage small =
                image::FitIntoBox(*view.icon, static_cast<uint32_t>(lvPackages->IconSide()));
            lvPackages->SetRowIcon(row, small.width, small.height, small.rgba);
        }
    }
    // Every row read: the one chosen meanwhile (or the first) is shown.
    const int wanted = FWantedItem >= 0 ? FWantedItem : lvPackages->Selected();
    FWantedItem = -1;
    ShowItem(wanted >= 0 && static_cast<std::size_t>(wanted) < FItems.size() ? wanted : 0);
}

TfrmMain::TItemView TfrmMain::CaptureView() const {
    TItemView view;
    view.name = txtAppName->Text();
    view.version = txtAppVersion->Text();
    view.sysRequest = txtSysRequest->Text();
    view.size = txtFileSize->Text();
    view.packageName = txtPackageName->Text();
    view.permissions = FPermissions;
    view.icon = FIconImage;
    view.iconHint = imgShowIcon->Hint();
    view.signature = txtSignature->Text();
    view.signatureHint = txtSignature->Hint();
    view.signatureColor = txtSignature->FontColor();
    view.status = lblHintInfo->Text();
    view.statusColor = lblHintInfo->FontColor();
    view.package = CurrentPackage();
    view.loaded = FApkLoaded;
    view.splitRefusal = FSplitRefusal;
    // What the install button would say instead of sending: the item's reason.
    if (!FSplitRefusal.empty())
        view.package.refusal = FSplitRefusal;
    else if (!FApkLoaded)
        view.package.refusal = lblHintInfo->Text();
    else if (!FSignatureRefusal.empty())
        view.package.refusal = FSignatureRefusal;
    return view;
}

void TfrmMain::RestoreView(const TItemView& view) {
    txtAppName->SetText(view.name);
    txtAppVersion->SetText(view.version);
    txtSysRequest->SetText(view.sysRequest);
    txtFileSize->SetText(view.size);
    txtPackageName->SetText(view.packageName);
    FPermissions = view.permissions;
    ShowPermissions();
    FIconImage = view.icon;
    if (view.icon)
        imgShowIcon->SetPixels(view.icon->width, view.icon->height, view.icon->rgba);
    else
        imgShowIcon->ShowPicture();
    imgShowIcon->SetHint(view.iconHint);
    txtSignature->SetText(view.signature);
    txtSignature->SetHint(view.signatureHint);
    txtSignature->SetFontColor(view.signatureColor);
    FApkFile = view.package.apkFile;
    FPackageName = view.package.packageName;
    FPackageMinSdk = view.package.minSdk;
    FSplit = view.package.split;
    FSignedAs = view.package.signedAs;
    FApkLoaded = view.loaded;
    FSplitRefusal = view.splitRefusal;
    FSignatureRefusal = view.loaded && view.splitRefusal.empty() ? view.package.refusal : "";
    btnInstall->SetEnabled(view.loaded && !FToolRuns.Installing());
}

// The row's package in the usual places; its status line and links as its last
// installation left them (the run's own line stays while one goes on).
void TfrmMain::ShowItem(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= FItems.size() || !FItems[row].read)
        return;
    FShownItem = row;
    FShownPaths = FItems[row].paths;
    const TListEntry& entry = FItems[row];
    RestoreView(entry.view);
    if (lvPackages->Selected() != row)
        lvPackages->Select(row);
    if (FToolRuns.Installing())
        return;
    HideOutcomeLinks();
    if (entry.outcome) {
        ShowStatusText(entry.outcome->text, entry.outcome->color, entry.outcome->hint);
        if (!entry.outcome->details.empty())
            ShowDetails(entry.outcome->details);
        if (!entry.outcome->remedyLink.empty() && FInstall.HasRemedy(static_cast<std::size_t>(row)))
            ShowRemedyLink(entry.outcome->remedyLink);
    } else {
        lblHintInfo->SetText(entry.view.status);
        lblHintInfo->SetFontColor(entry.view.statusColor);
    }
}

void TfrmMain::lvPackagesSelect(int row) {
    if (row == FShownItem)
        return;
    if (FReadingList) {
        FWantedItem = row; // shown once the reading is over
        return;
    }
    ShowItem(row);
}

void TfrmMain::ShowList(bool shown) {
    if (PanelList->Visible() == shown)
        return;
    PanelList->SetVisible(shown);
    FormResize();
}

TInstallPackage TfrmMain::CurrentPackage() const {
    TInstallPackage package;
    package.apkFile = FApkFile;
    package.packageName = FPackageName;
    package.minSdk = FPackageMinSdk;
    package.split = FSplit;
    package.signedAs = FSignedAs;
    if (FShownItem >= 0 && !FItems.empty())
        package.item = static_cast<std::size_t>(FShownItem);
    package.displayName = txtAppName->Text();
    return package;
}

void TfrmMain::btnInstallAllClick() {
    if (FToolRuns.Installing() || FReadingList || FItems.empty())
        return;
    std::vector<TInstallPackage> packages;
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (!FItems[i].read)
            return; // not yet read: the button waits for it
        packages.push_back(FItems[i].view.package);
        packages.back().item = i;
        packages.back().displayName = FItems[i].view.name;
        FItems[i].outcome.reset();
    }
    HideOutcomeLinks();
    RunInstall([&] { FInstall.InstallAll(std::move(packages)); });
    // Items handed over during the run are read now; the run's summary stays on
    // the status line when there are none.
    if (!FToolRuns.CancelRequested() && IsWindow(Handle())) {
        bool unread = false;
        for (const TListEntry& entry : FItems)
            unread = unread || !entry.read;
        if (unread)
            ReadListItems();
    }
}

void TfrmMain::ShowRunProgress(int percent) {
    FTaskbar.Progress(static_cast<std::uint64_t>(percent), 100);
}

void TfrmMain::ShowItemState(std::size_t item, const std::string& state) {
    if (item < FItems.size())
        lvPackages->SetCell(static_cast<int>(item), kStateColumn, state);
}

void TfrmMain::KeepItemOutcome(std::size_t item, const TOutcomeView& outcome) {
    if (item < FItems.size())
        FItems[item].outcome = outcome;
}

} // namespace app
