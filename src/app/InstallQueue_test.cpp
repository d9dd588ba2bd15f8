/*
 * Checks the install queue through its public methods: a table of runs replays scripted Start,
 * Progress, Finish and Cancel steps on a fresh queue and compares each phone's next item, every
 * state column, the summary and AllInstalled. Two more tests follow a three-phone run's percentage
 * and texts step by step, and check a remedy, refused out-of-order calls and bad indices.
 */
#include "app/InstallQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace app {
namespace {

// One step of a run, and what the queue says after it.
struct TStep {
    // Progress reads sent and total, Failed reads reason, and Cancel ignores item and phone since
    // it ends the whole run.
    enum Kind { Start, Progress, Installed, Failed, Cancel } kind;
    std::size_t item = 0, phone = 0;
    std::uint64_t sent = 0, total = 0;
    // An empty reason makes a failed cell show the bare failure text, as the four-failure case
    // expects.
    const char* reason = "";
};

struct TRunCase {
    const char* name;
    std::size_t items;
    std::vector<std::string> phones;
    std::vector<TStep> steps;
    // After the steps: the next item of each phone (-1: none), each item's state
    // column, the summary, and whether all are installed.
    std::vector<int> next;
    std::vector<std::string> states;
    std::string summary;
    bool allInstalled;
};

TEST(InstallQueue, RunsFollowTheirSteps) {
    using S = TStep;
    // In the second case the Sending item 0 blocks Next although item 1 waits; in the fourth,
    // phone 1 has finished item 0 and gets item 1, while phone 0's report of 120 of 100 is capped;
    // after Cancel, Next gives nothing though item 2 still waits, and the cancelled item counts as
    // a failure in the summary.
    const TRunCase cases[] = {
        {"nothing sent yet: the first item is next",
         3,
         {"A"},
         {},
         {0},
         {"等待安装", "等待安装", "等待安装"},
         "已安装 0 个，0 个失败",
         false},
        {"one on its way: no second transfer on the phone, its percentage shown",
         2,
         {"A"},
         {{S::Start, 0, 0}, {S::Progress, 0, 0, 45, 100}},
         {-1},
         {"正在安装 45%", "等待安装"},
         "已安装 0 个，0 个失败",
         false},
        {"a failure does not stop the rest, and the summary names it",
         3,
         {"A"},
         {{S::Start, 0, 0},
          {S::Installed, 0, 0},
          {S::Start, 1, 0},
          {S::Failed, 1, 0, 0, 0, "手机上已有更新的版本"},
          {S::Start, 2, 0},
          {S::Installed, 2, 0}},
         {-1},
         {"已安装", "失败：手机上已有更新的版本", "已安装"},
         "已安装 2 个，1 个失败：app1",
         false},
        {"every item on every phone, each phone in its own order",
         2,
         {"甲", "乙"},
         {{S::Start, 0, 0}, {S::Start, 0, 1}, {S::Installed, 0, 1}, {S::Progress, 0, 0, 120, 100}},
         {-1, 1},
         {"正在安装，1/2 台已安装", "等待安装"},
         "已在 2 台手机上安装 1 个，0 个失败",
         false},
        {"all installed everywhere",
         1,
         {"甲", "乙"},
         {{S::Start, 0, 0}, {S::Installed, 0, 0}, {S::Start, 0, 1}, {S::Installed, 0, 1}},
         {-1, -1},
         {"2/2 台已安装"},
         "已在 2 台手机上安装 2 个，0 个失败",
         true},
        {"ended mid-transfer: the item on its way is not installed, nothing more starts",
         3,
         {"A"},
         {{S::Start, 0, 0}, {S::Installed, 0, 0}, {S::Start, 1, 0}, {S::Cancel}},
         {-1},
         {"已安装", "已取消，未安装", "等待安装"},
         "已安装 1 个，1 个失败：app1",
         false},
        {"more than three failures: three named, then 等",
         4,
         {"A"},
         {{S::Start, 0, 0},
          {S::Failed, 0, 0},
          {S::Start, 1, 0},
          {S::Failed, 1, 0},
          {S::Start, 2, 0},
          {S::Failed, 2, 0},
          {S::Start, 3, 0},
          {S::Failed, 3, 0}},
         {-1},
         {"失败", "失败", "失败", "失败"},
         "已安装 0 个，4 个失败：app0、app1、app2 等",
         false},
    };
    // Each case builds its own queue, so no state carries between cases.
    for (const TRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        TInstallQueue queue(c.items, c.phones);
        for (const TStep& s : c.steps) {
            switch (s.kind) {
            case S::Start:
                queue.Start(s.item, s.phone);
                break;
            case S::Progress:
                queue.Progress(s.item, s.phone, s.sent, s.total);
                break;
            case S::Installed:
                queue.Finish(s.item, s.phone, true, "");
                break;
            case S::Failed:
                queue.Finish(s.item, s.phone, false, s.reason);
                break;
            case S::Cancel:
                queue.Cancel();
                break;
            }
        }
        for (std::size_t phone = 0; phone < c.next.size(); ++phone) {
            const auto next = queue.Next(phone);
            // An empty optional maps to -1 to compare with the table.
            EXPECT_EQ(next ? static_cast<int>(*next) : -1, c.next[phone]) << "phone " << phone;
        }
        // On mismatch ASSERT_EQ returns from the whole test, skipping the remaining cases, since
        // reading states past Items would throw.
        ASSERT_EQ(queue.Items(), c.states.size());
        for (std::size_t item = 0; item < c.states.size(); ++item)
            EXPECT_EQ(queue.StateText(item), c.states[item]) << "item " << item;
        // Four names cover the largest case, which has four items.
        EXPECT_EQ(queue.Summary({"app0", "app1", "app2", "app3"}), c.summary);
        EXPECT_EQ(queue.AllInstalled(), c.allInstalled);
    }
}

// Three phones side by side: the column counts the phones, the detail names each,
// and the run's percentage is every byte sent over every byte it sends (an item
// not yet begun on a phone counts with its size elsewhere; one refused before
// sending drops out).
TEST(InstallQueue, SeveralPhonesAreCountedAndTheirBytesSummed) {
    TInstallQueue queue(2, {"甲", "乙", "丙"});
    EXPECT_EQ(queue.OverallPercent(), 0);
    queue.Start(0, 0);
    queue.Start(0, 1);
    queue.Start(0, 2);
    queue.Progress(0, 0, 100, 100);
    queue.Progress(0, 1, 50, 100);
    queue.Finish(0, 2, false, "空间不足"); // nothing sent
    EXPECT_EQ(queue.OverallPercent(), 75); // 150 of 200: item 1 has no size yet
    queue.Finish(0, 0, true, "");
    queue.Start(1, 0);
    // Phone 甲 reports item 1's size as 200, which becomes the size counted for the two phones that
    // have not started it.
    queue.Progress(1, 0, 0, 200);
    // Item 1: 0 of 200 on 甲, 200 each still to go to 乙 and 丙.
    EXPECT_EQ(queue.OverallPercent(), static_cast<int>(150 * 100 / (200 + 600)));
    // Phone 乙 still sends item 0, so the busy prefix shows, and 丙's refusal counts as the one
    // failure.
    EXPECT_EQ(queue.StateText(0), "正在安装，1/3 台已安装，1 台失败");
    EXPECT_EQ(queue.Detail(0), "甲：已安装\r\n乙：正在安装 50%\r\n丙：失败：空间不足");
    queue.Finish(0, 1, true, "");
    // With no phone sending or waiting on item 0 the prefix drops, although item 1 is still under
    // way.
    EXPECT_EQ(queue.StateText(0), "2/3 台已安装，1 台失败");
    EXPECT_EQ(queue.StateText(1), "正在安装，0/3 台已安装");
}

TEST(InstallQueue, ARemedyTurnsAFailureIntoAnInstallAndStepsOutOfOrderAreRefused) {
    TInstallQueue queue(2, {"A"});
    // Finish on a Waiting cell throws.
    EXPECT_THROW(queue.Finish(0, 0, true, ""), std::logic_error); // never started
    queue.Start(0, 0);
    EXPECT_THROW(queue.Start(0, 0), std::logic_error);
    queue.Finish(0, 0, false, "签名不同");
    queue.Start(1, 0);
    queue.Finish(1, 0, true, "");
    EXPECT_EQ(queue.Summary({"甲", "乙"}), "已安装 1 个，1 个失败：甲");
    // Retried needs no Start and turns the earlier failure into an install, leaving every cell
    // Installed.
    queue.Retried(0, 0, true, "");
    EXPECT_TRUE(queue.AllInstalled());
    EXPECT_EQ(queue.StateText(0), "已安装");
    // Item 2 is one past the two items, so At throws through State.
    EXPECT_THROW(queue.State(2, 0), std::out_of_range);
    // A queue with no phones is refused at construction.
    EXPECT_THROW(TInstallQueue(1, {}), std::logic_error);
}

} // namespace
} // namespace app
