#pragma once
// Runs a console tool hidden and captures what it writes, keeping the window's
// messages flowing while it runs (Windows only: ToolRunner-win.cpp). The window
// is not frozen for the seconds a tool takes: the caller passes the function that
// processes its pending messages, so a drop, a click or the timer may run inside.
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
};

// commandLine: the quoted tool path and its arguments (UTF-8), handed to the
// system as it stands. output is set to everything the tool wrote once the
// tool has ended; when the tool cannot be started it is left as passed.
// Within each consecutive 2000-byte piece of the output a NUL byte ends that
// piece's text; the following pieces are still taken.
void RunToolText(const std::string& commandLine, std::string& output, TToolOptions options = {});

// The output cut at every CR LF; no elements when the tool cannot be started
// or wrote nothing.
base::TStringList RunToolLines(const std::string& commandLine, TToolOptions options = {});

} // namespace runner
