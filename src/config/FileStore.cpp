#include "config/FileStore.h"

namespace config {

TConfigWriteError::TConfigWriteError(const std::string& utf8Path)
    : std::runtime_error("Unable to write to " + utf8Path) {}

} // namespace config
