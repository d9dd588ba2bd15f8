#pragma once
#include <string_view>

namespace base {

// Android's rule for a package name's characters: dot-separated parts, each starting
// with an ASCII letter and going on with letters, digits or "_" (so no "_" in front,
// as the package manager refuses it), at most 255 bytes. Names that pass can go into a
// shell command or a file name unquoted; a name that fails is never sent to a phone.
bool IsValidPackageName(std::string_view name);

} // namespace base
