#include "apk/DynamicRefTable.h"

namespace apk {
namespace {
constexpr uint8_t AppPackageId = 0x7F;
constexpr uint8_t SystemPackageId = 0x01;
} // namespace

TDynamicRefTable::TDynamicRefTable(uint8_t assignedPackageId)
    : FAssignedPackageId(assignedPackageId) {
    FLookup[AppPackageId] = AppPackageId;
    FLookup[SystemPackageId] = SystemPackageId;
}

void TDynamicRefTable::AddMapping(const std::string& packageName, uint8_t runtimeId) {
    const auto it = FEntries.find(packageName);
    if (it != FEntries.end())
        FLookup[it->second] = runtimeId;
}

bool TDynamicRefTable::LookupResourceId(uint32_t& resId) const {
    const uint32_t packageId = resId >> 24;
    if (packageId == AppPackageId)
        return true; // the app's own ids are absolute
    if (packageId == 0) {
        // A library's reference to itself: it gets the id it was loaded with.
        resId = (resId & 0xFFFFFFu) | (uint32_t(FAssignedPackageId) << 24);
        return true;
    }
    const uint8_t translated = FLookup[packageId];
    if (translated == 0)
        return false;
    resId = (resId & 0xFFFFFFu) | (uint32_t(translated) << 24);
    return true;
}

bool TDynamicRefTable::LookupResourceValue(TResValue& value) const {
    uint8_t resolvedType;
    switch (value.dataType) {
    case TResValue::TypeDynamicAttribute:
        resolvedType = TResValue::TypeAttribute;
        break;
    case TResValue::TypeDynamicReference:
        resolvedType = TResValue::TypeReference;
        break;
    default:
        return true; // plain references of an app need no lookup
    }
    if (!LookupResourceId(value.data))
        return false;
    value.dataType = resolvedType;
    return true;
}

} // namespace apk
