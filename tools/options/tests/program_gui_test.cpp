// The options program's dialogs as a user sees them in real windows, under
// a virtual X server (run with xvfb-run): each on the screen with its
// controls shown, apart and with their texts; the guidance screen with its
// menu bar; the device application sheet as one window with tabs. The
// pictures land in the tests' output folder (or QS_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <functional>
#include <string>

#include "qs_test/png_read.h"
#include "qs_test/ui_seen.h"
#include "support/options_test.h"
#include "vvxopt/app.h"
#include "vvxopt/apps.h"
#include "vvxopt/autotransfer.h"
#include "vvxopt/guidance.h"

namespace {

struct Case {
    const char* word;
    int dialog;
    const char* picture;
    std::function<void(plat::ui::Dialog&)> more;
};

TEST(ProgramGui, EachWordOpensItsDialog) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    vvxopt_test::UseAppPath();
    vvxopt_test::CreateKey(vvxopt::kAutoDetectKey);
    auto guidance = [](plat::ui::Dialog& d) {
        const auto shown = plat::ui::DescribeShown(d);
        ASSERT_TRUE(shown.has_value());
        ASSERT_EQ(shown->menus.size(), 2u);
        for (const std::string& title : shown->menus) EXPECT_FALSE(title.empty());
        // The screen is left through OK.
        d.Click(win::IDOK);
    };
    auto sheet = [](plat::ui::Dialog& d) {
        const auto shown = plat::ui::DescribeShown(d);
        ASSERT_TRUE(shown.has_value());
        // The chosen application's row is marked across the whole list,
        // not across a column narrower than the list.
        const plat::ui::ShownControl* list = qs::test::FindShown(*shown, vvxopt::CSelectModelPage::kList);
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->texts.size(), 1u);
        int width = 0, height = 0;
        std::vector<unsigned char> rgb;
        ASSERT_TRUE(qs::test::ReadPngRgb(qs::test::ShotPath("vvxopt_sheet.png"), &width, &height, &rgb));
        int widest = 0, firstMarked = -1;
        for (int y = list->screen.y; y < list->screen.y + list->screen.cy; ++y) {
            int marked = 0;
            for (int x = list->screen.x; x < list->screen.x + list->screen.cx; ++x) {
                const int px = x - shown->screen.x, py = y - shown->screen.y;
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                const unsigned char* p = &rgb[(static_cast<size_t>(py) * width + px) * 3];
                if (p[2] > p[0] + 60) ++marked;  // the selection's blue
            }
            widest = std::max(widest, marked);
            if (marked > list->screen.cx / 2 && firstMarked < 0) firstMarked = y - list->screen.y;
        }
        // The list has no headers: its first row, the chosen one, is at its top.
        EXPECT_GE(firstMarked, 0);
        EXPECT_LT(firstMarked, 8) << "the first row starts " << firstMarked << " pixels below the list's top";
        EXPECT_GT(widest, list->screen.cx * 9 / 10) << "the marked row is " << widest << " of "
                                                   << list->screen.cx << " pixels wide";
        const plat::ui::ShownControl* tabs = qs::test::FindShown(*shown, vvxopt::CDeviceAppSheet::kTabs);
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->texts.size(), 2u);
        d.Choose(vvxopt::CDeviceAppSheet::kTabs, 1);
        qs::test::ExpectSeenWell(d);
        qs::test::Shoot(d, "vvxopt_sheet_page2.png");
    };
    const Case cases[] = {{"U", vvxopt::CAutoTransferDlg::kTemplate, "vvxopt_autotransfer.png", nullptr},
                          {"", vvxopt::CDeviceAppSheet::kSheetId, "vvxopt_sheet.png", sheet},
                          {"A 0", vvxopt::CAboutDlg::kTemplate, "vvxopt_about.png", nullptr},
                          {"G", vvxopt::CGuidanceDlg::kTemplate, "vvxopt_guidance.png", guidance},
                          {"GA", vvxopt::CGuidanceDlg::kTemplate, "vvxopt_guidance_first_run.png", guidance}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        plat::ui::script::Reset();
        bool seen = false;
        plat::ui::script::OnDialog(c.dialog, [&](plat::ui::Dialog& d) {
            seen = true;
            qs::test::ExpectSeenWell(d);
            qs::test::Shoot(d, c.picture);
            if (c.more) c.more(d);
            d.Click(win::IDCANCEL);
        });
        vvxopt::COptionsApp app;
        app.InitInstance(c.word);
        EXPECT_TRUE(seen);
    }
    plat::ui::script::Reset();
}

}  // namespace
