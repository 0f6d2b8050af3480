// The whole road with real people's files: vCards and iCalendar files from
// other projects' public test suites (outside/organiser/tests/data, their
// origins and licences beside them) are put in the PC organiser's folders
// and synchronised. Each record either crosses to the hand-held or is
// named among the run's errors. Then the device owner edits every record
// that crossed, and after the next run each PC file differs from what it
// held only in the property the device changed; a file that does not read
// is named again and left as it was.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "road_fixture.h"

namespace {

using namespace road_test;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The logical lines of a file: unfolded, line ends gone.
std::vector<std::string> Logical(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    bool qp = false;
    std::istringstream in(text);
    for (std::string physical; std::getline(in, physical);) {
        while (!physical.empty() && physical.back() == '\r') physical.pop_back();
        if (!out.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
            out.back() += physical.substr(1);
            continue;
        }
        if (qp && !out.empty() && !out.back().empty() && out.back().back() == '=') {
            out.back().pop_back();
            out.back() += physical;
            continue;
        }
        out.push_back(physical);
        qp = Upper(physical.substr(0, physical.find(':'))).find("QUOTED-PRINTABLE") != std::string::npos;
    }
    return out;
}

// A property line's name, group and parameters left out.
std::string NameOf(const std::string& line) {
    std::string name = line.substr(0, line.find_first_of(";:"));
    if (const size_t dot = name.find('.'); dot != std::string::npos) name = name.substr(dot + 1);
    return Upper(name);
}

// The file's lines but those of the named property inside record
// components of the kind; and each such component's values of it.
struct Split {
    std::vector<std::string> rest;
    std::vector<std::vector<std::string>> edited;  // per record, in order
};
Split Without(const std::string& text, const std::string& kind, const std::string& property) {
    Split s;
    int depth = 0, recordDepth = -1;
    for (const std::string& l : Logical(text)) {
        const std::string name = NameOf(l);
        const std::string value = l.find(':') == std::string::npos ? "" : Upper(l.substr(l.find(':') + 1));
        if (name == "BEGIN") {
            ++depth;
            if (value == kind && recordDepth < 0) {
                recordDepth = depth;
                s.edited.emplace_back();
            }
        }
        if (recordDepth == depth && name == property) {
            s.edited.back().push_back(l.substr(l.find(':') + 1));
        } else if (!l.empty()) {
            s.rest.push_back(l);
        }
        if (name == "END") {
            if (depth == recordDepth) recordDepth = -1;
            --depth;
        }
    }
    return s;
}

size_t Count(const std::string& text, const std::string& kind) {
    size_t n = 0;
    for (const std::string& l : Logical(text))
        if (NameOf(l) == "BEGIN" && Upper(l.substr(l.find(':') + 1)) == kind) ++n;
    return n;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

struct Folder {
    const char* name;  // of the organiser
    const char* kind;  // the records' component
    uint8_t dbs[2];    // the hand-held's databases
    const char* tag;   // the field the device owner edits
    const char* property;  // and what it is in the file
};
const Folder kFolders[] = {
    {"Contacts", "VCARD", {7, 7}, "RMRK", "NOTE"},
    {"Calendar", "VEVENT", {1, 2}, "MEMO", "SUMMARY"},
    {"Tasks", "VTODO", {6, 6}, "MEMO", "DESCRIPTION"},
};

// The lines of a run's results about one of the organiser's folders.
std::string Results(const std::string& said, const std::string& folder) {
    std::string out;
    std::istringstream in(said);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[Transfer results] " + folder + " ", 0) == 0) out += line + "\n";
    return out;
}

size_t Of(const std::string& path) { return path.rfind("Contacts", 0) == 0 ? 0 : path.rfind("Calendar", 0) == 0 ? 1 : 2; }

class RoadCorpus : public Road {
protected:
    void BeforeInstall() override { setenv("TZ", "Europe/Berlin", 1); }

    std::set<std::pair<uint8_t, uint32_t>> Ids() {
        std::set<std::pair<uint8_t, uint32_t>> out;
        sim->Configure([&](devsim::Device& d) {
            for (uint8_t db : {1, 2, 6, 7}) {
                devsim::Database data;
                if (d.ReadDatabase(db, data) != 0) continue;
                for (const devsim::Record& r : data.records)
                    if (!r.Deleted()) out.insert({db, r.id});
            }
        });
        return out;
    }
};

TEST_F(RoadCorpus, EveryRecordCrossesOrIsNamedAndComesBackWithOnlyTheDevicesChange) {
    const fs::path data = fs::path(QS_ORGANISER_DATA);
    std::map<std::string, std::string> placed;  // organiser path to its text
    size_t records[3] = {0, 0, 0};
    for (const char* sub : {"cards", "calendars"}) {
        for (const auto& f : fs::directory_iterator(data / sub)) {
            const std::string text = Read(f.path());
            bool any = false;
            for (size_t k = 0; k < 3; ++k) {
                const size_t n = Count(text, kFolders[k].kind);
                if (n == 0) continue;
                any = true;
                records[k] += n;
                placed[std::string(kFolders[k].name) + "/" + f.path().filename().string()] = text;
            }
            // A file with no record goes where its extension puts it.
            if (!any) placed[std::string(std::string(sub) == "cards" ? "Contacts/" : "Calendar/") +
                             f.path().filename().string()] = text;
        }
    }
    for (const auto& [path, text] : placed) WriteFile(organiser + "/" + path, text);
    const auto before = Ids();

    ASSERT_TRUE(Synchronise("S", "|1|2|3|")) << said;
    const std::string first = said;
    // Every record crossed but those the run named.
    std::set<std::string> named;
    std::map<std::string, size_t> partly;  // files of which records were named
    size_t unread[3] = {0, 0, 0};
    for (const auto& [path, text] : placed) {
        const std::string file = path.substr(path.find('/') + 1);
        const size_t k = Of(path);
        const std::string results = "[Transfer results] " + std::string(kFolders[k].name) + "  error: ";
        if (first.find(results + "The file \"" + file + "\" cannot be read") != std::string::npos) {
            named.insert(path);
            unread[k] += Count(text, kFolders[k].kind);
        }
        const size_t records = Occurrences(Results(first, kFolders[k].name), "of the file \"" + file + "\" cannot be read");
        if (records) partly[path] = records;
        unread[k] += records;
    }
    std::set<std::pair<uint8_t, uint32_t>> crossed;
    for (const auto& id : Ids())
        if (!before.count(id)) crossed.insert(id);
    size_t onDevice[3] = {0, 0, 0};
    for (const auto& [db, id] : crossed) ++onDevice[db == 7 ? 0 : db == 6 ? 2 : 1];
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(onDevice[k] + unread[k], records[k]) << kFolders[k].name << "\n" << first;
    EXPECT_LT(named.size(), placed.size() / 4) << "most files read";

    // The device owner edits each record that crossed.
    int n = 0;
    for (const auto& [db, id] : crossed) {
        const size_t k = db == 7 ? 0 : db == 6 ? 2 : 1;
        DeviceEdit(db, id, kFolders[k].tag, Bytes("edited " + std::to_string(++n)));
    }
    ASSERT_TRUE(Synchronise("S", "|1|2|3|")) << said;

    for (const auto& [path, text] : placed) {
        SCOPED_TRACE(path);
        const std::string now = Read(organiser + "/" + path);
        const std::string file = path.substr(path.find('/') + 1);
        if (named.count(path)) {
            EXPECT_EQ(now, text) << "a file that does not read is never touched";
            EXPECT_NE(said.find("The file \"" + file + "\" cannot be read"), std::string::npos) << "named every run";
            continue;
        }
        const Folder& folder = kFolders[Of(path)];
        const Split was = Without(text, folder.kind, folder.property), is = Without(now, folder.kind, folder.property);
        EXPECT_EQ(is.rest, was.rest) << "only the edited property differs";
        ASSERT_EQ(is.edited.size(), was.edited.size());
        // A file with a record that could not cross keeps that one as it was.
        if (partly.count(path)) continue;
        for (size_t r = 0; r < is.edited.size(); ++r) {
            // The edited value came back, in the record's one such line.
            ASSERT_FALSE(is.edited[r].empty()) << "record " << r;
            EXPECT_EQ(is.edited[r][0].rfind("edited ", 0), 0u) << is.edited[r][0];
        }
    }
}

}  // namespace
