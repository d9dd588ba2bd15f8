#pragma once
// The two things the host does with a phone's wireless debugging: pairing once
// (the pairing port, a code or the QR password) and connecting each time after
// (the connect port: CNXN in clear, the phone's STLS, then TLS with our key).
#include "adb/AdbKeyFormat.h"
#include "adb/Transport.h"
#include "adb/wireless/Tls.h"

#include <functional>
#include <string>
#include <string_view>

namespace adb::wireless {

// Pairs over `tcp` (a connection to the phone's pairing port) with `code` (six
// digits, or the QR's password). Returns the phone's GUID. Throws
// pairing::TWrongCodeError, pairing::TPairingError or a transport error.
std::string PairWithPhone(TTransportPtr tcp, const TTlsIdentity& identity,
                          std::string_view publicKeyLine, std::string_view code, TDuration timeout);

// Connects to ipv4:port (host order) and pairs; a port where nothing listens any more
// is TPairingFailure::NoPairingPort.
std::string PairAt(std::uint32_t ipv4, std::uint16_t port, const TTlsIdentity& identity,
                   std::string_view publicKeyLine, std::string_view code, TDuration timeout);

// For the connection's handshake: when the phone answers our CNXN with STLS, this
// answers STLS and turns the connection into TLS with our certificate. Reads that
// fail before the phone's first packet then throw TNotTrustedError.
std::function<TTransportPtr(TTransportPtr)> TlsUpgrade(const TTlsIdentity& identity,
                                                       TDuration timeout);

} // namespace adb::wireless
