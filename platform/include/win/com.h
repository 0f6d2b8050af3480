// COM objects in process: interfaces with reference counts, result codes,
// per-thread error information, and creation of objects by ProgID or
// class id from libraries named in the registry.
//
// Registry layout (under HKEY_CLASSES_ROOT), as a library's self
// registration writes it (plat::RegisterServer):
//   <ProgID>                        default: description
//   <ProgID>\CLSID                  default: "{class id}"
//   CLSID\{class id}                default: description
//   CLSID\{class id}\ProgID         default: <ProgID>
//   CLSID\{class id}\InprocServer32 default: the library's file (Windows form)
// The library exports, unmangled:
//   HRESULT DllGetClassObject(REFCLSID, REFIID, void**)  its class factories
//   HRESULT DllRegisterServer()                          writes the keys above
//   HRESULT DllUnregisterServer()                        removes them
// Only in-process servers exist; the library stays loaded once used.
#pragma once

#include <atomic>
#include <new>
#include <string>
#include <tuple>

#include "win/guid.h"
#include "win/types.h"
#include "win/variant.h"

namespace win {

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}
constexpr WORD HRESULT_CODE(HRESULT hr) { return static_cast<WORD>(static_cast<DWORD>(hr) & 0xFFFF); }

// Class contexts; only the in-process ones are served.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

struct IUnknown {
    static constexpr IID kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects go through Release
};

struct IClassFactory : IUnknown {
    static constexpr IID kIid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// What a failing object tells about its failure, kept per thread.
struct IErrorInfo : IUnknown {
    static constexpr IID kIid{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    static constexpr IID kIid{0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    virtual HRESULT SetSource(LPOLESTR source) = 0;
    virtual HRESULT SetDescription(LPOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

inline const IID& IID_IUnknown = IUnknown::kIid;
inline const IID& IID_IClassFactory = IClassFactory::kIid;
inline const IID& IID_IErrorInfo = IErrorInfo::kIid;

// A new error information object (it also answers IErrorInfo).
HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Replaces the calling thread's error information (null clears it).
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Takes the calling thread's error information: S_FALSE with null when
// there is none; the thread's slot is cleared.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);

// Per thread, counted: S_OK for the first call, S_FALSE for later ones,
// RPC_E_CHANGED_MODE for a call asking another threading model.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// HKCR\<ProgID>\CLSID; CO_E_CLASSSTRING when the ProgID is not registered
// or its class id is not readable.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);

// The class factory of a registered class: REGDB_E_CLASSNOTREG when the
// class or its library is not registered (or only an out-of-process server
// is asked for), CO_E_DLLNOTFOUND when the library does not load,
// CO_E_ERRORINDLL when it has no DllGetClassObject, else what that gives.
// CO_E_NOTINITIALIZED before CoInitialize on the thread.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID reserved, REFIID riid, void** object);
// Creates an object through its class factory. Aggregation (outer not
// null) is refused with CLASS_E_NOAGGREGATION. *object is null on failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);

// Entries that a server library exports.
using DllGetClassObjectProc = HRESULT (*)(REFCLSID, REFIID, void**);
using DllRegisterServerProc = HRESULT (*)();

}  // namespace win

namespace plat {

// Base of an object that implements the interfaces Is... (each with a
// static kIid): reference counting (thread-safe; the object deletes
// itself at zero) and QueryInterface over the listed interfaces.
template <class... Is>
class ComObject : public Is... {
public:
    win::HRESULT QueryInterface(win::REFIID riid, void** object) override {
        if (!object) return win::E_POINTER;
        *object = nullptr;
        if (riid == win::IUnknown::kIid) {
            *object = static_cast<win::IUnknown*>(static_cast<std::tuple_element_t<0, std::tuple<Is...>>*>(this));
        } else {
            ((riid == Is::kIid && !*object ? (*object = static_cast<Is*>(this)) : nullptr), ...);
        }
        if (!*object) return win::E_NOINTERFACE;
        AddRef();
        return win::S_OK;
    }
    win::ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    win::ULONG Release() override {
        const win::ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<win::ULONG> refs_{1};
};

// A class factory for objects of T (default-constructible, derived from
// ComObject), created with one reference that QueryInterface then takes
// over.
template <class T>
class ClassFactory final : public ComObject<win::IClassFactory> {
public:
    win::HRESULT CreateInstance(win::IUnknown* outer, win::REFIID riid, void** object) override {
        if (!object) return win::E_POINTER;
        *object = nullptr;
        if (outer) return win::CLASS_E_NOAGGREGATION;
        T* created = new (std::nothrow) T;
        if (!created) return win::E_OUTOFMEMORY;
        const win::HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    win::HRESULT LockServer(win::BOOL) override { return win::S_OK; }
};

// Writes the keys of one class (see the top of this header), naming in
// InprocServer32 the library that holds address (any function of it).
// REGDB_E_WRITEREGDB when the registry refuses, E_INVALIDARG when address
// lies in no library.
win::HRESULT RegisterServer(const char* progId, win::REFCLSID clsid, const char* description,
                            const void* address);
win::HRESULT UnregisterServer(const char* progId, win::REFCLSID clsid);

}  // namespace plat
