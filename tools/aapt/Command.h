#pragma once
#include <string>
#include <vector>

namespace aapt {

// What the console program answers to a command line (without the program name).
struct TCommandResult {
    int exitCode = 0;
    std::string out; // standard output, lines ending in "\n"
    std::string err; // standard error, lines ending in "\n"
};

TCommandResult RunCommand(const std::vector<std::string>& args);

} // namespace aapt
