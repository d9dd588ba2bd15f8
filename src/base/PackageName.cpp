#include "base/PackageName.h"

namespace base {

bool IsValidPackageName(std::string_view name) {
    if (name.empty() || name.size() > 255)
        return false;
    bool partStart = true;
    for (char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (c == '.') {
            if (partStart)
                return false;
            partStart = true;
        } else if (partStart) {
            if (!letter)
                return false;
            partStart = false;
        } else if (!letter && !(c >= '0' && c <= '9') && c != '_') {
            return false;
        }
    }
    return !partStart;
}

} // namespace base
