// A COM server library for the tests: one class, a counter, created by its
// ProgID after the library registered itself.
#include <atomic>
#include <string>
#include <vector>

#include "com_probe.h"

using namespace win;

namespace {

// Raised and lowered by Counter's constructor and destructor alone, so class factories do not show
// up in ComProbeLiveObjects. A test can compare the value before and after to find a leaked
// reference.
std::atomic<LONG> g_live{0};

class Counter final : public plat::ComObject<ICounter> {
public:
    Counter() { ++g_live; }
    ~Counter() override { --g_live; }

    HRESULT Add(LONG amount) override {
        amounts_.push_back(amount);
        total_ += amount;
        return S_OK;
    }
    HRESULT get_Total(LONG* total) override {
        if (!total) return E_POINTER;
        *total = total_;
        return S_OK;
    }
    HRESULT Describe(BSTR* text) override {
        // On success the caller owns the string and has to free it.
        if (!text) return E_POINTER;
        *text = plat::BstrFromText("Total " + std::to_string(total_));
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT History(VARIANT* out) override {
        if (!out) return E_POINTER;
        // The array is built before out is touched, so a failed allocation leaves the caller's
        // variant as it was. After Add(5) and Add(-2) it holds 5 at index 0 and -2 at index 1.
        SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(amounts_.size()));
        if (!a) return E_OUTOFMEMORY;
        for (LONG i = 0; i < static_cast<LONG>(amounts_.size()); ++i)
            SafeArrayPutElement(a, &i, &amounts_[static_cast<size_t>(i)]);
        // VariantInit frees nothing, so a value already held by out must be cleared by the caller
        // beforehand. The array then belongs to the caller.
        VariantInit(out);
        out->vt = VT_ARRAY | VT_I4;
        out->parray = a;
        return S_OK;
    }
    HRESULT Refuse() override {
        ICreateErrorInfo* create = nullptr;
        if (SUCCEEDED(CreateErrorInfo(&create))) {
            std::u16string text = u"Counter refused";
            create->SetDescription(text.data());
            IErrorInfo* info = nullptr;
            if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
                // SetErrorInfo keeps its own reference for the thread, so both local references
                // are released here. E_FAIL is returned even when no error object could be made.
                SetErrorInfo(0, info);
                info->Release();
            }
            create->Release();
        }
        return E_FAIL;
    }

private:
    std::vector<LONG> amounts_;
    LONG total_ = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                           void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(clsid == kCounterClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new plat::ClassFactory<Counter>;
    const HRESULT hr = factory->QueryInterface(riid, object);
    // Gives up the creation reference. After a successful QueryInterface the caller holds the
    // remaining one; after a refused riid the factory goes away here.
    factory->Release();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return plat::RegisterServer(kCounterProgId, kCounterClsid, "Counter for tests",
                                reinterpret_cast<const void*>(&DllRegisterServer));
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return plat::UnregisterServer(kCounterProgId, kCounterClsid);
}

extern "C" __attribute__((visibility("default"))) LONG ComProbeLiveObjects() { return g_live.load(); }
