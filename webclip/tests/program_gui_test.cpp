// The main dialog in real windows, under a virtual X server (run with
// xvfb-run): its controls are shown with the language module's texts, and
// an address sent by the browser's add-on changes what is on the screen.
// The pictures land in the tests' output folder.

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app.h"
#include "dialogs.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "qs_test/png_read.h"
#include "qs_test/test_main.h"
#include "qs_test/ui_seen.h"
#include "qstdask/regutil.h"
#include "win/com.h"
#include "win/registry.h"

using namespace clip;
using namespace win;

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Dark pixels (text) in the picture, or in an area of it given in the
    // dialog template's units (the picture is the dialog's client area).
    int Dark(plat::ui::Rect area = {}, int cx = 0, int cy = 0) const {
        int x0 = 0, y0 = 0, x1 = width, y1 = height;
        if (cx && cy) {
            x0 = area.x * width / cx, x1 = (area.x + area.cx) * width / cx;
            y0 = area.y * height / cy, y1 = (area.y + area.cy) * height / cy;
        }
        int n = 0;
        for (int y = y0; y < y1 && y < height; ++y)
            for (int x = x0; x < x1 && x < width; ++x) {
                const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
                if (p[0] + p[1] + p[2] < 3 * 100) ++n;
            }
        return n;
    }
};

bool Load(const std::string& path, Picture* p) { return qs::test::ReadPngRgb(path, &p->width, &p->height, &p->rgb); }

}  // namespace

TEST(ProgramGui, TheMainDialogShowsItsTextsAndTheAddress) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    for (const char* key : {kProductKey, kSettingsKey, kApplicationsKey}) {
        HKEY h = nullptr;
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
        RegCloseKey(h);
    }
    WriteRegString(kProductKey, "AppPath", plat::WindowsPath(qs::test::BinDir()).c_str());
    const std::string before = qs::test::OutputDir() + "/clippanel_main.png";
    const std::string after = qs::test::OutputDir() + "/clippanel_main_address.png";
    for (const auto& f : {before, after}) std::filesystem::remove(f);

    const std::string address = "http://www.example.test/a/very/long/path/to/the/page/shown.htm";
    std::vector<std::pair<int, std::string>> shown;
    plat::ui::script::OnDialog(CClipPanelDlg::kTemplate, [&](plat::ui::Dialog& d) {
        for (int id : {1001, 1000, 1004, 1002, 1003, 1, 1016}) {
            EXPECT_TRUE(d.IsItemVisible(id)) << id;
            shown.emplace_back(id, d.GetItemText(id));
        }
        EXPECT_TRUE(plat::ui::SaveScreenshot(before, &d));
        COPYDATASTRUCT cds{0, static_cast<DWORD>(address.size()), const_cast<char*>(address.data())};
        SendMessage(d.Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
        for (int i = 0; i < 20; ++i) {
            plat::ui::PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(d.IsItemEnabled(CClipPanelDlg::kDownload));
        EXPECT_TRUE(plat::ui::SaveScreenshot(after, &d));
        // Options and About: over the main dialog, every control shown whole.
        bool options = false, about = false;
        plat::ui::script::OnDialog(CClipOptionsDlg::kTemplate, [&](plat::ui::Dialog& o) {
            options = true;
            qs::test::ExpectSeenWell(o);
            qs::test::Shoot(o, "clippanel_options.png");
            o.Click(IDCANCEL);
        });
        d.Click(CClipPanelDlg::kOptions);
        plat::ui::script::OnDialog(CClipAboutDlg::kTemplate, [&](plat::ui::Dialog& a) {
            about = true;
            qs::test::ExpectSeenWell(a);
            qs::test::Shoot(a, "clippanel_about.png");
            a.Click(IDOK);
        });
        SendMessage(d.Handle(), WM_SYSCOMMAND, 16, 0);
        EXPECT_TRUE(options);
        EXPECT_TRUE(about);
        d.Click(CClipPanelDlg::kClose);
    });
    {
        CClipPanelApp app(qs::test::BinDir());
        EXPECT_EQ(app.Run(), 0);
    }
    plat::ui::script::Reset();
    CoUninitialize();

    const std::vector<std::pair<int, std::string>> expected = {
        {1001, "URL :"},  {1000, ""},        {1004, "&Download"},
        {1002, "&Options"}, {1003, "&Help"}, {1, "&Close"},
        {1016, "click Download to clip the latest page of browser screen"}};
    EXPECT_EQ(shown, expected);

    // What a user sees: texts drawn (dark pixels on the light dialog), and
    // the address appearing in the picture once it came.
    Picture a, b;
    ASSERT_TRUE(Load(before, &a)) << before;
    ASSERT_TRUE(Load(after, &b)) << after;
    EXPECT_GT(a.width, 200);
    EXPECT_GT(a.Dark(), 200);
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    EXPECT_GT(b.Dark(), a.Dark() + 100) << "the address is not on the screen";
    // The Download button's label turns from grey to black when it is enabled.
    const auto t = CClipPanelDlg::Template();
    const plat::ui::Rect button = t.controls[2].rect;
    ASSERT_EQ(t.controls[2].id, CClipPanelDlg::kDownload);
    EXPECT_GT(b.Dark(button, t.cx, t.cy), a.Dark(button, t.cx, t.cy) + 20) << "Download does not look enabled";
}
