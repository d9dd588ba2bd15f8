/*
 * Builds package-manager and shell service texts for one device and runs single installs,
 * uninstalls and shell commands through them. PackageServiceFor picks the route from the device's
 * features. PackageService joins words for that route, with NULs for abb_exec or as a shell line
 * from ShellWords and ShellQuote. InstallPackage either streams the package into an install
 * service, or pushes it to a temporary file over sync, installs that file with pm and removes it.
 */
#include "adb/Services.h"

#include "adb/Packet.h"
#include "adb/Sync.h"

#include <algorithm>
#include <cstring>

namespace adb {

namespace {

// Streams the whole package into `stream`, one packet's worth per write.
void StreamPackage(IStream& stream, base::IStreamReader& package, std::size_t chunk,
                   const TProgress& progress) {
    // The listener hears the total before the first byte, as 0 of total.
    const std::uint64_t total = package.Size();
    if (progress)
        progress(0, total);
    StreamBytes(
        stream, total, chunk, [&](std::span<std::uint8_t> data) { return package.Read(data); },
        [&](std::uint64_t sent) {
            if (progress)
                progress(sent, total);
        });
}

} // namespace

TPackageService PackageServiceFor(const TFeatures& features) {
    // abb_exec is checked first, so it wins when a device lists both features.
    if (features.contains(kFeatureAbbExec))
        return TPackageService::AbbExec;
    if (features.contains(kFeatureCmd))
        return TPackageService::Cmd;
    return TPackageService::Pm;
}

std::string ShellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // No quoting carries these bytes, so the whole word is refused.
        if (c == '\0' || c == '\n' || c == '\r')
            throw TAdbError("a name holds a character that no device command can carry");
        // A quote ends the quoted run, adds an escaped quote and reopens the run: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string ShellWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        // An empty word is never plain, so it becomes '' and still counts as one word instead of
        // vanishing from the line.
        const bool plain = !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-' || c == '_';
        });
        if (!line.empty())
            line += ' ';
        line += plain ? w : ShellQuote(w);
    }
    return line;
}

std::string PackageService(TPackageService how, const std::vector<std::string>& words) {
    switch (how) {
    case TPackageService::AbbExec: {
        std::string s = "abb_exec:package";
        for (const std::string& w : words) {
            // Each word follows a NUL, so a NUL inside a word would split it into two arguments:
            // install and -r give abb_exec:package\0install\0-r.
            if (w.find('\0') != std::string::npos)
                throw TAdbError("a name holds a character that no device command can carry");
            s += '\0';
            s += w;
        }
        return s;
    }
    case TPackageService::Cmd:
        return "exec:cmd package " + ShellWords(words);
    case TPackageService::Pm:
        break;
    }
    return "exec:pm " + ShellWords(words);
}

namespace {

std::vector<std::string> InstallWords(const TInstallOptions& options) {
    std::vector<std::string> words = {"install"};
    for (std::string& a : InstallOptionWords(options))
        words.push_back(std::move(a));
    return words;
}

} // namespace

std::string InstallService(TPackageService how, const TInstallOptions& options,
                           std::uint64_t size) {
    std::vector<std::string> words = InstallWords(options);
    // -S carries the byte count the stream will deliver, which is package.Size() in
    // InstallPackage: 123 bytes give ... -S 123.
    words.push_back("-S");
    words.push_back(std::to_string(size));
    return PackageService(how, words);
}

std::string PmInstallCommand(const TInstallOptions& options, std::string_view remotePath) {
    std::vector<std::string> words = InstallWords(options);
    words.emplace_back(remotePath);
    return "pm " + ShellWords(words);
}

std::string PushPath(std::string_view fileName) {
    // Both separators count, so a Windows path such as C:\Users\me\app-release.apk keeps only
    // app-release.apk.
    std::size_t slash = fileName.find_last_of("/\\");
    if (slash != std::string_view::npos)
        fileName = fileName.substr(slash + 1);
    std::string name;
    for (char c : fileName) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_';
        // Any byte outside the plain set becomes one underscore, so a three-byte UTF-8 character
        // turns into three underscores.
        name += plain ? c : '_';
    }
    // Old package managers refuse non-ASCII paths; a name of dots alone is no file name.
    if (name.find_first_not_of('.') == std::string::npos)
        name = "package.apk";
    return "/data/local/tmp/" + name;
}

std::string InstallPackage(IDevice& device, base::IStreamReader& package, std::string_view fileName,
                           const TInstallOptions& options, const TProgress& progress,
                           TPackageService how) {
    // Streamed route: the package goes straight into the install service, whose answer is read
    // once writing ends.
    if (how != TPackageService::Pm) {
        TStreamPtr stream = device.OpenService(InstallService(how, options, package.Size()));
        try {
            StreamPackage(*stream, package, device.WriteSize(), progress);
        } catch (const TClosedError&) {
            // A device may refuse part-way (no space left...): it answers and closes
            // the stream. Its answer is what the user must read, not our write error.
            std::string early;
            // A failure to read the answer is ignored; the original write error is rethrown only
            // when nothing came back.
            try {
                early = stream->ReadAll();
            } catch (const TAdbError&) {
            }
            if (early.empty())
                throw;
            return early;
        }
        return stream->ReadAll();
    }

    // Pm route: push to a temporary path over sync as a regular rw-r--r-- file with time 0, then
    // install it from there.
    std::string remote = PushPath(fileName);
    {
        TStreamPtr sync = device.OpenService("sync:");
        TSyncClient client(*sync);
        std::uint64_t total = package.Size();
        if (progress)
            progress(0, total);
        client.Send(
            remote, 0100644, total,
            [&](std::span<std::uint8_t> data) { return package.Read(data); }, 0,
            [&](std::uint64_t sent) {
                if (progress)
                    progress(sent, total);
            });
        client.Quit();
        // The device closes the stream after QUIT; wait for it so the file is complete.
        sync->ReadAll(4096);
    }
    // The install's answer is kept before the temporary file is removed; rm's output is discarded,
    // so only pm's verdict is returned.
    std::string answer = RunShell(device, PmInstallCommand(options, remote));
    RunShell(device, "rm " + ShellWords({remote}));
    return answer;
}

std::string RunShell(IDevice& device, std::string_view command) {
    // A NUL cannot be part of the service text, so a command holding one is refused before a
    // stream opens.
    if (command.find('\0') != std::string_view::npos)
        throw TAdbError("a shell command cannot hold a NUL");
    TStreamPtr stream = device.OpenService("shell:" + std::string(command));
    return stream->ReadAll();
}

std::string Uninstall(IDevice& device, std::string_view packageName) {
    const std::vector<std::string> words = {"uninstall", std::string(packageName)};
    // Uninstall never uses abb_exec: it uses cmd when the device has it and pm through the shell
    // otherwise, with the package name quoted when it is not plain.
    if (device.Features().contains(kFeatureCmd))
        return device.OpenService(PackageService(TPackageService::Cmd, words))->ReadAll();
    return RunShell(device, "pm " + ShellWords(words));
}

} // namespace adb
