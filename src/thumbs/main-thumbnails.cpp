// PomeluxApkThumbnails.dll: the in-process server Explorer loads for the
// thumbnails of packages. The program registers it per user (beside the file
// association) and removes it with the association, so the DLL itself has no
// DllRegisterServer.
#include "thumbs/ThumbnailProvider.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    return thumbs::GetThumbnailClassObject(clsid, iid, object);
}

STDAPI DllCanUnloadNow() {
    return thumbs::CanUnloadThumbnailServer();
}
