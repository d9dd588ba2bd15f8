#include "config/PermissionBlocks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace config {
namespace {

TEST(PermissionBlocks, LevelColours) {
    const struct {
        std::optional<std::string> level;
        uint32_t color;
    } cases[] = {
        // 0xRRGGBB: green RGB(0,128,0), maroon RGB(128,0,0), red RGB(255,0,0).
        {"0", 0x008000},  {"1", 0x800000},  {"2", 0xFF0000},
        {"3", 0x008000},  {"01", 0x008000}, {"1.0", 0x008000},
        {" 2", 0x008000}, {"", 0x008000},   {std::nullopt, 0x008000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level.value_or("<missing>"));
        EXPECT_EQ(LevelColor(c.level.value_or("")), c.color);
    }
}

} // namespace
} // namespace config
