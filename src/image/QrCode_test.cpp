#include "image/QrCode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace image {
namespace {

struct TVersionCase {
    size_t length;
    int version;
};

TEST(QrCode, SmallestVersionThatHoldsTheText) {
    // Byte-mode capacities at level M: 14, 26, 42, 62, 84 bytes.
    for (TVersionCase c : std::array<TVersionCase, 10>{{{1, 1},
                                                        {14, 1},
                                                        {15, 2},
                                                        {26, 2},
                                                        {27, 3},
                                                        {42, 3},
                                                        {43, 4},
                                                        {62, 4},
                                                        {63, 5},
                                                        {84, 5}}}) {
        const TQrCode code = EncodeQr(std::string(c.length, 'a'));
        EXPECT_EQ(code.version, c.version) << c.length;
        EXPECT_EQ(code.size, 17 + 4 * c.version) << c.length;
        EXPECT_EQ(code.dark.size(), static_cast<size_t>(code.size * code.size));
    }
    EXPECT_THROW(EncodeQr(std::string(kQrMaxBytes + 1, 'a')), TQrError);
    EXPECT_THROW(EncodeQr("x", 8), TQrError);
}

TQrCode Pattern(int size, bool (*dark)(int x, int y)) {
    TQrCode code;
    code.size = size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            code.dark.push_back(dark(x, y) ? 1 : 0);
    return code;
}

TEST(QrCode, PenaltyRules) {
    // All light 11 x 11: 22 runs of 11 (9 each), 100 two-by-two blocks (3 each),
    // and no dark module at all (50 % off: 90).
    EXPECT_EQ(QrPenalty(Pattern(11, [](int, int) { return false; })), 22 * 9 + 100 * 3 + 90);
    // A chequerboard (61 of 121 dark) costs nothing.
    EXPECT_EQ(QrPenalty(Pattern(11, [](int x, int y) { return (x + y) % 2 == 0; })), 0);
    // Vertical stripes two wide: every row alternates in pairs, every column is one
    // run of 11; a 2x2 block at every other x; 66 of 121 dark (54.5 %: nothing).
    EXPECT_EQ(QrPenalty(Pattern(11, [](int x, int) { return x / 2 % 2 == 0; })),
              11 * 9 + 5 * 10 * 3);
    // The finder-like 1011101 beside four light modules, in the rows only; columns are
    // single runs of 11 (every column constant).
    const TQrCode finder = Pattern(11, [](int x, int) {
        constexpr std::array<bool, 11> row{true, false, true,  true,  true, false,
                                           true, false, false, false, false};
        return row[static_cast<size_t>(x)];
    });
    // rows: 11 x (finder 40); runs: none of 5 in a row; columns: 11 runs of 11 (9 each);
    // 2x2 blocks: columns 2-3, 3-4 and 7-8..9-10 are equal pairs: 5 per row pair, 10 pairs;
    // dark 55 of 121 (45.5 %): nothing.
    EXPECT_EQ(QrPenalty(finder), 11 * 40 + 11 * 9 + 5 * 10 * 3);
}

TEST(QrCode, ChosenMaskHasTheLowestPenalty) {
    for (std::string text : {"WIFI:T:ADB;S:pomelux0123456789;P:abcdefABCDEF1234;;", "a", "0123"}) {
        const TQrCode chosen = EncodeQr(text);
        for (int m = 0; m < 8; ++m) {
            const TQrCode forced = EncodeQr(text, m);
            EXPECT_EQ(forced.mask, m);
            EXPECT_LE(QrPenalty(chosen), QrPenalty(forced)) << text << " mask " << m;
        }
    }
}

// Debian's zbarimg is the reader: it must read back exactly the text we encoded.
class QrZbar : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v zbarimg >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "zbarimg (Debian's zbar-tools) is not installed";
        FDir = std::filesystem::temp_directory_path() /
               ("qr-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override {
        if (!FDir.empty())
            std::filesystem::remove_all(FDir);
    }

    std::string Read(const TQrCode& code, const std::string& name) {
        const TImage image = DrawQr(code, 4);
        const auto path = FDir / (name + ".pgm");
        {
            std::ofstream out(path, std::ios::binary);
            out << "P5\n" << image.width << ' ' << image.height << "\n255\n";
            for (size_t i = 0; i < image.rgba.size(); i += 4)
                out.put(static_cast<char>(image.rgba[i]));
        }
        const std::string command = "zbarimg -q --raw '" + path.string() + "' 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::array<char, 512> buf{};
            size_t n;
            while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
                out.append(buf.data(), n);
            ::pclose(pipe);
        }
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    std::filesystem::path FDir;
};

// Every length the encoder accepts, so every version, both block layouts and the
// padding at each boundary are read back.
TEST_F(QrZbar, EveryLengthReadsBack) {
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789;:-_";
    for (size_t length = 1; length <= kQrMaxBytes; ++length) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += alphabet[(i * 7 + length) % alphabet.size()];
        EXPECT_EQ(Read(EncodeQr(text), "len" + std::to_string(length)), text) << length;
    }
}

// Each mask and its format bits, in the version with blocks interleaved.
TEST_F(QrZbar, EveryMaskReadsBack) {
    const std::string text = "WIFI:T:ADB;S:pomelux0123456789;P:abcdefABCDEF1234;;";
    for (int m = 0; m < 8; ++m)
        EXPECT_EQ(Read(EncodeQr(text, m), "mask" + std::to_string(m)), text) << m;
}

} // namespace
} // namespace image
