#include "runner/ToolRunner.h"

#include "runner/PumpingWait.h"

#include "base/win/Handle.h"
#include "base/win/Win.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace runner {
namespace {

// The text is taken in pieces of this size; a NUL byte ends the text of its piece.
constexpr DWORD kPieceSize = 2000;
// Room for the child to write ahead of us; a full pipe only makes it wait for
// the next read, never for ever, because the pipe is drained while it runs.
constexpr DWORD kPipeBufferSize = 64 * 1024;

// Builds the text from consecutive 2000-byte pieces of the output stream. The
// pieces are counted from the stream's start, not per read, so the NUL rule
// gives the same text however the reads happen to be cut.
class TPieceCollector {
  public:
    explicit TPieceCollector(bool raw) : FRaw(raw) {}
    char* Free() { return FPiece + FFilled; }
    DWORD FreeSize() const { return kPieceSize - FFilled; }
    void Add(DWORD count) {
        FFilled += count;
        if (FFilled == kPieceSize)
            Flush();
    }
    std::string Finish() {
        Flush();
        return std::move(FText);
    }

  private:
    void Flush() {
        FText.append(FPiece, FRaw ? FPiece + FFilled : std::find(FPiece, FPiece + FFilled, '\0'));
        FFilled = 0;
    }

    bool FRaw;
    char FPiece[kPieceSize];
    DWORD FFilled = 0;
    std::string FText;
};

// The program's end of the pipe, read with overlapped reads so that the wait
// can also wake for new output: the pipe never fills up and blocks the child.
class TPipeReader {
  public:
    TPipeReader(win::TFileHandle pipe, win::THandle event, TPieceCollector& sink)
        : FPipe(std::move(pipe)), FEvent(std::move(event)), FSink(sink) {}
    TPipeReader(const TPipeReader&) = delete;
    TPipeReader& operator=(const TPipeReader&) = delete;
    // A read still in flight writes into FSink's buffer: it must be over
    // before that buffer goes, also when a message handler throws.
    ~TPipeReader() { CancelPending(); }

    bool Finished() const { return FFinished; }
    bool Pending() const { return FPending; }
    HANDLE Event() const { return FEvent.Get(); }

    // Takes what has arrived, until a read has to wait for the child or the
    // deadline passes (fast output must not keep the messages waiting).
    void Pump(ULONGLONG deadline) {
        while (!FFinished && !FPending) {
            StartRead();
            if (GetTickCount64() >= deadline)
                return;
        }
    }

    // The pending read has completed (its event is set).
    void Complete() {
        DWORD count = 0;
        FPending = false;
        if (GetOverlappedResult(FPipe.Get(), &FOverlapped, &count, FALSE))
            FSink.Add(count);
        else
            FFinished = true; // end of data (no writer left) or a failed read
    }

    // The child has ended, so everything it wrote is in the pipe: take that,
    // without waiting for the pipe's end. A process that the tool started and
    // that inherited its output (adb starts its server so) may hold the write
    // end for hours.
    void DrainRest() {
        CancelPending();
        while (!FFinished) {
            DWORD available = 0;
            if (!PeekNamedPipe(FPipe.Get(), nullptr, 0, nullptr, &available, nullptr) ||
                available == 0)
                return;
            StartRead();
            if (FPending) {
                // Data is there, so this wait is short.
                DWORD count = 0;
                FPending = false;
                if (GetOverlappedResult(FPipe.Get(), &FOverlapped, &count, TRUE))
                    FSink.Add(count);
                else
                    FFinished = true;
            }
        }
    }

  private:
    void StartRead() {
        FOverlapped = OVERLAPPED{};
        FOverlapped.hEvent = FEvent.Get();
        DWORD count = 0;
        if (ReadFile(FPipe.Get(), FSink.Free(), FSink.FreeSize(), &count, &FOverlapped)) {
            // Completed at once. The event is set as well; it is cleared so
            // that only a read still in flight can wake the wait.
            FSink.Add(count);
            ResetEvent(FEvent.Get());
            return;
        }
        if (GetLastError() == ERROR_IO_PENDING)
            FPending = true;
        else
            FFinished = true; // ERROR_BROKEN_PIPE: every writer is gone and the pipe is empty
    }

    void CancelPending() {
        if (!FPending)
            return;
        FPending = false;
        CancelIoEx(FPipe.Get(), &FOverlapped);
        // The read may have completed before the cancel came: keep its bytes.
        DWORD count = 0;
        if (GetOverlappedResult(FPipe.Get(), &FOverlapped, &count, TRUE))
            FSink.Add(count);
        else if (GetLastError() != ERROR_OPERATION_ABORTED)
            FFinished = true;
    }

    win::TFileHandle FPipe;
    win::THandle FEvent;
    TPieceCollector& FSink;
    OVERLAPPED FOverlapped{};
    bool FPending = false;
    bool FFinished = false;
};

// The handle list of the child's start-up information, released on every path.
class TAttributeList {
  public:
    explicit TAttributeList(const std::vector<HANDLE>& inherited) : FHandles(inherited) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        FBuffer.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(FBuffer.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        FInitialized = true;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, FHandles.data(),
                                      FHandles.size() * sizeof(HANDLE), nullptr, nullptr))
            FList = list;
    }
    TAttributeList(const TAttributeList&) = delete;
    TAttributeList& operator=(const TAttributeList&) = delete;
    ~TAttributeList() {
        if (FInitialized)
            DeleteProcThreadAttributeList(
                reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(FBuffer.data()));
    }
    // Null when the list could not be made; the child then inherits every
    // inheritable handle, which still works.
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return FList; }

  private:
    std::vector<HANDLE> FHandles; // must live as long as the list
    std::vector<char> FBuffer;
    bool FInitialized = false;
    LPPROC_THREAD_ATTRIBUTE_LIST FList = nullptr;
};

struct TPipe {
    win::TFileHandle readEnd;  // ours, overlapped, not inheritable
    win::TFileHandle writeEnd; // the child's, inheritable
};

// An anonymous pipe cannot be read overlapped, so the pipe gets a name of its
// own: this process's id and a running number, which nested runs never share.
bool CreateOutputPipe(TPipe& pipe) {
    static std::atomic<unsigned> counter{0};
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::wstring name = L"\\\\.\\pipe\\pomelux-tool-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++counter);
        pipe.readEnd.Reset(CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
            kPipeBufferSize, 0, nullptr));
        if (!pipe.readEnd) {
            if (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_PIPE_BUSY)
                continue; // the name is taken
            return false;
        }
        // FILE_READ_ATTRIBUTES as an anonymous pipe's write end has it: some
        // programs query their standard output before writing.
        pipe.writeEnd.Reset(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                        &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return static_cast<bool>(pipe.writeEnd);
    }
    return false;
}

// Starts the child hidden, its standard input and (unless captured) standard
// error on the null device, so it can neither read its own output nor wait
// for input that never comes. Only these handles are passed on.
win::THandle StartTool(const std::string& commandLine, const TToolOptions& options,
                       HANDLE writeEnd) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    win::TFileHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                     nullptr));
    if (!nul)
        return {};

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = nul.Get();
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = options.captureStdErr ? writeEnd : nul.Get();
    const TAttributeList attributes({nul.Get(), writeEnd});
    startup.lpAttributeList = attributes.Get();

    // CreateProcessW may write into the command line, so it gets a copy.
    std::wstring command = win::Wide(commandLine);
    PROCESS_INFORMATION info{};
    DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW;
    if (attributes.Get())
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info))
        return {};
    win::THandle thread(info.hThread);
    return win::THandle(info.hProcess);
}

// Ends the child this run started, by the handle its creation returned: never
// a process found by name, and not what the child started itself (adb's
// server lives on for the next run).
void EndChild(HANDLE process) {
    TerminateProcess(process, 1);
    // The end is asynchronous; its output is only complete once it is over.
    WaitForSingleObject(process, 5000);
}

// Runs the tool; NotStarted when it could not be started (text untouched).
TToolEnd Run(const std::string& commandLine, const TToolOptions& options, std::string& text,
             unsigned long* exitCode = nullptr) {
    TPipe pipe;
    if (!CreateOutputPipe(pipe))
        return TToolEnd::NotStarted;
    win::THandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return TToolEnd::NotStarted;
    const win::THandle process = StartTool(commandLine, options, pipe.writeEnd.Get());
    if (!process)
        return TToolEnd::NotStarted;
    const ULONGLONG started = GetTickCount64();
    // Only the child may hold the write end now, so the pipe ends with it.
    pipe.writeEnd.Reset();

    TPieceCollector collector(options.rawOutput);
    TPipeReader reader(std::move(pipe.readEnd), std::move(event), collector);
    TPumpingWait wait(options.processMessages);
    const auto cancelled = [&options] { return options.cancel.Cancelled(); };
    TToolEnd end = TToolEnd::Finished;
    for (;;) {
        // Asked before anything else: a cancel made inside the last message
        // pass, or a limit passed during it, ends the child now.
        if (cancelled()) {
            end = TToolEnd::Cancelled;
            break;
        }
        if (options.timeoutMs && GetTickCount64() - started >= options.timeoutMs) {
            end = TToolEnd::TimedOut;
            break;
        }
        reader.Pump(wait.NextPassDue());
        void* const handles[2] = {process.Get(), reader.Event()};
        const std::size_t count = reader.Pending() ? 2 : 1;
        // A reader that stopped at its deadline has more to take right away;
        // otherwise the wait wakes at least once a message pass, so a cancel or
        // the time limit is seen promptly.
        unsigned long timeout = !reader.Pending() && !reader.Finished() ? 0 : kMessagePassMs;
        if (options.timeoutMs) {
            const ULONGLONG now = GetTickCount64();
            const ULONGLONG limit = started + options.timeoutMs;
            timeout = static_cast<unsigned long>(
                std::min<ULONGLONG>(timeout, limit > now ? limit - now : 0));
        }
        const int woke = wait.Wait(std::span(handles, count), timeout);
        if (woke == 0)
            break; // the child has ended
        if (woke == 1)
            reader.Complete();
        else if (woke == TPumpingWait::kFailed)
            break; // the wait itself failed: take what there is
    }
    if (end != TToolEnd::Finished) {
        EndChild(process.Get());
    } else {
        // What the messages asked for while the child ended still gets its turn.
        wait.Pump();
        // A close confirmed in that pass still counts: the caller must not go on.
        if (cancelled())
            end = TToolEnd::Cancelled;
        DWORD code = 0;
        if (exitCode && GetExitCodeProcess(process.Get(), &code))
            *exitCode = code;
    }
    reader.DrainRest();
    text = collector.Finish();
    return end;
}

} // namespace

TToolEnd RunToolText(const std::string& commandLine, std::string& output, TToolOptions options) {
    std::string text;
    const TToolEnd end = Run(commandLine, options, text);
    if (end != TToolEnd::NotStarted)
        output = std::move(text);
    return end;
}

base::TStringList RunToolLines(const std::string& commandLine, TToolOptions options, TToolEnd* end,
                               unsigned long* exitCode) {
    std::string text;
    const TToolEnd how = Run(commandLine, options, text, exitCode);
    if (end)
        *end = how;
    return base::SplitString(text, "\r\n");
}

} // namespace runner
