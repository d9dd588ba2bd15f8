// adbhost_cli: the built-in host's install path as a small native command, for the
// benchmark beside Debian's adb (bench/adb_install.sh) and for trying the core by hand.
//
//   adbhost_cli --port P install FILE            a device (emulator, double) on 127.0.0.1:P
//   adbhost_cli --server P --serial S install FILE   through an adb server on 127.0.0.1:P
//   adbhost_cli --port P shell COMMAND...
// Prints the device's answer as it stands; on stderr, the milliseconds from start to
// the first byte of the file sent.
#include "adb/Connection.h"
#include "adb/Services.h"
#include "adb/SmartSocket.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The file read front to back through one small stdio buffer.
class TFilePackage : public base::IStreamReader {
  public:
    explicit TFilePackage(const char* path) : FFile(std::fopen(path, "rb")) {
        if (!FFile)
            throw adb::TAdbError(std::string("cannot open ") + path);
        std::fseek(FFile, 0, SEEK_END);
        FSize = static_cast<std::uint64_t>(std::ftell(FFile));
        std::fseek(FFile, 0, SEEK_SET);
    }
    ~TFilePackage() override { std::fclose(FFile); }
    std::uint64_t Size() const override { return FSize; }
    std::size_t Read(std::span<std::uint8_t> data) override {
        std::size_t n = std::fread(data.data(), 1, data.size(), FFile);
        if (n == 0 && std::ferror(FFile))
            throw adb::TAdbError("the file cannot be read");
        return n;
    }

  private:
    std::FILE* FFile;
    std::uint64_t FSize = 0;
};

int Usage() {
    std::fprintf(stderr, "usage: adbhost_cli (--port P | --server P --serial S) "
                         "(install FILE | shell COMMAND...)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    auto start = std::chrono::steady_clock::now();
    int port = 0, server = 0;
    std::string serial;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--server"))
            server = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--serial"))
            serial = argv[i + 1];
        else
            return Usage();
    }
    if (i >= argc || (port <= 0) == (server <= 0))
        return Usage();
    std::string command = argv[i++];
    try {
        std::unique_ptr<adb::IDevice> device;
        if (port > 0) {
            adb::TConnectOptions options;
            device = std::make_unique<adb::TConnection>(
                adb::ConnectLoopback(static_cast<std::uint16_t>(port), options.timeouts.connect),
                options);
        } else {
            adb::TSmartSocketClient client(static_cast<std::uint16_t>(server),
                                           std::chrono::seconds(30));
            device = std::make_unique<adb::TServerDevice>(client, serial);
        }
        if (command == "install" && i < argc) {
            TFilePackage package(argv[i]);
            bool first = true;
            std::string answer = adb::InstallPackage(
                *device, package, argv[i], {}, [&](std::uint64_t sent, std::uint64_t) {
                    if (first && sent > 0) {
                        first = false;
                        auto ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
                        std::fprintf(stderr, "first-chunk-sent-ms %.1f\n", ms);
                    }
                });
            std::fwrite(answer.data(), 1, answer.size(), stdout);
            return answer.find("Success") != std::string::npos ? 0 : 1;
        }
        if (command == "shell" && i < argc) {
            std::string line;
            for (; i < argc; ++i)
                line += (line.empty() ? "" : " ") + std::string(argv[i]);
            std::string out = adb::RunShell(*device, line);
            std::fwrite(out.data(), 1, out.size(), stdout);
            return 0;
        }
        return Usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "adbhost_cli: %s\n", e.what());
        return 1;
    }
}
