#pragma once
#include "base/PackageKinds.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The .apk association as a list of registry steps. The Windows side carries
// the list out in order; these functions only decide what the steps are.
//
// Everything lives under HKEY_CURRENT_USER: the class keys go to
// Software\Classes (what HKEY_CLASSES_ROOT shows for this user), which a
// program without administrator rights may write. Explorer's UserChoice key is
// never written nor created: Windows signs it, and an unsigned one counts as
// tampering and resets the user's default. The FileExts\<ext> "Progid" value is
// still written, as older Explorers read it.
//
// Removal takes away only what registration wrote, and creates nothing:
//  * the ProgID key is ours alone, so it goes with all its subkeys;
//  * the extension key may be shared with other programs (OpenWithProgids,
//    PerceivedType, ...): only its default value goes, and only while it still
//    names our ProgID; the key itself goes only if nothing else is left in it;
//  * the FileExts "Progid" value goes only while it names our ProgID.
// Emptying the values instead would leave our trace behind, and opening the
// keys with create-if-missing would make keys on a system where nothing was
// registered; every removal step therefore works on existing keys only and
// passes over what is missing, so removing twice, or without a registration,
// changes nothing.

enum class TRegRoot { CurrentUser };

enum class TRegOp {
    SetString,           // create the key (and its path) if missing, write a REG_SZ value
    CreateKey,           // create the key (and its path) if missing, write nothing
    DeleteTree,          // delete the key with all its subkeys; a missing key is passed over
    DeleteValueIfEquals, // delete the value when the key exists and the value equals data
    DeleteKeyIfEmpty,    // delete the key when it exists and has neither subkeys nor values
    SetEmptyValue,       // create the key (and its path) if missing, write a value with no data
    DeleteValue,         // delete the value when the key and the value exist
};

// key: path below the root without a leading backslash; valueName "" is the
// key's default value; data: the string to write or to compare with.
struct TRegStep {
    TRegOp op;
    TRegRoot root;
    std::string key;
    std::string valueName;
    std::string data;
    bool operator==(const TRegStep&) const = default;
};

// What start-up passes when it registers the association: the .apk type first.
using TFileType = base::TPackageFileType;
inline constexpr std::string_view kApkExtension = base::kPackageFileTypes[0].extension;
inline constexpr std::string_view kApkProgId = base::kPackageFileTypes[0].progId;
inline constexpr std::string_view kApkTypeDescription = base::kPackageFileTypes[0].description;
// The split packages the program opens as it opens an .apk, each with a ProgID of
// its own, so that removing one never touches another program's type.
inline constexpr std::span<const TFileType> kSplitFileTypes =
    std::span<const TFileType>(base::kPackageFileTypes).subspan(1);
// Where Windows' own "打开方式" list and "默认应用" page look for a program: its
// entry under Applications (named by the program file's name), and its
// capabilities, named in RegisteredApplications.
inline constexpr std::string_view kApplicationName = "PomeluxAPK安装助手";
inline constexpr std::string_view kApplicationDescription =
    "查看安卓安装包的信息，并把它安装到手机上";
// The value's name in RegisteredApplications, ASCII so that it can stand in the
// settings page's address; the name the user sees is ApplicationName's.
inline constexpr std::string_view kRegisteredName = "PomeluxApkInstaller";
inline constexpr std::string_view kCapabilitiesKey =
    "Software\\Pomelux\\PomeluxApkInstaller\\Capabilities";
// The verb's text in the file's context menu.
inline constexpr std::string_view kOpenVerbText = "用PomeluxAPK安装助手安装";

// The removal link's texts.
inline constexpr std::string_view kRemovalConfirmText =
    "取消APK关联后双击APK文件不能自动调用PomeluxAPK安装助手进行APK程序安装，"
    "取消成功后删除PomeluxAPK安装助手目录即完成卸载过程，是否继续?";
inline constexpr std::string_view kRemovalConfirmCaption = "取消APK关联及卸载提示";
inline constexpr std::string_view kRemovalSuccessPrefix =
    "APK文件关联取消成功！你可以安全删除PomeluxAPK安装助手目录卸载PomeluxAPK安装助手!"
    "更多Android软件请访问Pomelux:";
inline constexpr std::string_view kRemovalFailedText = "取消APK关联失败！";

// The success message: the prefix followed by the vendor host in capitals.
std::string RemovalSuccessMessage();

// The open command: the quoted program path, a blank, "%1" in quotes.
std::string OpenCommand(std::string_view programPath);

// The default icon: the first icon in the program file.
std::string IconValue(std::string_view programPath);

// Both throw std::invalid_argument for an empty extension or ProgID, or one
// holding a backslash.
std::vector<TRegStep> RegistrationSteps(std::string_view ext, std::string_view programPath,
                                        std::string_view progId, std::string_view iconValue,
                                        std::string_view description);

std::vector<TRegStep> RemovalSteps(std::string_view ext, std::string_view progId);

// Every file type the program opens: .apk and the split packages.
std::vector<TFileType> ProgramFileTypes();

// The program's own entries, once for all its types: Applications\<exe name> with
// its friendly name, open command and SupportedTypes, and its Capabilities with
// FileAssociations (each extension to our ProgID), named in RegisteredApplications.
// With these Windows offers the program in "打开方式" and lists it under
// "默认应用", from where the user may make it the default: the choice itself
// (UserChoice) is the user's, made in Windows' own dialogs. Throws
// std::invalid_argument for a program path without a file name.
std::vector<TRegStep> ApplicationRegistrationSteps(std::string_view programPath,
                                                   const std::vector<TFileType>& types);
// Their removal: the two keys that are ours alone, our RegisteredApplications
// value while it still points at our capabilities, and the vendor key once empty.
std::vector<TRegStep> ApplicationRemovalSteps(std::string_view programPath);

// The program file's name, the last part of its path ("PomeluxApkInstaller.exe").
std::string ProgramFileName(std::string_view programPath);

// Whether the ProgID that Explorer's UserChoice names for one of our types is
// ours: our ProgID for it, or the Applications entry of this program (what
// Windows writes when the user picks the program by its file). Letter case
// does not count, as in the registry. An empty ProgID is nobody's choice.
bool IsOurChoice(std::string_view userChoiceProgId, std::string_view ourProgId,
                 std::string_view programPath);

// The one line the start window shows while another program holds a type.
inline constexpr std::string_view kForeignDefaultText =
    "双击APK时会用其他程序打开，点此把本程序设为默认";
// Windows 11's default-apps page for this program (the fallback when the
// "打开方式" dialog cannot be shown).
std::string DefaultAppsPageAddress();

// Explorer's thumbnail handler for the package types: an in-process COM class of
// ours (its CLSID key with InprocServer32, apartment-threaded) named under each
// extension's ShellEx by the thumbnail provider interface's id. Process isolation
// is left as Explorer has it: nothing asks Explorer to load the DLL into itself.
//
// Removal takes the class key (ours alone) and, under each extension, the
// handler's value only while it still names our class; the ShellEx keys go only
// when nothing else is left in them. Run it before the extension's own removal,
// which takes the extension key only when it is empty.
inline constexpr std::string_view kThumbnailHandlerKey = "{e357fccd-a995-4576-b01f-234630154e96}";

// Every extension the program opens: .apk and the split packages'.
std::vector<std::string> PackageExtensions();

// Both throw std::invalid_argument for an empty CLSID or extension, or one holding
// a backslash.
std::vector<TRegStep> ThumbnailRegistrationSteps(const std::vector<std::string>& extensions,
                                                 std::string_view clsid, std::string_view dllPath,
                                                 std::string_view description);
std::vector<TRegStep> ThumbnailRemovalSteps(const std::vector<std::string>& extensions,
                                            std::string_view clsid);

} // namespace shell
