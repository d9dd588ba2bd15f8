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

    // The program's own entries where Windows' "打开方式" and "默认应用" look for it
    // (see shell/Association.h), and their removal.
    static bool RegisterApplication(const std::string& programPath);
    static bool UnregisterApplication(const std::string& programPath);

    // Every type the program opens (.apk and the split packages) for programPath,
    // and the program's own entries; each is tried, whatever became of the one
    // before it.
    static void RegisterProgramFileTypes(const std::string& programPath);
    // All of it removed; nothing when everything went, else the reason of the
    // first part that did not (empty when the system gave none).
    static std::optional<std::string> UnregisterProgramFileTypes(const std::string& programPath);

    // The ProgID Explorer's UserChoice names for ext; nothing when the user has
    // made no choice. Read only: Windows alone writes UserChoice.
    static std::optional<std::string> UserChoiceProgId(const std::string& ext);
    // The program's types (".apk", ...) that a double-click opens with another
    // program, because the user's choice names it.
    static std::vector<std::string> TypesHeldByOthers(const std::string& programPath);
};

} // namespace shell
