#pragma once
// What the program registers for Explorer and what the handler answers to.
#include <string_view>

namespace thumbs {

// The class of the thumbnail handler, as the registry spells it.
inline constexpr std::string_view kThumbnailClsid = "{93A2E98E-58C7-4967-93CC-4E15BFF5673C}";
// The handler's file, beside the program.
inline constexpr std::string_view kThumbnailDllName = "PomeluxApkThumbnails.dll";
// The name of its class key.
inline constexpr std::string_view kThumbnailDescription = "PomeluxAPK安装助手 缩略图";

} // namespace thumbs
