#pragma once
#include "apk/MemberStream.h"

#include <string>

namespace bundle {

// A part could not be written to its temporary file; what() names the file.
class TPartFileError : public base::TDataError {
  public:
    using base::TDataError::TDataError;
};

// Writes a whole part to a new file at `utf8Path` (a temporary name the caller
// made, which must not exist yet), for aapt to read the base APK or for adb.exe
// to send the chosen parts. On any failure (the part damaged, the disk full) the
// partly written file is removed and the exception passes on, so no file is left
// behind. Throws TPartFileError or the part's base::TDataError.
void ExtractPartToFile(apk::IPartReader& part, const std::string& utf8Path);

} // namespace bundle
