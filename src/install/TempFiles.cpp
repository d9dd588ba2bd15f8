/*
 * Checks that a temporary file name is plain, and streams content to a caller's write function in
 * chunks of a fixed size.
 */
#include "install/TempFiles.h"

#include "install/LocalFileName.h"

#include <stdexcept>

namespace install {

void CheckTempFileName(const std::string& name) {
    if (!IsPlainWindowsFileName(name))
        throw std::logic_error("not a plain file name: " + name);
}

void WriteWhole(base::IStreamReader& content, std::size_t chunkSize,
                const std::function<void(std::span<const std::uint8_t>)>& write) {
    std::vector<std::uint8_t> chunk(chunkSize);
    std::uint64_t written = 0;
    for (std::size_t got; (got = content.Read(chunk)) > 0; written += got)
        write(std::span<const std::uint8_t>(chunk.data(), got));
    // Reading stops at the first read that gives zero bytes; any total other than Size() is
    // refused.
    if (written != content.Size())
        throw std::runtime_error("安装包在读取时变短了");
}

} // namespace install
