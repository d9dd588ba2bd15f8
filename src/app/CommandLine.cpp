#include "app/CommandLine.h"

#include "base/PackageKinds.h"
#include "base/SplitString.h"
#include "base/Text.h"

#include <unordered_map>
#include <unordered_set>

namespace app {

std::optional<std::string> ApkArgument(std::string_view commandLine) {
    // The registered open command produces "program" "file": quote, blank, quote
    // between the two. Some launchers put two blanks there, so that form is
    // accepted as a fallback; any other shape (unquoted paths, three blanks)
    // is not ours and counts as no argument.
    constexpr std::string_view oneBlank = "\" \"";
    constexpr std::string_view twoBlanks = "\"  \"";
    const auto pieces = base::SplitString(
        commandLine, commandLine.find(oneBlank) != std::string_view::npos ? oneBlank : twoBlanks);
    if (pieces.size() < 2)
        return std::nullopt;
    // The second piece still holds the closing quote of the APK path (and, when
    // a third argument follows, nothing of it). Every quote goes; the path is
    // taken as it stands otherwise: the loader reports what it cannot read.
    std::string argument;
    argument.reserve(pieces[1].size());
    for (char c : pieces[1])
        if (c != '"')
            argument += c;
    return argument;
}

std::vector<std::string> PackageArguments(std::string_view commandLine) {
    std::vector<std::string> paths;
    if (commandLine.empty() || commandLine.front() != '"')
        return paths;
    const size_t programEnd = commandLine.find('"', 1);
    if (programEnd == std::string_view::npos)
        return paths;
    // After the program: blanks part the arguments, a quote turns the parting off
    // until the next quote, the quotes themselves go. A quote left open runs to
    // the end of the line, as the system's own splitting does.
    std::string argument;
    bool inQuotes = false;
    auto finish = [&] {
        if (!argument.empty())
            paths.push_back(std::move(argument));
        argument.clear();
    };
    for (char c : commandLine.substr(programEnd + 1)) {
        if (c == '"')
            inQuotes = !inQuotes;
        else if (!inQuotes && (c == ' ' || c == '\t'))
            finish();
        else
            argument += c;
    }
    finish();
    return paths;
}

namespace {

std::string_view Extension(std::string_view path) {
    const size_t slash = path.find_last_of('\\');
    const std::string_view fileName =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = fileName.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);
}

} // namespace

bool IsApkFileName(std::string_view path) {
    return base::EqualsAsciiNoCase(Extension(path), ".apk");
}

bool IsPackageFileName(std::string_view path) {
    return base::PackageKindOf(Extension(path)).has_value();
}

std::vector<std::vector<std::string>>
GroupPackageFiles(const std::vector<std::string>& paths,
                  const std::function<std::optional<std::string>(const std::string&)>& appOf) {
    std::vector<std::vector<std::string>> items;
    std::unordered_set<std::string> seen;             // paths, letter case folded
    std::unordered_map<std::string, std::size_t> app; // app key -> its item
    for (const std::string& path : paths) {
        if (!IsPackageFileName(path) || !seen.insert(base::AsciiLowered(path)).second)
            continue;
        std::optional<std::string> key;
        if (IsApkFileName(path))
            key = appOf(path);
        if (key) {
            const auto [it, added] = app.emplace(*key, items.size());
            if (!added) {
                items[it->second].push_back(path);
                continue;
            }
        }
        items.push_back({path});
    }
    return items;
}

} // namespace app
