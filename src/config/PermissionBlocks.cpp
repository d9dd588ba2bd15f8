#include "config/PermissionBlocks.h"

namespace config {

uint32_t LevelColor(std::string_view level) {
    if (level == "1")
        return kColorMaroon;
    if (level == "2")
        return kColorRed;
    return kColorGreen;
}

} // namespace config
