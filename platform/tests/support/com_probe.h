// The interface of the COM test library (ComProbe.so).
#pragma once

#include "win/com.h"

struct ICounter : win::IUnknown {
    static constexpr win::IID kIid{0x6D1F7A20, 0x3C41, 0x4E0B, {0x9A, 0x51, 0x1F, 0x22, 0x7B, 0x90, 0x11, 0x01}};
    virtual win::HRESULT Add(win::LONG amount) = 0;
    virtual win::HRESULT get_Total(win::LONG* total) = 0;
    // "Total <n>".
    virtual win::HRESULT Describe(win::BSTR* text) = 0;
    // The amounts added so far: VT_ARRAY | VT_I4, lower bound 0.
    virtual win::HRESULT History(win::VARIANT* amounts) = 0;
    // Fails with E_FAIL and the error description "Counter refused".
    virtual win::HRESULT Refuse() = 0;

protected:
    ~ICounter() = default;
};

constexpr win::CLSID kCounterClsid{0x6D1F7A21, 0x3C41, 0x4E0B, {0x9A, 0x51, 0x1F, 0x22, 0x7B, 0x90, 0x11, 0x02}};
constexpr const char* kCounterProgId = "QsTest.Counter.1";

// Exported by the library: the number of counter objects alive.
using LiveObjectsProc = win::LONG (*)();
