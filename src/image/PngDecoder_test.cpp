/*
 * Checks DecodePng against libpng on every fixture in the good directory, byte for byte after both
 * expand to RGBA. It then checks that each damaged fixture throws a TPngError whose message
 * matches exactly, and that ReadPngSize needs only the signature and an intact IHDR. The libpng
 * reference reads the same bytes from memory through a callback.
 */
#include "TestFiles.h"
#include "image/PngDecoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace image {
namespace {

// Ends with a slash so subdirectory names can be appended directly, as in PngDir + "bad/".
const std::string PngDir = std::string(POMELUX_FIXTURES) + "/png/";

struct TMemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* r = static_cast<TMemoryReader*>(png_get_io_ptr(png));
    // Written as a subtraction from the remaining length rather than pos + count > size, so a huge
    // count cannot wrap. pos never exceeds the size, and png_error does not return: it jumps to
    // the setjmp point in DecodeWithLibpng.
    if (count > r->bytes->size() - r->pos)
        png_error(png, "read past end");
    std::memcpy(out, r->bytes->data() + r->pos, count);
    r->pos += count;
}

// The reference: libpng asked for the same form (palette and tRNS expanded, 16-bit
// samples cut to their high byte, grey spread to RGB, opaque alpha added).
bool DecodeWithLibpng(const std::vector<uint8_t>& bytes, TImage& image) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    TMemoryReader reader{&bytes, 0};
    std::vector<png_bytep> rows;
    // Every libpng failure after this point lands here, a read past the end included; both structs
    // are freed and the fixture counts as undecodable.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    // The transforms must be asked for after the header is read and before png_read_update_info,
    // which recomputes width, height and row layout for the RGBA output.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // With this call png_read_image fills whole rows of an Adam7 image instead of one pass per
    // sub-image.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    // Four bytes per pixel and no row padding, the same layout as the TImage from DecodePng; a 17
    // x 12 image takes 816 bytes.
    image.rgba.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
    for (uint32_t y = 0; y < image.height; ++y)
        rows.push_back(image.rgba.data() + static_cast<size_t>(y) * image.width * 4);
    png_read_image(png, rows.data());
    // Also reads the chunks after the image data, so damage there makes the reference fail as
    // well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

TEST(PngDecoder, DecodesEveryColourTypeBitDepthAndInterlaceAsLibpngDoes) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PngDir + "good")) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<uint8_t> bytes = testfiles::ReadWhole<std::vector<uint8_t>>(entry.path());
        TImage expected;
        // A fixture that libpng itself rejects stops the checks, rather than being compared with a
        // half-filled image.
        ASSERT_TRUE(DecodeWithLibpng(bytes, expected));
        const TImage image = DecodePng(bytes.data(), bytes.size());
        EXPECT_EQ(image.width, expected.width);
        EXPECT_EQ(image.height, expected.height);
        // The sizes must match before std::mismatch, which reads as many bytes of the second range
        // as the first holds.
        ASSERT_EQ(image.rgba.size(), expected.rgba.size());
        const auto diff =
            std::mismatch(image.rgba.begin(), image.rgba.end(), expected.rgba.begin());
        if (diff.first != image.rgba.end()) {
            // The byte offset becomes a pixel and a channel: with width 10, offset 45 is pixel 11,
            // so x 1, y 1, channel 1.
            const size_t at = static_cast<size_t>(diff.first - image.rgba.begin());
            ADD_FAILURE() << "pixel " << (at / 4) % image.width << "," << at / 4 / image.width
                          << " channel " << at % 4 << ": " << int(*diff.first) << " instead of "
                          << int(*diff.second);
        }
        ++files;
    }
    // Catches an almost empty or wrong fixture directory, where the loop would pass after
    // comparing nothing.
    EXPECT_GE(files,
              50u); // the fixture set is there (grey, RGB, palette, alpha; 1 to 16 bits; Adam7)
}

TEST(PngDecoder, ReportsDamagedImagesWithTheirMessages) {
    const std::string header =
        "The file being readed is not a valid \"Portable Network Graphics\" image because it "
        "contains an invalid header. This file may be corruped, try obtaining it again.";
    const std::string end =
        "This \"Portable Network Graphics\" image is invalid because the decoder found an "
        "unexpected end of the file.";
    const std::string crc =
        "This \"Portable Network Graphics\" image is not valid because it contains invalid "
        "pieces of data (crc error)";
    const std::string noData = "This \"Portable Network Graphics\" image contains no data.";
    const std::string badHeader =
        "This \"Portable Network Graphics\" image is not valid because its header (IHDR) "
        "states an invalid size, colour type, bit depth, compression, filter or "
        "interlace method.";
    const std::string badData =
        "This \"Portable Network Graphics\" image is not valid because its compressed image "
        "data is damaged or incomplete.";
    const struct {
        const char* file;
        std::string message;
    } cases[] = {
        {"empty", header},
        {"xml-text", header},
        {"signature", header},
        {"signature-only-part", header},
        {"truncated-after-signature", end},
        {"truncated-in-idat", end},
        {"no-iend", end},
        {"crc-idat", crc},
        {"crc-ihdr", crc},
        {"no-idat", noData},
        {"ihdr-not-first",
         "This \"Portable Network Graphics\" image is not valid because it does not start with "
         "its header (IHDR)."},
        {"ihdr-bad-depth", badHeader},
        {"ihdr-zero-width", badHeader},
        {"ihdr-interlace-2", badHeader},
        {"too-wide", "This \"Portable Network Graphics\" image is too large to be shown (8193 x 1 "
                     "pixels; at most "
                     "8192 x 8192)."},
        {"too-tall",
         "This \"Portable Network Graphics\" image is too large to be shown (1 x 100000 pixels; at "
         "most 8192 x 8192)."},
        {"filter-type-5",
         "This \"Portable Network Graphics\" image is not valid because it uses an unknown row "
         "filter."},
        {"zlib-garbage", badData},
        {"image-data-short", badData},
        {"palette-missing",
         "This \"Portable Network Graphics\" image is not valid because its palette (PLTE) is "
         "missing or damaged."},
        {"palette-length-4",
         "This \"Portable Network Graphics\" image is not valid because its palette (PLTE) is "
         "missing or damaged."},
        {"unknown-critical-chunk",
         "This \"Portable Network Graphics\" image cannot be shown because it contains "
         "an unknown critical piece of data (ZZZZ)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes =
            testfiles::ReadWhole<std::vector<uint8_t>>(PngDir + "bad/" + c.file + ".png");
        // Only TPngError is caught, so any other exception fails the test, and so does returning
        // normally.
        try {
            DecodePng(bytes.data(), bytes.size());
            ADD_FAILURE() << "decoded";
        } catch (const TPngError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A null pointer with size zero counts as empty input and must throw the invalid-header error.
    EXPECT_THROW(DecodePng(nullptr, 0), TPngInvalidHeader);
}

TEST(PngDecoder, ReadsTheStatedSizeFromTheHeaderAlone) {
    const std::vector<uint8_t> good =
        testfiles::ReadWhole<std::vector<uint8_t>>(PngDir + "good/pnmtopng-rgb8.png");
    // 33 bytes are the 8-byte signature plus the IHDR chunk: 4 length, 4 type, 13 data and 4 CRC
    // bytes.
    const auto size = ReadPngSize(good.data(), 33); // nothing past IHDR is needed
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 17u);
    EXPECT_EQ(size->height, 12u);
    // One byte short cuts into the IHDR CRC, so no size may be reported.
    EXPECT_FALSE(ReadPngSize(good.data(), 32).has_value());
    for (const char* bad : {"crc-ihdr", "ihdr-not-first", "xml-text"}) {
        const std::vector<uint8_t> bytes =
            testfiles::ReadWhole<std::vector<uint8_t>>(PngDir + "bad/" + bad + ".png");
        EXPECT_FALSE(ReadPngSize(bytes.data(), bytes.size()).has_value()) << bad;
    }
}

} // namespace
} // namespace image
