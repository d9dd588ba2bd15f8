#include "app/ToolRunState.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(ToolRunState, ACloseDuringNestedOperationsWaitsForTheOutermost) {
    int closes = 0;
    TToolRunState state([&] { ++closes; });
    {
        TToolRunState::TOperation outer(state);
        {
            TToolRunState::TOperation inner(state);
            EXPECT_EQ(state.RequestClose(), TToolRunState::TCloseStep::AfterCancel);
        }
        EXPECT_TRUE(state.Busy());
        EXPECT_EQ(closes, 0);
    }
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(state.Busy());
    // The close was made; a later operation does not make it again.
    { TToolRunState::TOperation again(state); }
    EXPECT_EQ(closes, 1);
}

TEST(ToolRunState, TheNewestLoadIsCurrentAndAnInstallIsMarkedWhileItRuns) {
    TToolRunState state(nullptr);
    const uint64_t first = state.StartLoad();
    const uint64_t second = state.StartLoad();
    EXPECT_FALSE(state.IsCurrentLoad(first));
    EXPECT_TRUE(state.IsCurrentLoad(second));

    EXPECT_FALSE(state.Installing());
    {
        TToolRunState::TInstall install(state);
        EXPECT_TRUE(state.Installing());
    }
    EXPECT_FALSE(state.Installing());
}

TEST(ToolRunState, ACloseEndsAReadOrCheckButAsksDuringTheTransfer) {
    int closes = 0;
    TToolRunState state([&] { ++closes; });
    using Step = TToolRunState::TCloseStep;
    EXPECT_EQ(state.RequestClose(), Step::CloseNow);
    {
        // The device check: ended at once, the close follows the unwinding.
        TToolRunState::TOperation operation(state);
        TToolRunState::TInstall install(state);
        EXPECT_EQ(state.RequestClose(), Step::AfterCancel);
        EXPECT_TRUE(state.CancelRequested());
        EXPECT_EQ(closes, 0);
    }
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(state.CancelRequested());
    {
        TToolRunState::TOperation operation(state);
        TToolRunState::TInstall install(state);
        install.Transferring();
        // "No": nothing changes, the installation goes on.
        EXPECT_EQ(state.RequestClose(), Step::AskFirst);
        EXPECT_FALSE(state.CancelRequested());
        // "Yes": the tool is ended and the window closes afterwards.
        EXPECT_EQ(state.RequestClose(), Step::AskFirst);
        state.ConfirmClose();
        EXPECT_TRUE(state.CancelRequested());
        // Once ending, a further close does not ask again.
        EXPECT_EQ(state.RequestClose(), Step::AfterCancel);
    }
    EXPECT_EQ(closes, 2);
    {
        // After the transfer the next install starts with its check again.
        TToolRunState::TOperation operation(state);
        TToolRunState::TInstall install(state);
        EXPECT_EQ(state.RequestClose(), Step::AfterCancel);
    }
    EXPECT_EQ(closes, 3);
}

} // namespace
} // namespace app
