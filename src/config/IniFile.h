#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/FileStore.h"

namespace config {

// A Windows initialization file read and written by the rules of the profile
// functions, in GBK (code page 936) on every system, or in UTF-8 when the file
// starts with a UTF-8 byte-order mark. Texts in and out are UTF-8.
// Not thread-safe: one thread (the GUI thread) uses an instance.
class TIniFile {
  public:
    explicit TIniFile(std::string utf8Path, std::shared_ptr<IFileStore> store = DefaultFileStore());
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // The value, or def when the file, the section or the key is missing.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;

    // Replaces the key's value or adds the key (and its section, and the file).
    // Throws TConfigWriteError when the system refuses the write, and
    // std::invalid_argument for a text the file cannot hold (a line break, a
    // key with '=' or starting with '[' or ';', a character that GBK lacks).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    const std::string& Path() const { return FPath; }

    // Longest value a read gives, in bytes of the file's encoding.
    static constexpr std::size_t kMaxValueBytes = 2047;

  private:
    struct TDocument;
    const TDocument& Current() const;

    std::string FPath;
    std::shared_ptr<IFileStore> FStore;
    mutable std::shared_ptr<const TDocument> FCache;
    mutable std::optional<TFileStamp> FCacheStamp;
};

} // namespace config
