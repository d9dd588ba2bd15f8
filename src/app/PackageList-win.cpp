// Several apps opened together: the list under the buttons, each row one app
// (the parts of one app stay one row), read one after another through the same
// steps as a single package; choosing a row shows what was read for it, and
// "安装全部" sends them all. TfrmMain's, in a file of its own beside the window's.
#include "app/MainForm.h"

#include "apk/FileSource.h"
#include "apk/ZipReader.h"
#include "app/CommandLine.h"
#include "base/ScopeExit.h"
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
    const auto addEntry = [this](TListEntry entry) {
        FItems.push_back(std::move(entry));
        ShowListRow(lvPackages->AddRow({""}), FItems.back());
    };
    const auto unread = [](std::vector<std::string> files) {
        TListEntry entry;
        entry.shown.paths = std::move(files);
        return entry;
    };
    const bool showing = !FShown.paths.empty() && PanelInstall->Visible();
    if (add && showing) {
        // One package shown: it becomes the list's first row, as it stands when it
        // has been read (else it is read again with the others).
        if (FItems.empty()) {
            lvPackages->Clear();
            TListEntry first = unread(FShown.paths);
            first.read = !FLoadingPackage;
            if (first.read)
                first.shown = FShown;
            addEntry(std::move(first));
            FShownItem = 0;
        }
        for (std::vector<std::string>& group : groups) {
            bool known = false;
            for (const TListEntry& entry : FItems)
                known = known || entry.shown.paths == group;
            if (!known)
                addEntry(unread(std::move(group)));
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
    for (std::vector<std::string>& group : groups)
        addEntry(unread(std::move(group)));
    ShowList(true);
    FWantedItem = 0;
    ReadListItems();
}

void TfrmMain::ShowListRow(int row, const TListEntry& entry) {
    const TPackageRow cells = RowOf(entry.shown, entry.read);
    lvPackages->SetCell(row, kNameColumn, cells.name);
    lvPackages->SetCell(row, kVersionColumn, cells.version);
    lvPackages->SetCell(row, kSizeColumn, cells.size);
    lvPackages->SetCell(row, kStateColumn, cells.state);
    if (entry.read && entry.shown.icon) {
        const image::TImage small =
            image::FitIntoBox(*entry.shown.icon, static_cast<uint32_t>(lvPackages->IconSide()));
        lvPackages->SetRowIcon(row, small.width, small.height, small.rgba);
    } else {
        lvPackages->SetRowIcon(row, 0, 0, {});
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
        const std::vector<std::string> paths = FItems[next].shown.paths;
        FShownItem = static_cast<int>(next);
        lvPackages->SetCell(FShownItem, kStateColumn, "正在读取…");
        OpenFiles(paths);
        if (FToolRuns.CancelRequested() || !IsWindow(Handle()))
            return;
        // The list was replaced while this one was read: start over on the new one.
        if (next >= FItems.size() || FItems[next].shown.paths != paths)
            continue;
        FItems[next].shown = FShown;
        FItems[next].read = true;
        ShowListRow(static_cast<int>(next), FItems[next]);
    }
    // Every row read: the one chosen meanwhile (or the first) is shown.
    const int wanted = FWantedItem >= 0 ? FWantedItem : lvPackages->Selected();
    FWantedItem = -1;
    ShowItem(wanted >= 0 && static_cast<std::size_t>(wanted) < FItems.size() ? wanted : 0);
}

// The row's package in the usual places; its status line and links as its last
// installation left them (the run's own line stays while one goes on).
void TfrmMain::ShowItem(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= FItems.size() || !FItems[row].read)
        return;
    FShownItem = row;
    const TListEntry& entry = FItems[row];
    FShown = entry.shown;
    ShowShownPackage(!FToolRuns.Installing() && !entry.outcome);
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
    TInstallPackage package = PackageToInstall(FShown);
    if (FShownItem >= 0 && !FItems.empty())
        package.item = static_cast<std::size_t>(FShownItem);
    return package;
}

void TfrmMain::btnInstallAllClick() {
    if (FToolRuns.Installing() || FReadingList || FItems.empty())
        return;
    std::vector<TInstallPackage> packages;
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (!FItems[i].read)
            return; // not yet read: the button waits for it
        packages.push_back(PackageToInstall(FItems[i].shown));
        packages.back().item = i;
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
