// What of the USB transport can run without a phone: listing finds nothing here
// rather than failing, and opening tells "held by another program" apart from a
// missing interface, through the same CreateFile path a phone goes through. (Wine's
// winusb.dll is a stub, so nothing past CreateFile can run here.)
#include "Doubles.h"
#include "adb/UsbTransport.h"
#include "base/win/Win.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace adb;

namespace {

std::string TempFile(const char* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    return win::Narrow(temp) + name + std::to_string(GetCurrentProcessId());
}

} // namespace

TEST(AdbUsb, ListsNothingWithoutPhones) {
    EXPECT_TRUE(ListAdbUsbInterfaces().empty());
}

TEST(AdbUsb, HeldByAnotherProgramIsItsOwnError) {
    const std::string path = TempFile("adbusb-held-");
    ASSERT_TRUE(doubles::detail::WriteFileBytes(path, "x"));
    // Another program holding the interface: opened with no sharing at all.
    HANDLE held = CreateFileW(win::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(OpenAdbUsb({path}), TDeviceBusyError);
    CloseHandle(held);

    DeleteFileW(win::Wide(path).c_str());

    EXPECT_THROW(OpenAdbUsb({TempFile("adbusb-missing-")}), TAdbError);
}
