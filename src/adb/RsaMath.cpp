#include "adb/RsaMath.h"

#include <stdexcept>

namespace adb {

namespace {

void Trim(TLimbs& v) {
    while (!v.empty() && v.back() == 0)
        v.pop_back();
}

// a -= b where a >= b and a.size() >= b.size().
void SubtractInPlace(TLimbs& a, const TLimbs& b) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint64_t sub = (i < b.size() ? b[i] : 0) + borrow;
        const std::uint64_t cur = a[i];
        a[i] = static_cast<std::uint32_t>(cur - sub);
        borrow = cur < sub ? 1 : 0;
    }
}

} // namespace

int Compare(const TLimbs& a, const TLimbs& b) {
    std::size_t la = a.size(), lb = b.size();
    while (la && a[la - 1] == 0)
        --la;
    while (lb && b[lb - 1] == 0)
        --lb;
    if (la != lb)
        return la < lb ? -1 : 1;
    for (std::size_t i = la; i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

TLimbs Multiply(const TLimbs& a, const TLimbs& b) {
    TLimbs r(a.size() + b.size() + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::uint64_t cur = r[i + j] + static_cast<std::uint64_t>(a[i]) * b[j] + carry;
            r[i + j] = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
        for (std::size_t k = i + b.size(); carry; ++k) {
            const std::uint64_t cur = r[k] + carry;
            r[k] = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
    }
    Trim(r);
    return r;
}

TLimbs Subtract(const TLimbs& a, const TLimbs& b) {
    if (Compare(a, b) < 0)
        throw std::invalid_argument("subtraction below zero");
    TLimbs r = a;
    if (r.size() < b.size())
        r.resize(b.size(), 0);
    SubtractInPlace(r, b);
    Trim(r);
    return r;
}

TLimbs FromBigEndian(std::span<const std::uint8_t> bytes) {
    TLimbs v((bytes.size() + 3) / 4, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t bit = (bytes.size() - 1 - i) * 8;
        v[bit / 32] |= static_cast<std::uint32_t>(bytes[i]) << (bit % 32);
    }
    Trim(v);
    return v;
}

std::vector<std::uint8_t> ToBigEndian(const TLimbs& value, std::size_t size) {
    std::vector<std::uint8_t> out(size, 0);
    for (std::size_t limb = 0; limb < value.size(); ++limb) {
        for (int k = 0; k < 4; ++k) {
            const auto byte = static_cast<std::uint8_t>(value[limb] >> (8 * k));
            const std::size_t fromEnd = limb * 4 + k;
            if (fromEnd >= size) {
                if (byte)
                    throw std::logic_error("number does not fit in the requested size");
                continue;
            }
            out[size - 1 - fromEnd] = byte;
        }
    }
    return out;
}

std::uint32_t NegInverse32(std::uint32_t n0) {
    // Newton's iteration doubles the correct low bits each step: 5 steps reach 32
    // bits from the 3 that x = n0 already gets right for an odd n0.
    std::uint32_t x = n0;
    for (int i = 0; i < 5; ++i)
        x *= 2 - n0 * x;
    return 0u - x;
}

TMontgomery::TMontgomery(TLimbs modulus) : FN(std::move(modulus)) {
    Trim(FN);
    if (FN.empty() || (FN[0] & 1) == 0 || (FN.size() == 1 && FN[0] == 1))
        throw std::invalid_argument("the modulus must be odd and greater than one");
    FN0Inv = NegInverse32(FN[0]);
    // R^2 mod n by doubling 1 modulo n, 2 * 32 * limbs times: slow but plain, and
    // it runs once per key.
    TLimbs r(FN.size() + 1, 0);
    r[0] = 1;
    for (std::size_t i = 0; i < 64 * FN.size(); ++i) {
        std::uint32_t carry = 0;
        for (auto& limb : r) {
            const std::uint32_t next = limb >> 31;
            limb = (limb << 1) | carry;
            carry = next;
        }
        if (Compare(r, FN) >= 0)
            SubtractInPlace(r, FN);
    }
    r.resize(FN.size());
    FRR = std::move(r);
}

TLimbs TMontgomery::MontMul(const TLimbs& a, const TLimbs& b) const {
    // Word-by-word Montgomery product a * b / R mod n (CIOS form).
    const std::size_t k = FN.size();
    TLimbs t(k + 2, 0);
    for (std::size_t i = 0; i < k; ++i) {
        const std::uint64_t ai = i < a.size() ? a[i] : 0;
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const std::uint64_t bj = j < b.size() ? b[j] : 0;
            const std::uint64_t cur = t[j] + ai * bj + carry;
            t[j] = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
        std::uint64_t top = static_cast<std::uint64_t>(t[k]) + carry;
        t[k] = static_cast<std::uint32_t>(top);
        t[k + 1] = static_cast<std::uint32_t>(top >> 32);

        const std::uint64_t m = static_cast<std::uint32_t>(t[0] * FN0Inv);
        std::uint64_t cur = t[0] + m * FN[0];
        carry = cur >> 32;
        for (std::size_t j = 1; j < k; ++j) {
            cur = t[j] + m * FN[j] + carry;
            t[j - 1] = static_cast<std::uint32_t>(cur);
            carry = cur >> 32;
        }
        top = static_cast<std::uint64_t>(t[k]) + carry;
        t[k - 1] = static_cast<std::uint32_t>(top);
        t[k] = t[k + 1] + static_cast<std::uint32_t>(top >> 32);
        t[k + 1] = 0;
    }
    t.resize(k + 1);
    if (Compare(t, FN) >= 0)
        SubtractInPlace(t, FN);
    t.resize(k);
    return t;
}

TLimbs TMontgomery::MulMod(const TLimbs& a, const TLimbs& b) const {
    if (Compare(a, FN) >= 0 || Compare(b, FN) >= 0)
        throw std::invalid_argument("the factors must be below the modulus");
    // (a * b / R) * R^2 / R = a * b mod n.
    TLimbs result = MontMul(MontMul(a, b), FRR);
    Trim(result);
    return result;
}

TLimbs TMontgomery::ModExp(const TLimbs& base,
                           std::span<const std::uint8_t> exponentBigEndian) const {
    if (Compare(base, FN) >= 0)
        throw std::invalid_argument("the base must be below the modulus");
    const TLimbs one{1};
    const TLimbs x = MontMul(base, FRR);
    TLimbs acc = MontMul(one, FRR); // R mod n, the Montgomery form of 1
    for (std::uint8_t byte : exponentBigEndian) {
        for (int bit = 7; bit >= 0; --bit) {
            acc = MontMul(acc, acc);
            if ((byte >> bit) & 1)
                acc = MontMul(acc, x);
        }
    }
    TLimbs result = MontMul(acc, one);
    Trim(result);
    return result;
}

} // namespace adb
