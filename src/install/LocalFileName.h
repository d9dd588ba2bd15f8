#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace install {

// Names of the files the program writes in its own temporary folders for adb.exe:
// never a name that came from an archive, a manifest or the phone, which Windows
// may read as a device (NUL, CON, COM1.apk), a stream ("a:b"), a name it trims
// (trailing dots and blanks) or one past its limits.

// True for a name that means exactly one ordinary file in any Windows folder:
// 1 to 64 characters of ASCII letters, digits, '_', '-' and '.', starting with a
// letter, digit or '_', with no ".." and not ending in '.', and whose part before
// the first '.' is no reserved device name (any case).
bool IsPlainWindowsFileName(std::string_view name);

// The file names for the parts of one install-multiple, in the same order: the
// part's session name where it is a plain Windows name that no earlier part took
// (in any case, as Windows compares), else "partN.apk" (N counting from 1, the
// first one still free). adb.exe hands each file's name to the phone, which takes
// any unique plain name.
std::vector<std::string> PartFileNames(const std::vector<std::string>& sessionNames);

// The temporary copy of the index-th OBB data file ("obb1.obb"); the phone's path
// is given to adb push apart from it, so the phone still sees its own name.
std::string ObbFileName(size_t index);

} // namespace install
