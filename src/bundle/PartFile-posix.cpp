/*
 * Writes a part to a new file on POSIX. The file is created exclusively with owner-only permission
 * and filled through CopyPart's callback. If anything throws, the file is closed, removed, and the
 * exception passes on.
 */
#include "bundle/PartFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace bundle {

void ExtractPartToFile(apk::IPartReader& part, const std::string& utf8Path) {
    // O_EXCL makes open fail when the path exists; mode 0600 gives read and write to the owner
    // only.
    const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw TPartFileError("无法创建临时文件 \"" + utf8Path + "\"：" + std::strerror(errno));
    try {
        apk::CopyPart(part, [&](const uint8_t* data, size_t size) {
            // write may store fewer bytes than asked, so the loop advances past what was written
            // and retries after a signal interruption.
            while (size > 0) {
                const ssize_t n = ::write(fd, data, size);
                if (n < 0 && errno == EINTR)
                    continue;
                // A zero-byte write also counts as failure, so the loop cannot spin without
                // progress.
                if (n <= 0)
                    throw TPartFileError("无法写入临时文件 \"" + utf8Path + "\"：" +
                                         std::strerror(errno));
                data += n;
                size -= static_cast<size_t>(n);
            }
        });
        // close is checked because a deferred write error may only be reported here.
        if (::close(fd) != 0)
            throw TPartFileError("无法写入临时文件 \"" + utf8Path + "\"：" + std::strerror(errno));
    } catch (...) {
        ::close(fd); // may fail again after a failed close; the file goes either way
        ::unlink(utf8Path.c_str());
        throw;
    }
}

} // namespace bundle
