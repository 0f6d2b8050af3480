// The host program against the simulated device.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "qs_test/test_main.h"

namespace {

// Runs the built txchost binary as a child process against a simulated device and checks its exit
// status and printed text. Host feeds the child's input through one pipe, collects its output
// through another until end of file, and then reaps it. Each test starts its own simulator and
// passes that simulator's port name on the command line.
struct Outcome {
    int status = -1;
    std::string out;
};

// Runs txchost with the arguments; input goes to its standard input.
Outcome Host(const std::vector<std::string>& args, const std::string& input = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child drops its own copy of the write end, or it would never see the end of its
        // input.
        close(in[1]);
        close(out[0]);
        std::vector<std::string> all = args;
        all.insert(all.begin(), qs::test::BinDir() + "/txchost");
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers copied from the test
        // process.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    (void)!write(in[1], input.data(), input.size());
    // Gives the child end of file, even when input is empty.
    close(in[1]);
    Outcome r;
    char buf[4096];
    // The output is drained before the wait, since a child blocked on a full pipe would never
    // exit. The loop ends because the parent closed its own copy of out[1] above.
    for (ssize_t k; (k = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(k));
    close(out[0]);
    r.status = qs::test::WaitChild(pid, 60000);
    return r;
}

}  // namespace

TEST(Host, SummaryOfTheDefaultDevice) {
    devsim::Simulator sim;
    ASSERT_TRUE(sim.Start());
    const Outcome r = Host({"--port", sim.PortName(), "summary"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* expected : {"Device: VORLEN KQWM, link version 2", "Battery: 80%, on external power",
                                 "F0:  4194304 bytes", "F1:  8388608 bytes", "ADR  F0:ADDRESS1.BOX",
                                 "    7  F0:  contacts             5 records, 30 fields",
                                 "    7  F1:  contacts             2 records", "F0:KQWMMEMC.TXT", "F1:PHOTO.JPG"}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
}

TEST(Host, OperationsPasswordAndFailures) {
    devsim::Simulator sim;
    sim.Configure([](devsim::Device& d) { ASSERT_TRUE(d.SetPassword("open sesame")); });
    ASSERT_TRUE(sim.Start());
    // Locked without the password; open with it, which never reaches the journal.
    Outcome r = Host({"--port", sim.PortName(), "GetRecordList", "7"});
    EXPECT_EQ(r.status, 1);
    r = Host({"--port", sim.PortName(), "--unlock", "GetRecordList", "7"}, "open sesame\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "records: 1 2 3 4 5\n");
    for (const devsim::JournalEntry& e : sim.Requests()) {
        if (e.code == "RRL") {
            EXPECT_TRUE(e.redacted && e.data.empty());
        }
    }
    r = Host({"--port", sim.PortName(), "--unlock", "GetRecordData", "7", "2"}, "open sesame\n");
    EXPECT_NE(r.out.find("NAME Name                 Bruno Keller"), std::string::npos) << r.out;

    // An unknown operation gives status 2, a line that cannot be opened status 1.
    EXPECT_EQ(Host({"--port", sim.PortName(), "NoSuchOperation"}).status, 2);
    EXPECT_EQ(Host({"--port", "unix:/nonexistent/line", "GetDate"}).status, 1);
}
