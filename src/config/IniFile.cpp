#include "config/IniFile.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "base/Utf.h"
#include "config/Gbk.h"

namespace config {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct TLine {
    std::size_t begin; // first byte of the line's text
    std::size_t end;   // one past its text (the line end not included)
    std::size_t next;  // first byte of the next line
};

// A key line, as byte ranges of the file; texts are decoded when they are read.
struct TKeyLine {
    std::size_t line;
    std::size_t keyBegin, keyEnd; // the name, blanks dropped
    std::size_t valueBegin,
        valueEnd;        // the value, blanks and one pair of quotes dropped, not yet cut
    std::size_t valueAt; // just after the '='
};

struct TSection {
    std::size_t firstKey, endKey; // its key lines, in TDocument::keys
    std::size_t lastLine;         // the header, or the last key line that follows it
};

// Names compare without regard to ASCII letter case, as the profile functions
// do. Folding is done on UTF-8, where no byte of a longer character is ASCII;
// on GBK bytes it would also change trail bytes.
std::string Fold(std::string_view utf8) {
    std::string folded(utf8);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

} // namespace

struct TIniFile::TDocument {
    std::string bytes;
    bool utf8 = false;
    std::string lineEnd = "\r\n"; // used for lines that a write adds
    std::vector<TLine> lines;
    std::vector<TKeyLine> keys;                         // of first sections only, in file order
    std::unordered_map<std::string, TSection> sections; // by folded name, first one only

    static std::shared_ptr<const TDocument> Parse(std::string bytes);

    TDecodedChar Decode(std::size_t pos, std::size_t end) const {
        const std::string_view text = std::string_view(bytes).substr(0, end);
        return utf8 ? DecodeUtf8Char(text, pos) : DecodeGbkChar(text, pos);
    }

    std::string ToUtf8(std::size_t begin, std::size_t end) const {
        std::string out;
        for (std::size_t i = begin; i < end;) {
            const TDecodedChar c = Decode(i, end);
            base::AppendUtf8(out, c.codePoint);
            i += c.length;
        }
        return out;
    }

    // The profile functions read into a buffer of 2048 bytes. The cut falls on
    // a whole character of the file's encoding, so a value never ends in half
    // a character.
    std::string Value(const TKeyLine& key) const {
        std::size_t end = key.valueBegin;
        while (end < key.valueEnd) {
            const std::size_t next = end + Decode(end, key.valueEnd).length;
            if (next - key.valueBegin > kMaxValueBytes)
                break;
            end = next;
        }
        return ToUtf8(key.valueBegin, end);
    }

    const TKeyLine* Find(std::string_view section, std::string_view key) const {
        const auto it = sections.find(Fold(base::Trim(section)));
        if (it == sections.end())
            return nullptr;
        const std::string wanted = Fold(base::Trim(key));
        for (std::size_t k = it->second.firstKey; k < it->second.endKey; ++k) {
            const TKeyLine& line = keys[k];
            if (Fold(ToUtf8(line.keyBegin, line.keyEnd)) == wanted)
                return &line; // the first of repeated keys counts
        }
        return nullptr;
    }
};

// Lines end at LF. Blanks, '=', ';', quotes and line ends are below 0x40, which
// no GBK trail byte is, so they are found in the raw bytes; only ']' (0x5D) can
// be the second byte of a character and is searched character by character.
std::shared_ptr<const TIniFile::TDocument> TIniFile::TDocument::Parse(std::string fileBytes) {
    auto doc = std::make_shared<TDocument>();
    doc->bytes = std::move(fileBytes);
    const std::string_view bytes = doc->bytes;
    doc->utf8 = bytes.starts_with(kUtf8Bom);

    doc->lines.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    bool lineEndSeen = false;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t lf = bytes.find('\n', pos);
        TLine line{pos, lf == std::string_view::npos ? bytes.size() : lf,
                   lf == std::string_view::npos ? bytes.size() : lf + 1};
        if (line.end > line.begin && bytes[line.end - 1] == '\r')
            --line.end;
        if (!lineEndSeen && lf != std::string_view::npos) {
            lineEndSeen = true;
            doc->lineEnd = line.end < lf ? "\r\n" : "\n";
        }
        doc->lines.push_back(line);
        pos = line.next;
    }
    doc->keys.reserve(doc->lines.size());

    TSection* current = nullptr; // nullptr before the first section or inside a repeated one
    for (std::size_t n = 0; n < doc->lines.size(); ++n) {
        const TLine& line = doc->lines[n];
        std::size_t first = line.begin + (n == 0 && doc->utf8 ? kUtf8Bom.size() : 0);
        std::size_t last = line.end;
        while (first < last && base::IsBlank(bytes[first]))
            ++first;
        while (last > first && base::IsBlank(bytes[last - 1]))
            --last;
        if (first == last || bytes[first] == ';')
            continue;

        if (bytes[first] == '[') {
            std::size_t close = std::string_view::npos;
            for (std::size_t i = first + 1; i < last;) {
                const TDecodedChar c = doc->Decode(i, last);
                if (c.codePoint == ']')
                    close = i;
                i += c.length;
            }
            if (close == std::string_view::npos)
                continue; // not a header
            std::size_t from = first + 1;
            std::size_t to = close;
            while (from < to && base::IsBlank(bytes[from]))
                ++from;
            while (to > from && base::IsBlank(bytes[to - 1]))
                --to;
            const std::size_t keyCount = doc->keys.size();
            const auto [it, added] = doc->sections.try_emplace(Fold(doc->ToUtf8(from, to)),
                                                               TSection{keyCount, keyCount, n});
            // Like the profile functions, only the first of repeated sections counts.
            current = added ? &it->second : nullptr;
            continue;
        }

        const std::size_t equalsInLine = bytes.substr(first, last - first).find('=');
        if (equalsInLine == std::string_view::npos || current == nullptr)
            continue;
        const std::size_t equals = first + equalsInLine;
        TKeyLine key{n, first, equals, equals + 1, last, equals + 1};
        while (key.keyEnd > key.keyBegin && base::IsBlank(bytes[key.keyEnd - 1]))
            --key.keyEnd;
        while (key.valueBegin < key.valueEnd && base::IsBlank(bytes[key.valueBegin]))
            ++key.valueBegin;
        if (key.valueEnd - key.valueBegin >= 2 &&
            (bytes[key.valueBegin] == '"' || bytes[key.valueBegin] == '\'') &&
            bytes[key.valueEnd - 1] == bytes[key.valueBegin]) {
            ++key.valueBegin;
            --key.valueEnd;
        }
        doc->keys.push_back(key);
        current->endKey = doc->keys.size();
        current->lastLine = n;
    }
    return doc;
}

TIniFile::TIniFile(std::string utf8Path, std::shared_ptr<IFileStore> store)
    : FPath(std::move(utf8Path)), FStore(std::move(store)) {}

TIniFile::~TIniFile() = default;

// Windows keeps a profile file in a cache too. Here the cache lives as long as
// the file's size, time and identity stay the same, so an edit made outside the
// program is seen at the next read.
const TIniFile::TDocument& TIniFile::Current() const {
    const std::optional<TFileStamp> stamp = FStore->Stamp(FPath);
    if (FCache && stamp && FCacheStamp && *stamp == *FCacheStamp)
        return *FCache;
    std::optional<std::string> bytes;
    if (!stamp || stamp->exists)
        bytes = FStore->ReadAll(FPath);
    FCache = TDocument::Parse(bytes.value_or(std::string()));
    FCacheStamp = stamp;
    return *FCache;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    const TDocument& doc = Current();
    const TKeyLine* found = doc.Find(section, key);
    return found ? doc.Value(*found) : std::string(def);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    section = base::Trim(section);
    key = base::Trim(key);
    // A line break would put text of its own making into the file (a new key or
    // section). A key with '=' would split differently on reading, and one that
    // starts like a header or a comment would not read back as a key at all.
    for (const std::string_view text : {section, key, value})
        if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            throw std::invalid_argument("A configuration text cannot hold a line break");
    if (key.find('=') != std::string_view::npos || key.starts_with('[') || key.starts_with(';'))
        throw std::invalid_argument("\"" + std::string(key) + "\" cannot be a configuration key");

    // A write always starts from the file as it is on disk now.
    std::optional<std::string> old = FStore->ReadAll(FPath);
    if (!old) {
        const std::optional<TFileStamp> stamp = FStore->Stamp(FPath);
        // A file that exists but cannot be read must not be replaced by one
        // that holds only this key.
        if (stamp && stamp->exists)
            throw TConfigWriteError(FPath);
    }
    const auto doc = TDocument::Parse(old.value_or(std::string()));

    const auto encode = [&](std::string_view utf8) {
        if (doc->utf8)
            return std::string(utf8);
        std::optional<std::string> gbk = Utf8ToGbk(utf8);
        if (!gbk)
            throw std::invalid_argument("\"" + std::string(utf8) +
                                        "\" has a character that GBK lacks");
        return *std::move(gbk);
    };
    const std::string valueBytes = encode(value);
    const std::string& bytes = doc->bytes;
    const std::string& eol = doc->lineEnd;

    std::string updated;
    const auto sectionIt = doc->sections.find(Fold(section));
    if (const TKeyLine* found = doc->Find(section, key)) {
        const TLine& line = doc->lines[found->line];
        updated = bytes.substr(0, found->valueAt) + valueBytes + bytes.substr(line.end);
    } else {
        std::size_t insertAt = bytes.size();
        std::string added;
        if (sectionIt != doc->sections.end()) {
            insertAt = doc->lines[sectionIt->second.lastLine].next;
        } else {
            added = "[" + encode(section) + "]" + eol;
        }
        added += encode(key) + "=" + valueBytes + eol;
        // The line before the new ones keeps its text; it only gains the line
        // end that it lacked at the end of the file.
        const std::size_t textStart = doc->utf8 ? kUtf8Bom.size() : 0;
        const bool needsLineEnd = insertAt > textStart && bytes[insertAt - 1] != '\n';
        updated.reserve(bytes.size() + added.size() + eol.size());
        updated.append(bytes, 0, insertAt);
        if (needsLineEnd)
            updated += eol;
        updated += added;
        updated.append(bytes, insertAt);
    }

    FCache.reset();
    FCacheStamp.reset();
    FStore->ReplaceAll(FPath, updated);
}

} // namespace config
