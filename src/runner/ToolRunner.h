#pragma once
// Runs a console tool hidden and captures what it writes, keeping the window's
// messages flowing while it runs (Windows only: ToolRunner-win.cpp). The window
// is not frozen for the seconds a tool takes: the caller passes the function that
// processes its pending messages, so a drop, a click or the timer may run inside.
#include "base/CancelToken.h"
#include "base/SplitString.h"

#include <functional>
#include <string>

namespace runner {

struct TToolOptions {
    // Standard error goes into the same pipe as standard output (the install
    // step judges both); otherwise it is not captured.
    bool captureStdErr = false;
    // Processes the window's pending messages; called at least every 100 ms while
    // the tool runs and once after it ends. Empty: the run only waits.
    std::function<void()> processMessages;
    // The output as the tool wrote it, NUL bytes included (the caller decides
    // what a NUL means); otherwise the 2000-byte NUL rule below applies.
    bool rawOutput = false;
    // The longest the tool may run, in milliseconds; 0: no limit. A tool still
    // running then is ended (the process started here, not what it started).
    unsigned timeoutMs = 0;
    // Looked at every turn of the wait (at least every 100 ms, and right after
    // each message pass): once cancelled, the tool is ended the same way.
    base::TCancelToken cancel{};
};

// How a run ended. The output is what the tool wrote until then.
enum class TToolEnd { Finished, NotStarted, TimedOut, Cancelled };

// commandLine: the quoted tool path and its arguments (UTF-8), handed to the
// system as it stands. output is set to everything the tool wrote once the
// tool has ended; when the tool cannot be started it is left as passed.
// Within each consecutive 2000-byte piece of the output a NUL byte ends that
// piece's text; the following pieces are still taken.
TToolEnd RunToolText(const std::string& commandLine, std::string& output,
                     TToolOptions options = {});

// The output cut at every CR LF; no elements when the tool cannot be started
// or wrote nothing. end, when given, says how the run ended; exitCode, when
// given, receives the tool's exit code when it finished (left as passed otherwise).
base::TStringList RunToolLines(const std::string& commandLine, TToolOptions options = {},
                               TToolEnd* end = nullptr, unsigned long* exitCode = nullptr);

} // namespace runner
