#pragma once
// Where each app of the list stands on each phone during "安装全部": the items go
// to each phone one after another, in the list's order, the phones side by side;
// a failure does not stop the rest.
// The window reads the list's state column, each item's detail per phone, the
// percentage of the whole run and the closing summary from here.
#include <cstddef>
#include <cstdint>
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

    // The next item for the phone: the first one waiting on it in the list's
    // order; nothing once the phone has had every item or the run has ended.
    std::optional<std::size_t> Next(std::size_t phone) const;
    void Start(std::size_t item, std::size_t phone);
    // Bytes of the item sent to the phone so far, of total.
    void Progress(std::size_t item, std::size_t phone, std::uint64_t sent, std::uint64_t total);
    void Finish(std::size_t item, std::size_t phone, bool installed, std::string reason);
    // The cell on its way was ended by the window's close; what says what the
    // phone has now ("已取消：旧版已卸载，新版未安装").
    void Interrupt(std::size_t item, std::size_t phone, std::string what);
    // The run is ended (the window closing): what was on its way is not installed,
    // and nothing more starts.
    void Cancel();
    // A remedy applied afterwards installed (or again failed) one cell.
    void Retried(std::size_t item, std::size_t phone, bool installed, std::string reason);

    TCellState State(std::size_t item, std::size_t phone) const;
    // The list's state column for the item: "已安装", "正在安装 45%", "失败：…";
    // with several phones how many have it ("2/3 台已安装，1 台失败").
    std::string StateText(std::size_t item) const;
    // Where the item stands on each phone, a line each ("Pixel 7：已安装").
    std::string Detail(std::size_t item) const;
    // The whole run's bytes sent, as a percentage of all it sends: an item not
    // yet sent to a phone counts with the size it had on another phone, one
    // refused before sending counts no more.
    int OverallPercent() const;
    bool AllInstalled() const;
    std::size_t InstalledCount() const;
    std::size_t FailedCount() const;
    // "已安装 9 个，1 个失败" ("已在 3 台手机上安装 6 个，0 个失败" with several
    // phones: each app on each phone counts), naming the items that failed
    // (names: the list's app names, by item).
    std::string Summary(const std::vector<std::string>& names) const;

  private:
    struct TCell {
        TCellState state = TCellState::Waiting;
        std::uint64_t sent = 0, total = 0; // total 0: no bytes reported yet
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
