/*
 * Runs the Win32-style process calls against real child programs: splitting and joining command
 * lines, CreateProcess and WinExec, exit codes and termination, and ShellExecute's choice of
 * program through registry associations or the browser setting. The helper ProcessProbe, steered
 * by QS_PROBE_ environment variables, writes its command line, folder and arguments to a report
 * file. ProbeEnvironment has to exist before a child whose report is wanted starts. The report is
 * read after the child has ended or, where there is no process handle, once the file appears.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "plat/paths.h"
#include "plat/root.h"
#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/codepage.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"

using namespace win;
using Args = std::vector<std::string>;

// Backslashes escape only before a quote: the run is halved, and the quote groups after an even
// run but is literal after an odd one. So a\\\"b gives a\"b, while a\\\\"b c" keeps two
// backslashes and opens a group. A doubled quote inside a group gives one quote and the group goes
// on, which is why a"b"" c d ends as the single argument ab" c d.
TEST(CommandLine, SplitsAsWindowsProgramsDo) {
    const struct {
        const char* line;
        Args argv;
    } cases[] = {
        {R"("abc" d e)", {"abc", "d", "e"}},
        {R"(p a\\b d"e f"g h)", {"p", R"(a\\b)", "de fg", "h"}},
        {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
        {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
        {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
        {R"(p "a b\\" c)", {"p", R"(a b\)", "c"}},
        {R"(p "" x  "")", {"p", "", "x", ""}},
        {"p\ta\t\tb   ", {"p", "a", "b"}},
        // The program name takes no escapes; quotes only group.
        {R"("C:\Program Files\Quen\VBackRest.exe" B )", {R"(C:\Program Files\Quen\VBackRest.exe)", "B"}},
        {R"("C:\dir\"x y)", {R"(C:\dir\x)", "y"}},
        {R"(C:\a\b\ c)", {R"(C:\a\b\)", "c"}},
        {" p", {"", "p"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.argv) << c.line;
}

// Joining has to undo the splitting rules: an argument with a blank is quoted, and backslashes at
// its end must then be doubled, or the last one would escape the closing quote. The argument that
// starts with "end" needs both.
TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
    const Args argv = {R"(C:\Program Files\x.exe)", "plain", "", "a b", R"(\)", R"(a\)", R"(a\"b)", R"(")",
                       R"(x\\)", "tab\there", R"(end\\ "q" \)", "/S"};
    EXPECT_EQ(CommandLineToArgv(ArgvToCommandLine(argv)), argv);
    // The round trip would also pass if every argument were quoted; this pins that plain words
    // stay bare.
    EXPECT_EQ(ArgvToCommandLine({"prog", "a b", "c"}), R"(prog "a b" c)");
}

// The name ends at the first blank outside quotes, so a"b c"d is one name and the tail is e.
// Blanks before the tail are dropped but those at its end stay, as in "U ".
TEST(CommandLine, TailIsWhatFollowsTheProgramName) {
    const struct {
        const char* line;
        const char* tail;
    } cases[] = {
        {"VVXOpt U ", "U "},
        {R"("C:\Program Files\VVXOpt.exe"   A 1234)", "A 1234"},
        {"Sorvana98", ""},
        {R"(qsDaskAD.exe "Settings")", R"("Settings")"},
        {R"(a"b c"d e)", "e"},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandLineTail(c.line), c.tail) << c.line;
}

// ---- Starting programs ----------------------------------------------------

namespace {

// Reads what the helper program reported: command line, current folder,
// arguments.
struct Report {
    std::string commandLine;
    std::string folder;
    Args argv;
};

// Splits the report at its zero bytes, so an argument may hold blanks or be empty without being
// lost. The first two strings are the command line and the folder, the rest are the arguments
// without the program name.
Report ReadReport(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> parts;
    for (size_t p = 0; p < raw.size();) {
        const size_t end = raw.find('\0', p);
        parts.push_back(raw.substr(p, end - p));
        p = end + 1;
    }
    Report r;
    // A file that is missing or too short gives an empty Report, so the caller's comparisons fail
    // instead of reading past the parts.
    if (parts.size() >= 2) {
        r.commandLine = parts[0];
        r.folder = parts[1];
        r.argv.assign(parts.begin() + 2, parts.end());
    }
    return r;
}

// Environment variables of the helper, set for one test.
class ProbeEnvironment {
public:
    ProbeEnvironment() : dir_(qs::test::MakeTempDir("probe")) {
        // Children started without an environment block of their own inherit these variables, so
        // hold and exit settings left from outside are cleared.
        setenv("QS_PROBE_REPORT", ReportFile().c_str(), 1);
        unsetenv("QS_PROBE_HOLD");
        unsetenv("QS_PROBE_EXIT");
    }
    ~ProbeEnvironment() {
        unsetenv("QS_PROBE_REPORT");
        unsetenv("QS_PROBE_HOLD");
        unsetenv("QS_PROBE_EXIT");
    }
    std::string ReportFile() const { return dir_ + "/report"; }
    std::string Dir() const { return dir_; }

private:
    std::string dir_;
};

constexpr DWORD kWaitMs = 30000;

}  // namespace

TEST(Process, ChildGetsTheExactCommandLineAndItsExitCodeIsRead) {
    ProbeEnvironment probe;
    const struct {
        const char* line;
        Args argv;
    } cases[] = {
        {"ProcessProbe.exe U ", {"U"}},
        {R"(ProcessProbe a "b c" d\"e "" f\\"g h" )", {"a", "b c", R"(d"e)", "", R"(f\g h)"}},
        {R"("processprobe.EXE" /S /AN TlvDask /sel |1|3|)", {"/S", "/AN", "TlvDask", "/sel", "|1|3|"}},
        {R"(ProcessProbe C:\Setup Files\setup.exe)", {R"(C:\Setup)", R"(Files\setup.exe)"}},
    };
    // Each case asks for its own exit code, 1 to 4, so a value left from the run before cannot
    // pass.
    int code = 0;
    for (const auto& c : cases) {
        setenv("QS_PROBE_EXIT", std::to_string(++code).c_str(), 1);
        std::string line = c.line;
        STARTUPINFO si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                                  nullptr, &si, &pi))
            << c.line << ": " << GetLastError();
        EXPECT_NE(pi.dwProcessId, 0u);
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, kWaitMs), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
        DWORD exitCode = 0;
        ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &exitCode));
        EXPECT_EQ(exitCode, static_cast<DWORD>(code));
        EXPECT_TRUE(CloseHandle(pi.hProcess));
        EXPECT_TRUE(CloseHandle(pi.hThread));

        const Report r = ReadReport(probe.ReportFile());
        // The text must arrive unchanged, a blank at the end included, while the arguments follow
        // the splitting rules: the unquoted C:\Setup Files\setup.exe arrives as two.
        EXPECT_EQ(r.commandLine, c.line);
        EXPECT_EQ(r.argv, c.argv) << c.line;
    }
}

TEST(Process, EnvironmentBlockAndCurrentFolder) {
    ProbeEnvironment probe;
    const std::string folder = plat::DriveDir('C') + "/Work Dir";
    std::filesystem::create_directories(folder);
    // Entries are NAME=value strings, each ended by a zero byte, with one more zero closing the
    // block. The report path is repeated because the block replaces the inherited environment. The
    // exit code 7 is set nowhere else, so seeing it proves that the block was used.
    std::string block = "QS_PROBE_REPORT=" + probe.ReportFile() + '\0' + "QS_PROBE_EXIT=7" + '\0' + '\0';
    std::string line = "ProcessProbe x";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, block.data(), "C:\\work dir",
                              nullptr, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, kWaitMs), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeProcess(pi.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 7u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    const Report r = ReadReport(probe.ReportFile());
    EXPECT_EQ(r.folder, std::filesystem::canonical(folder).string());
    EXPECT_EQ(r.commandLine, "ProcessProbe x");
}

TEST(Process, StillActiveUntilItEndsAndTerminateSetsTheCode) {
    ProbeEnvironment probe;
    const std::string release = probe.Dir() + "/release";
    // The helper keeps running until a file with this name appears, which lets the test decide
    // when it ends.
    setenv("QS_PROBE_HOLD", release.c_str(), 1);

    std::string line = "ProcessProbe hold";
    PROCESS_INFORMATION held{}, killed{};
    ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &held));
    ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &killed));
    DWORD exitCode = 0;
    EXPECT_EQ(WaitForSingleObject(held.hProcess, 0), WAIT_TIMEOUT);
    // Reading the code of a running process succeeds too and gives STILL_ACTIVE, so success alone
    // does not show that it has ended.
    ASSERT_TRUE(GetExitCodeProcess(held.hProcess, &exitCode));
    EXPECT_EQ(exitCode, STILL_ACTIVE);

    // This code needs all 32 bits, while a normal host exit status keeps only eight, so it has to
    // be remembered apart from that status.
    EXPECT_TRUE(TerminateProcess(killed.hProcess, 0xF0000001u));
    ASSERT_EQ(WaitForSingleObject(killed.hProcess, kWaitMs), WAIT_OBJECT_0);
    GetExitCodeProcess(killed.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0xF0000001u);
    EXPECT_TRUE(TerminateProcess(killed.hProcess, 5));  // ended already: nothing changes
    GetExitCodeProcess(killed.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0xF0000001u);

    std::ofstream(release).put('x');
    ASSERT_EQ(WaitForSingleObject(held.hProcess, kWaitMs), WAIT_OBJECT_0);
    GetExitCodeProcess(held.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    for (HANDLE h : {held.hProcess, held.hThread, killed.hProcess, killed.hThread}) CloseHandle(h);

    // No handle is opened after the closing loop, so the old value cannot have been given out
    // again and must be refused.
    EXPECT_FALSE(GetExitCodeProcess(held.hProcess, &exitCode));  // closed
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Process, UnquotedPathWithBlanksRunsTheNamedProgramOnly) {
    ProbeEnvironment probe;
    const std::string folder = plat::DriveDir('C') + "/Program Files/Quen";
    std::filesystem::create_directories(folder);
    const std::string helper = qs::test::BinDir() + "/ProcessProbe";
    const auto skip = std::filesystem::copy_options::skip_existing;
    // The copy has no extension, so the lookup has to find it although the command line says
    // VAuDtect.exe.
    std::filesystem::copy_file(helper, folder + "/VAuDtect", skip);
    // A program planted where the first blank cuts the path must not run.
    std::filesystem::copy_file(helper, plat::DriveDir('C') + "/Program", skip);

    const std::string text = R"(C:\Program Files\Quen\VAuDtect.exe D)";
    std::string line = text;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
        << GetLastError();
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, kWaitMs), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    const Report r = ReadReport(probe.ReportFile());
    EXPECT_EQ(r.commandLine, text);
    // Splitting the line by the usual rules would make Files\Quen\VAuDtect.exe the first argument.
    // The child gets D alone, because the whole part that named the program is left out.
    EXPECT_EQ(r.argv, Args{"D"});

    // Named with its own file name (no ".exe") by application name.
    std::string appLine = "VAuDtect E";
    // With an application name given, that file is run, and the line only supplies what the child
    // sees as its command line.
    ASSERT_TRUE(CreateProcess((folder + "/VAuDtect").c_str(), appLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, nullptr, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, kWaitMs), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(ReadReport(probe.ReportFile()).argv, Args{"E"});
}

TEST(Process, StartFailures) {
    const std::string folder = plat::DriveDir('C') + "/Tools";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/Plain") << "data\n";  // not executable
    const struct {
        const char* line;
        const char* directory;
        DWORD error;
        // Expected WinExec result, which differs from the last error for a file that cannot be
        // executed. The 0 in the last two rows is unused, since the loop does not call WinExec for
        // them.
        UINT winExec;
    } cases[] = {
        {"Missing.exe a", nullptr, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {R"(C:\Program Files\Missing.exe a)", nullptr, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {R"("C:\Tools")", nullptr, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},  // a folder
        {R"(C:\Tools\Plain.exe)", nullptr, ERROR_ACCESS_DENIED, ERROR_BAD_FORMAT},
        {"ProcessProbe", R"(C:\No Such Folder)", ERROR_DIRECTORY, 0},
        {"", nullptr, ERROR_INVALID_PARAMETER, 0},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        PROCESS_INFORMATION pi{};
        // Clears the last error so that one left by the row before cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, c.directory, nullptr,
                                   &pi))
            << c.line;
        EXPECT_EQ(GetLastError(), c.error) << c.line;
        if (!c.directory && *c.line) {
            EXPECT_EQ(WinExec(c.line, 1), c.winExec) << c.line;
        }
    }
    ProbeEnvironment probe;
    EXPECT_GT(WinExec("ProcessProbe.exe w", 1), 31u);
}

// ---- The program's own command line -----------------------------------------

QS_TEST_CHILD(report_command_line) {
    std::ofstream(argv[1], std::ios::binary) << GetCommandLine();
    return 0;
}

TEST(Process, CommandLineOfAProgramStartedOtherwiseIsBuiltFromItsArguments) {
    // Variables left by some other starter are not taken for this child's.
    setenv("QS_CMDLINE", "Other.exe /x", 1);
    setenv("QS_CMDLINE_PARENT", "1", 1);
    const std::string out = qs::test::MakeTempDir("cmd") + "/line";
    // A host argument in UTF-8 arrives in the suite's code page (in code
    // page 932, half-width "ｶﾅ" is two single bytes; as UTF-8 its first
    // byte would read as a lead byte).
    const pid_t child = qs::test::SpawnChild("report_command_line", {out, "a b", "c", "\xEF\xBD\xB6\xEF\xBE\x85 d"});
    ASSERT_EQ(qs::test::WaitChild(child, kWaitMs), 0);
    unsetenv("QS_CMDLINE");
    unsetenv("QS_CMDLINE_PARENT");

    std::ifstream in(out, std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Args argv = CommandLineToArgv(line);
    // Six: the program, the switch that picks the child function, and the four arguments passed.
    ASSERT_EQ(argv.size(), 6u) << line;
    EXPECT_EQ(plat::HostPath(argv[0]), std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(argv[1], "--qs-child=report_command_line");
    EXPECT_EQ(Args(argv.begin() + 2, argv.end()), (Args{out, "a b", "c", plat::Utf8ToAcp("\xEF\xBD\xB6\xEF\xBE\x85 d")}));
}

// ---- The shell's "open" -------------------------------------------------------

namespace {

void SetClassesText(const std::string& subKey, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // REG_SZ data counts its closing zero, hence the size plus one.
    ASSERT_EQ(RegSetValueEx(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// ShellExecute gives no process handle: wait for the helper's report.
Report WaitForReport(const std::string& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Report r = ReadReport(file);
    // Removed so that the next wait in the same test cannot pick up this report.
    std::filesystem::remove(file);
    return r;
}

// ShellExecute's result is a number in the shape of a handle: above 32 means started, and lower
// values are error codes.
bool Succeeded(HINSTANCE result) { return reinterpret_cast<intptr_t>(result) > 32; }
intptr_t Code(HINSTANCE result) { return reinterpret_cast<intptr_t>(result); }

// A viewer program on drive C: and two document classes that start it.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string c = plat::DriveDir('C');
        std::filesystem::create_directories(c + "/Program Files/Viewer");
        std::filesystem::create_directories(c + "/Docs");
        // (A viewer of the previous test may still be running.)
        std::filesystem::copy_file(qs::test::BinDir() + "/ProcessProbe", c + "/Program Files/Viewer/Viewer",
                                   std::filesystem::copy_options::skip_existing);
        std::ofstream(c + "/Docs/My Report.qsd") << "report";
        std::ofstream(c + "/Docs/notes.zzz") << "notes";
        std::ofstream(c + "/Docs/bare.qsn") << "no command";
        // An association takes two steps: the extension's key names a class, and the class's
        // shell\open\command key holds the line to run, with %1 for the document and %2 for the
        // first word of the parameters.
        SetClassesText(".qsd", "QuenDoc");
        SetClassesText("QuenDoc\\shell\\open\\command", R"("C:\Program Files\Viewer\Viewer.exe" /view "%1" %2)");
        SetClassesText(".QSU", "QuenUnquoted");
        SetClassesText("QuenUnquoted\\shell\\open\\command", R"(C:\Program Files\Viewer\Viewer.exe %1)");
        SetClassesText(".qsn", "QuenNoCommand");
    }
    void TearDown() override { plat::ClearMachineSettingOverrides(); }

    // Built before SetUp and destroyed after TearDown, so each test has its own report folder and
    // variables.
    ProbeEnvironment probe_;
};

}  // namespace

TEST_F(ShellFixture, DocumentsOpenThroughTheirAssociation) {
    // The name is given in the wrong case, and %1 receives the spelling on disk. Of the
    // parameters, %2 takes "second", and "third" is dropped because the command has no place for
    // it.
    ASSERT_TRUE(Succeeded(ShellExecute(nullptr, "open", R"(c:\docs\MY REPORT.QSD)", "second third", nullptr, 1)));
    Report r = WaitForReport(probe_.ReportFile());
    EXPECT_EQ(r.commandLine, R"("C:\Program Files\Viewer\Viewer.exe" /view "C:\Docs\My Report.qsd" second)");
    EXPECT_EQ(r.argv, (Args{"/view", R"(C:\Docs\My Report.qsd)", "second"}));

    // An unquoted "%1" still gives the document as one argument.
    std::ofstream(plat::DriveDir('C') + "/Docs/two words.qsu") << "x";
    // Without a verb the open command is used, and the folder argument becomes the child's current
    // folder.
    ASSERT_TRUE(Succeeded(ShellExecute(nullptr, nullptr, R"(C:\Docs\two words.qsu)", nullptr, R"(C:\Docs)", 1)));
    r = WaitForReport(probe_.ReportFile());
    EXPECT_EQ(r.argv, Args{R"(C:\Docs\two words.qsu)"});
    EXPECT_EQ(r.folder, std::filesystem::canonical(plat::DriveDir('C') + "/Docs").string());
}

TEST_F(ShellFixture, UnknownAssociationsAndMissingFilesFail) {
    // A known class can still fail: print has no command for QuenDoc, since only open is
    // registered. A missing .qsd file is reported as not found although its extension has an
    // association.
    const struct {
        const char* verb;
        const char* file;
        intptr_t code;
        DWORD error;
    } cases[] = {
        {"open", R"(C:\Docs\notes.zzz)", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {"open", R"(C:\Docs\bare.qsn)", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {"print", R"(C:\Docs\My Report.qsd)", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {"open", R"(C:\Docs)", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {"open", "ftp://example.invalid/x", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {"open", "http://example.invalid/", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},  // no browser set
        {"open", R"(C:\Docs\missing.qsd)", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"open", "Missing.exe", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"open", "", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        const HINSTANCE result = ShellExecute(nullptr, c.verb, c.file, nullptr, nullptr, 1);
        EXPECT_EQ(Code(result), c.code) << c.verb << " " << c.file;
        EXPECT_EQ(GetLastError(), c.error) << c.verb << " " << c.file;
    }
}

TEST_F(ShellFixture, WebAddressesGoToTheBrowserAndProgramsStartDirectly) {
    plat::SetMachineSetting("Browser", R"(C:\Program Files\Viewer\Viewer.exe)");
    // The blank and the quotes in the address would break it up or be lost unless it is quoted and
    // escaped on the command line.
    const std::string url = "http://example.invalid/a b?x=1&y=\"2\"";
    ASSERT_TRUE(Succeeded(ShellExecute(nullptr, "open", url.c_str(), nullptr, nullptr, 1)));
    Report r = WaitForReport(probe_.ReportFile());
    EXPECT_EQ(r.argv, Args{url});
    EXPECT_EQ(CommandLineToArgv(r.commandLine), (Args{R"(C:\Program Files\Viewer\Viewer.exe)", url}));

    ASSERT_TRUE(Succeeded(ShellExecute(nullptr, nullptr, "ProcessProbe.exe", "Settings", R"(C:\Docs)", 1)));
    r = WaitForReport(probe_.ReportFile());
    // A program needs no association: its name and the parameters are joined by one blank, with no
    // quotes added.
    EXPECT_EQ(r.commandLine, "ProcessProbe.exe Settings");
    EXPECT_EQ(r.argv, Args{"Settings"});
}
