// A stand-in setupapi.dll for the phones of winusb_double: what Windows would list
// under Android's USB interface GUID, so the program's own listing code (SetupDi calls,
// unchanged) finds them under Wine, where nothing is listed. Placed beside the program
// with WINEDLLOVERRIDES="setupapi=n,b"; only the four calls that listing makes.
//
// POMELUX_USB_PHONES: the phones' scenario files, separated by ';'. Each present file
// is one interface, its path the interface path (winusb_double opens it as the phone).
// Any other GUID lists nothing.
#include <windows.h>
// After windows.h; the functions are defined here, not imported.
#define _SETUPAPI_
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr GUID kAndroidUsbInterface = {
    0xF72FE0D4, 0xCBCB, 0x407D, {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};

struct TList {
    std::vector<std::wstring> paths;
};

std::vector<std::wstring> PhonesFromEnvironment() {
    std::vector<std::wstring> paths;
    wchar_t value[8192];
    const DWORD n = GetEnvironmentVariableW(L"POMELUX_USB_PHONES", value, 8192);
    if (n == 0 || n >= 8192)
        return paths;
    std::wstring all(value, n);
    for (std::size_t start = 0; start <= all.size();) {
        std::size_t end = all.find(L';', start);
        if (end == std::wstring::npos)
            end = all.size();
        std::wstring path = all.substr(start, end - start);
        // Only the phones plugged in now: a scenario file that is not there is not listed.
        if (!path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            paths.push_back(path);
        start = end + 1;
    }
    return paths;
}

TList* ListOf(HDEVINFO set) {
    return set == INVALID_HANDLE_VALUE ? nullptr : static_cast<TList*>(set);
}

} // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* guid, PCWSTR, HWND, DWORD flags) {
    auto* list = new TList;
    if (guid && std::memcmp(guid, &kAndroidUsbInterface, sizeof(GUID)) == 0 &&
        (flags & DIGCF_DEVICEINTERFACE))
        list->paths = PhonesFromEnvironment();
    return list;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* guid,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    TList* list = ListOf(set);
    if (!list || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= list->paths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = guid ? *guid : kAndroidUsbInterface;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = index + 1;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                             PDWORD required, PSP_DEVINFO_DATA) {
    TList* list = ListOf(set);
    if (!list || !data || data->Reserved == 0 || data->Reserved > list->paths.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring& path = list->paths[data->Reserved - 1];
    const DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                          (path.size() + 1) * sizeof(wchar_t));
    if (required)
        *required = need;
    if (!detail || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    delete ListOf(set);
    return TRUE;
}

} // extern "C"
