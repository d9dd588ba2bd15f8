#include "shell/Association.h"

#include "base/Text.h"
#include "shell/WebAddresses.h"

#include <stdexcept>

namespace shell {
namespace {

// HKEY_CURRENT_USER\Software\Classes is merged into HKEY_CLASSES_ROOT for this
// user and needs no elevation, unlike HKEY_CLASSES_ROOT itself.
std::string ClassKey(std::string_view name) {
    std::string key = "Software\\Classes\\";
    key += name;
    return key;
}

std::string FileExtsKey(std::string_view ext) {
    std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
    key += ext;
    return key;
}

// The names become parts of key paths. An empty name or one holding a
// backslash would aim the steps at another key: removal would then delete the
// tree of Software\Classes itself. The callers pass constants, so this only
// guards against a slip.
void CheckKeyName(std::string_view name, const char* what) {
    if (name.empty() || name.find('\\') != std::string_view::npos)
        throw std::invalid_argument(std::string("invalid ") + what + " for the association");
}

TRegStep Step(TRegOp op, std::string key, std::string_view valueName = {},
              std::string_view data = {}) {
    return {op, TRegRoot::CurrentUser, std::move(key), std::string(valueName), std::string(data)};
}

} // namespace

std::string RemovalSuccessMessage() {
    std::string text(kRemovalSuccessPrefix);
    text += VendorHostUpper();
    return text;
}

std::string OpenCommand(std::string_view programPath) {
    // Both paths quoted, one blank between: exactly the shape that the
    // command-line rule reads back, whatever blanks the paths hold.
    std::string command = "\"";
    command += programPath;
    command += "\" \"%1\"";
    return command;
}

std::string IconValue(std::string_view programPath) {
    std::string value(programPath);
    value += ",0";
    return value;
}

std::vector<TRegStep> RegistrationSteps(std::string_view ext, std::string_view programPath,
                                        std::string_view progId, std::string_view iconValue,
                                        std::string_view description) {
    CheckKeyName(ext, "extension");
    CheckKeyName(progId, "ProgID");
    const std::string progKey = ClassKey(progId);
    return {
        Step(TRegOp::SetString, ClassKey(ext), "", progId),
        Step(TRegOp::SetString, progKey, "", description),
        Step(TRegOp::SetString, progKey + "\\DefaultIcon", "", iconValue),
        Step(TRegOp::CreateKey, progKey + "\\Shell"),
        Step(TRegOp::SetString, progKey + "\\Shell\\Open", "", kOpenVerbText),
        Step(TRegOp::SetString, progKey + "\\Shell\\Open\\Command", "", OpenCommand(programPath)),
        // Listed among the programs that open the type, whichever one is the
        // default: Windows' "打开方式" offers it from here.
        Step(TRegOp::SetEmptyValue, ClassKey(ext) + "\\OpenWithProgids", progId),
        // UserChoice is left to Windows (see the header); the plain FileExts
        // value is harmless and is what older Explorers look at.
        Step(TRegOp::SetString, FileExtsKey(ext), "Progid", progId),
    };
}

std::vector<TRegStep> RemovalSteps(std::string_view ext, std::string_view progId) {
    CheckKeyName(ext, "extension");
    CheckKeyName(progId, "ProgID");
    const std::string extKey = ClassKey(ext);
    return {
        Step(TRegOp::DeleteTree, ClassKey(progId)),
        Step(TRegOp::DeleteValueIfEquals, extKey, "", progId),
        // Our name among the others' in OpenWithProgids; the key goes only when
        // no other program is listed there.
        Step(TRegOp::DeleteValue, extKey + "\\OpenWithProgids", progId),
        Step(TRegOp::DeleteKeyIfEmpty, extKey + "\\OpenWithProgids"),
        Step(TRegOp::DeleteKeyIfEmpty, extKey),
        Step(TRegOp::DeleteValueIfEquals, FileExtsKey(ext), "Progid", progId),
        // Registering created this key when Explorer had none; once our value is
        // gone and Explorer keeps nothing there, it goes too.
        Step(TRegOp::DeleteKeyIfEmpty, FileExtsKey(ext)),
    };
}

std::vector<TFileType> ProgramFileTypes() {
    return {std::begin(base::kPackageFileTypes), std::end(base::kPackageFileTypes)};
}

std::vector<std::string> PackageExtensions() {
    std::vector<std::string> extensions;
    for (const TFileType& type : ProgramFileTypes())
        extensions.emplace_back(type.extension);
    return extensions;
}

std::string ProgramFileName(std::string_view programPath) {
    const size_t slash = programPath.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? programPath
                                                       : programPath.substr(slash + 1));
}

namespace {

std::string ApplicationKey(std::string_view programPath) {
    const std::string name = ProgramFileName(programPath);
    CheckKeyName(name, "program file name");
    return ClassKey("Applications\\") + name;
}

constexpr std::string_view kRegisteredApplicationsKey = "Software\\RegisteredApplications";
// The vendor's key above our capabilities: shared by the vendor's programs.
constexpr std::string_view kVendorKey = "Software\\Pomelux";

std::string ProgramKey() {
    return std::string(kVendorKey) + "\\PomeluxApkInstaller";
}

} // namespace

std::vector<TRegStep> ApplicationRegistrationSteps(std::string_view programPath,
                                                   const std::vector<TFileType>& types) {
    const std::string appKey = ApplicationKey(programPath);
    const std::string capabilities(kCapabilitiesKey);
    std::vector<TRegStep> steps = {
        Step(TRegOp::SetString, appKey, "FriendlyAppName", kApplicationName),
        Step(TRegOp::SetString, appKey + "\\DefaultIcon", "", IconValue(programPath)),
        Step(TRegOp::SetString, appKey + "\\shell\\open\\command", "", OpenCommand(programPath)),
    };
    // Only these types: without the list Windows would offer the program for any file.
    for (const TFileType& type : types) {
        CheckKeyName(type.extension, "extension");
        steps.push_back(Step(TRegOp::SetString, appKey + "\\SupportedTypes", type.extension, ""));
    }
    steps.push_back(Step(TRegOp::SetString, capabilities, "ApplicationName", kApplicationName));
    steps.push_back(
        Step(TRegOp::SetString, capabilities, "ApplicationDescription", kApplicationDescription));
    steps.push_back(
        Step(TRegOp::SetString, capabilities, "ApplicationIcon", IconValue(programPath)));
    for (const TFileType& type : types) {
        CheckKeyName(type.progId, "ProgID");
        steps.push_back(Step(TRegOp::SetString, capabilities + "\\FileAssociations", type.extension,
                             type.progId));
    }
    steps.push_back(Step(TRegOp::SetString, std::string(kRegisteredApplicationsKey),
                         kRegisteredName, capabilities));
    return steps;
}

std::vector<TRegStep> ApplicationRemovalSteps(std::string_view programPath) {
    // The keys above ours go too when registering made them and nothing else is
    // in them now.
    return {
        Step(TRegOp::DeleteTree, ApplicationKey(programPath)),
        Step(TRegOp::DeleteKeyIfEmpty, ClassKey("Applications")),
        // Another program of the same name may have claimed the value since.
        Step(TRegOp::DeleteValueIfEquals, std::string(kRegisteredApplicationsKey), kRegisteredName,
             kCapabilitiesKey),
        Step(TRegOp::DeleteKeyIfEmpty, std::string(kRegisteredApplicationsKey)),
        Step(TRegOp::DeleteTree, ProgramKey()),
        Step(TRegOp::DeleteKeyIfEmpty, std::string(kVendorKey)),
    };
}

bool IsOurChoice(std::string_view userChoiceProgId, std::string_view ourProgId,
                 std::string_view programPath) {
    if (userChoiceProgId.empty())
        return false;
    return base::EqualsAsciiNoCase(userChoiceProgId, ourProgId) ||
           base::EqualsAsciiNoCase(userChoiceProgId,
                                   "Applications\\" + ProgramFileName(programPath));
}

std::string DefaultAppsPageAddress() {
    // The page of one program, found by its RegisteredApplications name.
    std::string address = "ms-settings:defaultapps?registeredAppUser=";
    address += kRegisteredName;
    return address;
}

std::vector<TRegStep> ThumbnailRegistrationSteps(const std::vector<std::string>& extensions,
                                                 std::string_view clsid, std::string_view dllPath,
                                                 std::string_view description) {
    CheckKeyName(clsid, "CLSID");
    const std::string classKey = ClassKey("CLSID\\") + std::string(clsid);
    std::vector<TRegStep> steps = {
        Step(TRegOp::SetString, classKey, "", description),
        Step(TRegOp::SetString, classKey + "\\InprocServer32", "", dllPath),
        Step(TRegOp::SetString, classKey + "\\InprocServer32", "ThreadingModel", "Apartment"),
    };
    for (const std::string& ext : extensions) {
        CheckKeyName(ext, "extension");
        steps.push_back(Step(TRegOp::SetString,
                             ClassKey(ext) + "\\ShellEx\\" + std::string(kThumbnailHandlerKey), "",
                             clsid));
    }
    return steps;
}

std::vector<TRegStep> ThumbnailRemovalSteps(const std::vector<std::string>& extensions,
                                            std::string_view clsid) {
    CheckKeyName(clsid, "CLSID");
    std::vector<TRegStep> steps;
    for (const std::string& ext : extensions) {
        CheckKeyName(ext, "extension");
        const std::string shellEx = ClassKey(ext) + "\\ShellEx";
        const std::string handler = shellEx + "\\" + std::string(kThumbnailHandlerKey);
        // Another program may have put its own handler there since: then it is theirs.
        steps.push_back(Step(TRegOp::DeleteValueIfEquals, handler, "", clsid));
        steps.push_back(Step(TRegOp::DeleteKeyIfEmpty, handler));
        steps.push_back(Step(TRegOp::DeleteKeyIfEmpty, shellEx));
        // Registering made the extension key when there was none.
        steps.push_back(Step(TRegOp::DeleteKeyIfEmpty, ClassKey(ext)));
    }
    steps.push_back(Step(TRegOp::DeleteTree, ClassKey("CLSID\\") + std::string(clsid)));
    return steps;
}

} // namespace shell
