// A split package installed as one session of the phone's package manager, and
// files copied to the phone (an .xapk's OBB data): the steps beside the single
// install of Services.h, over the same device and the same service choice.
#pragma once

#include "adb/Package.h"
#include "adb/Services.h"
#include "adb/Stream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace adb {

// The service texts (without the closing NUL the transport adds):
//   install-create OPTIONS -S <total>       answer: "Success: created install session [N]"
//   install-write -S <size> <N> <name> -    then exactly <size> bytes; answer "Success…"
//   install-commit <N>                      answer "Success" or "Failure [CODE: …]"
//   install-abandon <N>                     after any failure before the commit
// Option words are limited to those a package install takes ("-r", "-t", "-d", "-g",
// "--bypass-low-target-sdk-block"); `name` must be a plain file name
// ([A-Za-z0-9._-]). Anything else throws std::invalid_argument.
std::string SessionCreateService(TPackageService how, const std::vector<std::string>& options,
                                 std::uint64_t totalSize);
std::string SessionWriteService(TPackageService how, std::uint64_t size, int session,
                                std::string_view name);
std::string SessionCommitService(TPackageService how, int session);
std::string SessionAbandonService(TPackageService how, int session);

// The session number from install-create's answer; nothing when the answer is
// not a success or holds no number in brackets.
std::optional<int> ParseSessionCreated(std::string_view answer);

// True when a session step's answer begins with "Success" (blanks and NULs
// before it are skipped).
bool IsSessionSuccess(std::string_view answer);

// install-create -S <total>, install-write of each part streamed from where it
// lies, install-commit; install-abandon after a failed step. The answer is the
// commit's text, or the failed step's, or "adb: failed to install <part>: <why>\n"
// when a part turns out unreadable (the connection is fine then). Throws TAdbError
// when the connection failed; its text names the part ("failed to install
// <part>: <why>").
std::string InstallSession(IDevice& device, const std::vector<TStreamedFile>& parts,
                           const TInstallOptions& options, const TProgress& progress = {});

// Copies each file to its path on the phone (sync SEND, 0644, the folders made by
// the phone), with progress over all of them. Throws std::exception when one did
// not arrive, its text as adb push says it ("failed to copy to '<path>': <why>").
void PushFiles(IDevice& device, const std::vector<TStreamedFile>& files,
               const TProgress& progress = {});

} // namespace adb
