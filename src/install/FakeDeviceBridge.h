#pragma once
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "install/DeviceBridge.h"

namespace install {

// A device interface for tests: answers from a script, every call logged in the
// words of adb's command line ("-s SERIAL install -r -t FILE"), so a test sees
// what the program asked for and in which order.
class TFakeDeviceBridge final : public IDeviceBridge {
  public:
    std::vector<TDevice> devices;
    std::deque<std::vector<TDevice>> laterDevices; // the lists of the following calls, in turn
    std::deque<std::string> installAnswers{"Success\r\n"}; // the last one repeats
    std::map<std::string, std::string> shellAnswers;       // by command; "" when missing
    std::string uninstallAnswer = "Success\r\n";
    std::vector<std::string> log;

    std::vector<TDevice> List() override {
        log.push_back("devices -l");
        std::vector<TDevice> listed = devices;
        if (!laterDevices.empty()) {
            devices = laterDevices.front();
            laterDevices.pop_front();
        }
        return listed;
    }
    std::string Install(std::string_view serial, std::string_view file,
                        const TInstallOptions& options) override {
        std::string line = Device(serial) + "install";
        if (options.reinstall)
            line += " -r";
        if (options.testOnly)
            line += " -t";
        if (options.bypassLowTargetSdk)
            line += " --bypass-low-target-sdk-block";
        log.push_back(line + " " + std::string(file));
        std::string answer = installAnswers.front();
        if (installAnswers.size() > 1)
            installAnswers.pop_front();
        return answer;
    }
    std::string Shell(std::string_view serial, std::string_view command) override {
        log.push_back(Device(serial) + "shell " + std::string(command));
        const auto it = shellAnswers.find(std::string(command));
        return it == shellAnswers.end() ? std::string() : it->second;
    }
    std::string Uninstall(std::string_view serial, std::string_view packageName) override {
        log.push_back(Device(serial) + "uninstall " + std::string(packageName));
        return uninstallAnswer;
    }

  private:
    static std::string Device(std::string_view serial) {
        return serial.empty() ? std::string() : "-s " + std::string(serial) + " ";
    }
};

} // namespace install
