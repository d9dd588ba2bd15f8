// The configuration file reader and writer over arbitrary file contents: reads
// never fail, and a value written is read back unless the writer refuses it.
#include "base/Utf.h"
#include "config/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

namespace {

class TMemoryStore : public config::IFileStore {
  public:
    std::map<std::string, std::string> files;
    std::optional<std::string> ReadAll(const std::string& path) override {
        const auto it = files.find(path);
        if (it == files.end())
            return std::nullopt;
        return it->second;
    }
    void ReplaceAll(const std::string& path, const std::string& bytes) override {
        files[path] = bytes;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input's first line names the section, key and value to write; the rest is the file.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string head = split == std::string::npos ? input : input.substr(0, split);
    const std::string body = split == std::string::npos ? std::string() : input.substr(split + 1);
    const size_t a = head.find('|'), b = a == std::string::npos ? a : head.find('|', a + 1);
    const std::string section = a == std::string::npos ? head : head.substr(0, a);
    const std::string key =
        a == std::string::npos ? "Key" : head.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    const std::string value = b == std::string::npos ? "v" : head.substr(b + 1);

    auto store = std::make_shared<TMemoryStore>();
    store->files["PermissionInfo.cfg"] = body;
    config::TIniFile ini("PermissionInfo.cfg", store);
    (void)ini.ReadString(section, key, "");
    (void)ini.ReadString("ApplicationConfig", "IsCloseAfterInstall", "");
    try {
        ini.WriteString(section, key, value);
    } catch (const std::invalid_argument&) {
        return 0; // a text that would damage the file is refused, and the file stays
    }
    // Blanks around a value and one pair of quotes are not part of what is read
    // back, so a valid value never reads back longer than written. (The program
    // writes only UTF-8; bytes that are not come back as replacement characters.)
    const std::string read = ini.ReadString(section, key, "");
    if (base::IsValidUtf8(value) && read.size() > value.size())
        std::abort();
    return 0;
}
