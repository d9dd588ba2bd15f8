// The signature check with Windows' CNG doing the crypto, on the same packages and
// apksigner verdicts as the native run.
#include "SignatureCases.h"

namespace {

TEST(Signature, AgreesWithApksigner) {
    signaturecases::AgreesWithApksigner();
}
TEST(Signature, RotationLineage) {
    signaturecases::RotationLineage();
}

} // namespace
