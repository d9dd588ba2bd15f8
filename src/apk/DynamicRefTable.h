#pragma once
#include "apk/ResValue.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace apk {

// Maps the package ids that a package was built against to the ids the packages
// have at run time (shared libraries get theirs when they are loaded).
class TDynamicRefTable {
  public:
    explicit TDynamicRefTable(uint8_t assignedPackageId = 0);

    // From a library chunk: the id a package had when this one was built.
    void AddEntry(const std::string& packageName, uint32_t buildId) {
        FEntries[packageName] = static_cast<uint8_t>(buildId);
    }
    bool HasEntries() const { return !FEntries.empty(); }
    void AddMapping(const std::string& packageName, uint8_t runtimeId);

    // Rewrites the package byte of a resource id; false when it has no mapping.
    bool LookupResourceId(uint32_t& resId) const;
    // Turns dynamic references into plain ones; false when the id has no mapping.
    bool LookupResourceValue(TResValue& value) const;

  private:
    uint8_t FAssignedPackageId;
    std::map<std::string, uint8_t> FEntries;
    std::array<uint8_t, 256> FLookup{};
};

} // namespace apk
