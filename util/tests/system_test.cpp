// Identity and system helpers: unique ids, the system version, starting
// programs, help and browser.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qsutil/lasterror.h"
#include "qsutil/registry.h"
#include "qsutil/system.h"
#include "support/util_test.h"
#include "win/shutdown.h"
#include "win/process.h"

namespace {

using qsutil_test::Folder;
using qsutil_test::MachineScope;

// Each id is an opening brace, 32 uppercase hexadecimal digits and a closing brace, 34 characters
// in all, and 1000 of them in a row must differ.
TEST(System, UniqueStringsHaveAFixedWidth) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        CString text;
        ASSERT_EQ(GenerateUniqueString(text), RRET_SUCCESS);
        const std::string s(text);
        ASSERT_EQ(s.size(), 34u) << s;
        EXPECT_EQ(s.front(), '{');
        EXPECT_EQ(s.back(), '}');
        // The search starts at index 1, past the opening brace, so the first character that is no
        // uppercase hexadecimal digit has to be the closing brace at index 33. A dash or a
        // lowercase letter would give a smaller index.
        EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF", 1), 33u) << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(System, OperatingSystemVersion) {
    struct Case {
        const char* platform;
        const char* version;
        int kind;
        win::DWORD major, minor;
    };
    // The row of nulls leaves the machine settings alone and expects the defaults. In the others
    // the version is split at its dots: "4.10.1998" gives major 4 and minor 10, and the third part
    // is not handed back.
    const Case cases[] = {
        {nullptr, nullptr, 2, 4, 0},
        {"Windows", "4.10.1998", 1, 4, 10},
        {"Win32s", "3.1.0", 3, 3, 1},
    };
    for (const Case& c : cases) {
        MachineScope machine;
        if (c.platform) machine.Set("Platform", c.platform).Set("OSVersion", c.version);
        int kind = 0;
        win::DWORD major = 0, minor = 0;
        EXPECT_EQ(GetOSVersion(kind, major, minor), RRET_SUCCESS);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

// The arguments a recorder program was started with.
class Recorder {
public:
    // Child programs inherit the variable, which is how the recorder learns its output file. The
    // variable belongs to the whole process, so one Recorder must be gone before the next is made:
    // the destructor of an older one would unset it for a newer one. folder_ is declared before
    // out_ because this initializer reads it.
    Recorder() : out_(folder_.File("argv")) { setenv("QS_RECORDER_OUT", out_.c_str(), 1); }
    ~Recorder() { unsetenv("QS_RECORDER_OUT"); }

    // Waits (generously) for a program started without waiting to record.
    std::vector<std::string> Wait() const {
        // Gives up after 3000 waits of 10 ms, about 30 seconds. That the file exists is proof
        // enough that it is complete, since the recorder renames it into place only after closing
        // it.
        for (int i = 0; i < 3000 && !std::filesystem::exists(out_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Now();
    }
    std::vector<std::string> Now() const {
        std::vector<std::string> args;
        // The marker keeps "never ran" apart from "ran without arguments", which leaves an empty
        // file and returns an empty list.
        if (!std::filesystem::exists(out_)) return {"<not started>"};
        const std::string bytes = qsutil_test::ReadBytes(out_);
        for (size_t at = 0; at < bytes.size();) {
            // The loop relies on the zero that follows every argument, the last one too. The bytes
            // of "a", zero, zero therefore read as two arguments, "a" and an empty one.
            const size_t end = bytes.find('\0', at);
            args.push_back(bytes.substr(at, end - at));
            at = end + 1;
        }
        return args;
    }
    static std::string Program(const char* name) {
        // Built beside the test programs.
        return plat::WindowsPath((std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string());
    }

private:
    Folder folder_{"rec"};
    std::string out_;
};

using Args = std::vector<std::string>;

TEST(System, ProgramsStartWithoutAShell) {
    // Cleared first, so that the code read below can only come from this call.
    SetLastQuenError(0);
    EXPECT_EQ(Execute("NoSuchProgram.exe a"), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_CREATE_PROCESS);
    EXPECT_EQ(ExecuteAndWait("NoSuchProgram.exe"), RRET_FAILURE);

    Recorder recorder;
    // The last argument holds a command substitution, backquotes, a semicolon and a pipe. A shell
    // in between would act on them; started directly, the program gets them unchanged, and "two
    // words" stays one argument thanks to the quoting.
    const std::string line =
        win::ArgvToCommandLine({Recorder::Program("Browser"), "one", "two words", "$(id);`id`|x"});
    EXPECT_EQ(ExecuteAndWait(line.c_str()), RRET_SUCCESS);
    // Finished when ExecuteAndWait returns.
    EXPECT_EQ(recorder.Now(), (Args{"one", "two words", "$(id);`id`|x"}));
}

TEST(System, HelpFilesReachTheHelpProgramWhole) {
    {
        Recorder recorder;
        // Both the folder and the file name contain a blank. Split at blanks, the path would
        // arrive as three arguments instead of one.
        EXPECT_EQ(InvokeHelp("C:\\My Help\\a b.hlp"), RRET_SUCCESS);
        EXPECT_EQ(recorder.Wait(), (Args{"C:\\My Help\\a b.hlp"}));
    }
    struct Case {
        const char* platform;
        std::string file;
    };
    // The platform decides where the help file is looked for: directly in the Windows folder on
    // NT, in its Help folder on "Windows". The third platform, Win32s, is refused further down
    // with a version error.
    for (const Case& c : {Case{"NT", "C:\\WINDOWS\\Windows.hlp"}, Case{"Windows", "C:\\WINDOWS\\Help\\Windows.hlp"}}) {
        MachineScope machine("Platform", c.platform);
        Recorder recorder;
        EXPECT_EQ(InvokeWindowsHelp(), RRET_SUCCESS);
        EXPECT_EQ(recorder.Wait(), (Args{c.file}));
    }
    MachineScope machine("Platform", "Win32s");
    SetLastQuenError(0);
    EXPECT_EQ(InvokeWindowsHelp(), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_WINDOWS_VERSION);
}

TEST(System, WebAddressesReachTheBrowserAsOneArgument) {
    SetLastQuenError(0);
    EXPECT_EQ(WebBrowse("http://example.org/"), RRET_FAILURE);  // nothing registered for ".htm"
    EXPECT_EQ(GetLastQuenError(), QERR_REG_OPEN);

    const auto hkcr = win::HKEY_CLASSES_ROOT;
    win::HKEY key;
    // Sets up the lookup in two steps: the value stored for ".htm" names the class "htmlfile", and
    // the command line is stored under that class. This has to follow the failing call above,
    // which needs ".htm" to be unregistered.
    ASSERT_EQ(win::RegCreateKey(hkcr, ".htm", &key), 0);
    win::RegCloseKey(key);
    ASSERT_EQ(win::RegCreateKey(hkcr, "htmlfile\\shell\\open\\command", &key), 0);
    win::RegCloseKey(key);
    ASSERT_EQ(StoreStrInRegistry(".htm", "", "htmlfile", hkcr), RRET_SUCCESS);

    const std::string address = "http://example.org/a b?q=\"x\"&y=$(id)";
    const std::string browser = "\"" + Recorder::Program("Browser") + "\"";
    struct Case {
        std::string command;
        Args want;
    };
    // A command without a placeholder gets the address added as its last argument; one with "%1"
    // gets it in that place, so "-x" still follows it. The blank and the quotes in the address
    // must not split it in either form.
    const Case cases[] = {
        {browser + " -nohome", {"-nohome", address}},
        {browser + " \"%1\" -x", {address, "-x"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(StoreStrInRegistry("htmlfile\\shell\\open\\command", "", c.command.c_str(), hkcr), RRET_SUCCESS);
        Recorder recorder;
        EXPECT_EQ(WebBrowse(address.c_str()), RRET_SUCCESS);
        EXPECT_EQ(recorder.Wait(), c.want) << c.command;
    }
    // An address that would read as an option, or carries control characters.
    for (const char* bad : {"--remote-debugging-port=1", "http://x/\nrm", ""}) {
        // A refused address counts as nothing done rather than as a failure, so the last error has
        // to stay at the 0 set here.
        SetLastQuenError(0);
        EXPECT_EQ(WebBrowse(bad), RRET_NOTHING_DONE) << bad;
        EXPECT_EQ(GetLastQuenError(), 0u);
    }
}

TEST(System, OpenURLOpensOnlyAddresses) {
    EXPECT_EQ(OpenURL("http://example.org/"), static_cast<win::DWORD>(win::SE_ERR_NOASSOC));  // no browser set

    // Stays in force to the end of the test, so the refusals below happen although a browser is
    // set. The call above had to come before it.
    MachineScope machine("Browser", Recorder::Program("Browser").c_str());
    const std::string address = "https://example.org/a b?c=\"d\"";
    {
        Recorder recorder;
        EXPECT_EQ(OpenURL(address.c_str()), 0u);
        EXPECT_EQ(recorder.Wait(), (Args{address}));
    }
    // A program or a document is no address: nothing is started.
    Recorder recorder;
    for (const char* bad : {"Browser.exe", "C:\\WINDOWS\\x.htm", "file:///C:/x.exe", "", "http:"}) {
        EXPECT_EQ(OpenURL(bad), static_cast<win::DWORD>(win::SE_ERR_ACCESSDENIED)) << bad;
    }
    EXPECT_EQ(OpenURL(nullptr), static_cast<win::DWORD>(win::SE_ERR_ACCESSDENIED));
    // Uses Now, since Wait would poll for its full 30 seconds for a file that is not expected.
    EXPECT_EQ(recorder.Now(), (Args{"<not started>"}));
}

TEST(System, WindowClassesRegisterOnce) {
    const int atom = RRegisterClass("Quen Test Window", nullptr, nullptr, nullptr);
    EXPECT_NE(atom, 0);
    // Class names are compared without regard to case, so this is the same class again and the
    // answer is 0 instead of an atom.
    EXPECT_EQ(RRegisterClass("quen test window", nullptr, nullptr, nullptr), 0);
}

}  // namespace

TEST(System, RestartIsAskedForWithThePrivilegeItNeeds) {
    for (const char* platform : {"NT", "Windows"}) {
        MachineScope machine("Platform", platform);
        // Emptied in each round, so that the count of one below belongs to this call alone.
        plat::ClearRestartRequests();
        EXPECT_EQ(RestartWindows(), RRET_SUCCESS) << platform;
        const auto requests = plat::RestartRequests();
        ASSERT_EQ(requests.size(), 1u) << platform;
        EXPECT_EQ(requests[0].flags, win::EWX_REBOOT);
    }
    // Nothing was restarted: the requests are only recorded.
    plat::ClearRestartRequests();
}
