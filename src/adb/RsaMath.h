#pragma once
// The little unsigned arithmetic that adb's public-key format and a signature
// check need: Montgomery multiplication modulo an odd RSA modulus. Numbers are
// vectors of 32-bit limbs, least significant first.
#include <cstdint>
#include <span>
#include <vector>

namespace adb {

using TLimbs = std::vector<std::uint32_t>;

// Big-endian bytes (as DER and BoringSSL hold them) to limbs and back. ToBigEndian
// pads to `size` bytes; a number that does not fit is an error (logic_error).
TLimbs FromBigEndian(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ToBigEndian(const TLimbs& value, std::size_t size);

// -1/n0 mod 2^32 for an odd n0.
std::uint32_t NegInverse32(std::uint32_t n0);

class TMontgomery {
  public:
    // `modulus` must be odd and greater than one (std::invalid_argument otherwise).
    explicit TMontgomery(TLimbs modulus);

    const TLimbs& Modulus() const { return FN; }
    std::uint32_t N0Inv() const { return FN0Inv; }
    // R^2 mod n with R = 2^(32 * limbs).
    const TLimbs& RR() const { return FRR; }

    // base^exponent mod n; base must be below n (std::invalid_argument otherwise).
    TLimbs ModExp(const TLimbs& base, std::span<const std::uint8_t> exponentBigEndian) const;

    // a * b mod n; both must be below n (std::invalid_argument otherwise).
    TLimbs MulMod(const TLimbs& a, const TLimbs& b) const;

  private:
    TLimbs MontMul(const TLimbs& a, const TLimbs& b) const;

    TLimbs FN;
    std::uint32_t FN0Inv;
    TLimbs FRR;
};

// a < b, a == b, a > b as -1, 0, 1; leading zero limbs do not count.
int Compare(const TLimbs& a, const TLimbs& b);

// a * b in full.
TLimbs Multiply(const TLimbs& a, const TLimbs& b);

// a - b for a >= b (std::invalid_argument otherwise).
TLimbs Subtract(const TLimbs& a, const TLimbs& b);

} // namespace adb
