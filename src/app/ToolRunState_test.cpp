#include "app/ToolRunState.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(ToolRunState, ACloseDuringNestedOperationsWaitsForTheOutermost) {
    int closes = 0;
    TToolRunState state([&] { ++closes; });
    EXPECT_TRUE(state.MayCloseNow());
    {
        TToolRunState::TOperation outer(state);
        {
            TToolRunState::TOperation inner(state);
            EXPECT_FALSE(state.MayCloseNow());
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

} // namespace
} // namespace app
