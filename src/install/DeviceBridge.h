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

// The phones as the program reaches them: through adb.exe, or through the
// program's own host. Each answer is the text the phone or adb printed, which
// the caller judges. An empty serial means "the only phone": no device is named,
// as when one phone is attached.
class IDeviceBridge {
  public:
    // Bytes of the package (or of the data files) sent so far, and their size.
    using TProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

    virtual ~IDeviceBridge() = default;
    virtual std::vector<TDevice> List() = 0;
    virtual std::string Install(std::string_view serial, std::string_view file,
                                const adb::TInstallOptions& options) = 0;
    // A split package's parts as one session, each read from where it lies when
    // it is its turn; the answer is judged as an install's.
    virtual std::string InstallParts(std::string_view serial,
                                     const std::vector<adb::TStreamedFile>& parts,
                                     const adb::TInstallOptions& options) = 0;
    // Copies each file to its path on the phone (TStreamedFile::name). Empty when
    // every file arrived, else what went wrong, in adb's words.
    virtual std::string Push(std::string_view serial,
                             const std::vector<adb::TStreamedFile>& files) = 0;
    virtual std::string Shell(std::string_view serial, std::string_view command) = 0;
    virtual std::string Uninstall(std::string_view serial, std::string_view packageName) = 0;
    // Ends what runs now (the window is closing), from inside the call's own
    // nested wait; the call returns a failure text. Nothing when nothing runs.
    virtual void Cancel() = 0;

    // The same phones for a worker thread that serves one of them while others
    // serve the rest: its calls block the thread that makes them (no window
    // messages) and run beside the other workers' calls; progress is called on
    // that thread. A Cancel of this bridge ends the workers' calls too.
    virtual std::unique_ptr<IDeviceBridge> MakeWorkerBridge(TProgress progress) = 0;
};

} // namespace install
