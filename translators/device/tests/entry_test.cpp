// The library's entry points as the engine binds them, against the
// simulated device, and the failure texts they leave.
#include <gtest/gtest.h>

#include <string>

#include "ntethix_test/line.h"
#include "support/vtrans_test.h"
#include "qs_test/test_main.h"
#include "qssync/translator.h"
#include "qsutil/lasterror.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "vtrans/linkerror.h"
#include "vtrans/proxy.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/window.h"

namespace {

using vtrans_test::LastErrorText;

// Each test picks its medium and port through these stored values, so they must be written before
// the init call that is meant to use them.
void StoreCMA(const char* value, const char* text) { vtrans_test::StoreValue(VTRANS_CMA_KEY, value, text); }

// Binds the three entry points by name at run time, as a host of the DLL would, instead of linking
// to them. The module is loaded and freed once per test.
class Library : public ::testing::Test {
protected:
    void SetUp() override {
        SetAppPath(qs::test::BinDir().c_str());
        ntethix::test::UseShortTimeouts();
        module = win::LoadLibrary("VTRANS.dll");
        ASSERT_NE(module, nullptr);
        init = reinterpret_cast<PFNINITTRANSLATOR>(win::GetProcAddress(module, "InitTranslator"));
        object = reinterpret_cast<PFNGETTRANSLATOROBJECT>(win::GetProcAddress(module, "GetTranslatorObject"));
        uninit = reinterpret_cast<PFNUNINITTRANSLATOR>(win::GetProcAddress(module, "UninitTranslator"));
        // The tests call these pointers without checking them again. GetProcAddress gives null for
        // a name the DLL does not export, so a missing export stops the test here.
        ASSERT_TRUE(init && object && uninit);
        // Only the medium is common to the tests. A test that needs a port stores "dev" itself
        // before it calls init.
        StoreCMA("medium", "CABLE");
    }
    // Runs after tests that have already called uninit and after tests that never had a successful
    // init, so uninit must accept a null context and a repeated call. It has to come before
    // FreeLibrary, because the pointer leads into the module.
    void TearDown() override {
        void* context = nullptr;
        uninit(&context);
        win::FreeLibrary(module);
    }

    win::HMODULE module = nullptr;
    PFNINITTRANSLATOR init = nullptr;
    PFNGETTRANSLATOROBJECT object = nullptr;
    PFNUNINITTRANSLATOR uninit = nullptr;
};

TEST_F(Library, InitOpensTheLinkAndTheListenerConnectsTheDevice) {
    ntethix::test::Lines lines;
    ASSERT_NE(lines.Add(9), nullptr);
    StoreCMA("dev", "COM9");

    // Starts at a nonzero value, so a dwInfo of 0 afterwards shows that init wrote it.
    tagRTRANSINFO info{0x77};
    void* context = nullptr;
    ASSERT_EQ(init(nullptr, &info, &context), RRET_SUCCESS) << LastErrorText();
    EXPECT_EQ(info.dwInfo, 0u);
    ASSERT_NE(context, nullptr);
    // The context handed out as void* is the proxy itself, which lets the test look at the link
    // behind the entry points.
    auto* proxy = static_cast<CP4PelkProxy*>(context);
    EXPECT_EQ(proxy->GetRole(), 1);
    // Init can return before the listener has finished its work, so the test polls until the
    // listener reports LISTENER_STOP. Asking for the connected status any earlier would depend on
    // timing.
    ASSERT_TRUE(qs::test::Eventually([&] { return proxy->GetListenerState() == CP4PelkProxy::LISTENER_STOP; }));
    EXPECT_EQ(proxy->RefreshStatus(), CP4PelkProxy::CONNECTED);
    EXPECT_EQ(proxy->UnlockDevice(), 0u);

    // The library's last application is gone: the link is closed.
    EXPECT_EQ(uninit(&context), RRET_SUCCESS);
    // Reads the proxy through the pointer saved before uninit, so the object has to outlive that
    // call: uninit closes the link but the proxy must stay readable.
    EXPECT_EQ(proxy->NTXCGetStatus(), 0u);
    // GetState is a set of bits. Both the open port and the connection must be gone, while other
    // bits may have any value.
    EXPECT_EQ(proxy->GetState() & (CP4PelkProxy::PORT_OPEN | CP4PelkProxy::CONNECTED), 0u);
}

TEST_F(Library, InitFailsWithTheManagerRunningOrThePortInUse) {
    ClearLastQuenError();
    // A window of the manager's class is enough to make init believe the manager is running. No
    // manager process is needed.
    win::WNDCLASS wc{};
    wc.lpfnWndProc = win::DefWindowProc;
    wc.lpszClassName = VTRANS_MANAGER_WINDOW_CLASS;
    ASSERT_NE(win::RegisterClass(&wc), 0);
    win::HWND marker = win::CreateWindow(VTRANS_MANAGER_WINDOW_CLASS, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                         nullptr);
    ASSERT_NE(marker, nullptr);
    tagRTRANSINFO info{};
    void* context = nullptr;
    EXPECT_EQ(init(nullptr, &info, &context), RRET_FAILURE);
    EXPECT_NE(context, nullptr);   // the context is set all the same
    EXPECT_EQ(GetLastQuenError(), 40960u);
    // Copied into a string of its own, because the next failing init replaces the last error text.
    const std::string managerText = LastErrorText();
    // The window must be gone before the second attempt. Otherwise init would fail on the manager
    // again and the port would not be the reason.
    win::DestroyWindow(marker);

    // No line behind the port.
    StoreCMA("dev", "COM7");
    ClearLastQuenError();
    EXPECT_EQ(init(nullptr, &info, &context), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), 40960u);
    const std::string portText = LastErrorText();

    // Each failure left the text of its own number.
    SetLinkErrorText(8233);
    EXPECT_EQ(managerText, LastErrorText());
    SetLinkErrorText(8235);
    EXPECT_EQ(portText, LastErrorText());
    // Without these two checks the comparisons above would also pass if every number gave the same
    // text, or none at all.
    EXPECT_NE(portText, managerText);
    EXPECT_FALSE(portText.empty());
}

TEST_F(Library, UninitWithoutInitAndUnservedApplicationTypes) {
    void* context = nullptr;
    EXPECT_EQ(uninit(&context), RRET_SUCCESS);
    for (uint32_t type : {0u, 12u, 15u, 19u, 23u, 25u, 27u, 100u}) {
        // A marker address that is not dereferenced. Finding it unchanged shows that a refused
        // type leaves the caller's pointer alone, rather than setting it to null.
        CRTranslator* made = reinterpret_cast<CRTranslator*>(0x1234);
        EXPECT_EQ(object(type, "App", &made), RRET_FAILURE) << type;
        EXPECT_EQ(made, reinterpret_cast<CRTranslator*>(0x1234)) << type;
    }
    // A record translator without a device application: it cannot open.
    CRTranslator* made = nullptr;
    // Type 3 shows that creation and opening are separate steps: the object is made and reports
    // its properties, and only Open fails.
    ASSERT_EQ(object(3, "App", &made), RRET_SUCCESS);
    ASSERT_NE(made, nullptr);
    uint32_t flags = 0;
    EXPECT_EQ(made->GetAppProperties(flags), RRET_SUCCESS);
    EXPECT_TRUE(IsRecordApplication(flags));
    tagRAPPINFO info{3, nullptr, nullptr};
    EXPECT_EQ(made->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, &info, -1, nullptr, nullptr, nullptr, nullptr),
              RRET_FAILURE);
    // The caller owns each translator that the entry point hands out and must delete it, also
    // after a failed Open.
    delete made;
    // The address book (two types) and the schedule: record translators
    // offering their fields.
    for (auto [type, fields] : {std::pair{1u, 20}, std::pair{21u, 20}, std::pair{2u, 9}}) {
        made = nullptr;
        ASSERT_EQ(object(type, "App", &made), RRET_SUCCESS) << type;
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetAppProperties(flags), RRET_SUCCESS);
        EXPECT_EQ(flags, 0x80070008u);
        int count = 0;
        // The field count is reached through CRRecTranslator, so this cast is valid only for types
        // that yield record translators. The file application further down is not cast.
        EXPECT_EQ(static_cast<CRRecTranslator*>(made)->GetFieldCount(count), RRET_SUCCESS);
        EXPECT_EQ(count, fields) << type;
        delete made;
    }
    // A file application.
    ASSERT_EQ(object(9, "Photo", &made), RRET_SUCCESS);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetAppProperties(flags), RRET_SUCCESS);
    EXPECT_FALSE(IsRecordApplication(flags));
    delete made;
}

// Calls the error functions directly, without the Library fixture, so it has to set the
// application path itself.
TEST(LinkErrorText, FailureNumbersPickTheirTexts) {
    SetAppPath(qs::test::BinDir().c_str());
    // Several numbers may share one text, as 31 and 8211 do. Numbers without a text of their own,
    // among them 0, negatives and 8238, just past the last listed one, fall back to the unknown
    // error text.
    struct Case {
        int32_t failure;
        const char* text;
    } cases[] = {
        {1, "Error communicating to Vorlen"},
        {33, "Error communicating to Vorlen"},
        {3, "Timeout error occurred while communicating to Vorlen"},
        {31, "User Abort"},
        {8211, "User Abort"},
        {101, "Card memory not found"},
        {8216, "Card memory not found"},
        {8192, "Unable to open peer"},
        {8194, "Unable to open peer"},
        {8196, "Unable to connect to Kordscript engine"},
        {8237, "The selected application does not exist on the Vorlen."},
        {0, "Unknown error occurred while communicating to Vorlen."},
        {-4, "Unknown error occurred while communicating to Vorlen."},
        {46, "Unknown error occurred while communicating to Vorlen."},
        {8201, "Unknown error occurred while communicating to Vorlen."},
        {8238, "Unknown error occurred while communicating to Vorlen."},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the number and text checked below come from this call and
        // not from the case before.
        ClearLastQuenError();
        SetLinkErrorText(c.failure);
        EXPECT_EQ(GetLastQuenError(), 40960u) << c.failure;
        EXPECT_EQ(LastErrorText(), c.text) << c.failure;
    }
    // Link error codes of the record and file operations.
    struct Mapped {
        win::DWORD code;
        int result;
        const char* text;   // null: the text is left alone
    } mapped[] = {
        {0, 0, nullptr},
        {0x10000001, 8211, "User Abort"},
        {0x1000001D, 8211, "User Abort"},
        {0x1000000B, 8231, nullptr},
        {0x10000014, 8237, "The selected application does not exist on the Vorlen."},
        {0x10000002, 8234, nullptr},
        {0xFFFFFFFF, 8234, nullptr},
        {0x10000025, 2, nullptr},
        {0x2000, 2, nullptr},
    };
    for (const Mapped& m : mapped) {
        SetLastQuenErrorString("before");
        EXPECT_EQ(MapLinkError(m.code), m.result) << std::hex << m.code;
        if (m.text) {
            EXPECT_EQ(LastErrorText(), m.text) << std::hex << m.code;
        }
        // Results 0 and 2 must leave the text set before the call. The rows for 8231 and 8234 have
        // no fixed text in the table, so this loop checks only their number.
        if (m.result == 0 || m.result == 2) {
            EXPECT_EQ(LastErrorText(), "before") << std::hex << m.code;
        }
    }
    SetLinkErrorText(8231);
    const std::string noCard = LastErrorText();
    MapLinkError(0x1000000B);
    EXPECT_EQ(LastErrorText(), noCard);

    // A call that failed: a code that reads 0 or means nothing of its own is
    // a communication error, with its text.
    SetLinkErrorText(8234);
    const std::string communication = LastErrorText();
    // The same three codes give 0, 2 and 2 through MapLinkError. Here the caller already knows
    // that the call failed, so each becomes 8234 and "before" is replaced.
    for (win::DWORD code : {0x0u, 0x10000025u, 0x2000u}) {
        SetLastQuenErrorString("before");
        EXPECT_EQ(MapFailedLinkCall(code), 8234) << std::hex << code;
        EXPECT_EQ(LastErrorText(), communication) << std::hex << code;
    }
    // Codes with a meaning of their own keep it on this path too: the results equal those of
    // MapLinkError in the table above.
    EXPECT_EQ(MapFailedLinkCall(0x1000001D), 8211);
    EXPECT_EQ(MapFailedLinkCall(0x1000000B), 8231);

    // A placeholder is kept as it stands.
    SetLinkErrorText(8226);
    EXPECT_NE(LastErrorText().find("%s"), std::string::npos);
}

}  // namespace
