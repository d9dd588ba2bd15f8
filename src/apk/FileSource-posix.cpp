#include "apk/FileSource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace apk {
namespace {

class TPosixFile final : public IRandomAccessFile {
  public:
    TPosixFile(int fd, uint64_t size) : FFd(fd), FSize(size) {}
    ~TPosixFile() override { ::close(FFd); }
    TPosixFile(const TPosixFile&) = delete;
    TPosixFile& operator=(const TPosixFile&) = delete;

    uint64_t Size() const override { return FSize; }

    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        auto* out = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            const ssize_t got = ::pread(FFd, out, count, static_cast<off_t>(offset));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw base::TDataError(std::string("Read error: ") + std::strerror(errno));
            }
            // The file is shorter than the archive's directory says.
            if (got == 0)
                throw base::TDataError("Premature end of file reached");
            out += got;
            offset += static_cast<uint64_t>(got);
            count -= static_cast<size_t>(got);
        }
    }

  private:
    int FFd;
    uint64_t FSize;
};

} // namespace

std::unique_ptr<IRandomAccessFile> OpenFileForReading(const std::string& utf8Path) {
    // POSIX has no share modes; Windows' twin denies writers while the file is open.
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw TFileOpenError(utf8Path, std::strerror(errno));
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR; // open() lets a directory through for reading; Windows refuses it
    if (err != 0) {
        ::close(fd);
        throw TFileOpenError(utf8Path, std::strerror(err));
    }
    return std::make_unique<TPosixFile>(fd, static_cast<uint64_t>(st.st_size));
}

} // namespace apk
