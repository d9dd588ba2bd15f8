// The compiled-XML reader and the badging walk on arbitrary manifest bytes (with no
// resource table). The tree must never read outside the data; the walk may fail
// only with the dump's own error.
#include "aapt/BadgingDump.h"
#include "apk/BinaryXml.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);

    apk::TXmlTree tree;
    if (tree.Load(bytes)) {
        tree.Restart();
        for (;;) {
            const apk::TXmlTree::TEvent event = tree.Next();
            if (event == apk::TXmlTree::BadDocument || event == apk::TXmlTree::EndDocument)
                break;
            tree.LineNumber();
            tree.ElementName();
            try {
                const size_t count = tree.AttributeCount();
                for (size_t i = 0; i < count && i < 64; ++i) {
                    apk::TResValue value;
                    tree.AttributeValue(i, value);
                    tree.AttributeString(i);
                }
                tree.IndexOfAttribute(0x01010003u);
                tree.IndexOfAttribute(nullptr, "package");
                tree.IndexOfAttribute("http://schemas.android.com/apk/res/android", "version");
            } catch (const apk::TFormatError&) {
            }
        }
    }

    try {
        aapt::DumpBadgingOfParts(bytes, {});
    } catch (const aapt::TDumpError&) {
    }
    return 0;
}
