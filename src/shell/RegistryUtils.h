#pragma once
// The .apk file-type association in the user's registry (Windows only:
// RegistryUtils-win.cpp). The steps themselves come from shell/Association.h.
#include <optional>
#include <string>
#include <vector>

namespace shell {

// What became of an operation on the registry: nothing when every step and the
// shell's notification ran; else the system's reason for the first step that was
// refused (the steps before it stay done, nothing after it runs).
using TRegistryFailure = std::optional<std::string>;

class TRegistryUtils {
  public:
    // Arguments are UTF-8.
    static TRegistryFailure RegisterFileType(const std::string& ext, const std::string& programPath,
                                             const std::string& progId,
                                             const std::string& iconValue,
                                             const std::string& description);
    static TRegistryFailure UnregisterFileType(const std::string& ext, const std::string& progId);

    // Explorer's thumbnail handler `clsid` in `dllPath` for the extensions, and its
    // removal (before the extensions' own removal; see shell/Association.h).
    static TRegistryFailure RegisterThumbnailHandler(const std::vector<std::string>& extensions,
                                                     const std::string& clsid,
                                                     const std::string& dllPath,
                                                     const std::string& description);
    static TRegistryFailure UnregisterThumbnailHandler(const std::vector<std::string>& extensions,
                                                       const std::string& clsid);

    // The program's own entries where Windows' "打开方式" and "默认应用" look for it
    // (see shell/Association.h), and their removal.
    static TRegistryFailure RegisterApplication(const std::string& programPath);
    static TRegistryFailure UnregisterApplication(const std::string& programPath);

    // Every type the program opens (.apk and the split packages) for programPath,
    // and the program's own entries; each is tried, whatever became of the one
    // before it.
    static void RegisterProgramFileTypes(const std::string& programPath);
    // All of it removed, each part tried; the reason of the first part that did not go.
    static TRegistryFailure UnregisterProgramFileTypes(const std::string& programPath);

    // The ProgID Explorer's UserChoice names for ext; nothing when the user has
    // made no choice. Read only: Windows alone writes UserChoice.
    static std::optional<std::string> UserChoiceProgId(const std::string& ext);
    // The program's types (".apk", ...) that a double-click opens with another
    // program, because the user's choice names it.
    static std::vector<std::string> TypesHeldByOthers(const std::string& programPath);
};

} // namespace shell
