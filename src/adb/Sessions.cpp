/*
 * Installs a split package as one package-manager session and copies files to the phone over sync.
 * The Session*Service functions turn a step, its session number and, for writes, a checked part
 * name into service text through PackageService. IsSessionSuccess and ParseSessionCreated read the
 * answers. InstallSession runs create, one write per part, then commit, and abandons the session
 * after a failed step once a number is known. An unreadable part comes back as text, a vanished
 * device is rethrown as is, and other adb errors are rethrown naming the part.
 */
#include "adb/Sessions.h"

#include "adb/Sync.h"
#include "adb/Transport.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace adb {
namespace {

// A plain name is 1 to 200 ASCII letters, digits, '.', '_' or '-', and does not start with '-' or
// '.'. So ../x.apk fails on its first character and a/b.apk fails on the slash.
void CheckPlainName(std::string_view name) {
    const bool plain = !name.empty() && name.size() <= 200 && name.front() != '-' &&
                       name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                       });
    if (!plain)
        throw std::invalid_argument("session file name is not plain");
}

// A part that cannot be read: its reader's fault, not the connection's.
struct TPartUnreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

std::string SessionCreateService(TPackageService how, const std::vector<std::string>& options,
                                 std::uint64_t totalSize) {
    CheckInstallOptionWords(options);
    std::vector<std::string> words = {"install-create"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("-S");
    words.push_back(std::to_string(totalSize));
    return PackageService(how, words);
}

std::string SessionWriteService(TPackageService how, std::uint64_t size, int session,
                                std::string_view name) {
    CheckPlainName(name);
    // A negative number is refused before any text is built, here and in the commit and abandon
    // services.
    if (session < 0)
        throw std::invalid_argument("no session");
    return PackageService(how, {"install-write", "-S", std::to_string(size),
                                std::to_string(session), std::string(name), "-"});
}

std::string SessionCommitService(TPackageService how, int session) {
    if (session < 0)
        throw std::invalid_argument("no session");
    return PackageService(how, {"install-commit", std::to_string(session)});
}

std::string SessionAbandonService(TPackageService how, int session) {
    if (session < 0)
        throw std::invalid_argument("no session");
    return PackageService(how, {"install-abandon", std::to_string(session)});
}

bool IsSessionSuccess(std::string_view answer) {
    // The explicit length 5 keeps the NUL in the set of skipped characters, so \0Success... still
    // counts; after that, exactly the seven letters of Success must follow.
    const size_t start = answer.find_first_not_of(std::string_view(" \t\r\n\0", 5));
    return start != std::string_view::npos && answer.substr(start, 7) == "Success";
}

std::optional<int> ParseSessionCreated(std::string_view answer) {
    if (!IsSessionSuccess(answer))
        return std::nullopt;
    // The last brackets are used. Brackets at most 11 apart allow ten digits, so [99999999999] is
    // refused by length and n stays within int64. Ten-digit values above INT32_MAX are refused
    // below, and [] is refused by close <= open + 1.
    const size_t open = answer.rfind('[');
    const size_t close = answer.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1 ||
        close - open > 11)
        return std::nullopt;
    std::int64_t n = 0;
    for (char c : answer.substr(open + 1, close - open - 1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(n);
}

std::string InstallSession(IDevice& device, const std::vector<TStreamedFile>& parts,
                           const TInstallOptions& options, const TProgress& progress) {
    if (parts.empty())
        throw std::invalid_argument("no parts to install");
    // The sum of all part sizes is both the -S of install-create and the total for progress.
    std::uint64_t total = 0;
    for (const TStreamedFile& part : parts)
        total += part.size;
    const TPackageService how = PackageServiceFor(device.Features());
    std::optional<int> session;
    // Starts as the first part's name so that an error at create still names a part.
    std::string name = parts.front().name;
    const auto abandon = [&] {
        try {
            device.OpenService(SessionAbandonService(how, *session))->ReadAll();
        } catch (const std::exception&) {
            // The connection is gone; the phone drops the session by itself.
        }
    };
    try {
        std::string answer =
            device.OpenService(SessionCreateService(how, InstallOptionWords(options), total))
                ->ReadAll();
        session = ParseSessionCreated(answer);
        // Without a session number, create's answer is returned as it stands, and there is nothing
        // to abandon.
        if (!session)
            return answer;
        std::uint64_t sent = 0;
        for (const TStreamedFile& part : parts) {
            name = part.name;
            // Opened before the phone is told of it: a part that cannot be read
            // costs the phone nothing but the abandoned session.
            std::unique_ptr<base::IStreamReader> reader;
            try {
                reader = part.open();
            } catch (const std::exception& e) {
                // Turned into TPartUnreadable so the catch below answers with text instead of
                // blaming the connection.
                throw TPartUnreadable(e.what());
            }
            TStreamPtr stream =
                device.OpenService(SessionWriteService(how, part.size, *session, part.name));
            // One packet's worth per write, as for a single install.
            const std::uint64_t before = sent;
            StreamBytes(
                *stream, part.size, device.WriteSize(),
                [&](std::span<std::uint8_t> data) {
                    std::size_t got = 0;
                    try {
                        got = reader->Read(data);
                    } catch (const std::exception& e) {
                        throw TPartUnreadable(e.what());
                    }
                    // A read of nothing, or of more than asked, means the source ended before its
                    // declared size.
                    if (got == 0 || got > data.size())
                        throw TPartUnreadable(std::string(kSourceEndedText));
                    return got;
                },
                [&](std::uint64_t partSent) {
                    sent = before + partSent;
                    if (progress)
                        progress(sent, total);
                });
            // Each write has its own answer; a non-success abandons the session and returns that
            // answer.
            answer = stream->ReadAll();
            if (!IsSessionSuccess(answer)) {
                abandon();
                return answer;
            }
        }
        return device.OpenService(SessionCommitService(how, *session))->ReadAll();
    } catch (const TPartUnreadable& e) {
        abandon();
        // Returned, not thrown: the connection still works and the text names the part.
        return "adb: failed to install " + name + ": " + e.what() + "\n";
    } catch (const TDeviceGoneError&) {
        throw; // nothing to abandon on a phone that is no longer there
    } catch (const TAdbError& e) {
        if (session)
            abandon();
        // The error is rethrown with the name of the part that was being sent.
        throw TAdbError("failed to install " + name + ": " + e.what());
    }
}

// All files go through one sync stream, and progress runs over the total of their sizes.
void PushFiles(IDevice& device, const std::vector<TStreamedFile>& files,
               const TProgress& progress) {
    std::uint64_t total = 0;
    for (const TStreamedFile& file : files)
        total += file.size;
    std::string name;
    try {
        TStreamPtr stream = device.OpenService("sync:");
        TSyncClient sync(*stream);
        std::uint64_t done = 0;
        for (const TStreamedFile& file : files) {
            name = file.name;
            std::unique_ptr<base::IStreamReader> reader = file.open();
            // adbd makes the missing folders of the path; 0644, as adb push gives
            // a file that is not executable.
            sync.Send(
                file.name, 0100644, file.size,
                [&](std::span<std::uint8_t> data) { return reader->Read(data); },
                static_cast<std::uint32_t>(std::time(nullptr)),
                [&](std::uint64_t sent) {
                    if (progress)
                        progress(done + sent, total);
                });
            // done advances by the declared size, so the next file's progress starts after it.
            done += file.size;
        }
        sync.Quit();
    } catch (const std::exception& e) {
        // As adb push says it, with the file that did not arrive.
        throw std::runtime_error("failed to copy to '" + name + "': " + e.what());
    }
}

} // namespace adb
