#pragma once
// What the phone already has of a package, from `dumpsys package <name>`, and
// what installing our package over it will be: a first install, an upgrade, a
// reinstall of the same version, a downgrade, or another signer's package that
// the phone will refuse as an update.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace install {

struct TPhonePackage {
    bool installed = false;
    int64_t versionCode = 0;
    std::string versionName;
    // The signers as dumpsys prints them: Java's hashCode of each certificate
    // (Arrays.hashCode of its DER bytes), current ones and past ones (key rotation).
    std::vector<uint32_t> signers;
    std::vector<uint32_t> pastSigners;
};

// Reads the package's own block ("Package [name]" under "Packages:"); the blocks of
// other sections (hidden system packages, resolver tables, dexopt state) are not
// taken for it. A package the phone does not have reads as not installed.
TPhonePackage ParseDumpsysPackage(std::string_view text, std::string_view packageName);

enum class TInstallKind { FirstInstall, Upgrade, Reinstall, Downgrade };

struct TInstallPlan {
    TInstallKind kind = TInstallKind::FirstInstall;
    // The phone's copy was signed by someone else: it refuses the update; only
    // uninstalling first (losing the app's data) lets the package in.
    bool otherSigner = false;
    std::string status; // for the status line, plain Chinese
};

struct TNewPackage {
    int64_t versionCode = 0;
    std::string versionName;
    std::vector<uint32_t> signers; // hash codes of the package's signer certificates
    std::vector<uint32_t> lineage; // of its v3 rotation lineage, oldest first; may be empty
};

TInstallPlan PlanInstall(const TPhonePackage& phone, const TNewPackage& package);

} // namespace install
