#include "base/CancelToken.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

// A copy sees its owner's Cancel; each hooked action runs once, a hook that is
// gone does not, and a hook made after the Cancel runs at once.
TEST(CancelToken, CopiesShareOneCancelAndHooksRunOnce) {
    const TCancelToken owner;
    const TCancelToken handed = owner;
    int closed = 0, unhooked = 0, late = 0;
    TCancelToken::THook hook = handed.OnCancel([&] { ++closed; });
    {
        TCancelToken::THook gone = handed.OnCancel([&] { ++unhooked; });
    }
    EXPECT_FALSE(handed.Cancelled());
    std::thread([&] { owner.Cancel(); }).join();
    owner.Cancel();
    EXPECT_TRUE(handed.Cancelled());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(unhooked, 0);
    const TCancelToken::THook after = handed.OnCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
    EXPECT_FALSE(TCancelToken().Cancelled()); // a new token is its own
}

// A hook moved keeps its action hooked once; the moved-from one unhooks nothing.
TEST(CancelToken, MovedHookStaysHooked) {
    const TCancelToken token;
    int runs = 0;
    TCancelToken::THook moved;
    {
        TCancelToken::THook first = token.OnCancel([&] { ++runs; });
        moved = std::move(first);
    }
    token.Cancel();
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace base
