/*
 * Carries out the step lists from Association.h as Win32 registry calls under HKEY_CURRENT_USER,
 * and reads Explorer's UserChoice to tell which types another program holds. Each public
 * TRegistryUtils method hands Apply a lambda that builds its list, so an std::invalid_argument
 * from a builder is returned as a failure message just like a refused registry call. Steps run in
 * list order and the first failure ends the list. Only a complete list sends the shell its
 * association-changed notice. Removal steps open keys without creating them and treat a missing
 * key or value as already done, so repeating a removal changes nothing.
 */
#include "shell/RegistryUtils.h"

#include "base/win/Handle.h"
#include "base/win/Win.h"
#include "shell/Association.h"

#include <windows.h>

#include <shlobj.h>

#include <exception>
#include <stdexcept>
#include <vector>

namespace shell {
namespace {

// A refused registry call: the system's reason, and the key it concerned so
// the user can find it.
class TRegistryError : public std::runtime_error {
  public:
    // The message names the full key, for example "Access is denied.
    // (HKEY_CURRENT_USER\\Software\\Classes\\.apk)".
    TRegistryError(LSTATUS code, const std::string& key)
        : std::runtime_error(Describe(code, key)) {}

  private:
    static std::string Describe(LSTATUS code, const std::string& key) {
        // When the system has no text for the code, the number itself is shown instead.
        std::string text = win::SystemMessage(static_cast<DWORD>(code));
        if (text.empty())
            text = "系统错误代码 " + std::to_string(code);
        return text + " (HKEY_CURRENT_USER\\" + key + ")";
    }
};

// Every TRegRoot maps to HKEY_CURRENT_USER; the switch lists the enumerators there are.
HKEY RootKey(TRegRoot root) {
    switch (root) {
    case TRegRoot::CurrentUser:
        break;
    }
    return HKEY_CURRENT_USER;
}

void Check(LSTATUS status, const TRegStep& step) {
    if (status != ERROR_SUCCESS)
        throw TRegistryError(status, step.key);
}

// Opens an existing key; an empty owner when it does not exist.
win::TRegKey OpenExisting(const TRegStep& step, REGSAM access) {
    // ERROR_FILE_NOT_FOUND gives an empty owner for the caller to pass over; any other failure,
    // such as a denied access, throws.
    win::TRegKey key;
    const LSTATUS status =
        RegOpenKeyExW(RootKey(step.root), win::Wide(step.key).c_str(), 0, access, key.Put());
    if (status == ERROR_FILE_NOT_FOUND)
        return {};
    Check(status, step);
    return key;
}

// RegCreateKeyExW opens an existing key or creates it together with any missing parent keys; it is
// used only by the writing steps.
win::TRegKey Create(const TRegStep& step, REGSAM access) {
    win::TRegKey key;
    Check(RegCreateKeyExW(RootKey(step.root), win::Wide(step.key).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, access, nullptr, key.Put(), nullptr),
          step);
    return key;
}

void SetString(const TRegStep& step) {
    const win::TRegKey key = Create(step, KEY_SET_VALUE);
    // The size counts the terminating NUL in wide characters: "abc" is stored as (3 + 1) * 2 = 8
    // bytes.
    const std::wstring data = win::Wide(step.data);
    // REG_SZ data is stored with its terminating NUL.
    Check(RegSetValueExW(key.Get(), win::Wide(step.valueName).c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
          step);
}

// OpenWithProgids lists names; the values carry nothing (REG_NONE, no data).
void SetEmptyValue(const TRegStep& step) {
    const win::TRegKey key = Create(step, KEY_SET_VALUE);
    Check(RegSetValueExW(key.Get(), win::Wide(step.valueName).c_str(), 0, REG_NONE, nullptr, 0),
          step);
}

// A missing key or a missing value both count as done.
void DeleteValue(const TRegStep& step) {
    const win::TRegKey key = OpenExisting(step, KEY_SET_VALUE);
    if (!key)
        return;
    const LSTATUS status = RegDeleteValueW(key.Get(), win::Wide(step.valueName).c_str());
    if (status != ERROR_FILE_NOT_FOUND)
        Check(status, step);
}

// RegDeleteTreeW given a subkey name removes that key together with everything below it.
void DeleteTree(const TRegStep& step) {
    const LSTATUS status = RegDeleteTreeW(RootKey(step.root), win::Wide(step.key).c_str());
    if (status != ERROR_FILE_NOT_FOUND)
        Check(status, step);
}

// Another program may have taken the value over since we wrote it; then it is theirs.
void DeleteValueIfEquals(const TRegStep& step) {
    // Query access reads the value for comparison, and set access deletes it.
    const win::TRegKey key = OpenExisting(step, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!key)
        return;
    const std::wstring name = win::Wide(step.valueName);
    DWORD bytes = 0;
    // The first call passes no buffer and only learns the size in bytes.
    LSTATUS status =
        RegGetValueW(key.Get(), nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE)
        return; // no such value, or not a string: not ours
    Check(status, step);
    // One wide character more than the reported size, so the terminator fits: 24 bytes give 13
    // characters, offered back as 26 bytes.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegGetValueW(key.Get(), nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(),
                          &bytes);
    // The value may have gone between the two reads.
    if (status == ERROR_FILE_NOT_FOUND)
        return;
    Check(status, step);
    // The comparison is exact and case-sensitive on the narrowed text; any other content leaves
    // the value in place.
    if (win::Narrow(buffer.data()) != step.data)
        return;
    status = RegDeleteValueW(key.Get(), name.c_str());
    if (status != ERROR_FILE_NOT_FOUND)
        Check(status, step);
}

void DeleteKeyIfEmpty(const TRegStep& step) {
    {
        const win::TRegKey key = OpenExisting(step, KEY_QUERY_VALUE);
        if (!key)
            return;
        DWORD subkeys = 0, values = 0;
        Check(RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              step);
        // Any subkey or value keeps the key, for example another program's OpenWithProgids entry.
        if (subkeys != 0 || values != 0)
            return;
    }
    const LSTATUS status = RegDeleteKeyW(RootKey(step.root), win::Wide(step.key).c_str());
    if (status != ERROR_FILE_NOT_FOUND)
        Check(status, step);
}

// Carry routes one step to its operation; CreateKey only needs the key to exist, so it opens with
// query access and the handle closes at once.
void Carry(const TRegStep& step) {
    switch (step.op) {
    case TRegOp::SetString:
        SetString(step);
        break;
    case TRegOp::CreateKey:
        Create(step, KEY_QUERY_VALUE);
        break;
    case TRegOp::DeleteTree:
        DeleteTree(step);
        break;
    case TRegOp::DeleteValueIfEquals:
        DeleteValueIfEquals(step);
        break;
    case TRegOp::DeleteKeyIfEmpty:
        DeleteKeyIfEmpty(step);
        break;
    case TRegOp::SetEmptyValue:
        SetEmptyValue(step);
        break;
    case TRegOp::DeleteValue:
        DeleteValue(step);
        break;
    }
}

// Carries the steps out in order and tells the shell. A refused step ends
// the operation: what was done stays done (there is nothing sound to roll
// back to), the shell is not told, and the reason is kept for the caller.
template <typename TMakeSteps> TRegistryFailure Apply(TMakeSteps makeSteps) {
    try {
        // makeSteps runs inside the try, so a builder's refusal ends up as the returned message
        // and no step is carried out.
        for (const TRegStep& step : makeSteps())
            Carry(step);
        // The notice is sent only after every step has succeeded.
        SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

} // namespace

TRegistryFailure TRegistryUtils::RegisterFileType(const std::string& ext,
                                                  const std::string& programPath,
                                                  const std::string& progId,
                                                  const std::string& iconValue,
                                                  const std::string& description) {
    return Apply(
        [&] { return RegistrationSteps(ext, programPath, progId, iconValue, description); });
}

TRegistryFailure TRegistryUtils::UnregisterFileType(const std::string& ext,
                                                    const std::string& progId) {
    return Apply([&] { return RemovalSteps(ext, progId); });
}

TRegistryFailure
TRegistryUtils::RegisterThumbnailHandler(const std::vector<std::string>& extensions,
                                         const std::string& clsid, const std::string& dllPath,
                                         const std::string& description) {
    return Apply(
        [&] { return ThumbnailRegistrationSteps(extensions, clsid, dllPath, description); });
}

TRegistryFailure
TRegistryUtils::UnregisterThumbnailHandler(const std::vector<std::string>& extensions,
                                           const std::string& clsid) {
    return Apply([&] { return ThumbnailRemovalSteps(extensions, clsid); });
}

TRegistryFailure TRegistryUtils::RegisterApplication(const std::string& programPath) {
    return Apply([&] { return ApplicationRegistrationSteps(programPath, ProgramFileTypes()); });
}

TRegistryFailure TRegistryUtils::UnregisterApplication(const std::string& programPath) {
    return Apply([&] { return ApplicationRemovalSteps(programPath); });
}

// The results are not looked at, so one failing type does not stop the others or the application
// entry.
void TRegistryUtils::RegisterProgramFileTypes(const std::string& programPath) {
    for (const TFileType& type : ProgramFileTypes())
        RegisterFileType(std::string(type.extension), programPath, std::string(type.progId),
                         IconValue(programPath), std::string(type.description));
    RegisterApplication(programPath);
}

TRegistryFailure TRegistryUtils::UnregisterProgramFileTypes(const std::string& programPath) {
    // Every removal is attempted and only the first failure is reported.
    TRegistryFailure first;
    const auto note = [&](TRegistryFailure failure) {
        if (!first)
            first = std::move(failure);
    };
    for (const TFileType& type : ProgramFileTypes())
        note(UnregisterFileType(std::string(type.extension), std::string(type.progId)));
    note(UnregisterApplication(programPath));
    return first;
}

// Any failure to read the value, including a missing key, reads as no choice.
std::optional<std::string> TRegistryUtils::UserChoiceProgId(const std::string& ext) {
    const std::wstring key =
        win::Wide("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" + ext +
                  "\\UserChoice");
    wchar_t buffer[512];
    DWORD bytes = sizeof buffer;
    // RRF_RT_REG_SZ: a value of another type is no choice Explorer would follow.
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"ProgId", RRF_RT_REG_SZ, nullptr, buffer,
                     &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return win::Narrow(buffer);
}

std::vector<std::string> TRegistryUtils::TypesHeldByOthers(const std::string& programPath) {
    std::vector<std::string> held;
    for (const TFileType& type : ProgramFileTypes()) {
        const std::optional<std::string> choice = UserChoiceProgId(std::string(type.extension));
        // A missing or empty choice does not count as held. For .apk, a choice of "velmora.xapk"
        // does count, since only .apk's own ProgID or the Applications entry is ours.
        if (choice && !choice->empty() && !IsOurChoice(*choice, type.progId, programPath))
            held.emplace_back(type.extension);
    }
    return held;
}

} // namespace shell
