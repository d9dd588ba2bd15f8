/*
 * Explorer loads the DLL and asks GetThumbnailClassObject for the one static factory, whose
 * CreateInstance makes a provider. Explorer hands that provider the file's stream through
 * Initialize, then asks GetThumbnail for one or more sizes. Each GetThumbnail call wraps the
 * stream in a TStreamFile for positioned reads and calls PackageThumbnail with a fresh deadline
 * and the size capped at 256. It then turns the straight RGBA result into a premultiplied BGRA
 * DIB. Providers count in gObjects and factory references or server locks count in gLocks, so
 * CanUnloadThumbnailServer answers S_OK only while both are zero.
 */
#include "thumbs/ThumbnailProvider.h"

#include "base/win/Gdi.h"
#include "thumbs/Thumbnail.h"

#include <propsys.h>
#include <thumbcache.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>

namespace thumbs {
namespace {

// Objects and server locks alive: the DLL may go only when both are zero.
std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};

// Explorer asks for 16 to 256 pixels; anything larger is drawn at 256, which
// Explorer scales as it scales a smaller picture.
constexpr UINT kLargestSide = 256;

// Positioned reads over an IStream, holding its own reference for its whole life; the size is read
// once, here, and every bounds check uses it.
class TStreamFile final : public apk::IRandomAccessFile {
  public:
    explicit TStreamFile(IStream* stream) : FStream(stream) {
        FStream->AddRef();
        STATSTG stat{};
        const HRESULT hr = FStream->Stat(&stat, STATFLAG_NONAME);
        // A throwing constructor runs no destructor, so the reference taken above must be given
        // back here.
        if (FAILED(hr)) {
            FStream->Release();
            throw base::TDataError("the stream tells no size");
        }
        FSize = stat.cbSize.QuadPart;
    }
    ~TStreamFile() override { FStream->Release(); }
    TStreamFile(const TStreamFile&) = delete;
    TStreamFile& operator=(const TStreamFile&) = delete;

    uint64_t Size() const override { return FSize; }

    void ReadAt(uint64_t offset, void* buffer, size_t count) const override {
        // Written as count > FSize - offset so offset + count cannot overflow: with FSize 100,
        // offset 90 and count 20, 20 > 10 refuses the read.
        if (offset > FSize || count > FSize - offset)
            throw base::TDataError("Premature end of file reached");
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        // The stream has one shared position, so every read seeks first and depends on that seek
        // staying in place until it is done.
        if (FAILED(FStream->Seek(to, STREAM_SEEK_SET, nullptr)))
            throw base::TDataError("the stream cannot seek");
        auto* out = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            // IStream::Read takes a ULONG, so a large request goes in chunks of at most 2^30
            // bytes; a 3 GiB read takes three calls.
            const ULONG ask = static_cast<ULONG>(std::min<size_t>(count, 1u << 30));
            ULONG got = 0;
            const HRESULT hr = FStream->Read(out, ask, &got);
            // S_FALSE with fewer bytes is the stream's end; a stream that gives
            // nothing would otherwise be asked forever.
            if (FAILED(hr) || got == 0 || got > ask)
                throw base::TDataError("Premature end of file reached");
            out += got;
            count -= got;
        }
    }

  private:
    IStream* FStream;
    uint64_t FSize = 0;
};

// A 32-bit top-down DIB section of premultiplied BGRA, as Explorer takes an
// ARGB thumbnail.
HBITMAP MakeBitmap(const image::TImage& image) {
    uint8_t* out = nullptr;
    HBITMAP bitmap =
        win::MakeTopDownDib(static_cast<LONG>(image.width), static_cast<LONG>(image.height), &out);
    // A null handle becomes bad_alloc, which GetThumbnail answers with E_OUTOFMEMORY.
    if (bitmap == nullptr)
        throw std::bad_alloc();
    // Multiplied in size_t, so width times height cannot wrap at 32 bits.
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = image.rgba.data() + i * 4;
        const unsigned a = p[3];
        // Blue comes from p[2] and red from p[0], each premultiplied with rounding: red 200 at
        // alpha 128 gives (25600 + 127) / 255 = 100.
        out[i * 4 + 0] = static_cast<uint8_t>((p[2] * a + 127) / 255);
        out[i * 4 + 1] = static_cast<uint8_t>((p[1] * a + 127) / 255);
        out[i * 4 + 2] = static_cast<uint8_t>((p[0] * a + 127) / 255);
        out[i * 4 + 3] = static_cast<uint8_t>(a);
    }
    return bitmap;
}

HRESULT ResultOf(TThumbnailFailure failure) {
    switch (failure) {
    case TThumbnailFailure::NoIcon:
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    case TThumbnailFailure::Damaged:
        return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    case TThumbnailFailure::TooLarge:
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    case TThumbnailFailure::TimedOut:
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    // Reached only by a value outside the enumeration.
    return E_FAIL;
}

// Explorer (or its thumbnail host) creates one per file: the stream first, then
// one or more sizes. Nothing thrown inside leaves a method: each failure is an
// error result, and Explorer then keeps its own picture.
class TThumbnailProvider final : public IThumbnailProvider, public IInitializeWithStream {
  public:
    // Each live provider keeps the DLL loaded until its last Release.
    TThumbnailProvider() { ++gObjects; }
    ~TThumbnailProvider() {
        if (FStream)
            FStream->Release();
        --gObjects;
    }
    TThumbnailProvider(const TThumbnailProvider&) = delete;
    TThumbnailProvider& operator=(const TThumbnailProvider&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        // IUnknown always yields the IThumbnailProvider pointer, so every IUnknown query returns
        // the same address.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IThumbnailProvider)))
            *object = static_cast<IThumbnailProvider*>(this);
        else if (IsEqualIID(iid, __uuidof(IInitializeWithStream)))
            *object = static_cast<IInitializeWithStream*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
    // FRefs starts at 1 for the creator; CreateInstance gives that reference back once the caller
    // holds its own.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --FRefs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD) override {
        if (stream == nullptr)
            return E_INVALIDARG;
        // A second stream is refused; the first one serves every later GetThumbnail call.
        if (FStream)
            return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
        stream->AddRef();
        FStream = stream;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetThumbnail(UINT cx, HBITMAP* bitmap,
                                           WTS_ALPHATYPE* alpha) override {
        if (bitmap == nullptr || alpha == nullptr)
            return E_POINTER;
        *bitmap = nullptr;
        *alpha = WTSAT_UNKNOWN;
        // GetThumbnail called before Initialize; the outputs are already cleared, so each error
        // leaves no bitmap behind.
        if (FStream == nullptr)
            return E_UNEXPECTED;
        if (cx == 0)
            return E_INVALIDARG;
        try {
            // The deadline starts at each call, so every size Explorer asks for gets the full
            // kThumbnailTimeLimit.
            const auto deadline = std::chrono::steady_clock::now() + kThumbnailTimeLimit;
            // A request for 512 is drawn at 256. A new TStreamFile is made inside the try on each
            // call, so a stream whose size cannot be read also ends as an error result.
            const image::TImage image =
                PackageThumbnail(StreamFile(FStream), std::min(cx, kLargestSide), deadline);
            *bitmap = MakeBitmap(image);
            *alpha = WTSAT_ARGB;
            return S_OK;
        } catch (const TThumbnailError& e) {
            return ResultOf(e.Failure());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

  private:
    std::atomic<ULONG> FRefs{1};
    IStream* FStream = nullptr;
};

// The factory keeps no object count of its own; its references go to gLocks.
class TClassFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The factory is one static object; its references keep the server loaded.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++gLocks); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--gLocks); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // nothrow new, so an allocation failure becomes a result instead of an exception leaving a
        // COM method.
        auto* provider = new (std::nothrow) TThumbnailProvider();
        if (provider == nullptr)
            return E_OUTOFMEMORY;
        // On success QueryInterface has added the caller's reference. If the interface is refused,
        // the Release below drops the count to zero, which deletes the provider and leaves *object
        // null.
        const HRESULT hr = provider->QueryInterface(iid, object);
        provider->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        // Shares gLocks with the factory's references, so any lock or reference keeps the server
        // loaded.
        if (lock)
            ++gLocks;
        else
            --gLocks;
        return S_OK;
    }
};

// A static that is never deleted; its Release only lowers gLocks.
TClassFactory gFactory;

} // namespace

std::unique_ptr<apk::IRandomAccessFile> StreamFile(IStream* stream) {
    return std::make_unique<TStreamFile>(stream);
}

HRESULT GetThumbnailClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, kThumbnailClassId))
        return CLASS_E_CLASSNOTAVAILABLE;
    return gFactory.QueryInterface(iid, object);
}

HRESULT CanUnloadThumbnailServer() {
    return gObjects == 0 && gLocks == 0 ? S_OK : S_FALSE;
}

} // namespace thumbs
