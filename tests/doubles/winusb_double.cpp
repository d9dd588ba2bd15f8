// A stand-in winusb.dll: a phone's ADB interface in USB terms, for running the
// program's USB transport under Wine (whose own winusb.dll does nothing). Placed beside
// the program, with Wine told to prefer it: WINEDLLOVERRIDES="winusb=n,b" when Wine
// starts the program, or the program's DllOverrides under
// HKCU\Software\Wine\AppDefaults when another Windows program starts it.
// setupapi_double lists the phones.
//
// A phone is a scenario file, which is also its interface path: WinUsb_Initialize
// gets the file's handle, reads the file, and starts the device side of ADB (the
// device double's own protocol code, DeviceSession.cpp) on a thread behind two bulk
// pipes. The file holds one option a line, "--name value": the device double's
// options (--model, --auth, --keys, --new-key, --log, --max-payload, --fault...) and
// the USB ones:
//   --speed full|high|super     bulk wMaxPacketSize 64, 512 or 1024 (high)
//   --serial S                  iSerialNumber (28131FDH2000X1)
//   --model M                   also the product string
//   --usb-rate N                at most N bytes a second from the host (a real cable's
//                               pace; unlimited when not given)
//   --usb-fault stall:N|unplug:N|mute
//       stall: once N bytes have come from the host, the OUT pipe answers STALL
//       unplug: once N bytes have come, the phone is gone (every transfer fails)
//       mute: the phone never sends anything (a hung adbd)
//   A fault fires once per scenario in a process: the next connection is a phone that
//   was plugged back in.
//
// What USB does and this stand-in does too: every WritePipe is one transfer, split in
// packets of wMaxPacketSize; the phone (adbd over FunctionFS) reads in requests of
// 16 KiB that end when full or at a short packet, so a transfer whose size is a
// multiple of the packet size and not of 16 KiB must be followed by a zero-length
// packet, or adbd's read waits (and the next transfer merges into it, which adbd takes
// for a broken packet and drops the connection). The phone never sends zero-length
// packets; the host's read request ends when full or at a short packet, and returns
// at most what remains of one transfer when the transfer ends short. AbortPipe ends
// the pending transfers of a pipe with ERROR_OPERATION_ABORTED. A stalled pipe fails
// its transfers with ERROR_GEN_FAILURE; an unplugged phone fails the pending ones with
// ERROR_GEN_FAILURE and later calls with ERROR_BAD_COMMAND.
#include "DeviceSession.h"
#include "UsbPhone.h"

#include <windows.h>
// After windows.h:
#include <winusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace device_double;
using usb_phone::TSpeed;

// adbd's FunctionFS read size (a multiple of every bulk packet size).
constexpr std::size_t kDeviceReadSize = 16384;

std::string Narrow(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

struct TScenario {
    TOptions options;
    TSpeed speed = TSpeed::High;
    usb_phone::TIdentity identity;
    std::string fault; // "", stall, unplug, mute
    std::uint64_t faultBytes = 0;
    std::uint64_t rate = 0; // bytes a second from the host, 0: no limit
};

bool ReadScenario(const std::wstring& path, TScenario& scenario, std::string& error) {
    std::ifstream in(path.c_str());
    if (!in) {
        error = "cannot read the scenario";
        return false;
    }
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t space = line.find(' ');
        args.push_back(line.substr(0, space));
        if (space != std::string::npos)
            args.push_back(line.substr(space + 1));
    }
    std::vector<std::string> rest;
    if (!ParseOptions(args, scenario.options, rest, error))
        return false;
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
        const std::string& name = rest[i];
        const std::string& value = rest[i + 1];
        if (name == "--speed") {
            scenario.speed = value == "full"    ? TSpeed::Full
                             : value == "super" ? TSpeed::Super
                                                : TSpeed::High;
        } else if (name == "--serial") {
            scenario.identity.serial = value;
        } else if (name == "--usb-rate") {
            scenario.rate = std::strtoull(value.c_str(), nullptr, 10);
        } else if (name == "--usb-fault") {
            const std::size_t colon = value.find(':');
            scenario.fault = value.substr(0, colon);
            if (colon != std::string::npos)
                scenario.faultBytes = std::strtoull(value.c_str() + colon + 1, nullptr, 10);
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    if (scenario.options.model != TOptions().model)
        scenario.identity.productName = scenario.options.model;
    if (rest.size() % 2 != 0) {
        error = rest.back() + " needs a value";
        return false;
    }
    return true;
}

// Faults fire once per scenario file in this process.
std::mutex gFiredMutex;
std::set<std::wstring> gFired;

bool FireOnce(const std::wstring& key) {
    std::lock_guard lock(gFiredMutex);
    return gFired.insert(key).second;
}

void Complete(OVERLAPPED* overlapped, DWORD error, std::size_t bytes) {
    overlapped->Internal = error;
    overlapped->InternalHigh = bytes;
    SetEvent(overlapped->hEvent);
}

// One opened interface: the host's pipes on one side, adbd's reads and writes on the
// other, and the device session on its own thread.
class TPhone final : public ILink {
  public:
    TPhone(std::wstring path, TScenario scenario)
        : FPath(std::move(path)), FScenario(std::move(scenario)),
          FMaxPacket(usb_phone::BulkMaxPacket(FScenario.speed)), FLog(FScenario.options.logFile),
          FIrp(kDeviceReadSize) {
        if (!FScenario.fault.empty() && !FireOnce(FPath))
            FScenario.fault.clear(); // plugged back in: a healthy phone this time
        FLog.Line("usb opened speed " + std::to_string(FMaxPacket) + " serial " +
                  FScenario.identity.serial + (FScenario.fault.empty() ? "" : " fault ") +
                  FScenario.fault);
        FDevice = std::thread([this] { RunSession(*this, FScenario.options, FLog); });
    }

    ~TPhone() override {
        {
            std::lock_guard lock(FMutex);
            FClosed = true;
            FailAll(FWrites, ERROR_OPERATION_ABORTED);
            FailAll(FReads, ERROR_OPERATION_ABORTED);
        }
        FChanged.notify_all();
        FDevice.join();
    }

    const TScenario& Scenario() const { return FScenario; }
    std::uint16_t MaxPacket() const { return FMaxPacket; }

    // ---- the host's side -------------------------------------------------------------

    BOOL Transfer(UCHAR pipe, UCHAR* data, ULONG size, ULONG* transferred, OVERLAPPED* overlapped) {
        const bool write = pipe == usb_phone::kAdbOut;
        if (!write && pipe != usb_phone::kAdbIn) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Without an OVERLAPPED the call waits for its own.
        OVERLAPPED own{};
        HANDLE ownEvent = nullptr;
        if (!overlapped) {
            ownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            own.hEvent = ownEvent;
            overlapped = &own;
        } else {
            ResetEvent(overlapped->hEvent);
        }
        {
            std::lock_guard lock(FMutex);
            if (FGone || FClosed) {
                if (ownEvent)
                    CloseHandle(ownEvent);
                SetLastError(ERROR_BAD_COMMAND); // what a removed device answers
                return FALSE;
            }
            if (write && FStalled) {
                if (ownEvent)
                    CloseHandle(ownEvent);
                SetLastError(ERROR_GEN_FAILURE); // a STALL handshake
                return FALSE;
            }
            overlapped->Internal = STATUS_PENDING;
            (write ? FWrites : FReads).push_back({overlapped, data, size, 0});
            if (!write)
                FillReads();
        }
        FChanged.notify_all();
        if (!ownEvent) {
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        WaitForSingleObject(ownEvent, INFINITE);
        CloseHandle(ownEvent);
        if (transferred)
            *transferred = static_cast<ULONG>(own.InternalHigh);
        if (own.Internal != 0) {
            SetLastError(static_cast<DWORD>(own.Internal));
            return FALSE;
        }
        return TRUE;
    }

    BOOL Abort(UCHAR pipe) {
        std::lock_guard lock(FMutex);
        if (pipe == usb_phone::kAdbOut)
            FailAll(FWrites, ERROR_OPERATION_ABORTED);
        else if (pipe == usb_phone::kAdbIn)
            FailAll(FReads, ERROR_OPERATION_ABORTED);
        else {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return TRUE;
    }

    // ---- adbd's side -----------------------------------------------------------------

    // adbd reads header and payload from 16 KiB requests; a request that brings more
    // than the packet still needs means two transfers merged, which adbd does not
    // survive.
    void RecvAll(std::uint8_t* data, std::size_t size) override {
        while (size > 0) {
            const std::size_t got = DeviceRead();
            Pace(got);
            if (got > size) {
                FLog.Line("error usb: one read brought " + std::to_string(got) + " bytes where " +
                          std::to_string(size) +
                          " were due (a transfer was not ended by a short or zero-length "
                          "packet)");
                throw TDropped{};
            }
            std::memcpy(data, FIrp.data(), got);
            data += got;
            size -= got;
        }
    }

    // One adbd write is one transfer to the host.
    void SendAll(const std::uint8_t* data, std::size_t size) override {
        {
            std::lock_guard lock(FMutex);
            if (FGone || FClosed)
                throw TDropped{};
            if (FScenario.fault == "mute")
                return;
            FToHost.push_back({std::vector<std::uint8_t>(data, data + size), 0});
            FillReads();
        }
    }

  private:
    // Holds adbd back to the cable's pace (--usb-rate).
    void Pace(std::size_t got) {
        if (FScenario.rate == 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (FPaced == 0)
            FPaceStart = now;
        FPaced += got;
        const auto due = FPaceStart + std::chrono::microseconds(FPaced * 1000000 / FScenario.rate);
        if (due > now)
            std::this_thread::sleep_for(due - now);
    }

    struct TOp {
        OVERLAPPED* overlapped;
        UCHAR* data;
        std::size_t size;
        std::size_t done;
    };
    struct TToHost {
        std::vector<std::uint8_t> bytes;
        std::size_t at;
    };

    static void FailAll(std::deque<TOp>& ops, DWORD error) {
        for (TOp& op : ops)
            Complete(op.overlapped, error, op.done);
        ops.clear();
    }

    // Under FMutex: the host's read requests take what the phone sent, each ending
    // when full or at the phone's short last packet.
    void FillReads() {
        while (!FReads.empty() && !FToHost.empty()) {
            TOp& op = FReads.front();
            TToHost& t = FToHost.front();
            const std::size_t take = std::min(op.size - op.done, t.bytes.size() - t.at);
            std::memcpy(op.data + op.done, t.bytes.data() + t.at, take);
            op.done += take;
            t.at += take;
            bool ended = op.done == op.size;
            if (t.at == t.bytes.size()) {
                ended = ended || t.bytes.size() % FMaxPacket != 0;
                FToHost.pop_front();
            }
            if (ended) {
                Complete(op.overlapped, 0, op.done);
                FReads.pop_front();
            }
        }
    }

    // One 16 KiB read request of adbd: the bytes of the host's transfers until the
    // request is full or a transfer ends with a short (or zero-length) packet. Each
    // host transfer completes once the phone has taken all of it.
    std::size_t DeviceRead() {
        std::unique_lock lock(FMutex);
        std::size_t got = 0;
        for (;;) {
            FChanged.wait(lock,
                          [&] { return FClosed || FGone || (!FStalled && !FWrites.empty()); });
            if (FClosed || FGone)
                throw TDropped{};
            TOp& op = FWrites.front();
            const std::size_t take = std::min(FIrp.size() - got, op.size - op.done);
            std::memcpy(FIrp.data() + got, op.data + op.done, take);
            got += take;
            op.done += take;
            FFromHost += take;
            if (Fault(lock))
                continue;
            if (op.done == op.size) {
                const bool shortEnd = op.size % FMaxPacket != 0 || op.size == 0;
                Complete(op.overlapped, 0, op.size);
                FWrites.pop_front();
                if (shortEnd)
                    return got;
            }
            if (got == FIrp.size())
                return got;
        }
    }

    // Under FMutex: a stall or an unplug once enough bytes came; true when one fired.
    bool Fault(std::unique_lock<std::mutex>&) {
        if (FScenario.faultBytes > FFromHost || FStalled || FGone)
            return false;
        if (FScenario.fault == "stall") {
            FLog.Line("usb fault stall after " + std::to_string(FFromHost));
            FStalled = true;
            FailAll(FWrites, ERROR_GEN_FAILURE);
            return true;
        }
        if (FScenario.fault == "unplug") {
            FLog.Line("usb fault unplug after " + std::to_string(FFromHost));
            FGone = true;
            FailAll(FWrites, ERROR_GEN_FAILURE);
            FailAll(FReads, ERROR_GEN_FAILURE);
            return true;
        }
        return false;
    }

    std::wstring FPath;
    TScenario FScenario;
    std::uint16_t FMaxPacket;
    TLog FLog;
    std::vector<std::uint8_t> FIrp;

    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<TOp> FWrites, FReads;
    std::deque<TToHost> FToHost;
    std::uint64_t FFromHost = 0;
    std::uint64_t FPaced = 0;
    std::chrono::steady_clock::time_point FPaceStart;
    bool FClosed = false, FGone = false, FStalled = false;
    std::thread FDevice;
};

TPhone* PhoneOf(WINUSB_INTERFACE_HANDLE handle) {
    if (!handle)
        SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<TPhone*>(handle);
}

BOOL Copy(const std::vector<std::uint8_t>& bytes, UCHAR* buffer, ULONG size, ULONG* got) {
    if (bytes.empty()) {
        SetLastError(ERROR_GEN_FAILURE); // a request the phone stalls
        return FALSE;
    }
    const ULONG n = std::min<ULONG>(size, static_cast<ULONG>(bytes.size()));
    std::memcpy(buffer, bytes.data(), n);
    if (got)
        *got = n;
    return TRUE;
}

} // namespace

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE device, WINUSB_INTERFACE_HANDLE* handle) {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetFinalPathNameByHandleW(device, path, MAX_PATH * 2, VOLUME_NAME_DOS);
    if (n == 0 || n >= MAX_PATH * 2 || !handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::wstring file(path, n);
    if (file.rfind(L"\\\\?\\", 0) == 0)
        file.erase(0, 4);
    TScenario scenario;
    std::string error;
    if (!ReadScenario(file, scenario, error)) {
        OutputDebugStringA(("winusb_double: " + Narrow(file) + ": " + error + "\n").c_str());
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *handle = new TPhone(file, std::move(scenario));
    return TRUE;
}

BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
    delete PhoneOf(handle);
    return TRUE;
}

BOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR index, USHORT,
                                 PUCHAR buffer, ULONG size, PULONG got) {
    TPhone* phone = PhoneOf(handle);
    if (!phone)
        return FALSE;
    const TScenario& s = phone->Scenario();
    switch (type) {
    case USB_DEVICE_DESCRIPTOR_TYPE:
        return Copy(usb_phone::DeviceDescriptor(s.identity, s.speed), buffer, size, got);
    case USB_CONFIGURATION_DESCRIPTOR_TYPE:
        return Copy(usb_phone::ConfigurationDescriptor(s.speed), buffer, size, got);
    case USB_STRING_DESCRIPTOR_TYPE:
        return Copy(usb_phone::StringDescriptor(s.identity, index), buffer, size, got);
    default:
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
}

BOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate,
                                          PUSB_INTERFACE_DESCRIPTOR out) {
    if (!PhoneOf(handle))
        return FALSE;
    if (alternate != 0 || !out) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    *out = {};
    out->bLength = 9;
    out->bDescriptorType = USB_INTERFACE_DESCRIPTOR_TYPE;
    out->bInterfaceNumber = usb_phone::kAdbInterfaceNumber;
    out->bNumEndpoints = 2;
    out->bInterfaceClass = 0xFF;
    out->bInterfaceSubClass = 0x42;
    out->bInterfaceProtocol = 0x01;
    out->iInterface = usb_phone::kAdbIndex;
    return TRUE;
}

BOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate, UCHAR index,
                             PWINUSB_PIPE_INFORMATION out) {
    TPhone* phone = PhoneOf(handle);
    if (!phone)
        return FALSE;
    if (alternate != 0 || index > 1 || !out) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    out->PipeType = UsbdPipeTypeBulk;
    out->PipeId = index == 0 ? usb_phone::kAdbOut : usb_phone::kAdbIn;
    out->MaximumPacketSize = phone->MaxPacket();
    out->Interval = 0;
    return TRUE;
}

BOOL WINAPI WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE handle, ULONG type, PULONG size,
                                          PVOID buffer) {
    TPhone* phone = PhoneOf(handle);
    if (!phone)
        return FALSE;
    if (type != DEVICE_SPEED || !size || *size < 1 || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *static_cast<UCHAR*>(buffer) = phone->Scenario().speed == TSpeed::Full ? FullSpeed : HighSpeed;
    *size = 1;
    return TRUE;
}

BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG size,
                            PULONG got, LPOVERLAPPED overlapped) {
    TPhone* phone = PhoneOf(handle);
    return phone && phone->Transfer(pipe, buffer, size, got, overlapped);
}

BOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG size,
                             PULONG sent, LPOVERLAPPED overlapped) {
    TPhone* phone = PhoneOf(handle);
    return phone && phone->Transfer(pipe, buffer, size, sent, overlapped);
}

BOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
    TPhone* phone = PhoneOf(handle);
    return phone && phone->Abort(pipe);
}

BOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR) {
    return PhoneOf(handle) != nullptr;
}

BOOL WINAPI WinUsb_FlushPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR) {
    return PhoneOf(handle) != nullptr;
}

BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR, ULONG, ULONG, PVOID) {
    return PhoneOf(handle) != nullptr;
}

BOOL WINAPI WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE, LPOVERLAPPED overlapped,
                                       LPDWORD transferred, BOOL wait) {
    if (wait)
        WaitForSingleObject(overlapped->hEvent, INFINITE);
    if (overlapped->Internal == STATUS_PENDING) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (transferred)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0) {
        SetLastError(static_cast<DWORD>(overlapped->Internal));
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
