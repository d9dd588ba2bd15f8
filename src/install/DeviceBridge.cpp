#include "install/DeviceBridge.h"

#include "base/PackageName.h"

#include <stdexcept>

namespace install {

void CheckShellCommand(std::string_view command) {
    if (command.empty())
        throw std::invalid_argument("空的手机命令");
    for (char c : command) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == ':' || c == '_' || c == '-' ||
                           c == ' ';
        if (!plain)
            throw std::invalid_argument("手机命令含有不允许的字符");
    }
}

void CheckPackageToUninstall(std::string_view packageName) {
    if (!base::IsValidPackageName(packageName))
        throw std::invalid_argument("包名“" + std::string(packageName) + "”不合规范，无法卸载");
}

void CheckPartsToInstall(const std::vector<adb::TStreamedFile>& parts) {
    if (parts.empty())
        throw std::invalid_argument("没有要安装的文件");
}

} // namespace install
