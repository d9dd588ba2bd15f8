#pragma once
#include <cstdint>

namespace apk {

// Locale knowledge that resource matching needs, from Unicode CLDR. Languages and
// regions are in the packed two-byte form of resource configurations.

// The likely script of a language in a region (or of the language alone when
// the region is unknown); four NULs when nothing is known.
void ComputeLikelyScript(char out[4], const char language[2], const char region[2]);

// Which of two resource regions better serves a requested locale of the same
// language: positive when `left` is better, negative when `right` is, 0 when equal.
int CompareRegions(const char left[2], const char right[2], const char language[2],
                   const char script[4], const char region[2]);

// Whether English of this region is closer to US English than to international
// English (en-001).
bool IsCloseToUsEnglish(const char region[2]);

} // namespace apk
