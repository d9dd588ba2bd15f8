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

// Ends the check when it has been called off (VerifyApkSignatures' `cancel`).
inline void CheckCancelled(const base::TCancelToken* cancel) {
    if (cancel && cancel->Cancelled())
        Fail(TSignatureFailure::Unchecked, "check called off");
}

} // namespace signing
