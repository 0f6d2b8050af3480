/*
 * Runs the COM layer against ComProbe.dll, a small server library that is loaded, registered and
 * called by name. The fixture initialises COM on the test's thread, and creation depends on both
 * that and a prior registration. One test takes a counter object from registration through use to
 * its last release, and another goes through the ways creation is refused. The Variant test needs
 * no COM initialisation; it follows who owns strings, arrays and variants as they are copied and
 * cleared.
 */
#include "win/com.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/com_probe.h"
#include "win/module.h"

using namespace win;

namespace {

class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

// Loads the test library and calls one of its entries, as a program does
// to register a component it ships.
HRESULT CallServerEntry(const char* entry) {
    // The load and the missing entry have error codes of their own, so a failed assertion tells
    // them apart from a result of the entry itself.
    HMODULE lib = LoadLibrary("ComProbe.dll");
    if (!lib) return CO_E_DLLNOTFOUND;
    // The step through a plain function type avoids compiler warnings about casting between unlike
    // function types.
    auto proc = reinterpret_cast<DllRegisterServerProc>(reinterpret_cast<void (*)()>(GetProcAddress(lib, entry)));
    const HRESULT hr = proc ? proc() : CO_E_ERRORINDLL;
    // The entry's code lives in the library, so the library is released only after the call, with
    // the result already saved.
    FreeLibrary(lib);
    return hr;
}

// GetModuleHandle finds only a library that is already loaded and takes no reference, so counting
// does not change what is counted. -1 means that the library or its entry was not found, as
// distinct from no live objects.
LONG LiveCounters() {
    HMODULE lib = GetModuleHandle("ComProbe.dll");
    auto live = lib ? reinterpret_cast<LiveObjectsProc>(
                          reinterpret_cast<void (*)()>(GetProcAddress(lib, "ComProbeLiveObjects"))) : nullptr;
    return live ? live() : -1;
}

}  // namespace

TEST_F(ComTest, CreatedByProgIdUsedAndReleasedToZero) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"QsTest.Counter.1", &clsid), CO_E_CLASSSTRING);
    // Starting from a non-null value shows that a failed creation clears the output pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kCounterClsid, nullptr, CLSCTX_ALL, ICounter::kIid, &none), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(none, nullptr);

    ASSERT_EQ(CallServerEntry("DllRegisterServer"), S_OK);
    // The lower-case spelling checks that ProgIDs are looked up without regard to case.
    ASSERT_EQ(CLSIDFromProgID(u"qstest.counter.1", &clsid), S_OK);
    EXPECT_TRUE(clsid == kCounterClsid);

    ICounter* counter = nullptr;
    // One usable context among several is enough. CLSCTX_LOCAL_SERVER alone is refused for this
    // class, as CreationRefusals shows.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, ICounter::kIid,
                               reinterpret_cast<void**>(&counter)),
              S_OK);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(LiveCounters(), 1);

    // Identity and refused interfaces.
    IUnknown* unknown = nullptr;
    // Asking for IUnknown must give the object's one identity pointer. It also adds a reference,
    // so two are held from here until the releases at the end.
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(counter));
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &factory), E_NOINTERFACE);
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(counter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    counter->Add(2);
    counter->Add(3);
    LONG total = 0;
    EXPECT_EQ(counter->get_Total(&total), S_OK);
    EXPECT_EQ(total, 5);
    BSTR text = nullptr;
    ASSERT_EQ(counter->Describe(&text), S_OK);
    EXPECT_EQ(plat::TextFromBstr(text), "Total 5");
    SysFreeString(text);
    VARIANT history;
    VariantInit(&history);
    // The history holds the added numbers 2 and 3 in an array that starts at 0, so the upper bound
    // is 1 and index 1 gives 3. The caller owns the array, and VariantClear frees it.
    ASSERT_EQ(counter->History(&history), S_OK);
    EXPECT_EQ(history.vt, VT_ARRAY | VT_I4);
    LONG upper = -1, second = 0, index = 1;
    EXPECT_EQ(SafeArrayGetUBound(history.parray, 1, &upper), S_OK);
    EXPECT_EQ(upper, 1);
    EXPECT_EQ(SafeArrayGetElement(history.parray, &index, &second), S_OK);
    EXPECT_EQ(second, 3);
    EXPECT_EQ(VariantClear(&history), S_OK);

    // A failure carries its description on the thread, taken once.
    EXPECT_EQ(counter->Refuse(), E_FAIL);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    info->GetDescription(&description);
    EXPECT_EQ(plat::TextFromBstr(description), "Counter refused");
    SysFreeString(description);
    info->Release();
    // info still holds the pointer released above, so finding it null shows that GetErrorInfo
    // overwrites it even when there is nothing to report.
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    EXPECT_EQ(info, nullptr);

    // Release returns the references left: 1 while counter still holds the object, then 0, at
    // which point it is destroyed.
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(counter->Release(), 0u);
    EXPECT_EQ(LiveCounters(), 0);

    ASSERT_EQ(CallServerEntry("DllUnregisterServer"), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"QsTest.Counter.1", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ComTest, CreationRefusals) {
    // Held to the end of the test, since CallServerEntry drops its own reference and the address
    // in inProbe must stay valid.
    HMODULE probe = LoadLibrary("ComProbe.dll");
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(CallServerEntry("DllRegisterServer"), S_OK);
    struct Case {
        const char* what;
        CLSID clsid;
        DWORD context;
        bool outer;
        HRESULT expected;
    };
    const CLSID unknownClass{0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    const Case cases[] = {
        {"out-of-process server only", kCounterClsid, CLSCTX_LOCAL_SERVER, false, REGDB_E_CLASSNOTREG},
        {"aggregation", kCounterClsid, CLSCTX_ALL, true, CLASS_E_NOAGGREGATION},
        {"unregistered class", unknownClass, CLSCTX_ALL, false, REGDB_E_CLASSNOTREG},
    };
    // Any non-null outer object asks for aggregation. This one is not a real object, so the
    // refusal has to come before it is used.
    IUnknown* outer = reinterpret_cast<IUnknown*>(16);
    for (const Case& c : cases) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, c.outer ? outer : nullptr, c.context, ICounter::kIid, &object),
                  c.expected)
            << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
    // Classes registered to a library that does not serve them, and to a
    // file that is no library.
    const CLSID notServed{0x01234567, 0x89AB, 0xCDEF, {8, 7, 6, 5, 4, 3, 2, 1}};
    const CLSID notLibrary{0x01234567, 0x89AB, 0xCDEF, {8, 8, 8, 8, 4, 3, 2, 1}};
    // RegisterServer is given an address inside the module to register. An entry of ComProbe.dll
    // stands for that library, and LiveCounters below stands for the test program, which cannot be
    // loaded as one.
    const void* inProbe =
        reinterpret_cast<const void*>(GetProcAddress(probe, "ComProbeLiveObjects"));
    ASSERT_EQ(plat::RegisterServer("QsTest.NotServed.1", notServed, "", inProbe), S_OK);
    ASSERT_EQ(plat::RegisterServer("QsTest.NotLibrary.1", notLibrary, "", reinterpret_cast<const void*>(&LiveCounters)),
              S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(notServed, nullptr, CLSCTX_ALL, ICounter::kIid, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(CoCreateInstance(notLibrary, nullptr, CLSCTX_ALL, ICounter::kIid, &object), CO_E_DLLNOTFOUND);
    CLSID clsid{};
    // A text that is really a registry path must not pass as a ProgID and lead into the CLSID
    // branch.
    EXPECT_EQ(CLSIDFromProgID(u"CLSID\\{6D1F7A21-3C41-4E0B-9A51-1F227B901102}", &clsid), CO_E_CLASSSTRING);

    // COM must be initialised on the thread that creates.
    std::thread other([&] {
        void* o = nullptr;
        EXPECT_EQ(CoCreateInstance(kCounterClsid, nullptr, CLSCTX_ALL, ICounter::kIid, &o), CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // CoInitialize asks for a single-threaded apartment, which conflicts with the mode already
        // chosen. The failed call does not count, while the repeat below returns S_FALSE and does,
        // so two CoUninitialize calls balance the thread.
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    });
    other.join();
    FreeLibrary(probe);
}

TEST(Variant, TextsArraysAndCopies) {
    // A BSTR keeps its length, embedded zeros included; null is empty.
    const char16_t raw[] = {u'a', 0, u'b'};
    BSTR s = SysAllocStringLen(raw, 3);
    // The embedded zero counts as one of the three units, six bytes in all. The terminator at s[3]
    // is in neither figure.
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(plat::TextFromBstr(nullptr), "");

    // An array of texts owns copies.
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 1, 2);
    ASSERT_NE(texts, nullptr);
    // The vector starts at 1 and has two elements, so 1 and 2 are valid while 0 and 3 are refused.
    LONG one = 1, two = 2, three = 3, zero = 0;
    EXPECT_EQ(SafeArrayPutElement(texts, &one, s), S_OK);
    // Freed before the element is read back, so the three units found below must come from the
    // array's own copy.
    SysFreeString(s);
    BSTR back = nullptr;
    EXPECT_EQ(SafeArrayGetElement(texts, &one, &back), S_OK);
    EXPECT_EQ(SysStringLen(back), 3u);
    SysFreeString(back);
    EXPECT_EQ(SafeArrayGetElement(texts, &three, &back), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(texts, &zero, &back), DISP_E_BADINDEX);
    BSTR second = plat::BstrFromText("caf\xE9");  // code page 1252
    EXPECT_EQ(SafeArrayPutElement(texts, &two, second), S_OK);
    EXPECT_EQ(std::u16string(second), u"caf\u00E9");
    SysFreeString(second);

    // A VARIANT holding an array of VARIANTs, copied deeply.
    SAFEARRAY* mixed = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_ARRAY | VT_BSTR;
    // The assignment hands texts to item, and VariantClear below destroys it. Do not use texts
    // after that.
    item.parray = texts;
    EXPECT_EQ(SafeArrayPutElement(mixed, &zero, &item), S_OK);
    EXPECT_EQ(VariantClear(&item), S_OK);  // the array holds its own copy
    item.vt = VT_I4;
    item.lVal = 42;
    EXPECT_EQ(SafeArrayPutElement(mixed, &one, &item), S_OK);

    VARIANT original, copy;
    VariantInit(&original);
    VariantInit(&copy);
    original.vt = VT_ARRAY | VT_VARIANT;
    original.parray = mixed;
    ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
    EXPECT_NE(copy.parray, original.parray);
    // The original goes first, so everything read afterwards depends on the copy alone, down to
    // the texts of the inner array. That array also keeps its lower bound of 1, which is why index
    // 2 is valid.
    EXPECT_EQ(VariantClear(&original), S_OK);
    VARIANT first;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &zero, &first), S_OK);
    ASSERT_EQ(first.vt, VT_ARRAY | VT_BSTR);
    BSTR kept = nullptr;
    EXPECT_EQ(SafeArrayGetElement(first.parray, &two, &kept), S_OK);
    EXPECT_EQ(plat::TextFromBstr(kept), "caf\xE9");
    SysFreeString(kept);
    VariantClear(&first);

    // An array that is being accessed cannot go away.
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(copy.parray, &data), S_OK);
    // The refused clear leaves the variant and its array intact, so the same call succeeds once
    // access has ended.
    EXPECT_EQ(VariantClear(&copy), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(copy.parray), S_OK);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);

    // VT_ARRAY is a flag and not an element type, and arrays of two dimensions are not supported;
    // both requests give null.
    EXPECT_EQ(SafeArrayCreateVector(VT_ARRAY, 0, 1), nullptr);
    SAFEARRAYBOUND twoDims[2] = {{2, 0}, {2, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, twoDims), nullptr);
}
