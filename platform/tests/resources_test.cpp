#include <gtest/gtest.h>

#include <string>

#include "win/module.h"
#include "win/resources.h"

using namespace win;

TEST(Resources, StringsAndDialogsComeFromTheModuleNamedOrCurrent) {
    HMODULE probe = LoadLibrary("ResourceProbe.dll");
    ASSERT_NE(probe, nullptr);

    struct Case {
        UINT id;
        int size;
        int length;
        const char* text;
    } cases[] = {
        {1, 64, 3, "One"},
        {146, 9, 8, "A rather"},  // cut to the buffer, terminated
        {146, 1, 0, ""},
        {200, 64, 0, ""},        // an empty string counts as none
        {7, 64, 0, ""},          // no such id
    };
    for (const Case& c : cases) {
        char buffer[64] = "untouched";
        EXPECT_EQ(LoadString(probe, c.id, buffer, c.size), c.length) << c.id;
        if (c.length > 0 || c.size == 1) {
            EXPECT_STREQ(buffer, c.text) << c.id;
        }
    }
    char buffer[8] = "kept";
    EXPECT_EQ(LoadString(probe, 1, buffer, 0), 0);
    EXPECT_STREQ(buffer, "kept");

    // The program itself declares nothing; making the library current
    // serves its strings to a null instance.
    EXPECT_EQ(LoadString(nullptr, 1, buffer, sizeof buffer), 0);
    AfxSetResourceHandle(probe);
    EXPECT_EQ(AfxGetResourceHandle(), probe);
    EXPECT_EQ(LoadString(nullptr, 1, buffer, sizeof buffer), 3);
    plat::ui::DialogTemplate t;
    EXPECT_TRUE(plat::LoadDialogTemplate(nullptr, 150, &t));
    EXPECT_EQ(t.caption, "Probe");
    EXPECT_FALSE(plat::LoadDialogTemplate(nullptr, 151, &t));
    AfxSetResourceHandle(nullptr);
    EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandle(nullptr));
    EXPECT_FALSE(plat::LoadDialogTemplate(nullptr, 150, &t));
    FreeLibrary(probe);
}
