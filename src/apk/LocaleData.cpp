#include "apk/LocaleData.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace apk {
namespace {

struct TLikelyScript {
    uint32_t locale;
    char script[4];
};

struct TParentLocale {
    char script[4];
    uint32_t locale;
    uint32_t parent;
};

#include "apk/LocaleDataTables.inc"

constexpr uint32_t Root = 0;
constexpr uint32_t UsSpanish = 0x65735553u;            // es-US
constexpr uint32_t MexicanSpanish = 0x65734D58u;       // es-MX
constexpr uint32_t LatinAmericanSpanish = 0x6573A424u; // es-419
constexpr uint32_t English = 0x656E0000u;              // en
constexpr uint32_t InternationalEnglish = 0x656E8400u; // en-001

uint32_t Pack(const char language[2], const char region[2]) {
    return (uint32_t(uint8_t(language[0])) << 24) | (uint32_t(uint8_t(language[1])) << 16) |
           (uint32_t(uint8_t(region[0])) << 8) | uint32_t(uint8_t(region[1]));
}

bool HasRegion(uint32_t locale) {
    return (locale & 0xFFFFu) != 0;
}

uint32_t FindParent(uint32_t locale, const char script[4]) {
    if (!HasRegion(locale))
        return Root;
    const auto less = [](const TParentLocale& row, const std::pair<const char*, uint32_t>& key) {
        const int c = std::memcmp(row.script, key.first, 4);
        return c < 0 || (c == 0 && row.locale < key.second);
    };
    const auto key = std::make_pair(script, locale);
    const auto it =
        std::lower_bound(std::begin(kParentLocales), std::end(kParentLocales), key, less);
    if (it != std::end(kParentLocales) && std::memcmp(it->script, script, 4) == 0 &&
        it->locale == locale)
        return it->parent;
    return locale & 0xFFFF0000u;
}

// The chain from `locale` up to (not including) the root. Stops early at the
// first member of `stops`, whose index goes to *stopIndex (-1 when none was seen).
// The chains are a handful of steps long; the bound only guards against a cycle.
template <typename TOut>
size_t FindAncestors(TOut out, int* stopIndex, uint32_t locale, const char script[4],
                     const uint32_t* stops, size_t stopCount) {
    uint32_t ancestor = locale;
    size_t count = 0;
    do {
        out(count, ancestor);
        ++count;
        for (size_t i = 0; i < stopCount; ++i) {
            if (stops[i] == ancestor) {
                *stopIndex = static_cast<int>(i);
                return count;
            }
        }
        ancestor = FindParent(ancestor, script);
    } while (ancestor != Root && count < 16);
    *stopIndex = -1;
    return count;
}

long FindDistance(uint32_t supported, const char script[4], const uint32_t* requestAncestors,
                  size_t requestCount) {
    int requestIndex;
    const size_t count = FindAncestors([](size_t, uint32_t) {}, &requestIndex, supported, script,
                                       requestAncestors, requestCount);
    // Both chains end in the same language, so the request chain is always met.
    return static_cast<long>(count) + requestIndex - 1;
}

bool IsRepresentative(uint32_t languageAndRegion, const char script[4]) {
    const uint64_t key = (uint64_t(languageAndRegion) << 32) |
                         (uint64_t(uint8_t(script[0])) << 24) |
                         (uint64_t(uint8_t(script[1])) << 16) |
                         (uint64_t(uint8_t(script[2])) << 8) | uint64_t(uint8_t(script[3]));
    return std::binary_search(std::begin(kRepresentativeLocales), std::end(kRepresentativeLocales),
                              key);
}

bool IsSpecialSpanish(uint32_t locale) {
    return locale == UsSpanish || locale == MexicanSpanish;
}

} // namespace

void ComputeLikelyScript(char out[4], const char language[2], const char region[2]) {
    if (language[0] == '\0') {
        std::memset(out, 0, 4);
        return;
    }
    const auto find = [](uint32_t key) -> const TLikelyScript* {
        const auto it =
            std::lower_bound(std::begin(kLikelyScripts), std::end(kLikelyScripts), key,
                             [](const TLikelyScript& row, uint32_t k) { return row.locale < k; });
        return it != std::end(kLikelyScripts) && it->locale == key ? &*it : nullptr;
    };
    const uint32_t key = Pack(language, region);
    const TLikelyScript* row = find(key);
    if (row == nullptr && region[0] != '\0')
        row = find(key & 0xFFFF0000u);
    if (row != nullptr)
        std::memcpy(out, row->script, 4);
    else
        std::memset(out, 0, 4);
}

int CompareRegions(const char leftRegion[2], const char rightRegion[2], const char language[2],
                   const char script[4], const char region[2]) {
    if (leftRegion[0] == rightRegion[0] && leftRegion[1] == rightRegion[1])
        return 0;
    uint32_t left = Pack(language, leftRegion);
    uint32_t right = Pack(language, rightRegion);
    const uint32_t request = Pack(language, region);

    // es-US and es-MX stand in for Latin American Spanish when only one of the two
    // regions is one of them and the other is not es-419 itself.
    const bool leftSpecial = IsSpecialSpanish(left);
    const bool rightSpecial = IsSpecialSpanish(right);
    if (leftSpecial && !rightSpecial && right != LatinAmericanSpanish)
        left = LatinAmericanSpanish;
    else if (rightSpecial && !leftSpecial && left != LatinAmericanSpanish)
        right = LatinAmericanSpanish;

    uint32_t ancestors[16];
    int seen;
    const uint32_t leftAndRight[2] = {left, right};
    const size_t count = FindAncestors([&](size_t i, uint32_t a) { ancestors[i] = a; }, &seen,
                                       request, script, leftAndRight, 2);
    if (seen == 0)
        return 1;
    if (seen == 1)
        return -1;

    // Neither is an ancestor of the request: the nearer one in the parent tree wins.
    const long leftDistance = FindDistance(left, script, ancestors, count);
    const long rightDistance = FindDistance(right, script, ancestors, count);
    if (leftDistance != rightDistance)
        return rightDistance > leftDistance ? 1 : -1;

    const bool leftRepresentative = IsRepresentative(left, script);
    const bool rightRepresentative = IsRepresentative(right, script);
    if (leftRepresentative != rightRepresentative)
        return int(leftRepresentative) - int(rightRepresentative);

    // Nothing else tells them apart; for a stable choice the lower region code wins.
    return static_cast<int64_t>(right) - static_cast<int64_t>(left) > 0 ? 1 : -1;
}

bool IsCloseToUsEnglish(const char region[2]) {
    const char en[2] = {'e', 'n'};
    const char latin[4] = {'L', 'a', 't', 'n'};
    const uint32_t stops[2] = {English, InternationalEnglish};
    int seen;
    FindAncestors([](size_t, uint32_t) {}, &seen, Pack(en, region), latin, stops, 2);
    return seen == 0;
}

} // namespace apk
