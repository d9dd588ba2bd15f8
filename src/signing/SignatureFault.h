#pragma once
// The first fault found while checking signatures; ends the check.
#include "signing/ApkSignature.h"

#include <string>

namespace signing {

struct TSignatureFault {
    TSignatureFailure kind;
    std::string detail;
};

[[noreturn]] inline void Fail(TSignatureFailure kind, std::string detail) {
    throw TSignatureFault{kind, std::move(detail)};
}

} // namespace signing
