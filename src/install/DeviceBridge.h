#pragma once
#include "adb/DeviceList.h"
#include "adb/Package.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace install {

// One line of the device list, as adb lists it.
using TDevice = adb::TDeviceInfo;

// The devices as a bridge found them. notAnswering: the bridge's way to the
// phones (adb.exe, its server) gave no list in time, so an empty list says
// nothing about the phones.
struct TDeviceListing {
    std::vector<TDevice> devices;
    bool notAnswering = false;
};

// How a call that asks something of a phone ended, as the bridge knows it. When
// the phone (or adb.exe for it) answered, text is that answer, which the caller
// judges; otherwise reach says what kept the call from the phone, and text is
// the bridge's own words for it (for the details box), never to be parsed.
enum class TReach {
    Answered,
    NoPhone,        // no phone is attached
    SeveralPhones,  // more than one is attached and none was named
    PhoneGone,      // the named phone is not there, or it went away during the call
    NotReady,       // the phone is listed but not usable yet (text: its state)
    FileUnreadable, // the package could not be read on this PC
    Failed,         // the connection failed in another way
};
struct TBridgeAnswer {
    TReach reach = TReach::Answered;
    std::string text;
    bool Answered() const { return reach == TReach::Answered; }
};

// The rules every way to the phones applies to what it is asked to pass on,
// before anything runs; each throws std::invalid_argument with the reason in
// the user's words. The phone's shell reads a command's words again, so only
// the program's own plain commands go (letters, digits, blanks and ".:_-"); a
// package to uninstall must have a package name as Android spells it.
void CheckShellCommand(std::string_view command);
void CheckPackageToUninstall(std::string_view packageName);
void CheckPartsToInstall(const std::vector<adb::TStreamedFile>& parts);

// The phones as the program reaches them: through adb.exe, or through the
// program's own host. Each call that changes the phone gives a TBridgeAnswer;
// a shell command gives what the phone printed ("" when it was not reached).
// An empty serial means "the only phone": no device is named,
// as when one phone is attached. The calls that pass the caller's text on are
// checked here, once for every bridge, and then handed to the bridge's own Run*.
// Each bridge is made with a cancel token (base::TCancelToken): cancelling it
// ends what runs now (from inside the call's own nested wait, or from another
// thread), and the call returns a failure.
class IDeviceBridge {
  public:
    // Bytes of the package (or of the data files) sent so far, and their size.
    using TProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

    virtual ~IDeviceBridge() = default;
    virtual TDeviceListing List() = 0;
    virtual TBridgeAnswer Install(std::string_view serial, std::string_view file,
                                  const adb::TInstallOptions& options) = 0;
    // A split package's parts as one session, each read from where it lies when
    // it is its turn; the answer is judged as an install's.
    TBridgeAnswer InstallParts(std::string_view serial,
                               const std::vector<adb::TStreamedFile>& parts,
                               const adb::TInstallOptions& options) {
        CheckPartsToInstall(parts);
        return RunInstallParts(serial, parts, options);
    }
    // Copies each file to its path on the phone (TStreamedFile::name). Answered
    // with an empty text when every file arrived; else what went wrong.
    virtual TBridgeAnswer Push(std::string_view serial,
                               const std::vector<adb::TStreamedFile>& files) = 0;
    std::string Shell(std::string_view serial, std::string_view command) {
        CheckShellCommand(command);
        return RunShell(serial, command);
    }
    TBridgeAnswer Uninstall(std::string_view serial, std::string_view packageName) {
        CheckPackageToUninstall(packageName);
        return RunUninstall(serial, packageName);
    }

    // The same phones for a worker thread that serves one of them while others
    // serve the rest: its calls block the thread that makes them (no window
    // messages) and run beside the other workers' calls; progress is called on
    // that thread. The cancel token the bridge was made with ends the workers'
    // calls too.
    virtual std::unique_ptr<IDeviceBridge> MakeWorkerBridge(TProgress progress) = 0;

  protected:
    // The checked calls, as each bridge carries them out.
    virtual TBridgeAnswer RunInstallParts(std::string_view serial,
                                          const std::vector<adb::TStreamedFile>& parts,
                                          const adb::TInstallOptions& options) = 0;
    virtual std::string RunShell(std::string_view serial, std::string_view command) = 0;
    virtual TBridgeAnswer RunUninstall(std::string_view serial, std::string_view packageName) = 0;
};

} // namespace install
