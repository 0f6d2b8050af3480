// The simulator as a program: it prints its line and takes commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <cstdio>
#include <string>

#include "qs_test/test_main.h"
#include "txprtcl/txprtcl.h"
#include "win/heap.h"

namespace {

// Runs the simulator as a separate process and talks to it from outside: through its standard
// input and output, the port it serves, and its control socket. Program starts the binary and
// returns its output line by line; the first line, "PORT " and a name, has to be read before
// TXPOpenPort can be called. Exchange then sends one request over that port and turns the answer
// into text, while Control sends commands through the socket. Program has no destructor, so each
// test ends the process, closes the streams and checks the exit status itself.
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
            // Holding the write end of its own input, the child would never see end of file there.
            close(toChild[1]);
            close(fromChild[0]);
            std::vector<std::string> all = args;
            all.insert(all.begin(), qs::test::BinDir() + "/devsim");
            // These pointers lead into the strings of all, which is therefore complete before they
            // are taken.
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails; _exit leaves the stdio buffers copied from the parent
            // unflushed.
            _exit(127);
        }
        close(toChild[0]);
        // With this write end still open here, Line() would block after the program's exit instead
        // of meeting end of file.
        close(fromChild[1]);
        in = fdopen(toChild[1], "w");
        out = fdopen(fromChild[0], "r");
    }
    // Gives an empty string for end of file as well as for a blank line; a line over 511
    // characters arrives in pieces.
    std::string Line() {
        char buf[512];
        if (!out || !fgets(buf, sizeof buf, out)) return {};
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void Say(const std::string& command) {
        std::fprintf(in, "%s\n", command.c_str());
        // A stream on a pipe is fully buffered, so without the flush the command would wait here.
        std::fflush(in);
    }
    int Quit() {
        Say("quit");
        fclose(in);
        fclose(out);
        return qs::test::WaitChild(pid, 20000);
    }
};

// Gives the code followed by each data byte in decimal, such as "ANG 162", or the code alone if
// there is no answer block. The block is the caller's to free.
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

// A client of the program's control socket.
struct Control {
    int fd = -1;
    explicit Control(const std::string& path) {
        // The socket may not be listening yet: up to 200 tries, 50 ms apart, wait about ten
        // seconds, each with a new socket. If all fail, fd stays -1.
        for (int attempt = 0; attempt < 200 && fd < 0; ++attempt) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                close(fd);
                fd = -1;
                usleep(50000);
            }
        }
    }
    ~Control() {
        if (fd >= 0) close(fd);
    }
    // Reads byte by byte so that nothing beyond the reply's newline is consumed. End of file also
    // ends the reply, with whatever came before it.
    std::string Say(const std::string& command) {
        const std::string line = command + "\n";
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
        std::string reply;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
        return reply;
    }
};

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
        // Reading up to "end" also clears this first journal out of the pipe, so the next one is
        // read from its start. The empty-line check stops the loop if the program has died.
        while ((line = p.Line()) != "end" && !line.empty()) {
        }
        // The refusal serves one request only; the same request succeeds next.
        EXPECT_EQ(Exchange(port, "RGT"), "ANG 162");
        EXPECT_EQ(Exchange(port, "RGT").substr(0, 4), "AGT ");

        p.Say("journal");
        std::vector<std::string> journal;
        while ((line = p.Line()) != "end" && !line.empty()) journal.push_back(line);
        size_t requests = 0;
        bool sawRefusal = false;
        for (const std::string& j : journal) {
            requests += j.rfind("request ", 0) == 0;
            // The journal writes data in hexadecimal: 162 is A2.
            sawRefusal |= j.rfind("answer ANG", 0) == 0 && j.find(" A2") != std::string::npos;
        }
        // RAY, RVP and RGT twice; printing the journal earlier did not empty it.
        EXPECT_EQ(requests, 4u);
        EXPECT_TRUE(sawRefusal);
        TXPClosePort(port);
        EXPECT_EQ(p.Quit(), 0);
    }
}

// Nothing is printed, so Line() meets end of file, and the exit status is 2. Quit() would not do
// here, as writing to a program that has already ended raises SIGPIPE.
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

TEST(Program, ControlSocketAndStateFolder) {
    const std::string dir = qs::test::MakeTempDir("prog");
    const std::vector<std::string> args = {"--socket", dir + "/line", "--state", dir + "/state", "--control", dir + "/ctl"};
    {
        Program p(args);
        ASSERT_EQ(p.Line().rfind("PORT ", 0), 0u);
        Control c(dir + "/ctl");
        ASSERT_GE(c.fd, 0);
        EXPECT_EQ(c.Say("add 7 NAME=Zo%C3%AB TEL1=555"), "id 6");
        EXPECT_EQ(c.Say("edit 7 1 NAME=Ann"), "ok");
        EXPECT_EQ(c.Say("remove 7 99"), "error 165");
        // Values are percent-escaped, as in %C3%AB above, and G is no hexadecimal digit.
        EXPECT_EQ(c.Say("add 7 NAME=%G1"), "error usage");
        EXPECT_EQ(c.Say("card out"), "ok");
        EXPECT_EQ(c.Say("refuse RGT 300"), "error usage");
        EXPECT_EQ(c.Say("bogus"), "error usage");
        // The control client is still connected here, since c lives to the end of the block; the
        // program must exit with 0 all the same.
        kill(p.pid, SIGTERM);
        fclose(p.in);
        fclose(p.out);
        EXPECT_EQ(qs::test::WaitChild(p.pid, 20000), 0);
    }
    // Started again, the device is as it was left.
    Program p(args);
    const std::string first = p.Line();
    ASSERT_EQ(first.rfind("PORT ", 0), 0u);
    const win::DWORD port = TXPOpenPort(first.substr(5).c_str());
    ASSERT_NE(port, 0u);
    EXPECT_EQ(Exchange(port, "RDV"), "ADV 70 48 58 0");   // "F0:" only: the card is out
    char code[4];
    win::HGLOBAL answer = nullptr;
    win::DWORD length = 0;
    const char sync[] = {7, 3};
    ASSERT_TRUE(TXPExchangeCommand(port, "RSY", sync, 2, code, &answer, &length));
    ASSERT_EQ(length, 14u);   // new: 6; modified: 1
    const auto* data = static_cast<const uint8_t*>(win::GlobalLock(answer));
    // Two groups of seven bytes: a kind (1 new, 2 modified), a 16-bit count and one 32-bit id, low
    // byte first. They hold the record added and the one edited before the restart.
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), (std::vector<uint8_t>{1, 1, 0, 6, 0, 0, 0, 2, 1, 0, 1, 0, 0, 0}));
    win::GlobalUnlock(answer);
    win::GlobalFree(answer);
    TXPClosePort(port);
    Control c(dir + "/ctl");
    EXPECT_EQ(c.Say("quit"), "ok");
    fclose(p.in);
    fclose(p.out);
    EXPECT_EQ(qs::test::WaitChild(p.pid, 20000), 0);
}
