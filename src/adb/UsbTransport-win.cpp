// Every Win32 call of the USB transport is in this file; the choices it makes from
// descriptor bytes are in UsbDescriptor.cpp, tested without a phone.
#include "adb/UsbTransport.h"

#include "adb/UsbDescriptor.h"
#include "base/win/Handle.h"
#include "base/win/Win.h"

#include <windows.h>
// After windows.h, which they need:
#include <setupapi.h>
#include <winioctl.h>
#include <winusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

namespace adb {

namespace {

// {F72FE0D4-CBCB-407D-8814-9ED673D0DD6B}: WinUSB's Android binding (Microsoft OS
// descriptors, Google's USB driver) and the older drivers all register it.
constexpr GUID kAndroidUsbInterface = {
    0xF72FE0D4, 0xCBCB, 0x407D, {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};

// The legacy driver's control codes (function numbers 10-16 on FILE_DEVICE_UNKNOWN).
constexpr DWORD kIoctlDeviceDescriptor =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 10, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD kIoctlEndpointInformation =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 13, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD kIoctlSerialNumber =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 16, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr UCHAR kLegacyWriteEndpoint = 0xFC; // "the bulk write endpoint" in the endpoint query

// The legacy driver's answer to the endpoint query.
struct TLegacyEndpointInformation {
    ULONG maxPacketSize;
    ULONG maxTransferSize;
    int endpointType;
    UCHAR endpointAddress;
    UCHAR pollingInterval;
    UCHAR settingIndex;
};

constexpr USHORT kEnglishUs = 0x0409;

// Opens a device path for overlapped I/O. Another program holding the interface shows
// as a sharing violation or a denied access.
win::TFileHandle OpenDevicePath(const std::wstring& path, DWORD access) {
    win::TFileHandle h(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!h) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_BUSY)
            throw TDeviceBusyError(
                "the phone's USB debugging interface is in use by another program");
        throw TAdbError("cannot open the phone's USB interface (error " + std::to_string(error) +
                        ")");
    }
    return h;
}

// One DeviceIoControl on an overlapped handle, waited for (at most `ms`).
bool Ioctl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
           DWORD& got, DWORD ms) {
    win::THandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    got = 0;
    if (!DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, &got,
                         &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        if (WaitForSingleObject(event.Get(), ms) != WAIT_OBJECT_0)
            CancelIoEx(device, &overlapped);
        if (!GetOverlappedResult(device, &overlapped, &got, TRUE))
            return false;
    }
    return true;
}

using TClock = std::chrono::steady_clock;

// Overlapped transfers with a time-out and a cancel event shared by both kinds of
// driver; each kind says how to start, finish and abandon one transfer.
class TUsbTransportBase : public ITransport {
  public:
    TUsbTransportBase(std::string serial, std::uint16_t writeMaxPacket)
        : FSerial(std::move(serial)), FWriteMaxPacket(writeMaxPacket),
          FCancel(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!FCancel)
            throw TAdbError("cannot set up the USB connection");
    }

    void Write(std::span<const std::uint8_t> data, TDuration timeout) override {
        const auto deadline = TClock::now() + timeout;
        std::size_t done = 0;
        while (done < data.size()) {
            // A transfer is at most a few MiB; an ADB packet or a chunk is far smaller.
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
            const DWORD sent =
                Transfer(false, const_cast<std::uint8_t*>(data.data() + done), chunk, deadline);
            if (sent == 0)
                throw TClosedError("the phone stopped taking data");
            done += sent;
        }
        // The phone knows a transfer ended by a short packet; one that fills its last
        // packet exactly needs an empty one after it.
        if (NeedsZeroLengthPacket(data.size(), FWriteMaxPacket)) {
            std::uint8_t none = 0;
            Transfer(false, &none, 0, deadline);
        }
    }

    std::size_t ReadSome(std::span<std::uint8_t> data, TDuration timeout) override {
        if (data.empty())
            return 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
        for (const auto deadline = TClock::now() + timeout;;) {
            // An empty transfer from the phone carries nothing; wait for the next one.
            if (const DWORD got = Transfer(true, data.data(), want, deadline))
                return got;
        }
    }

    void Close() override {
        if (!FClosed.exchange(true))
            SetEvent(FCancel.Get());
    }

    std::string Describe() const override { return "usb:" + FSerial; }

  protected:
    // Starts one transfer; returns false with GetLastError() set when it could not start.
    virtual bool Start(bool read, std::uint8_t* data, DWORD size, OVERLAPPED& overlapped) = 0;
    virtual bool Finish(bool read, OVERLAPPED& overlapped, DWORD& transferred) = 0;
    virtual void Abandon(bool read, OVERLAPPED& overlapped) = 0;

  private:
    DWORD Transfer(bool read, std::uint8_t* data, DWORD size, TClock::time_point deadline) {
        if (FClosed)
            throw TClosedError("the USB connection to " + FSerial + " is closed");
        win::THandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event)
            throw TAdbError("cannot wait for the phone");
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.Get();
        if (!Start(read, data, size, overlapped) && GetLastError() != ERROR_IO_PENDING)
            ThrowTransferError(GetLastError());
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        const HANDLE waits[2] = {event.Get(), FCancel.Get()};
        const DWORD waited = WaitForMultipleObjects(
            2, waits, FALSE,
            left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFF)));
        if (waited != WAIT_OBJECT_0) {
            // The transfer must be over before its OVERLAPPED and buffer go away.
            Abandon(read, overlapped);
            DWORD ignored = 0;
            Finish(read, overlapped, ignored);
            if (waited == WAIT_OBJECT_0 + 1)
                throw TClosedError("the USB connection to " + FSerial + " is closed");
            throw TTimeoutError("the phone " + FSerial + " did not answer in time");
        }
        DWORD transferred = 0;
        if (!Finish(read, overlapped, transferred))
            ThrowTransferError(GetLastError());
        return transferred;
    }

    // A failed transfer ends the connection, as adb drops a phone on any USB error:
    // a stalled or vanished pipe does not come back by itself, and whoever waits for
    // more from the phone (an early answer to an install) learns it at once rather
    // than after the stream's silence limit.
    [[noreturn]] void ThrowTransferError(DWORD error) {
        Close();
        if (error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_GEN_FAILURE ||
            error == ERROR_BAD_COMMAND || error == ERROR_FILE_NOT_FOUND ||
            error == ERROR_OPERATION_ABORTED || error == ERROR_DEV_NOT_EXIST)
            throw TDeviceGoneError("the phone " + FSerial + " went away");
        throw TAdbError("USB error " + std::to_string(error) + " with the phone " + FSerial);
    }

    std::string FSerial;
    std::uint16_t FWriteMaxPacket;
    win::THandle FCancel;
    std::atomic<bool> FClosed{false};
};

class TWinUsbTransport final : public TUsbTransportBase {
  public:
    TWinUsbTransport(win::TFileHandle device, WINUSB_INTERFACE_HANDLE usb, const TAdbPipes& pipes,
                     std::string serial)
        : TUsbTransportBase(std::move(serial), pipes.write.maxPacketSize),
          FDevice(std::move(device)), FUsb(usb), FRead(pipes.read.address),
          FWrite(pipes.write.address) {}
    ~TWinUsbTransport() override { WinUsb_Free(FUsb); }

  protected:
    bool Start(bool read, std::uint8_t* data, DWORD size, OVERLAPPED& overlapped) override {
        return read ? WinUsb_ReadPipe(FUsb, FRead, data, size, nullptr, &overlapped)
                    : WinUsb_WritePipe(FUsb, FWrite, data, size, nullptr, &overlapped);
    }
    bool Finish(bool, OVERLAPPED& overlapped, DWORD& transferred) override {
        return WinUsb_GetOverlappedResult(FUsb, &overlapped, &transferred, TRUE);
    }
    void Abandon(bool read, OVERLAPPED&) override { WinUsb_AbortPipe(FUsb, read ? FRead : FWrite); }

  private:
    win::TFileHandle FDevice;
    WINUSB_INTERFACE_HANDLE FUsb;
    UCHAR FRead, FWrite;
};

class TLegacyUsbTransport final : public TUsbTransportBase {
  public:
    TLegacyUsbTransport(win::TFileHandle readPipe, win::TFileHandle writePipe,
                        std::uint16_t writeMaxPacket, std::string serial)
        : TUsbTransportBase(std::move(serial), writeMaxPacket), FReadPipe(std::move(readPipe)),
          FWritePipe(std::move(writePipe)) {}

  protected:
    bool Start(bool read, std::uint8_t* data, DWORD size, OVERLAPPED& overlapped) override {
        return read ? ReadFile(FReadPipe.Get(), data, size, nullptr, &overlapped)
                    : WriteFile(FWritePipe.Get(), data, size, nullptr, &overlapped);
    }
    bool Finish(bool read, OVERLAPPED& overlapped, DWORD& transferred) override {
        return GetOverlappedResult(read ? FReadPipe.Get() : FWritePipe.Get(), &overlapped,
                                   &transferred, TRUE);
    }
    void Abandon(bool read, OVERLAPPED& overlapped) override {
        CancelIoEx(read ? FReadPipe.Get() : FWritePipe.Get(), &overlapped);
    }

  private:
    win::TFileHandle FReadPipe, FWritePipe;
};

std::string WinUsbSerial(WINUSB_INTERFACE_HANDLE usb) {
    UCHAR device[18] = {};
    ULONG got = 0;
    if (!WinUsb_GetDescriptor(usb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, device, sizeof device, &got) ||
        got < 17)
        return {};
    const UCHAR index = device[16]; // iSerialNumber
    if (index == 0)
        return {};
    UCHAR text[255] = {};
    if (!WinUsb_GetDescriptor(usb, USB_STRING_DESCRIPTOR_TYPE, index, kEnglishUs, text, sizeof text,
                              &got))
        return {};
    return ParseStringDescriptor(std::span<const std::uint8_t>(text, got)).value_or(std::string());
}

TOpenUsb OpenWinUsb(win::TFileHandle device) {
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    if (!WinUsb_Initialize(device.Get(), &usb)) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_BUSY)
            throw TDeviceBusyError(
                "the phone's USB debugging interface is in use by another program");
        throw TAdbError("the phone's USB interface does not answer (error " +
                        std::to_string(error) + ")");
    }
    // From here the WinUSB handle is freed on every path.
    struct TFree {
        WINUSB_INTERFACE_HANDLE usb;
        bool keep = false;
        ~TFree() {
            if (!keep)
                WinUsb_Free(usb);
        }
    } guard{usb};

    USB_INTERFACE_DESCRIPTOR settings{};
    if (!WinUsb_QueryInterfaceSettings(usb, 0, &settings) ||
        !IsAdbInterface(settings.bInterfaceClass, settings.bInterfaceSubClass,
                        settings.bInterfaceProtocol))
        throw TAdbError("the USB interface is not an ADB interface");
    std::vector<TUsbEndpoint> endpoints;
    for (UCHAR i = 0; i < settings.bNumEndpoints; ++i) {
        WINUSB_PIPE_INFORMATION pipe{};
        if (!WinUsb_QueryPipe(usb, 0, i, &pipe))
            continue;
        const std::uint8_t kind = pipe.PipeType == UsbdPipeTypeBulk        ? 2
                                  : pipe.PipeType == UsbdPipeTypeInterrupt ? 3
                                                                           : 0;
        endpoints.push_back({pipe.PipeId, kind, pipe.MaximumPacketSize});
    }
    const auto pipes = ChooseAdbPipes(endpoints);
    if (!pipes)
        throw TAdbError("the ADB interface has no bulk pipe pair");
    std::string serial = WinUsbSerial(usb);
    auto transport = std::make_unique<TWinUsbTransport>(std::move(device), usb, *pipes, serial);
    guard.keep = true;
    return TOpenUsb{std::move(serial), false, std::move(transport)};
}

TOpenUsb OpenLegacy(const std::wstring& path, HANDLE device) {
    DWORD got = 0;
    TLegacyEndpointInformation info{};
    const UCHAR query = kLegacyWriteEndpoint;
    std::uint16_t maxPacket = 512; // high speed, when the driver does not say
    if (Ioctl(device, kIoctlEndpointInformation, &query, sizeof query, &info, sizeof info, got,
              2000) &&
        got >= sizeof(ULONG) && info.maxPacketSize > 0 && info.maxPacketSize <= 0xFFFF)
        maxPacket = static_cast<std::uint16_t>(info.maxPacketSize);
    wchar_t serialText[256] = {};
    std::string serial;
    if (Ioctl(device, kIoctlSerialNumber, nullptr, 0, serialText,
              sizeof serialText - sizeof(wchar_t), got, 2000))
        serial = win::Narrow(std::wstring(serialText, wcsnlen(serialText, got / sizeof(wchar_t))));
    win::TFileHandle readPipe = OpenDevicePath(path + L"\\BulkRead", GENERIC_READ);
    win::TFileHandle writePipe = OpenDevicePath(path + L"\\BulkWrite", GENERIC_WRITE);
    auto transport = std::make_unique<TLegacyUsbTransport>(std::move(readPipe),
                                                           std::move(writePipe), maxPacket, serial);
    return TOpenUsb{std::move(serial), true, std::move(transport)};
}

} // namespace

std::vector<TUsbInterfacePath> ListAdbUsbInterfaces() {
    std::vector<TUsbInterfacePath> found;
    HDEVINFO set = SetupDiGetClassDevsW(&kAndroidUsbInterface, nullptr, nullptr,
                                        DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kAndroidUsbInterface, index, &data))
            break; // ERROR_NO_MORE_ITEMS
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        std::vector<std::uint8_t> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr))
            found.push_back({win::Narrow(detail->DevicePath)});
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

TOpenUsb OpenAdbUsb(const TUsbInterfacePath& interfacePath) {
    const std::wstring path = win::Wide(interfacePath.path);
    win::TFileHandle device = OpenDevicePath(path, GENERIC_READ | GENERIC_WRITE);
    // The older drivers answer their own device-descriptor request; WinUSB refuses it.
    UCHAR descriptor[18] = {};
    DWORD got = 0;
    if (Ioctl(device.Get(), kIoctlDeviceDescriptor, nullptr, 0, descriptor, sizeof descriptor, got,
              2000) &&
        got == sizeof descriptor)
        return OpenLegacy(path, device.Get());
    return OpenWinUsb(std::move(device));
}

} // namespace adb
