// What the whole-road tests share: the suite installed into the test's
// suite root, a simulated hand-held on "COM9", the synchronisation manager
// run as a shortcut starts it, and both sides' records.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "devsim/device.h"
#include "devsim/store.h"
#include "install.h"
#include "ntethix_test/line.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"

extern char** environ;

namespace road_test {

namespace fs = std::filesystem;


using setup_test::Output;
using setup_test::Shell;

inline std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of the first line of a file that starts with the prefix.
inline std::string Line(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return "(none)";
}

inline std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class Road : public testing::Test {
protected:
    void SetUp() override {
        ntethix::test::UseShortTimeouts();
        // The test's suite root is its program's: one whole-road test a
        // program, so that none starts from another's folders and rows.
        ASSERT_FALSE(fs::exists(plat::HostPath("C:\\Organiser"))) << "the suite root is not fresh";
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
        BeforeInstall();
        const Output setup =
            Shell(qs::test::BinDir() + "/QuenSetup --language " + Language() + " --port COM9 --unattended");
        ASSERT_EQ(setup.status, 0) << setup.text;
        organiser = plat::HostPath("C:\\Organiser");
    }

    // What the suite root holds before the installation, and the
    // installation's language (EN or JP).
    virtual void BeforeInstall() {}
    virtual const char* Language() const { return "EN"; }

    // One run of the manager as a shortcut starts it; true when it ended
    // without an error. Its messages are in `said`, written for a UTF-8
    // console.
    // mode: "S" synchronise, "I" import from the hand-held, "E" export;
    // selection: the applications ("|1|2|3|" adds the to-do list).
    bool Synchronise(const char* mode = "S", const char* selection = "|1|2|", const std::string& partner = "MSOl") {
        const Output run = Shell("LC_ALL=C.UTF-8 QS_UI=headless QS_UI_ECHO=1 " + qs::test::BinDir() + "/Sorvana98 /" +
                                 mode + " /AN TlvDask /PN '" + partner + "' /sel '" + selection + "' /N");
        said = run.text;
        return run.status == 0;
    }

    // A two-way run of the manager started in the background, without
    // windows, as a shortcut starts it; false when it could not start.
    bool StartSynchronising(pid_t* pid) {
        const std::string program = qs::test::BinDir() + "/Sorvana98";
        std::vector<std::string> args = {program, "/S", "/AN", "TlvDask", "/PN", "MSOl", "/sel", "|1|2|", "/N"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        setenv("QS_UI", "headless", 1);
        return posix_spawn(pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
    }

    // A run of the manager killed while the hand-held holds back its
    // answer to the first request of the code, which it carried out; the
    // held answer goes once the run is gone.
    void SynchroniseKilledAt(const char* code) {
        sim->ClearJournal();
        sim->Inject({code, devsim::Fault::Action::Hold});
        pid_t pid = 0;
        ASSERT_TRUE(StartSynchronising(&pid));
        const bool reached = sim->WaitFor(devsim::JournalEntry::Type::Request, code, 60000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        sim->ClearFaults();
        sim->Release();
        ASSERT_TRUE(reached) << code << " never asked";
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    // The hand-held's records of a database: "<tag value>|<tag value>" of
    // two fields, sorted.
    std::multiset<std::string> Device(uint8_t db, const char* a, const char* b) {
        std::multiset<std::string> out;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database data;
            const devsim::Schema* schema = devsim::FindSchema(db);
            if (!schema || d.ReadDatabase(db, data) != 0) return;
            int ia = -1, ib = -1;
            for (size_t i = 0; i < schema->fields.size(); ++i) {
                if (schema->fields[i].tag == a) ia = static_cast<int>(i);
                if (schema->fields[i].tag == b) ib = static_cast<int>(i);
            }
            for (const devsim::Record& r : data.records) {
                if (r.Deleted() || ia < 0 || ib < 0) continue;
                out.insert(Text(r.fields[ia]) + "|" + Text(r.fields[ib]));
            }
        });
        return out;
    }
    std::multiset<std::string> DeviceContacts() { return Device(7, "NAME", "TEL1"); }
    std::multiset<std::string> DeviceSchedule() {
        std::multiset<std::string> out;
        // The hand-held breaks lines with a carriage return.
        for (uint8_t db : {1, 2})
            for (std::string s : Device(db, "MEMO", "MEMO")) {
                s = s.substr(0, s.find('|'));
                std::replace(s.begin(), s.end(), '\r', '\n');
                out.insert(s);
            }
        return out;
    }
    uint32_t DeviceId(uint8_t db, const char* tag, const std::string& value) {
        uint32_t id = 0;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database data;
            const devsim::Schema* schema = devsim::FindSchema(db);
            if (!schema || d.ReadDatabase(db, data) != 0) return;
            for (size_t i = 0; i < schema->fields.size(); ++i)
                if (schema->fields[i].tag == tag)
                    for (const devsim::Record& r : data.records)
                        if (!r.Deleted() && Text(r.fields[i]) == value) id = r.id;
        });
        return id;
    }

    // A field of a hand-held record, as its bytes.
    std::string DeviceField(uint8_t db, uint32_t id, const char* tag) {
        std::string out = "(none)";
        sim->Configure([&](devsim::Device& d) {
            devsim::Database data;
            const devsim::Schema* schema = devsim::FindSchema(db);
            if (!schema || d.ReadDatabase(db, data) != 0) return;
            for (size_t i = 0; i < schema->fields.size(); ++i)
                if (schema->fields[i].tag == tag)
                    for (const devsim::Record& r : data.records)
                        if (!r.Deleted() && r.id == id) out = Text(r.fields[i]);
        });
        return out;
    }
    void DeviceEdit(uint8_t db, uint32_t id, const char* tag, const std::vector<uint8_t>& value) {
        sim->Configure([&](devsim::Device& d) { EXPECT_EQ(d.EditRecord(db, id, tag, value), 0) << tag; });
    }
    static std::vector<uint8_t> Packed(int y, int m, int d, int h = 31, int mi = 63, int s = 63) {
        const auto p = devsim::PackDate(y, m, d, h, mi, s);
        return {p.begin(), p.end()};
    }
    static void WriteFile(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    // The PC organiser's contacts as "name|home phone" and events by summary.
    std::multiset<std::string> PcContacts() {
        std::multiset<std::string> out;
        for (const auto& f : fs::directory_iterator(organiser + "/Contacts"))
            if (f.path().extension() == ".vcf") {
                const std::string text = Read(f.path());
                const std::string home = Line(text, "TEL;TYPE=HOME,VOICE:");
                out.insert(Line(text, "FN:") + "|" + (home == "(none)" ? "" : home));
            }
        return out;
    }
    std::multiset<std::string> PcSchedule() {
        std::multiset<std::string> out;
        for (const auto& f : fs::directory_iterator(organiser + "/Calendar"))
            if (f.path().extension() == ".ics") {
                // A line break in the summary stands escaped in the file.
                std::string summary = Line(Read(f.path()), "SUMMARY:");
                for (size_t at = 0; (at = summary.find("\\n", at)) != std::string::npos; ++at)
                    summary.replace(at, 2, "\n");
                out.insert(summary);
            }
        return out;
    }

    // Both sides change between runs: on the hand-held Alice's home phone
    // and a new contact, on the PC an event renamed, a new contact and a
    // deleted one.
    void ChangeBothSides() {
        const uint32_t alice = DeviceId(7, "NAME", "Alice Martin");
        ASSERT_NE(alice, 0u);
        sim->Configure([&](devsim::Device& d) {
            EXPECT_EQ(d.EditRecord(7, alice, "TEL1", Bytes("03-0000-1111")), 0);
            EXPECT_EQ(d.AddRecord(7, {{"NAME", Bytes("Frank Ito")}, {"TEL1", Bytes("080-3333-4444")}}), 0);
        });
        const fs::path doctor = organiser + "/Calendar/Doctor.ics";
        std::string event = Read(doctor);
        event.replace(event.find("SUMMARY:Doctor"), 14, "SUMMARY:Dentist");
        std::ofstream(doctor, std::ios::binary) << event;
        std::ofstream(organiser + "/Contacts/Grace Hopper.vcf", std::ios::binary)
            << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Grace Hopper\r\nTEL;TYPE=HOME,VOICE:06-7777-8888\r\nEND:VCARD\r\n";
        fs::remove(organiser + "/Contacts/Eva Lindqvist.vcf");
    }

    // What ChangeBothSides changed is on both sides, each record once.
    void ExpectEveryChangeOnBothSides() {
        for (const char* c : {"Alice Martin|03-0000-1111", "Frank Ito|080-3333-4444", "Grace Hopper|06-7777-8888"}) {
            EXPECT_EQ(DeviceContacts().count(c), 1u) << c;
            EXPECT_EQ(PcContacts().count(c), 1u) << c;
        }
        EXPECT_EQ(DeviceContacts().count("Eva Lindqvist|"), 0u);
        EXPECT_EQ(DeviceSchedule().count("Dentist"), 1u);
        EXPECT_EQ(DeviceSchedule().count("Doctor"), 0u);
        ExpectInStep();
    }

    // Every file of the organiser's folders with its bytes.
    // The organiser's files, without its own state under ".organiser" (a
    // cache of what it read, which a run may renew while no record moves).
    std::map<std::string, std::string> Files() {
        std::map<std::string, std::string> out;
        for (const auto& f : fs::recursive_directory_iterator(organiser))
            if (f.is_regular_file() && f.path().string().find("/.organiser/") == std::string::npos)
                out[f.path().string()] = Read(f.path());
        return out;
    }

    void ExpectInStep() {
        EXPECT_EQ(DeviceContacts(), PcContacts());
        EXPECT_EQ(DeviceSchedule(), PcSchedule());
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    std::string organiser, said;
};

// A Japanese installation (code page 932), on a machine whose zone is UTC.
class JapaneseRoad : public Road {
protected:
    void BeforeInstall() override { setenv("TZ", "UTC", 1); }
    const char* Language() const override { return "JP"; }
};

}  // namespace road_test
