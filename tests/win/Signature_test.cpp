// The signature check as the release builds it (MinGW, the program's BoringSSL), on
// the same packages and apksigner verdicts as the native run.
#include "SignatureCases.h"

namespace {

TEST(Signature, AgreesWithApksigner) {
    signaturecases::AgreesWithApksigner();
}
TEST(Signature, Table) {
    signaturecases::Table();
}
TEST(Signature, RotationLineage) {
    signaturecases::RotationLineage();
}

} // namespace
