// The tool runner against the tool doubles, with real child processes and a
// real message queue.
#include "Doubles.h"

#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "runner/ToolRunner.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using runner::RunToolLines;
using runner::RunToolText;

// Every test begins and ends with doubles::Reset, so a scenario, log or removed tool from one test
// does not reach the next.
class ToolRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override { doubles::Reset(); }
    void TearDown() override { doubles::Reset(); }
};

// Keeps a 10 MB mismatch from flooding the log.
std::string Mismatch(const std::string& actual, const std::string& expected) {
    // Walks the common prefix and reports only the sizes and the first differing byte, or an empty
    // string when both are equal; "abc" against "abd" gives "sizes 3 and 3, first difference at
    // byte 2", and "ab" against "abc" gives "sizes 2 and 3, first difference at byte 2".
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    if (i == actual.size() && i == expected.size())
        return {};
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at byte " + std::to_string(i);
}

// What the program passes in: every pending message is dispatched.
runner::TToolOptions Pumping() {
    // Only processMessages is set here; timeout, cancel and the other fields keep their defaults.
    runner::TToolOptions options;
    options.processMessages = win::DispatchWaitingMessages;
    return options;
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

TEST_F(ToolRunnerTest, OutputArrivesWholeAndInOrder) {
    struct TCase {
        const char* name;
        doubles::TScenario scenario;
        std::string expected;
    };
    // Sizes 2000 and 2001 sit on either side of the runner's piece size, so the second case needs
    // a second read holding a single byte.
    const TCase cases[] = {
        {"nothing", {}, ""},
        {"exactly one piece", {.stdoutBytes = 2000}, doubles::GeneratedOutput(2000)},
        {"one byte more than a piece", {.stdoutBytes = 2001}, doubles::GeneratedOutput(2001)},
        // Far beyond any pipe buffer: only a runner that reads while the child
        // writes gets here at all.
        {"10 MB", {.stdoutBytes = 10 * 1024 * 1024}, doubles::GeneratedOutput(10 * 1024 * 1024)},
        {"bytes as written, no code page conversion",
         {.stdoutText = "应用名称 \x80\xA1\xFF\r\nlast"},
         "应用名称 \x80\xA1\xFF\r\nlast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doubles::SetScenario("aapt", "dump", c.scenario));
        // Starting from a non-empty string checks that the run replaces the output rather than
        // appending to it; the "nothing" case must come back empty.
        std::string output = "left from before";
        RunToolText(doubles::CommandLine("aapt", "dump badging a.apk"), output);
        EXPECT_EQ(Mismatch(output, c.expected), "");
    }
}

TEST_F(ToolRunnerTest, NulEndsTheTextOfItsTwoThousandBytePiece) {
    struct TCase {
        const char* name;
        std::string written;
        std::string expected;
    };
    const std::string generated = doubles::GeneratedOutput(4000);
    // Traced for the second case: bytes 0..1989 are 'a' and byte 1990 is NUL, so the first piece
    // gives 1990 a's and drops its nine b's at 1991..1999. The second piece, bytes 2000..2009,
    // gives ten b's.
    const TCase cases[] = {
        {"in the first piece", std::string("abc\0def", 7), "abc"},
        // Bytes 1991..1999 fall with the NUL's piece; the next piece starts at byte 2000.
        {"the rest of the piece goes, the next piece stays",
         Repeat('a', 1990) + std::string(1, '\0') + Repeat('b', 19),
         Repeat('a', 1990) + Repeat('b', 10)},
        {"at the very start", std::string(1, '\0') + Repeat('c', 3999), Repeat('c', 2000)},
        {"first byte of the second piece",
         generated.substr(0, 2000) + std::string(1, '\0') + generated.substr(2001),
         generated.substr(0, 2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doubles::SetScenario("aapt", "dump", {.stdoutText = c.written}));
        std::string output;
        RunToolText(doubles::CommandLine("aapt", "dump badging a.apk"), output);
        EXPECT_EQ(Mismatch(output, c.expected), "");
    }
}

TEST_F(ToolRunnerTest, LinesAreCutAtCrLf) {
    struct TCase {
        std::string written;
        base::TStringList expected;
    };
    // A trailing CR LF leaves an empty last line, empty output gives no lines at all, and a bare
    // LF stays inside its line.
    const TCase cases[] = {
        {"a\r\nb\r\n", {"a", "b", ""}},
        {"", {}},
        {"one line", {"one line"}},
        {"lone\nfeed\r\n", {"lone\nfeed", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        ASSERT_TRUE(doubles::SetScenario("aapt", "dump", {.stdoutText = c.written}));
        EXPECT_EQ(RunToolLines(doubles::CommandLine("aapt", "dump badging a.apk")), c.expected);
    }
}

// Quotes, spaces and non-ASCII characters in the path must reach the child byte for byte, as the
// double's log of its own command line shows.
TEST_F(ToolRunnerTest, CommandLineReachesTheToolUnchanged) {
    ASSERT_TRUE(doubles::SetScenario("adb", "install", {.stdoutText = "Success\r\n"}));
    const std::string command =
        doubles::CommandLine("adb", "install -r \"C:\\下载 目录\\应用 ✓.apk\"");
    std::string output;
    RunToolText(command, output);
    EXPECT_EQ(output, "Success\r\n");
    EXPECT_EQ(doubles::LogLines("adb"), std::vector<std::string>{command});
}

TEST_F(ToolRunnerTest, MissingToolGivesNoResultAndNoError) {
    ASSERT_TRUE(doubles::RemoveTool("adb"));
    std::string output = "left from before";
    EXPECT_NO_THROW(RunToolText(doubles::CommandLine("adb", "devices"), output));
    EXPECT_EQ(output, "left from before");
    base::TStringList lines{"x"};
    EXPECT_NO_THROW(lines = RunToolLines(doubles::CommandLine("adb", "devices")));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(doubles::LogLines("adb").empty());
}

// Standard error is appended after standard output only with captureStdErr. The second run reuses
// output and still gets only its own text.
TEST_F(ToolRunnerTest, StandardErrorIsTakenOnlyWhenAsked) {
    ASSERT_TRUE(doubles::SetScenario("adb", "install",
                                     {.stdoutText = "Performing Streamed Install\r\n",
                                      .stderrText = "Failure [X]\r\n",
                                      .exitCode = 1}));
    const std::string command = doubles::CommandLine("adb", "install -r a.apk");
    std::string output;
    RunToolText(command, output);
    EXPECT_EQ(output, "Performing Streamed Install\r\n");
    RunToolText(command, output, {.captureStdErr = true, .processMessages = {}});
    EXPECT_EQ(output, "Performing Streamed Install\r\nFailure [X]\r\n");
}

// The exit code of a tool that finished; left as it was for one that never started.
TEST_F(ToolRunnerTest, ExitCodeOfAFinishedTool) {
    ASSERT_TRUE(
        doubles::SetScenario("aapt", "dump", {.stdoutText = "package: name='a'", .exitCode = 1}));
    // 7 is a sentinel that no scenario here exits with, so an untouched code is visible.
    unsigned long code = 7;
    EXPECT_EQ(RunToolLines(doubles::CommandLine("aapt", "dump badging a.apk"), {}, nullptr, &code),
              (base::TStringList{"package: name='a'"}));
    EXPECT_EQ(code, 1u);
    ASSERT_TRUE(doubles::SetScenario("aapt", "dump", {.stdoutText = "package: name='a'\r\n"}));
    RunToolLines(doubles::CommandLine("aapt", "dump badging a.apk"), {}, nullptr, &code);
    EXPECT_EQ(code, 0u);
    code = 7;
    RunToolLines("\"" + doubles::ToolFolder() + "missing.exe\"", {}, nullptr, &code);
    EXPECT_EQ(code, 7u);
}

// With reportStdin the double puts a line about its own standard input ahead of its normal output;
// the expected text pins that report.
TEST_F(ToolRunnerTest, ChildsStandardInputIsTheNullDevice) {
    // Were it the read end of its own output pipe, the child would find its
    // own output there (or wait on it).
    ASSERT_TRUE(doubles::SetScenario(
        "adb", "devices", {.stdoutText = "List of devices attached\r\n", .reportStdin = true}));
    std::string output;
    RunToolText(doubles::CommandLine("adb", "devices"), output);
    EXPECT_EQ(output, "stdin:char:eof\r\nList of devices attached\r\n");
}

TEST_F(ToolRunnerTest, RunEndsWithTheToolThoughAProcessItStartedHoldsTheOutputOpen) {
    // "adb devices" may start adb's server, which inherits the output pipe and
    // lives on: the run must not wait for the pipe's end.
    ASSERT_TRUE(doubles::SetScenario(
        "adb", "devices",
        {.stdoutText = "List of devices attached\r\n\r\n", .spawnLingerMs = 120000}));
    std::string output;
    RunToolText(doubles::CommandLine("adb", "devices"), output);
    EXPECT_EQ(output, "List of devices attached\r\n\r\n");
    // A zero wait that times out shows the spawned process outlived the run. It is then killed and
    // awaited so it does not outlast the test.
    const win::THandle lingering(
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, doubles::SpawnedProcessId("adb")));
    ASSERT_TRUE(lingering);
    EXPECT_EQ(WaitForSingleObject(lingering.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(lingering.Get(), 0);
    WaitForSingleObject(lingering.Get(), INFINITE);
}

// A plain top-level window whose timer calls a test's function.
class TTimerWindow {
  public:
    // Messages sent during CreateWindowW arrive before the user data is set, so Proc finds a null
    // pointer and passes them on; timer messages come only after Start, when the pointer is set.
    explicit TTimerWindow(std::function<void()> onTimer) : FOnTimer(std::move(onTimer)) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"PomeluxRunnerTestWindow";
        RegisterClassW(&wc);
        FWindow = CreateWindowW(wc.lpszClassName, L"runner test", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                100, nullptr, nullptr, wc.hInstance, nullptr);
        // Proc is static and finds its object through this pointer; the object must stay alive as
        // long as the window, which the destructor ensures.
        SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~TTimerWindow() { DestroyWindow(FWindow); }
    // The timer id is fixed at 1, so calling Start again resets the period instead of adding a
    // second timer.
    void Start(UINT ms) { SetTimer(FWindow, 1, ms, nullptr); }
    void Stop() { KillTimer(FWindow, 1); }
    HWND Handle() const { return FWindow; }

  private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // Only WM_TIMER reaches the callback, and every message, that one included, still goes to
        // DefWindowProcW.
        if (msg == WM_TIMER)
            if (auto* self =
                    reinterpret_cast<TTimerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
                self->FOnTimer();
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    std::function<void()> FOnTimer;
    HWND FWindow = nullptr;
};

// The tool sleeps 2000 ms against a 20 ms timer, so a pumping runner sees about 100 ticks; five is
// a loose bound that a blocking wait cannot reach.
TEST_F(ToolRunnerTest, WindowMessagesAreProcessedWhileTheToolRuns) {
    ASSERT_TRUE(
        doubles::SetScenario("adb", "install", {.stdoutText = "Success\r\n", .sleepMs = 2000}));
    int ticks = 0;
    TTimerWindow window([&] { ++ticks; });
    ASSERT_TRUE(window.Handle());
    window.Start(20);
    std::string output;
    RunToolText(doubles::CommandLine("adb", "install -r a.apk"), output, Pumping());
    window.Stop();
    EXPECT_EQ(output, "Success\r\n");
    // A runner that blocked would see at most one (coalesced) tick.
    EXPECT_GE(ticks, 5);
}

TEST_F(ToolRunnerTest, RunStartedFromAHandlerInsideARunIsCompleteInItself) {
    ASSERT_TRUE(
        doubles::SetScenario("adb", "install", {.stdoutText = "outer\r\n", .sleepMs = 1500}));
    ASSERT_TRUE(doubles::SetScenario("aapt", "dump", {.stdoutText = "inner\r\nlines\r\n"}));
    bool outerRunning = false;
    bool innerInsideOuter = false;
    base::TStringList innerLines;
    std::unique_ptr<TTimerWindow> window;
    // The lambda captures window by reference, and it is assigned before the timer can fire.
    window = std::make_unique<TTimerWindow>([&] {
        // Stopping first makes the handler run once. Otherwise the inner run's own pumping would
        // fire the timer again and nest further runs, and the log counts below would exceed one.
        window->Stop();
        innerInsideOuter = outerRunning;
        innerLines =
            RunToolLines(doubles::CommandLine("aapt", "dump badging inner.apk"), Pumping());
    });
    // 50 ms falls well inside the outer tool's 1500 ms sleep, so the inner run starts while the
    // outer one is still waiting.
    window->Start(50);
    std::string outerOutput;
    outerRunning = true;
    RunToolText(doubles::CommandLine("adb", "install -r outer.apk"), outerOutput, Pumping());
    outerRunning = false;
    EXPECT_TRUE(innerInsideOuter);
    EXPECT_EQ(outerOutput, "outer\r\n");
    EXPECT_EQ(innerLines, (base::TStringList{"inner", "lines", ""}));
    EXPECT_EQ(doubles::LogLines("aapt").size(), 1u);
    EXPECT_EQ(doubles::LogLines("adb").size(), 1u);
}

TEST_F(ToolRunnerTest, ATimeLimitOrACancelEndsTheChildItStarted) {
    ASSERT_TRUE(doubles::SetScenario("adb", "install", {.hang = true}));
    {
        runner::TToolOptions options = Pumping();
        // 500 ms against a tool that never ends forces TimedOut. The output is emptied and no
        // adb.exe may be left running.
        options.timeoutMs = 500;
        std::string output = "before";
        EXPECT_EQ(RunToolText(doubles::CommandLine("adb", "install -r a.apk"), output, options),
                  runner::TToolEnd::TimedOut);
        EXPECT_EQ(output, "");
        EXPECT_EQ(doubles::RunningCopies("adb.exe"), 0);
    }
    {
        // Cancelled inside the third pass over the messages: the tool ends right
        // after it, with no fourth pass while it runs.
        int passes = 0;
        runner::TToolOptions options = Pumping();
        // The init-capture copies options.cancel before processMessages is replaced. The test
        // relies on that copy cancelling the same run that options describes.
        options.processMessages = [&passes, cancel = options.cancel] {
            if (++passes == 3)
                cancel.Cancel();
        };
        runner::TToolEnd end = runner::TToolEnd::Finished;
        RunToolLines(doubles::CommandLine("adb", "install -r a.apk"), options, &end);
        EXPECT_EQ(end, runner::TToolEnd::Cancelled);
        EXPECT_GE(passes, 3);
        // At most one more pass may come, and it falls after the tool has ended.
        EXPECT_LE(passes, 4); // the pass after the end
        EXPECT_EQ(doubles::RunningCopies("adb.exe"), 0);
    }
    // A tool that ends in time is not touched by its limit.
    ASSERT_TRUE(doubles::SetScenario("adb", "install", {.stdoutText = "Success\r\n"}));
    runner::TToolOptions options = Pumping();
    // 20000 ms is far above the double's run time, so the limit is never reached and the result is
    // Finished.
    options.timeoutMs = 20000;
    std::string output;
    EXPECT_EQ(RunToolText(doubles::CommandLine("adb", "install -r a.apk"), output, options),
              runner::TToolEnd::Finished);
    EXPECT_EQ(output, "Success\r\n");
    ASSERT_TRUE(doubles::RemoveTool("adb"));
    // With the tool removed, the same options give NotStarted.
    EXPECT_EQ(RunToolText(doubles::CommandLine("adb", "install -r a.apk"), output, options),
              runner::TToolEnd::NotStarted);
}

TEST_F(ToolRunnerTest, RawOutputKeepsEveryNul) {
    const std::string written = Repeat('a', 1990) + std::string(1, '\0') + Repeat('b', 3000);
    ASSERT_TRUE(doubles::SetScenario("adb", "install", {.stdoutText = written}));
    runner::TToolOptions options;
    options.rawOutput = true;
    std::string output;
    RunToolText(doubles::CommandLine("adb", "install -r a.apk"), output, options);
    EXPECT_EQ(Mismatch(output, written), "");
}

} // namespace
