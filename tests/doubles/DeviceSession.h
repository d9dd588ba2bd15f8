// The device side of the ADB protocol as the device doubles speak it, over any byte
// link: a loopback TCP socket (device_double) or the bulk pipes of the WinUSB stand-in
// (winusb_double). Written from the published protocol description, not from the host
// code it tests: CNXN with a configurable banner, version and max payload; AUTH with a
// token whose signature it checks against adb's public key format; streamed installs
// (abb_exec, exec:cmd), the old sync push and pm; getprop; pm uninstall; split-package
// sessions (install-create/-write/-commit/-abandon); and faults on request. Every
// service opened and every file received (size, FNV-1a hash and the packets that
// carried it) goes to the log, so a test can check what reached the "device".
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace device_double {

constexpr std::uint32_t kVersionNew = 0x01000001;

// ---- options ------------------------------------------------------------------------

// What the device is and does; the options of the same names set it.
struct TOptions {
    int port = 0;
    std::string portFile;
    std::string logFile;
    std::string features = "shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,"
                           "fixed_push_symlink_timestamp,abb_exec,remount_shell";
    std::uint32_t version = kVersionNew;
    std::uint32_t maxPayload = 1024 * 1024;
    std::string model = "Double";
    std::string answer = "Success";
    std::map<std::string, std::string> props;
    bool auth = false;
    std::string keysFile;
    bool acceptNewKey = false;
    std::string fault = "none";
    std::uint64_t faultBytes = 0;
    int lifetime = 600;
    int connections = 0;
    int verifyMs = 0;
    int promptMs = 0; // how long the phone's user takes to allow a new key
    // Packages on the "phone" for `dumpsys package`: signers are the hex hash codes
    // dumpsys prints (Java's Arrays.hashCode of each certificate).
    struct TInstalled {
        std::string name, versionCode, versionName, signers, past;
    };
    std::vector<TInstalled> installed;
};

// Reads the protocol's options ("--model", "X", ...); other options go to `rest` with
// their values, for the transport. False (and `error`) on an option without its value.
bool ParseOptions(const std::vector<std::string>& args, TOptions& options,
                  std::vector<std::string>& rest, std::string& error);

// The link ended (by the host, a fault, or a protocol error).
struct TDropped {};

// Whole reads and writes over the transport; each throws TDropped when it ends. On USB
// one SendAll is one transfer, as adbd writes a header and its payload apart.
class ILink {
  public:
    virtual ~ILink() = default;
    virtual void RecvAll(std::uint8_t* data, std::size_t size) = 0;
    virtual void SendAll(const std::uint8_t* data, std::size_t size) = 0;
};

// One line per event, flushed at once; shared by threads.
class TLog {
  public:
    explicit TLog(const std::string& file);
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;
    void Line(const std::string& line);

  private:
    std::FILE* FFile = nullptr;
    std::mutex FMutex;
};

// Serves one connection from the host's CNXN until the link drops, then logs
// "disconnected".
void RunSession(ILink& link, const TOptions& options, TLog& log);

} // namespace device_double
