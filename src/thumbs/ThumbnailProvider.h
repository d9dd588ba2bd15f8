#pragma once
// The COM side of the thumbnail handler (Windows only: ThumbnailProvider-win.cpp):
// the class Explorer creates, IInitializeWithStream then IThumbnailProvider.
#include "apk/FileSource.h"

#include <windows.h>

#include <objidl.h>

#include <memory>

namespace thumbs {

// {93A2E98E-58C7-4967-93CC-4E15BFF5673C}, kThumbnailClsid.
inline constexpr CLSID kThumbnailClassId = {
    0x93a2e98e, 0x58c7, 0x4967, {0x93, 0xcc, 0x4e, 0x15, 0xbf, 0xf5, 0x67, 0x3c}};

// Positioned reads through a stream: each read seeks, then reads until it has
// all it asked for. Throws base::TDataError when the stream fails or ends early.
std::unique_ptr<apk::IRandomAccessFile> StreamFile(IStream* stream);

// What DllGetClassObject and DllCanUnloadNow answer.
HRESULT GetThumbnailClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT CanUnloadThumbnailServer();

} // namespace thumbs
