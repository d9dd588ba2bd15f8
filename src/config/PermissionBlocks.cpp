#include "config/PermissionBlocks.h"

namespace config {

uint32_t LevelColor(std::string_view level) {
    if (level == "1")
        return kColorMaroon;
    if (level == "2")
        return kColorRed;
    return kColorGreen;
}

std::vector<TTextRun> BuildPermissionBlocks(
    const std::vector<std::string>& names,
    const std::function<std::string(std::string_view section, std::string_view key)>& read) {
    static const std::string kCrLf = "\r\n";
    std::vector<TTextRun> runs;
    for (const std::string& name : names) {
        // Reads in the order the box needs them: a name without a title costs one read.
        const std::string title = read(name, "Title");
        if (title.empty())
            continue;
        const std::string level = read(name, "Level");
        runs.push_back({title, 10, LevelColor(level), true, std::string(kPermissionFace), true});
        // The description and the separator are set regular on purpose: left
        // alone they would inherit the bold of the title at the insertion point.
        std::string rest = read(name, "Description") + kCrLf;
        rest.append(kSeparatorLength, '-');
        rest += kCrLf + kCrLf; // and the CR LF of the append: two empty lines
        runs.push_back(
            {std::move(rest), 9, std::nullopt, false, std::string(kPermissionFace), true});
    }
    return runs;
}

} // namespace config
