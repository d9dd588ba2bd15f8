#include "aapt/Command.h"

#include "aapt/BadgingDump.h"

namespace aapt {

TCommandResult RunCommand(const std::vector<std::string>& args) {
    TCommandResult result;
    if (args.size() != 3 || args[0] != "dump" || args[1] != "badging") {
        result.exitCode = 1;
        result.err =
            "Usage: aapt dump badging FILE\n"
            "  Prints the package name, version, SDK levels, permissions, label and\n"
            "  icon of the Android package FILE, in the format of the Android SDK's aapt.\n";
        return result;
    }
    try {
        TBadging badging = DumpBadging(args[2]);
        result.out = std::move(badging.out);
        for (const std::string& line : badging.warnings)
            result.err += line + "\n";
    } catch (const TDumpError& e) {
        // As aapt: the lines printed before the failure stay on standard output, and
        // the exit code tells a reader that they are not the whole dump.
        result.exitCode = 1;
        result.out = e.Out();
        for (const std::string& line : e.Log())
            result.err += line + "\n";
        result.err += std::string(e.what()) + "\n";
    }
    return result;
}

} // namespace aapt
