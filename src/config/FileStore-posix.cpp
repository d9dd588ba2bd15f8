#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "config/FileStore.h"

namespace config {
namespace {

class TFd {
  public:
    explicit TFd(int fd) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    int Get() const { return FFd; }
    // Closing can report a delayed write error, so a writer closes explicitly.
    bool Close() {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

  private:
    int FFd;
};

bool WriteFully(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class TPosixFileStore final : public IFileStore {
  public:
    std::optional<std::string> ReadAll(const std::string& path) override {
        TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    std::optional<TFileStamp> Stamp(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? std::optional(TFileStamp{}) : std::nullopt;
        if (!S_ISREG(st.st_mode))
            return TFileStamp{};
        // The inode tells a replaced file from the old one even when size and
        // time agree, which coarse file-system clocks allow.
        return TFileStamp{true, static_cast<std::uint64_t>(st.st_size),
                          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                              st.st_mtim.tv_nsec,
                          static_cast<std::uint64_t>(st.st_ino)};
    }

    void ReplaceAll(const std::string& path, const std::string& bytes) override {
        struct stat old {};
        const bool exists = ::stat(path.c_str(), &old) == 0;
        if (exists) {
            if (!S_ISREG(old.st_mode))
                throw TConfigWriteError(path);
            // A rename would replace a read-only file without a murmur (and root
            // passes every access check), so a file that nobody may write is
            // refused here, as Windows refuses a file with the read-only attribute.
            if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                ::access(path.c_str(), W_OK) != 0)
                throw TConfigWriteError(path);
        }

        static std::atomic<unsigned> counter{0};
        std::string temp;
        int raw = -1;
        for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
            temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
            raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (raw < 0 && errno != EEXIST)
                break;
        }
        if (raw < 0)
            throw TConfigWriteError(path);
        TFd fd(raw);

        bool ok = true;
        if (exists) {
            ok = ::fchmod(fd.Get(), old.st_mode & 07777) == 0;
            // Keeping the owner is a courtesy that only a privileged writer can
            // pay; failing to keep it is no reason to refuse the write.
            [[maybe_unused]] const int owned = ::fchown(fd.Get(), old.st_uid, old.st_gid);
        }
        ok = ok && WriteFully(fd.Get(), bytes) && ::fsync(fd.Get()) == 0;
        ok = fd.Close() && ok;
        ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
        if (!ok) {
            ::unlink(temp.c_str());
            throw TConfigWriteError(path);
        }
        // Make the rename itself durable; the new content is already on disk.
        TFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.Get() >= 0) {
            [[maybe_unused]] const int synced = ::fsync(folder.Get());
        }
    }
};

} // namespace

std::shared_ptr<IFileStore> DefaultFileStore() {
    static const auto store = std::make_shared<TPosixFileStore>();
    return store;
}

} // namespace config
