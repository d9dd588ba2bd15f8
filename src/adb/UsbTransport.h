#pragma once
// Phones on USB: the ADB interfaces Windows lists under Android's interface GUID,
// opened through WinUSB or, for older drivers, through the legacy driver's IOCTLs
// and pipes. Implemented in UsbTransport-win.cpp.
#include "adb/Transport.h"

#include <string>
#include <vector>

namespace adb {

// Windows lets one program at a time open a phone's ADB interface: another program
// (an adb server that came with another tool) has it. The caller can say so plainly.
class TDeviceBusyError : public TAdbError {
  public:
    using TAdbError::TAdbError;
};

struct TUsbInterfacePath {
    std::string path; // the device interface path Windows gives, UTF-8
};

struct TOpenUsb {
    std::string serial; // iSerialNumber (language 0x0409), or the legacy driver's serial
    bool legacy = false;
    TTransportPtr transport;
};

// Present interfaces under {F72FE0D4-CBCB-407D-8814-9ED673D0DD6B}; none when there is
// no such device (or Windows cannot list them).
std::vector<TUsbInterfacePath> ListAdbUsbInterfaces();

// Opens one interface. Throws TDeviceBusyError when another program holds it and
// TAdbError when it is not an ADB interface or cannot be used.
TOpenUsb OpenAdbUsb(const TUsbInterfacePath& interfacePath);

} // namespace adb
