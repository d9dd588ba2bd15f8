#pragma once
// The .apk file-type association in the user's registry (Windows only:
// RegistryUtils-win.cpp). The steps themselves come from shell/Association.h.
#include <optional>
#include <string>
#include <vector>

namespace shell {

class TRegistryUtils {
  public:
    // Each returns true when every step and the shell's notification ran;
    // false as soon as one step failed (the steps before it stay done), and
    // LastError() then says why. Arguments are UTF-8.
    static bool RegisterFileType(const std::string& ext, const std::string& programPath,
                                 const std::string& progId, const std::string& iconValue,
                                 const std::string& description);
    static bool UnregisterFileType(const std::string& ext, const std::string& progId);

    // Explorer's thumbnail handler `clsid` in `dllPath` for the extensions, and its
    // removal (before the extensions' own removal; see shell/Association.h).
    static bool RegisterThumbnailHandler(const std::vector<std::string>& extensions,
                                         const std::string& clsid, const std::string& dllPath,
                                         const std::string& description);
    static bool UnregisterThumbnailHandler(const std::vector<std::string>& extensions,
                                           const std::string& clsid);

    // The system's reason for the last failure of either operation; empty
    // after a success.
    static std::string LastError();

    // Every type the program opens (.apk and the split packages) for programPath;
    // each is tried, whatever became of the one before it.
    static void RegisterProgramFileTypes(const std::string& programPath);
    // Their association removed; nothing when every type went, else the reason of
    // the first that did not (empty when the system gave none).
    static std::optional<std::string> UnregisterProgramFileTypes();
};

} // namespace shell
