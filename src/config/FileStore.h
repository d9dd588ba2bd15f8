#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace config {

// A write that the system refused; what() is "Unable to write to PATH".
class TConfigWriteError : public std::runtime_error {
  public:
    explicit TConfigWriteError(const std::string& utf8Path);
};

// What tells one version of a file from another without reading it.
struct TFileStamp {
    bool exists = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // in the system's own units
    std::uint64_t id = 0;      // file identity where the system has one, else 0
    bool operator==(const TFileStamp&) const = default;
};

// The disk as the configuration file sees it. Paths are UTF-8.
class IFileStore {
  public:
    virtual ~IFileStore() = default;
    // The file's bytes; nullopt when it is missing or cannot be read.
    virtual std::optional<std::string> ReadAll(const std::string& path) = 0;
    // Writes a new file beside the old one and puts it in its place atomically.
    // Throws TConfigWriteError (leaving the old file as it was) when refused.
    virtual void ReplaceAll(const std::string& path, const std::string& bytes) = 0;
    // nullopt when the store cannot tell; a reader then reads the file again.
    virtual std::optional<TFileStamp> Stamp(const std::string& path) {
        (void)path;
        return std::nullopt;
    }
};

std::shared_ptr<IFileStore> DefaultFileStore();

} // namespace config
