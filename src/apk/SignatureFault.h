#pragma once
// The first fault found while checking signatures; ends the check.
#include "apk/ApkSignature.h"

#include <string>

namespace apk {

struct TSignatureFault {
    TSignatureFailure kind;
    std::string detail;
};

[[noreturn]] inline void Fail(TSignatureFailure kind, std::string detail) {
    throw TSignatureFault{kind, std::move(detail)};
}

} // namespace apk
