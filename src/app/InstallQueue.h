#pragma once
// Where each app of the list stands on each phone during "安装全部": the items go
// to each phone one after another, in the list's order; a failure does not stop
// the rest; items added while the run goes on join it. The window reads the
// list's state column and the closing summary from here.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace app {

enum class TCellState {
    Waiting,   // not yet sent to this phone
    Sending,   // checked against the phone or on its way
    Installed, // the phone said so
    Failed,    // refused before sending or by the phone; the reason says why
    Cancelled, // the run was ended before this one finished: not installed
};

class TInstallQueue {
  public:
    // phones: how each phone is named in the state column (only when there are
    // several); every item starts waiting on every phone.
    TInstallQueue(std::size_t items, std::vector<std::string> phones);

    std::size_t Items() const { return FItemCount; }
    std::size_t Phones() const { return FPhones.size(); }
    // One more item at the end of the list: it waits on every phone.
    void AddItem();

    // The next item for the phone: the first one waiting on it in the list's
    // order; nothing once the phone has had every item or the run has ended.
    std::optional<std::size_t> Next(std::size_t phone) const;
    void Start(std::size_t item, std::size_t phone);
    void Progress(std::size_t item, std::size_t phone, int percent);
    void Finish(std::size_t item, std::size_t phone, bool installed, std::string reason);
    // The run is ended (the window closing): what was on its way is not installed,
    // and nothing more starts.
    void Cancel();
    // A remedy applied afterwards installed (or again failed) one cell.
    void Retried(std::size_t item, std::size_t phone, bool installed, std::string reason);

    TCellState State(std::size_t item, std::size_t phone) const;
    // The list's state column for the item: "已安装", "正在安装 45%", "失败：…",
    // or per phone when there are several ("手机A 已安装；手机B 等待安装").
    std::string StateText(std::size_t item) const;
    // Every item on every phone is done (installed or failed).
    bool Done() const;
    bool AllInstalled() const;
    std::size_t InstalledCount() const;
    std::size_t FailedCount() const;
    // "已安装 9 个，1 个失败", naming the items that failed (names: the list's
    // app names, by item).
    std::string Summary(const std::vector<std::string>& names) const;

  private:
    struct TCell {
        TCellState state = TCellState::Waiting;
        int percent = -1; // -1: no percentage yet
        std::string reason;
    };
    TCell& At(std::size_t item, std::size_t phone);
    const TCell& At(std::size_t item, std::size_t phone) const;
    static std::string CellText(const TCell& cell);

    std::size_t FItemCount;
    std::vector<std::string> FPhones;
    std::vector<TCell> FCells; // item-major: item * phones + phone
    bool FCancelled = false;
};

} // namespace app
