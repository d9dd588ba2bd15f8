#pragma once
// The host's RSA key, kept where Google's adb keeps it, so a phone that already
// trusts this PC's adb trusts the program, and Google's adb later uses a key the
// program made. The key is made and used by BoringSSL (AdbKeyStore.cpp, every build);
// the folder and its files are the system's (AdbKeyStore-win.cpp). Its private
// numbers never leave this code and are wiped when they go.
#include "adb/AdbKeyFormat.h"
#include "adb/AuthKey.h"
#include "adb/Transport.h"

#include <string>
#include <string_view>

namespace adb {

// The key file exists but cannot be read or used (what() says why, never its contents),
// or a new key could not be written.
class TKeyFileError : public TAdbError {
  public:
    using TAdbError::TAdbError;
};

// AdbKeyFolder, AdbUserAtHost, LoadOrCreateAdbKey and LoadAdbKeyNumbers are
// Windows only: they find and write the files.

// The folder Google's adb uses: <the user's profile folder>\.android. UTF-8.
std::string AdbKeyFolder();

// "user@host" as adb writes it after the key in adbkey.pub.
std::string AdbUserAtHost();

// Reads `folder`\adbkey; when there is none, makes a new 2048-bit key and writes
// adbkey and adbkey.pub there (each file created atomically; an existing adbkey is
// never replaced: if another program writes one first, that one is used). A missing
// adbkey.pub beside an existing key is written too. Throws TKeyFileError.
TAuthKeyPtr LoadOrCreateAdbKey(const std::string& folder, std::string_view userAtHost);

// The numbers of `folder`\adbkey, for TLS (wireless debugging signs its handshakes
// with the same key, in BoringSSL). Call after LoadOrCreateAdbKey. Throws TKeyFileError.
TRsaPrivateKey LoadAdbKeyNumbers(const std::string& folder);

// A signing key made from the numbers of `key`, signing as adb does (for tests and
// for LoadOrCreateAdbKey). Throws TKeyFileError for a key that is not 2048 bits or
// whose numbers do not belong together.
TAuthKeyPtr MakeAuthKey(const TRsaPrivateKey& key, std::string_view userAtHost);

// A new 2048-bit key from BoringSSL's generator, exponent 65537, as adb makes it.
TRsaPrivateKey GenerateRsaKey();

} // namespace adb
