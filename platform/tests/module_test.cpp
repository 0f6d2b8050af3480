/*
 * Checks that host shared libraries behave as Windows modules: found by DLL name or Windows path,
 * searched by name or ordinal, counted by reference and reported under Windows file names.
 * Probe.so, from the folder of the test binaries, plays the DLL. Loaded modules are state of the
 * whole process, so the tests free what they load, and the unload test relies on no reference
 * being left over from elsewhere.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/paths.h"
#include "plat/root.h"
#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/module.h"

using namespace win;

namespace {

using Nullary = int (*)();
using Binary = int (*)(int, int);

// FARPROC to the entry point's real type (through void (*)(), which the
// compiler accepts as a cast between function types).
template <class Fn>
Fn As(FARPROC proc) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

std::string ProbeFile() { return qs::test::BinDir() + "/Probe.so"; }

}  // namespace

TEST(Module, ProbeLoadsAsADllWithDecoratedAndOrdinalLookUps) {
    HMODULE probe = LoadLibrary("Probe.dll");
    ASSERT_NE(probe, nullptr) << GetLastError();

    // The decorated form is an underscore, the name, and "@" with the bytes of arguments: two
    // 4-byte ints make 8. It must lead to the same address as the plain name.
    auto add = As<Binary>(GetProcAddress(probe, "_ProbeAdd@8"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(As<Binary>(GetProcAddress(probe, "ProbeAdd")), add);

    // Ordinals follow the byte-wise order of the listed names.
    EXPECT_EQ(As<Binary>(GetProcAddress(probe, MAKEINTRESOURCE(1))), add);
    // Ordinals start at 1. In byte order capitals come before the underscore and the underscore
    // before small letters, so ProbeAdd is 1 and probeLower, with its small p, is last at 5.
    const struct {
        WORD ordinal;
        int value;
    } byOrdinal[] = {{2, 2}, {3, 3}, {4, 4}, {5, 5}};  // ProbeAlpha, ProbeZeta, Probe_under, probeLower
    for (const auto& c : byOrdinal) {
        auto fn = As<Nullary>(GetProcAddress(probe, MAKEINTRESOURCE(c.ordinal)));
        ASSERT_NE(fn, nullptr) << c.ordinal;
        EXPECT_EQ(fn(), c.value) << c.ordinal;
    }

    // Half-decorated names are not repaired: the underscore, the "@" and the digits must be there,
    // with nothing after them. "malloc" and "GetModuleFileName" exist in the process but not in
    // the probe, so a look-up must not wander into other libraries.
    for (const char* missing : {"ProbeMissing", "_ProbeMissing@4", "_ProbeAdd@", "ProbeAdd@8", "_ProbeAdd@8x",
                                "malloc", "GetModuleFileName"}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(probe, missing), nullptr) << missing;
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << missing;
    }
    // The probe has ordinals 1 to 5; 0 and 6 lie just outside at either end.
    for (WORD ordinal : {0, 6}) {
        EXPECT_EQ(GetProcAddress(probe, MAKEINTRESOURCE(ordinal)), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    }
    EXPECT_EQ(GetProcAddress(GetModuleHandle(nullptr), MAKEINTRESOURCE(1)), nullptr);  // no table
    EXPECT_TRUE(FreeLibrary(probe));
}

// Two loads need two frees. After the first free the handle still works; after the second it is
// refused and the module is no longer found by name.
TEST(Module, ReferenceCountedUnloadAndStaleHandles) {
    HMODULE first = LoadLibrary("Probe.dll");
    // A name without an extension and in another letter case leads to the same module, so this
    // adds a reference and does not load a second copy.
    HMODULE second = LoadLibrary("PROBE");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(GetModuleHandle("probe.DLL"), first);

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetProcAddress(first, "ProbeAlpha"), nullptr);
    EXPECT_TRUE(FreeLibrary(second));

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(first, "ProbeAlpha"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandle("Probe.dll"), nullptr);  // really unloaded

    HMODULE again = LoadLibrary("Probe.dll");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first);  // the old handle never names the new load
    EXPECT_EQ(GetProcAddress(first, "ProbeAlpha"), nullptr);
    EXPECT_TRUE(FreeLibrary(again));

    // Neither a made-up number nor the address of an ordinary variable was returned by a load, so
    // both must be refused with an error and must not crash the call.
    for (HMODULE bogus : {reinterpret_cast<HMODULE>(0x1234), reinterpret_cast<HMODULE>(&again)}) {
        EXPECT_EQ(GetProcAddress(bogus, "ProbeAlpha"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
        EXPECT_FALSE(FreeLibrary(bogus));
    }
}

TEST(Module, WindowsPathsAndFileNames) {
    // A copy on drive C:, named in another letter case than the file.
    const std::string folder = plat::DriveDir('C') + "/Quen Lib";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ProbeFile(), folder + "/probe.so");
    std::ofstream(folder + "/notalib.so") << "not a library\n";

    // The folder and file differ from the disk in letter case, and the extension is .DLL where the
    // file has .so. The name reported below uses the spelling on disk.
    HMODULE probe = LoadLibrary("C:\\QUEN LIB\\Probe.DLL");
    ASSERT_NE(probe, nullptr) << GetLastError();
    char name[MAX_PATH];
    EXPECT_EQ(GetModuleFileName(probe, name, MAX_PATH), std::strlen("C:\\Quen Lib\\probe.so"));
    EXPECT_STREQ(name, "C:\\Quen Lib\\probe.so");
    // Truncation keeps the terminator: 6 bytes hold the 5 characters "C:\Qu" and a NUL. The return
    // value is then the buffer size, whereas a full result returns the length without the
    // terminator.
    char small[6];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileName(probe, small, sizeof small), sizeof small);
    EXPECT_STREQ(small, "C:\\Qu");
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(FreeLibrary(probe));

    // The program: its own file in Windows form.
    ASSERT_GT(GetModuleFileName(nullptr, name, MAX_PATH), 0u);
    char self[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
    // Checks the path mapping in both directions, from host to Windows form and back again.
    EXPECT_EQ(std::string(name), plat::WindowsPath(self));
    EXPECT_EQ(plat::HostPath(name), self);

    // A library the program links is found without loading it again, and
    // freeing it does not unload it.
    HMODULE platform = GetModuleHandle("qsPlatform.dll");
    ASSERT_NE(platform, nullptr);
    ASSERT_GT(GetModuleFileName(platform, name, MAX_PATH), 0u);
    EXPECT_EQ(plat::HostPath(name), std::filesystem::canonical(qs::test::BinDir() + "/qsPlatform.so").string());
    EXPECT_TRUE(FreeLibrary(platform));
    EXPECT_EQ(GetModuleHandle("QSPLATFORM.DLL"), platform);

    // A file that is there but is no library gives a different error from a missing one:
    // NotALib.dll finds notalib.so and fails on its content. An empty name counts as missing.
    const struct {
        const char* name;
        DWORD error;
    } failures[] = {
        {"Missing.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\Quen Lib\\Missing.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\Quen Lib\\NotALib.dll", ERROR_BAD_EXE_FORMAT},
        {"", ERROR_MOD_NOT_FOUND},
    };
    for (const auto& f : failures) {
        SetLastError(0);
        EXPECT_EQ(LoadLibrary(f.name), nullptr) << f.name;
        EXPECT_EQ(GetLastError(), f.error) << f.name;
    }
    EXPECT_EQ(GetModuleHandle("Missing.dll"), nullptr);
    EXPECT_EQ(GetModuleFileName(reinterpret_cast<HMODULE>(0x50000), name, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}
