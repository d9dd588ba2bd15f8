#include "apk/BinaryXml.h"
#include "base/ByteOrder.h"

#include "apk/ZipReader.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace apk {
namespace {

std::vector<uint8_t> Manifest(const char* package) {
    const auto path = std::filesystem::path(POMELUX_FIXTURES) / "apk" / package;
    TZipReader zip(OpenFileForReading(path.string()));
    return zip.Extract(*zip.Find("AndroidManifest.xml"));
}

// Offset of the first chunk of `type` after the file header.
size_t FindChunk(const std::vector<uint8_t>& xml, uint16_t type) {
    size_t at = base::LoadLe16(xml.data() + 2);
    while (at + 8 <= xml.size()) {
        if (base::LoadLe16(xml.data() + at) == type)
            return at;
        at += base::LoadLe32(xml.data() + at + 4);
    }
    return 0;
}

TEST(BinaryXmlTest, WalksTheManifest) {
    TXmlTree tree;
    ASSERT_TRUE(tree.Load(Manifest("zh_label.apk")));
    tree.Restart();
    EXPECT_EQ(tree.Next(), TXmlTree::StartNamespace);
    ASSERT_EQ(tree.Next(), TXmlTree::StartTag);
    ASSERT_NE(tree.ElementName(), nullptr);
    EXPECT_EQ(*tree.ElementName(), "manifest");
    const int package = tree.IndexOfAttribute(nullptr, "package");
    ASSERT_GE(package, 0);
    EXPECT_EQ(*tree.AttributeString(package), "com.pomelux.fixture.zhlabel");
    TResValue versionCode;
    ASSERT_TRUE(tree.AttributeValue(tree.IndexOfAttribute(0x0101021b), versionCode));
    EXPECT_TRUE(versionCode.IsInt());
    EXPECT_EQ(versionCode.data, 3u);
    EXPECT_EQ(tree.IndexOfAttribute("http://schemas.android.com/apk/res/android", "package"), -1);

    int permissions = 0, depth = 1;
    TXmlTree::TEvent event;
    while ((event = tree.Next()) != TXmlTree::EndDocument) {
        ASSERT_NE(event, TXmlTree::BadDocument);
        if (event == TXmlTree::StartTag) {
            ++depth;
            permissions += *tree.ElementName() == "uses-permission";
        } else if (event == TXmlTree::EndTag) {
            --depth;
        }
    }
    EXPECT_EQ(permissions, 4);
    EXPECT_EQ(depth, 0);
}

TEST(BinaryXmlTest, RejectsDamagedFiles) {
    const std::vector<uint8_t> good = Manifest("zh_label.apk");
    const size_t pool = FindChunk(good, 0x0001);
    const size_t element = FindChunk(good, 0x0102);
    ASSERT_GT(element, pool);
    struct TCase {
        const char* what;
        size_t keep;
        size_t at;
        uint8_t value;
        bool loads; // damage in a later node shows only when the walk gets there
    } cases[] = {
        {"shorter than a chunk header", 7, 0, 0x03, false},
        {"total size beyond the data", good.size(), 6, 0x7F, false},
        {"no string pool", good.size(), pool, 0x09, false},
        {"attributes beyond the node", good.size(), element + 28, 0x7F, true},
        {"node smaller than its header", good.size(), element + 4, 0x08, true},
        {"attributes narrower than a record", good.size(), element + 26, 0x08, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(good.begin(), good.begin() + c.keep);
        bytes[c.at] = c.value;
        TXmlTree tree;
        EXPECT_EQ(tree.Load(bytes), c.loads);
        tree.Restart();
        TXmlTree::TEvent event;
        while ((event = tree.Next()) != TXmlTree::BadDocument && event != TXmlTree::EndDocument) {
        }
        EXPECT_EQ(event, TXmlTree::BadDocument);
    }
}

} // namespace
} // namespace apk
