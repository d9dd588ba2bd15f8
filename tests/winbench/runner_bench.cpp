// How late the tool runner returns after its child has ended, next to the
// plainest way of running the same child: CreateProcess, a blocking
// WaitForSingleObject, one read of the pipe. The child writes the moment it
// ends (performance counter); each run measures from there to the return.
//
//   runner_bench [RUNS]      (default 200 runs of each, interleaved)
#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "runner/ToolRunner.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double gTicksPerMs = 1;

long long Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// The plain run: a pipe for standard output, a blocking wait, one read.
bool PlainRun(const std::string& commandLine, std::string& output) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readRaw = nullptr, writeRaw = nullptr;
    if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0))
        return false;
    win::THandle readEnd(readRaw), writeEnd(writeRaw);
    SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = writeEnd.Get();
    std::wstring command = win::Wide(commandLine);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info))
        return false;
    win::THandle process(info.hProcess), thread(info.hThread);
    writeEnd.Reset();
    WaitForSingleObject(process.Get(), INFINITE);
    char buffer[64];
    DWORD got = 0;
    output.clear();
    if (ReadFile(readEnd.Get(), buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr))
        output.assign(buffer, got);
    return true;
}

struct TSeries {
    std::vector<double> total;    // start to return, ms
    std::vector<double> afterEnd; // child's end to return, ms
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t i =
        std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[i];
}

template <typename TRun> bool Measure(TRun run, const std::string& command, TSeries* series) {
    std::string output;
    const long long start = Now();
    run(command, output);
    const long long end = Now();
    const long long childEnd = std::atoll(output.c_str());
    if (childEnd <= 0)
        return false;
    if (series) {
        series->total.push_back((end - start) / gTicksPerMs);
        series->afterEnd.push_back((end - childEnd) / gTicksPerMs);
    }
    return true;
}

void Print(const char* name, const TSeries& s) {
    std::printf("%-32s %10.2f %12.3f %12.3f %12.3f\n", name, Percentile(s.total, 0.5),
                Percentile(s.afterEnd, 0.1), Percentile(s.afterEnd, 0.5),
                Percentile(s.afterEnd, 0.9));
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    gTicksPerMs = frequency.QuadPart / 1000.0;
    std::string command = "\"";
    command += win::ExeFolder();
    command += "bench_child.exe\"";

    // The program's runs pump the window's messages; so do these.
    runner::TToolOptions options;
    options.processMessages = win::DispatchWaitingMessages;
    auto runner = [&options](const std::string& c, std::string& out) {
        runner::RunToolText(c, out, options);
    };
    auto plain = [](const std::string& c, std::string& out) { PlainRun(c, out); };
    for (int i = 0; i < 5; ++i) // warm the file cache and Wine's server
        if (!Measure(runner, command, nullptr) || !Measure(plain, command, nullptr)) {
            std::fprintf(stderr, "the child %s did not run\n", command.c_str());
            return 1;
        }
    TSeries runnerSeries, plainSeries;
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so drift of the machine's load hits both alike.
        if (i % 2) {
            Measure(runner, command, &runnerSeries);
            Measure(plain, command, &plainSeries);
        } else {
            Measure(plain, command, &plainSeries);
            Measure(runner, command, &runnerSeries);
        }
    }
    std::printf("%d runs each of a child that exits at once (times in ms)\n", runs);
    std::printf("%-32s %10s %12s %12s %12s\n", "", "total p50", "end->ret p10", "end->ret p50",
                "end->ret p90");
    Print("RunToolText", runnerSeries);
    Print("CreateProcess + WaitForSingle", plainSeries);
    const double extra =
        Percentile(runnerSeries.afterEnd, 0.5) - Percentile(plainSeries.afterEnd, 0.5);
    std::printf("runner's extra delay after the child's end (median): %.3f ms (goal: under 2 ms)\n",
                extra);
    return 0;
}
