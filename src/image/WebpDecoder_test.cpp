#include "TestFiles.h"
#include "image/WebpDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace image {
namespace {

// Each NAME.webp was written by cwebp (or libwebp's encoder); NAME.pam is what dwebp
// decoded from it (scripts/make-webp-fixtures).
const std::string WebpDir = std::string(POMELUX_FIXTURES) + "/webp/";

// A PAM file as dwebp writes it: RGB_ALPHA, 8 bits.
TImage ReadPam(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = testfiles::ReadWhole<std::vector<uint8_t>>(path);
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("ENDHDR\n");
    EXPECT_NE(end, std::string::npos) << path;
    std::istringstream header(text.substr(0, end));
    TImage image;
    std::string key;
    uint32_t value = 0;
    header >> key; // P7
    while (header >> key) {
        if (key == "TUPLTYPE") {
            header >> key;
            EXPECT_EQ(key, "RGB_ALPHA") << path;
            continue;
        }
        header >> value;
        if (key == "WIDTH")
            image.width = value;
        else if (key == "HEIGHT")
            image.height = value;
        else if (key == "DEPTH") {
            EXPECT_EQ(value, 4u) << path;
        } else if (key == "MAXVAL") {
            EXPECT_EQ(value, 255u) << path;
        }
    }
    image.rgba.assign(bytes.begin() + static_cast<ptrdiff_t>(end + 7), bytes.end());
    EXPECT_EQ(image.rgba.size(), size_t{image.width} * image.height * 4) << path;
    return image;
}

std::vector<std::filesystem::path> Fixtures() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(WebpDir))
        if (entry.path().extension() == ".webp")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TImage Decode(const std::vector<uint8_t>& bytes) {
    return DecodeWebp(bytes.data(), bytes.size());
}

// Lossy, lossy with alpha (every filter, compressed and not), lossless with every
// transform and palette bundling, odd sizes down to 1 x 1: all pixel for pixel as dwebp.
TEST(WebpDecoder, DecodesEveryFixtureAsDwebpDoes) {
    const std::vector<std::filesystem::path> files = Fixtures();
    ASSERT_GE(files.size(), 40u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> bytes = testfiles::ReadWhole<std::vector<uint8_t>>(path);
        const TImage expected = ReadPam(std::filesystem::path(path).replace_extension(".pam"));
        const TImage image = Decode(bytes);
        EXPECT_EQ(image.width, expected.width);
        EXPECT_EQ(image.height, expected.height);
        ASSERT_EQ(image.rgba.size(), expected.rgba.size());
        const auto diff =
            std::mismatch(image.rgba.begin(), image.rgba.end(), expected.rgba.begin());
        if (diff.first != image.rgba.end()) {
            const size_t at = static_cast<size_t>(diff.first - image.rgba.begin());
            ADD_FAILURE() << "first difference at pixel (" << at / 4 % image.width << ", "
                          << at / 4 / image.width << ") channel " << at % 4 << ": "
                          << int{*diff.first} << " instead of " << int{*diff.second};
        }
        const std::optional<TWebpSize> stated = ReadWebpSize(bytes.data(), bytes.size());
        ASSERT_TRUE(stated);
        EXPECT_EQ(stated->width, image.width);
        EXPECT_EQ(stated->height, image.height);
    }
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Where the chunk with this tag starts (its tag), or npos.
size_t FindChunk(const std::vector<uint8_t>& b, const char* tag) {
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        if (std::equal(tag, tag + 4, b.begin() + static_cast<ptrdiff_t>(pos)))
            return pos;
        const uint32_t size = Le32(b, pos + 4);
        pos += 8 + size + (size & 1);
    }
    return std::string::npos;
}

const char* const DamageSamples[] = {
    "lossy-q90.webp",          "lossy-two-partitions.webp", "alpha-filter-best-ramp.webp",
    "alpha-uncompressed.webp", "lossless-noise.webp",       "lossless-four-colours.webp"};

// Every shorter copy fails with the decoder's own error, whether the RIFF header still
// states the whole length or was made to agree with the cut (then the bitstream itself
// ends early). A copy cut short of its last few bytes may still hold the whole image.
TEST(WebpDecoder, TruncatedFilesFailCleanly) {
    for (const char* name : DamageSamples) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole =
            testfiles::ReadWhole<std::vector<uint8_t>>(WebpDir + name);
        for (size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(length);
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
            EXPECT_THROW(Decode(cut), TWebpError);
            if (length < 12)
                continue;
            PutLe32(cut, 4, static_cast<uint32_t>(length - 8));
            // The chunk that runs past the cut is made to end at it too.
            for (const char* tag : {"VP8 ", "VP8L", "ALPH"}) {
                const size_t at = FindChunk(cut, tag);
                if (at != std::string::npos && at + 8 <= length &&
                    Le32(cut, at + 4) > length - at - 8)
                    PutLe32(cut, at + 4, static_cast<uint32_t>(length - at - 8));
            }
            try {
                const TImage image = Decode(cut);
                EXPECT_GE(length, whole.size() - 4) << "a cut image decoded";
                EXPECT_EQ(image.rgba.size(), size_t{image.width} * image.height * 4);
            } catch (const TWebpError&) {
            }
        }
    }
}

// A chunk or partition size that claims more than the file holds, or less than the
// frame needs, is refused.
TEST(WebpDecoder, LyingSizesAreRefused) {
    struct TCase {
        const char* file;
        const char* tag; // the chunk whose size is changed; nullptr: the RIFF size
        int64_t newSize; // -1: far beyond the file
    };
    const TCase cases[] = {
        {"lossy-q90.webp", nullptr, -1},    {"lossy-q90.webp", "VP8 ", -1},
        {"lossy-q90.webp", "VP8 ", 12},     {"lossless-grad.webp", "VP8L", -1},
        {"lossless-grad.webp", "VP8L", 7},  {"alpha-default.webp", "ALPH", -1},
        {"alpha-default.webp", "ALPH", 3},  {"alpha-uncompressed.webp", "ALPH", 100},
        {"alpha-default.webp", "VP8X", -1}, {"alpha-default.webp", "VP8X", 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.tag ? c.tag : "RIFF"));
        std::vector<uint8_t> bytes = testfiles::ReadWhole<std::vector<uint8_t>>(WebpDir + c.file);
        const size_t at = c.tag ? FindChunk(bytes, c.tag) : 0;
        ASSERT_NE(at, std::string::npos);
        PutLe32(bytes, at + 4, c.newSize < 0 ? 0xFFFFFFF0u : static_cast<uint32_t>(c.newSize));
        EXPECT_THROW(Decode(bytes), TWebpError);
    }
    // The first partition of a lossy frame stated longer than the chunk.
    std::vector<uint8_t> bytes =
        testfiles::ReadWhole<std::vector<uint8_t>>(WebpDir + "lossy-q90.webp");
    const size_t frame = FindChunk(bytes, "VP8 ") + 8;
    bytes[frame] |= 0xE0;
    bytes[frame + 1] = bytes[frame + 2] = 0xFF;
    EXPECT_THROW(Decode(bytes), TWebpUnexpectedEnd);
}

std::vector<uint8_t> Riff(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    for (const auto& [tag, body] : chunks) {
        out.insert(out.end(), tag.begin(), tag.end());
        const size_t at = out.size();
        out.resize(out.size() + 4);
        PutLe32(out, at, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1)
            out.push_back(0);
    }
    PutLe32(out, 4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

std::vector<uint8_t> LosslessHeader(uint32_t width, uint32_t height) {
    std::vector<uint8_t> b = {0x2F, 0, 0, 0, 0, 0, 0, 0};
    PutLe32(b, 1, (width - 1) | ((height - 1) << 14));
    return b;
}
std::vector<uint8_t> LossyHeader(uint32_t width, uint32_t height) {
    // Key frame, version 0, shown, first partition of 4 bytes; then 4 bytes of zeros.
    std::vector<uint8_t> b = {0x90, 0x00, 0x00, 0x9D, 0x01, 0x2A, 0, 0, 0, 0, 0, 0, 0, 0};
    b[6] = static_cast<uint8_t>(width);
    b[7] = static_cast<uint8_t>(width >> 8);
    b[8] = static_cast<uint8_t>(height);
    b[9] = static_cast<uint8_t>(height >> 8);
    return b;
}
std::vector<uint8_t> Canvas(uint32_t width, uint32_t height, uint8_t flags = 0) {
    std::vector<uint8_t> b(10, 0);
    b[0] = flags;
    for (int i = 0; i < 3; ++i) {
        b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>((width - 1) >> (8 * i));
        b[7 + static_cast<size_t>(i)] = static_cast<uint8_t>((height - 1) >> (8 * i));
    }
    return b;
}

// The size is checked against the limits from the header alone, before anything is
// allocated: 16383 x 16383 with a body of a few bytes fails at once with TWebpTooLarge.
TEST(WebpDecoder, RefusesImagesBeyondTheLimitBeforeDecoding) {
    const std::vector<uint8_t> inputs[] = {
        Riff({{"VP8L", LosslessHeader(16383, 16383)}}),
        Riff({{"VP8 ", LossyHeader(16383, 16383)}}),
        Riff({{"VP8X", Canvas(16383, 16383)}, {"VP8L", LosslessHeader(16383, 16383)}}),
        Riff({{"VP8X", Canvas(16383, 16383)}, {"VP8L", LosslessHeader(1, 1)}}),
        Riff({{"VP8X", Canvas(1u << 24, 1u << 24)}}),
        // Within the side limit but beyond the byte limit of the decoded image.
        Riff({{"VP8L", LosslessHeader(8193, 8192)}}),
    };
    for (const auto& bytes : inputs) {
        try {
            Decode(bytes);
            ADD_FAILURE() << "decoded";
        } catch (const TWebpTooLarge& e) {
            EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos);
        }
    }
    const std::optional<TWebpSize> stated = ReadWebpSize(inputs[0].data(), inputs[0].size());
    ASSERT_TRUE(stated);
    EXPECT_EQ(stated->width, 16383u);
    EXPECT_EQ(stated->height, 16383u);
}

TEST(WebpDecoder, RefusesWhatIsNotAStillWebp) {
    const std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H'};
    const std::vector<uint8_t> wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const auto& bytes : {std::vector<uint8_t>{}, png, wave}) {
        EXPECT_FALSE(ReadWebpSize(bytes.data(), bytes.size()));
        EXPECT_THROW(Decode(bytes), TWebpInvalidHeader);
    }
    // Animation, an interframe, a frame whose size differs from the canvas, a canvas
    // without a frame, and an unknown first chunk.
    std::vector<uint8_t> interframe = LossyHeader(8, 8);
    interframe[0] |= 1;
    const std::vector<uint8_t> animated =
        Riff({{"VP8X", Canvas(8, 8, 0x02)}, {"ANIM", std::vector<uint8_t>(6)}});
    EXPECT_THROW(Decode(animated), TWebpUnsupported);
    EXPECT_THROW(Decode(Riff({{"VP8 ", interframe}})), TWebpUnsupported);
    EXPECT_THROW(Decode(Riff({{"VP8X", Canvas(8, 8)}, {"VP8L", LosslessHeader(8, 9)}})),
                 TWebpError);
    EXPECT_THROW(Decode(Riff({{"VP8X", Canvas(8, 8)}, {"EXIF", {1, 2}}})), TWebpError);
    EXPECT_THROW(Decode(Riff({{"JUNK", {1, 2, 3}}})), TWebpError);
}

// Bytes changed anywhere in the bitstreams: each copy either decodes to an image of the
// stated size or fails with the decoder's own error.
TEST(WebpDecoder, DamagedBitstreamsFailCleanly) {
    for (const char* name : DamageSamples) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole =
            testfiles::ReadWhole<std::vector<uint8_t>>(WebpDir + name);
        uint32_t seed = 12345;
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bytes = whole;
            for (int i = 0; i < 1 + round % 4; ++i) {
                seed = seed * 1103515245u + 12345u;
                const size_t at = 20 + (seed >> 8) % (bytes.size() - 20);
                bytes[at] ^= static_cast<uint8_t>(1u << ((seed >> 4) % 8));
            }
            try {
                const TImage image = Decode(bytes);
                EXPECT_EQ(image.rgba.size(), size_t{image.width} * image.height * 4);
            } catch (const TWebpError&) {
            }
        }
    }
}

} // namespace
} // namespace image
