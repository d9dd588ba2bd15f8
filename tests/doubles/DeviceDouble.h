// Native test helpers around the device double and other child processes (POSIX only):
// start them with an argument list (no shell), bound them in time, stop what was started.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with its content.
class TTempDir {
  public:
    TTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "adbtest-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    const std::filesystem::path& Path() const { return FPath; }

  private:
    std::filesystem::path FPath;
};

inline std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TRunResult {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs argv (argv[0] looked up on PATH) with extra environment entries "NAME=value",
// under `timeout` so that it can never hang a test.
inline TRunResult Run(std::vector<std::string> argv, const std::vector<std::string>& env = {},
                      int seconds = 30) {
    argv.insert(argv.begin(), {"timeout", "-k", "5", std::to_string(seconds)});
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& mine : env)
            replaced = replaced ||
                       entry.substr(0, entry.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
        if (!replaced)
            envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envStore)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    TRunResult result;
    if (rc != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start " + argv[4]);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// One device double on a free loopback port, with its own log; stopped on destruction.
class TDeviceDouble {
  public:
    explicit TDeviceDouble(const std::vector<std::string>& options) {
        FLog = FDir.Path() / "double.log";
        std::filesystem::path portFile = FDir.Path() / "port";
        std::vector<std::string> argv = {POMELUX_DEVICE_DOUBLE, "--port",     "0",
                                         "--port-file",         portFile,     "--log",
                                         FLog.string(),         "--lifetime", "300"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        if (posix_spawn(&FPid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0)
            throw std::runtime_error("cannot start the device double");
        for (int i = 0; i < 100 && !std::filesystem::exists(portFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        FPort = static_cast<std::uint16_t>(std::atoi(ReadText(portFile).c_str()));
        if (FPort == 0)
            throw std::runtime_error("the device double did not start");
    }
    ~TDeviceDouble() {
        kill(FPid, SIGTERM);
        int status;
        waitpid(FPid, &status, 0);
    }
    std::uint16_t Port() const { return FPort; }
    std::string Log() const { return ReadText(FLog); }
    // Waits (bounded) until the log holds `text`; returns the log.
    std::string WaitForLog(const std::string& text, int ms = 5000) const {
        std::string log;
        for (int waited = 0; waited < ms; waited += 20) {
            log = Log();
            if (log.find(text) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return log;
    }

  private:
    TTempDir FDir;
    std::filesystem::path FLog;
    pid_t FPid = -1;
    std::uint16_t FPort = 0;
};

// FNV-1a 64 as the double logs it, in 16 hex digits.
inline std::string Fnv1aHex(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

} // namespace testing_support
