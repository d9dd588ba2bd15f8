/*
 * Tracks a grid of cells, one per list item and phone, each moving from Waiting through Sending to
 * Installed, Failed or Cancelled, and turns that grid into the window's texts and the run's
 * percentage. A driver asks Next for a phone's item, calls Start, feeds Progress, then ends the
 * cell with Finish or Interrupt; Cancel ends the whole run, and Retried overwrites a cell
 * afterwards. The cells live in one item-major vector reached only through At, so a bad index
 * raises out_of_range from any method that takes one. The cancelled flag is shared state that
 * stops Next and changes how StateText words unfinished items.
 */
#include "app/InstallQueue.h"

#include <algorithm>
#include <stdexcept>

namespace app {

TInstallQueue::TInstallQueue(std::size_t items, std::vector<std::string> phones)
    : FItemCount(items), FPhones(std::move(phones)) {
    // Zero items is accepted and leaves the grid empty; AllInstalled then returns true and
    // OverallPercent returns 0.
    if (FPhones.empty())
        throw std::logic_error("an install run needs a phone");
    // Every cell starts default-constructed: Waiting, with sent and total at 0 and no reason.
    FCells.resize(FItemCount * FPhones.size());
}

TInstallQueue::TCell& TInstallQueue::At(std::size_t item, std::size_t phone) {
    if (item >= FItemCount || phone >= FPhones.size())
        throw std::out_of_range("no such item or phone in the install run");
    // With 3 phones, item 1 on phone 2 is cell 1*3+2 = 5.
    return FCells[item * FPhones.size() + phone];
}

const TInstallQueue::TCell& TInstallQueue::At(std::size_t item, std::size_t phone) const {
    return const_cast<TInstallQueue*>(this)->At(item, phone);
}

std::optional<std::size_t> TInstallQueue::Next(std::size_t phone) const {
    if (FCancelled)
        return std::nullopt;
    // Scanning in list order sends the items to a phone one after another; a Sending cell found
    // before any Waiting one ends the scan, so item 0 Sending and item 1 Waiting gives nothing.
    for (std::size_t item = 0; item < FItemCount; ++item) {
        const TCellState state = At(item, phone).state;
        if (state == TCellState::Sending)
            return std::nullopt; // one transfer per phone
        if (state == TCellState::Waiting)
            return item;
    }
    return std::nullopt;
}

void TInstallQueue::Start(std::size_t item, std::size_t phone) {
    TCell& cell = At(item, phone);
    // A second Start, or a Start on an ended cell, throws, which keeps each item to one transfer
    // per phone.
    if (cell.state != TCellState::Waiting)
        throw std::logic_error("an item starts only once on a phone");
    cell.state = TCellState::Sending;
    // Counts restart from zero, so CellText shows the bare sending text until the first Progress.
    cell.sent = cell.total = 0;
}

void TInstallQueue::Progress(std::size_t item, std::size_t phone, std::uint64_t sent,
                             std::uint64_t total) {
    TCell& cell = At(item, phone);
    // Reports for a cell that is not Sending, or with total 0, are dropped; sent is capped at
    // total, so 120 of 100 stores 100.
    if (cell.state == TCellState::Sending && total > 0) {
        cell.total = total;
        cell.sent = sent < total ? sent : total;
    }
}

int TInstallQueue::OverallPercent() const {
    std::uint64_t sent = 0, total = 0;
    for (std::size_t item = 0; item < FItemCount; ++item) {
        std::uint64_t size = 0; // the item's size as some phone received it
        for (std::size_t phone = 0; phone < FPhones.size(); ++phone)
            size = std::max(size, At(item, phone).total);
        for (std::size_t phone = 0; phone < FPhones.size(); ++phone) {
            const TCell& cell = At(item, phone);
            switch (cell.state) {
            case TCellState::Waiting:
                total += size;
                break;
            case TCellState::Sending:
                // A Sending cell that has not reported yet counts with the size seen on other
                // phones.
                total += cell.total ? cell.total : size;
                sent += cell.sent;
                break;
            case TCellState::Installed:
            case TCellState::Failed:
            case TCellState::Cancelled:
                // What went is all it sends; nothing when refused before sending.
                total += cell.sent;
                sent += cell.sent;
                break;
            }
        }
    }
    // Integer division floors: 150 of 200 gives 75, 150 of 800 gives 18; with nothing sized yet
    // the total is 0 and the result is 0.
    return total == 0 ? 0 : static_cast<int>(sent * 100 / total);
}

void TInstallQueue::Finish(std::size_t item, std::size_t phone, bool installed,
                           std::string reason) {
    TCell& cell = At(item, phone);
    if (cell.state != TCellState::Sending)
        throw std::logic_error("only an item on its way finishes");
    cell.state = installed ? TCellState::Installed : TCellState::Failed;
    cell.reason = installed ? std::string() : std::move(reason);
}

void TInstallQueue::Interrupt(std::size_t item, std::size_t phone, std::string what) {
    TCell& cell = At(item, phone);
    if (cell.state != TCellState::Sending)
        throw std::logic_error("only an item on its way is ended");
    cell.state = TCellState::Cancelled;
    // The text given here replaces the whole cell text in CellText, where a Failed reason only
    // follows a prefix.
    cell.reason = std::move(what);
}

void TInstallQueue::Cancel() {
    // The flag makes Next return nothing for every phone, so Waiting cells stay Waiting; only
    // Sending cells change, and the Cancelled state counts as a failure in StateText, FailedCount
    // and Summary.
    FCancelled = true;
    for (TCell& cell : FCells)
        if (cell.state == TCellState::Sending)
            cell.state = TCellState::Cancelled;
}

void TInstallQueue::Retried(std::size_t item, std::size_t phone, bool installed,
                            std::string reason) {
    TCell& cell = At(item, phone);
    // Unlike Finish there is no state check: the cell takes the new outcome whatever it held,
    // Waiting included.
    cell.state = installed ? TCellState::Installed : TCellState::Failed;
    cell.reason = installed ? std::string() : std::move(reason);
}

TCellState TInstallQueue::State(std::size_t item, std::size_t phone) const {
    return At(item, phone).state;
}

std::string TInstallQueue::CellText(const TCell& cell) {
    switch (cell.state) {
    case TCellState::Waiting:
        return "等待安装";
    case TCellState::Sending:
        return cell.total == 0 ? "正在安装"
                               : "正在安装 " + std::to_string(cell.sent * 100 / cell.total) + "%";
    case TCellState::Installed:
        return "已安装";
    case TCellState::Failed:
        return cell.reason.empty() ? "失败" : "失败：" + cell.reason;
    case TCellState::Cancelled:
        return cell.reason.empty() ? "已取消，未安装" : cell.reason;
    }
    return {};
}

std::string TInstallQueue::StateText(std::size_t item) const {
    // With one phone the column shows that phone's cell text, percentage included.
    if (FPhones.size() == 1)
        return CellText(At(item, 0));
    std::size_t installed = 0, failed = 0, busy = 0, waiting = 0;
    for (std::size_t phone = 0; phone < FPhones.size(); ++phone)
        switch (At(item, phone).state) {
        case TCellState::Installed:
            ++installed;
            break;
        case TCellState::Failed:
        case TCellState::Cancelled:
            ++failed;
            break;
        case TCellState::Sending:
            ++busy;
            break;
        case TCellState::Waiting:
            ++waiting;
            break;
        }
    if (waiting == FPhones.size())
        return "等待安装";
    std::string text =
        std::to_string(installed) + "/" + std::to_string(FPhones.size()) + " 台已安装";
    if (failed > 0)
        text += "，" + std::to_string(failed) + " 台失败";
    // The busy prefix appears while any phone still sends or waits, unless the run is cancelled;
    // three phones with one installed, one sending and one failed give the prefixed "1/3" text
    // with "1 台失败".
    if ((busy > 0 || waiting > 0) && !FCancelled)
        text = "正在安装，" + text;
    return text;
}

std::string TInstallQueue::Detail(std::size_t item) const {
    std::string text;
    for (std::size_t phone = 0; phone < FPhones.size(); ++phone) {
        if (!text.empty())
            text += "\r\n";
        // Lines are joined with CRLF, so the text has no trailing line break.
        text += (FPhones[phone].empty() ? std::string("手机") : FPhones[phone]) + "：" +
                CellText(At(item, phone));
    }
    return text;
}

bool TInstallQueue::AllInstalled() const {
    for (const TCell& cell : FCells)
        if (cell.state != TCellState::Installed)
            return false;
    return true;
}

std::size_t TInstallQueue::InstalledCount() const {
    std::size_t n = 0;
    for (const TCell& cell : FCells)
        n += cell.state == TCellState::Installed;
    return n;
}

std::size_t TInstallQueue::FailedCount() const {
    std::size_t n = 0;
    for (const TCell& cell : FCells)
        n += cell.state == TCellState::Failed || cell.state == TCellState::Cancelled;
    return n;
}

std::string TInstallQueue::Summary(const std::vector<std::string>& names) const {
    std::string text =
        (FPhones.size() > 1 ? "已在 " + std::to_string(FPhones.size()) + " 台手机上安装 "
                            : std::string("已安装 ")) +
        std::to_string(InstalledCount()) + " 个，" + std::to_string(FailedCount()) + " 个失败";
    // The ones that failed by name, each once, the first few of them.
    constexpr std::size_t kNamed = 3;
    std::vector<std::size_t> failed;
    // Each failing item enters the list once, at its first failing phone, in list order.
    for (std::size_t item = 0; item < FItemCount; ++item)
        for (std::size_t phone = 0; phone < FPhones.size(); ++phone) {
            const TCellState state = At(item, phone).state;
            if (state == TCellState::Failed || state == TCellState::Cancelled) {
                failed.push_back(item);
                break;
            }
        }
    for (std::size_t i = 0; i < failed.size() && i < kNamed; ++i) {
        text += i == 0 ? "：" : "、";
        // A missing or empty name falls back to the 1-based position, so item 0 reads "第 1 个".
        text += failed[i] < names.size() && !names[failed[i]].empty()
                    ? names[failed[i]]
                    : "第 " + std::to_string(failed[i] + 1) + " 个";
    }
    if (failed.size() > kNamed)
        text += " 等";
    return text;
}

} // namespace app
