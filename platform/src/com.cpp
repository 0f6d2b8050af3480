// COM in process: initialisation, error information, class look-up in the
// registry and creation through the libraries' class factories.
#include "win/com.h"

#include "registry_text.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <optional>

#include "plat/paths.h"
#include "win/codepage.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/registry.h"

namespace win {

namespace {

// The initialisation state of one thread: how many calls are outstanding and the threading model
// they agreed on.
struct ComThread {
    int count = 0;
    DWORD model = 0;
};
thread_local ComThread t_com;

// Owns one reference to the thread's error object and gives it back when the thread ends.
struct ErrorSlot {
    IErrorInfo* info = nullptr;
    ~ErrorSlot() {
        if (info) info->Release();
    }
};
thread_local ErrorSlot t_error;

BSTR Copy(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

std::u16string FromOle(LPCOLESTR s) { return s ? std::u16string(s) : std::u16string(); }

// One object behind two interfaces: the creator fills it through ICreateErrorInfo, and the
// receiver reads it through IErrorInfo. The setters copy their text, so the caller keeps its own
// strings.
class ErrorInfo final : public plat::ComObject<IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT GetGUID(GUID* guid) override {
        if (!guid) return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* s) override { return Out(source_, s); }
    HRESULT GetDescription(BSTR* s) override { return Out(description_, s); }
    HRESULT GetHelpFile(BSTR* s) override { return Out(helpFile_, s); }
    HRESULT GetHelpContext(DWORD* c) override {
        if (!c) return E_INVALIDARG;
        *c = helpContext_;
        return S_OK;
    }
    HRESULT SetGUID(REFGUID guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR s) override {
        source_ = FromOle(s);
        return S_OK;
    }
    HRESULT SetDescription(LPOLESTR s) override {
        description_ = FromOle(s);
        return S_OK;
    }
    HRESULT SetHelpFile(LPOLESTR s) override {
        helpFile_ = FromOle(s);
        return S_OK;
    }
    HRESULT SetHelpContext(DWORD c) override {
        helpContext_ = c;
        return S_OK;
    }

private:
    static HRESULT Out(const std::u16string& v, BSTR* s) {
        if (!s) return E_INVALIDARG;
        *s = Copy(v);
        // A null string counts as out of memory only if there was text to copy.
        return *s || v.empty() ? S_OK : E_OUTOFMEMORY;
    }
    GUID guid_{};
    std::u16string source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

// The default value (a string) of a key under HKEY_CLASSES_ROOT.
std::optional<std::string> ReadDefault(const std::string& path) {
    return plat::detail::ReadRegistryText(HKEY_CLASSES_ROOT, path);
}

// The null value name addresses the key's default value. The size includes the terminator, as
// REG_SZ data does.
bool WriteDefault(const std::string& path, const std::string& value) {
    HKEY key;
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// A ProgID names one key: no separators, nothing empty.
bool PlainProgId(const std::string& progId) {
    return !progId.empty() && progId.find('\\') == std::string::npos && progId.find('/') == std::string::npos;
}

// The server libraries loaded so far stay loaded for the process.
HMODULE ServerLibrary(const std::string& file) {
    // Held during loading as well, so two threads asking for the same file do not both load it.
    static std::mutex m;
    // Allocated and not freed, so the map outlasts the destruction of static objects at exit.
    static auto* loaded = new std::map<std::string, HMODULE>;
    std::lock_guard lk(m);
    auto it = loaded->find(file);
    if (it != loaded->end()) return it->second;
    HMODULE module = LoadLibrary(file.c_str());
    // A failed load is not remembered, so a later call tries again.
    if (module) (*loaded)[file] = module;
    return module;
}

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = new (std::nothrow) ErrorInfo;
    return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    // The new reference is taken before the old one is dropped; otherwise setting the same object
    // again could destroy it in between. A null info just clears the slot.
    if (info) info->AddRef();
    if (t_error.info) t_error.info->Release();
    t_error.info = info;
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = t_error.info;
    t_error.info = nullptr;
    return *info ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// Nested calls must name the same model, else they fail and leave the count alone. The first
// success returns S_OK and later ones S_FALSE; both need a matching CoUninitialize.
HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
    if (t_com.count > 0 && t_com.model != coInit) return RPC_E_CHANGED_MODE;
    t_com.model = coInit;
    return t_com.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // Surplus calls are ignored. At zero the thread may choose another model.
    if (t_com.count > 0) --t_com.count;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    const std::string name = plat::FromWide(progId);
    // The name becomes part of a registry path, so a separator in it would reach some other key.
    if (!PlainProgId(name)) return CO_E_CLASSSTRING;
    auto text = ReadDefault(name + "\\CLSID");
    if (!text || !GuidFromString(*text, clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    const std::string narrow = plat::FromWide(text);
    // The length of a GUID in braces: 32 hex digits, 4 hyphens and 2 braces.
    if (narrow.size() != 38 || !GuidFromString(narrow, clsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

// Finds the class's library under CLSID\{...}\InprocServer32, loads it and asks its
// DllGetClassObject for the factory. Each step that can fail has its own error code, and object is
// null after a failure.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (t_com.count == 0) return CO_E_NOTINITIALIZED;
    // Libraries loaded into the process are the one kind of server supported here.
    if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    auto file = ReadDefault("CLSID\\" + GuidToString(clsid) + "\\InprocServer32");
    if (!file || file->empty()) return REGDB_E_CLASSNOTREG;
    HMODULE module = ServerLibrary(*file);
    if (!module) return CO_E_DLLNOTFOUND;
    auto entry = reinterpret_cast<DllGetClassObjectProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    if (!entry) return CO_E_ERRORINDLL;
    const HRESULT hr = entry(clsid, riid, object);
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, riid, object);
    // The factory is released whether or not it created the object; its reference belongs to this
    // function.
    factory->Release();
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

}  // namespace win

namespace plat {

// Writes the keys that CLSIDFromProgID and CoGetClassObject read. The address may be that of any
// function or object inside the server library, because dladdr finds the file from it.
win::HRESULT RegisterServer(const char* progId, win::REFCLSID clsid, const char* description,
                            const void* address) {
    using namespace win;
    Dl_info info{};
    if (!progId || !PlainProgId(progId) || !address || !dladdr(address, &info) || !info.dli_fname)
        return E_INVALIDARG;
    const std::string id = GuidToString(clsid);
    const std::string text = description ? description : "";
    // Stops at the first failed write. The library path comes last, so the class cannot be created
    // before its other entries are there.
    const bool ok = WriteDefault(progId, text) && WriteDefault(std::string(progId) + "\\CLSID", id) &&
                    WriteDefault("CLSID\\" + id, text) && WriteDefault("CLSID\\" + id + "\\ProgID", progId) &&
                    WriteDefault("CLSID\\" + id + "\\InprocServer32", WindowsPath(info.dli_fname));
    return ok ? S_OK : REGDB_E_WRITEREGDB;
}

win::HRESULT UnregisterServer(const char* progId, win::REFCLSID clsid) {
    using namespace win;
    if (!progId || !PlainProgId(progId)) return E_INVALIDARG;
    const std::string id = "CLSID\\" + GuidToString(clsid);
    // Subkeys come before the keys that contain them, so a parent no longer holds these subkeys
    // when its turn comes.
    for (const std::string& key : {id + "\\InprocServer32", id + "\\ProgID", id, std::string(progId) + "\\CLSID",
                                   std::string(progId)}) {
        const LONG rc = RegDeleteKey(HKEY_CLASSES_ROOT, key.c_str());
        // A key that is already gone is no error, so the call can be repeated after a partial run.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return REGDB_E_WRITEREGDB;
    }
    return S_OK;
}

}  // namespace plat
