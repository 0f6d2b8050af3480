// The simulator as a program: it prints its line and takes commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "qs_test/test_main.h"
#include "txprtcl/txprtcl.h"
#include "win/heap.h"

namespace {

struct Program {
    pid_t pid = -1;
    FILE* in = nullptr;   // the program's standard input
    FILE* out = nullptr;  // its standard output

    explicit Program(const std::vector<std::string>& args) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            std::vector<std::string> all = args;
            all.insert(all.begin(), qs::test::BinDir() + "/devsim");
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = fdopen(toChild[1], "w");
        out = fdopen(fromChild[0], "r");
    }
    std::string Line() {
        char buf[512];
        if (!out || !fgets(buf, sizeof buf, out)) return {};
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void Say(const std::string& command) {
        std::fprintf(in, "%s\n", command.c_str());
        std::fflush(in);
    }
    int Quit() {
        Say("quit");
        fclose(in);
        fclose(out);
        return qs::test::WaitChild(pid, 20000);
    }
};

std::string Exchange(win::DWORD port, const char* request) {
    char code[4] = {};
    win::HGLOBAL answer = nullptr;
    win::DWORD length = 0;
    if (!TXPExchangeCommand(port, request, nullptr, 0, code, &answer, &length)) return "failed";
    std::string result = code;
    if (answer) {
        const auto* p = static_cast<const uint8_t*>(win::GlobalLock(answer));
        for (win::DWORD i = 0; i < length; ++i) result += " " + std::to_string(p[i]);
        win::GlobalUnlock(answer);
        win::GlobalFree(answer);
    }
    return result;
}

}  // namespace

TEST(Program, ServesALineAndTakesCommands) {
    for (const std::vector<std::string>& transport :
         {std::vector<std::string>{"--pty"}, std::vector<std::string>{"--socket", qs::test::MakeTempDir("sim") + "/line"}}) {
        SCOPED_TRACE(transport[0]);
        std::vector<std::string> args = transport;
        args.insert(args.end(), {"--generation", "1", "--packet-size", "300", "--blocks", "1"});
        Program p(args);
        const std::string first = p.Line();
        ASSERT_EQ(first.rfind("PORT ", 0), 0u) << first;
        const win::DWORD port = TXPOpenPort(first.substr(5).c_str());
        ASSERT_NE(port, 0u) << std::hex << TXPGetLastError(0);

        EXPECT_EQ(Exchange(port, "RAY"), "AAY 44 1 1 1 0 0 0");
        EXPECT_EQ(Exchange(port, "RVP"), "DER");   // first generation
        p.Say("refuse RGT 162");
        p.Say("journal");   // the commands are taken in order: the fault is in place after this
        std::string line;
        while ((line = p.Line()) != "end" && !line.empty()) {
        }
        EXPECT_EQ(Exchange(port, "RGT"), "ANG 162");
        EXPECT_EQ(Exchange(port, "RGT").substr(0, 4), "AGT ");

        p.Say("journal");
        std::vector<std::string> journal;
        while ((line = p.Line()) != "end" && !line.empty()) journal.push_back(line);
        size_t requests = 0;
        bool sawRefusal = false;
        for (const std::string& j : journal) {
            requests += j.rfind("request ", 0) == 0;
            sawRefusal |= j.rfind("answer ANG", 0) == 0 && j.find(" A2") != std::string::npos;
        }
        EXPECT_EQ(requests, 4u);
        EXPECT_TRUE(sawRefusal);
        TXPClosePort(port);
        EXPECT_EQ(p.Quit(), 0);
    }
}

TEST(Program, RefusesBadArguments) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--packet-size", "0", "--pty"},
                                                 std::vector<std::string>{"--bogus"}}) {
        Program p(args);
        EXPECT_EQ(p.Line(), "");
        fclose(p.in);
        fclose(p.out);
        EXPECT_EQ(qs::test::WaitChild(p.pid, 20000), 2);
    }
}
