// The field mapping of a pair: its files, generation of the default
// mapping, direction, link edits and their checks, saving and discarding.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qssync/errors.h"
#include "qssync/mapping.h"
#include "support/fake_test.h"
#include "support/sqlite_watch.h"

using namespace qssync_test;

namespace {

namespace fs = std::filesystem;

class MappingTest : public FakeEngineTest {
protected:
    void SetUp() override {
        FakeEngineTest::SetUp();
        ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
        const int trans = AddTranslator("FakeTrans");
        fakestore::GetStore("A").fields = {{"Last", "Last", RFT_STRING, 0, 1},   {"First", "First", RFT_STRING, 0, 2},
                                           {"Age", "Age", RFT_INTEGER, 0, 3},    {"Born", "Born", RFT_DATE, 0, 4},
                                           {"Notes", "Notes", RFT_STRING, 0, 5}};
        fakestore::GetStore("B").fields = {{"Name", "Name", RFT_STRING, 0, 1},
                                           {"Years", "Years", RFT_DOUBLE, 0, 2},
                                           {"Count", "Count", RFT_INTEGER, 0, 3}};
        a = AddApp(trans, "A");
        b = AddApp(trans, "B", 2);
    }

    bool DataFile(const std::string& name) { return fs::exists(folders.data + "/" + name); }
    bool TempFile(const std::string& name) { return fs::exists(folders.temp + "/" + name); }
    std::string Stem() { return std::to_string(a) + "_" + std::to_string(b); }

    int a = 0;
    int b = 0;
};

// A pair without a row gets its default mapping: fields paired by display
// order up to the shorter list, each link of order 1; closing with discard
// takes the generated files away again, closing with save keeps them and
// names them in the pair's new row.
TEST_F(MappingTest, DefaultMappingIsGeneratedThenDiscardedOrSaved) {
    for (int bDiscard : {1, 0}) {
        SCOPED_TRACE(bDiscard);
        CRMapping mapping;
        ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
        EXPECT_EQ(mapping.GetLinks().GetSize(), 3);
        const std::pair<const char*, const char*> links[] = {{"Last", "Name"}, {"First", "Years"}, {"Age", "Count"}};
        for (const auto& [fa, fb] : links) {
            int order = 0;
            EXPECT_EQ(mapping.IsLinkExists(fa, fb), 1);
            EXPECT_EQ(mapping.GetLinkOrder(fa, fb, order), RRET_SUCCESS);
            EXPECT_EQ(order, 1);
        }
        for (const std::string& name : {"Link_" + Stem(), "DefLink_" + Stem()})
            for (const char* ext : {".dat", ".idx"}) EXPECT_TRUE(DataFile(name + ext)) << name << ext;
        EXPECT_TRUE(TempFile("TmpLink_" + Stem() + ".dat") && TempFile("TmpLink_" + Stem() + ".idx"));

        ASSERT_EQ(mapping.Close(bDiscard), RRET_SUCCESS);
        EXPECT_FALSE(TempFile("TmpLink_" + Stem() + ".dat"));
        EXPECT_EQ(DataFile("Link_" + Stem() + ".dat"), !bDiscard);
        EXPECT_EQ(DataFile("DefLink_" + Stem() + ".idx"), !bDiscard);
    }
    CRAppTupleDB* tuples = nullptr;
    GetAppTupleDB(tuples);
    ASSERT_EQ(tuples->SetIndex("SrcAppId_DstAppId"), RRET_SUCCESS);
    ASSERT_EQ(tuples->Seek(2, a, b), RRET_SUCCESS);
    CString def, cur;
    RSYNCSTATUS status{};
    int generate = -1;
    tuples->GetDefLinkFileName(def);
    tuples->GetCurLinkFileName(cur);
    tuples->GetSyncStatus(status);
    tuples->GetDoDefMapGenStatus(generate);
    EXPECT_EQ(std::string(def), "DefLink_" + Stem() + ".dat");
    EXPECT_EQ(std::string(cur), "Link_" + Stem() + ".dat");
    EXPECT_EQ(status, RSS_FULL_SYNC);
    EXPECT_EQ(generate, 0);
}

// Edits saved are there at the next opening, also from the other side of
// the pair: opened as (B, A) the columns are swapped, and a link made
// then stores A's field as the source. The default can be restored.
TEST_F(MappingTest, EditsAreSavedAndReopenedInEitherOrder) {
    CRMapping mapping;
    ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    ASSERT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
    ASSERT_EQ(mapping.CreateLink("Notes", "Name"), RRET_SUCCESS);
    ASSERT_EQ(mapping.SetSeparator("Notes", "Name", "[SP]"), RRET_SUCCESS);
    ASSERT_EQ(mapping.Close(0), RRET_SUCCESS);

    CRMapping reversed;
    ASSERT_EQ(reversed.Open(b, a), RRET_SUCCESS);
    CString separator;
    EXPECT_EQ(reversed.IsLinkExists("Name", "Notes"), 1);
    EXPECT_EQ(reversed.GetSeparator("Name", "Notes", separator), RRET_SUCCESS);
    EXPECT_EQ(std::string(separator), "[SP]");
    EXPECT_EQ(reversed.IsLinkExists("Name", "Last"), 0);
    ASSERT_EQ(reversed.CreateLink("Count", "Age"), RRET_SUCCESS);
    ASSERT_EQ(reversed.Close(0), RRET_SUCCESS);

    CRLinkDB links;
    ASSERT_EQ(links.Open((folders.data + "/Link_" + Stem() + ".dat").c_str(), 0x44), RRET_SUCCESS);
    ASSERT_EQ(links.SetIndex("SrcFieldId_DstFieldId"), RRET_SUCCESS);
    EXPECT_EQ(links.Seek(2, "Age", "Count"), RRET_SUCCESS);
    EXPECT_EQ(links.Seek(2, "Notes", "Name"), RRET_SUCCESS);
    links.Close();

    CRMapping again;
    ASSERT_EQ(again.Open(a, b), RRET_SUCCESS);
    EXPECT_EQ(again.GetLinks().GetSize(), 2);
    ASSERT_EQ(again.LoadDefaultMapping(), RRET_SUCCESS);
    EXPECT_EQ(again.IsLinkExists("Notes", "Name"), 0);
    EXPECT_EQ(again.IsLinkExists("Last", "Name"), 1);
    EXPECT_EQ(again.Close(1), RRET_SUCCESS);
}

// A mapping opened again answers its queries, in either order of the pair,
// exactly as its working copy does once a query opens it: the links of a
// field in link order (a tie in the order of making), their count, and the
// separators, also of links that are not there.
TEST_F(MappingTest, AReopenedMappingAnswersAsItsWorkingCopy) {
    {
        CRMapping mapping;
        ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
        ASSERT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
        for (const char* fb : {"Name", "Years", "Count"}) ASSERT_EQ(mapping.CreateLink("Notes", fb), RRET_SUCCESS);
        ASSERT_EQ(mapping.CreateLink("Age", "Count"), RRET_SUCCESS);
        ASSERT_EQ(mapping.SetLinkOrder("Notes", "Name", 2), RRET_SUCCESS);
        ASSERT_EQ(mapping.SetLinkOrder("Notes", "Years", 1), RRET_SUCCESS);
        ASSERT_EQ(mapping.SetLinkOrder("Notes", "Count", 1), RRET_SUCCESS);
        ASSERT_EQ(mapping.SetSeparator("Notes", "Name", "[SP]"), RRET_SUCCESS);
        ASSERT_EQ(mapping.SetSeparator("Notes", "Years", "[CR]"), RRET_SUCCESS);
        ASSERT_EQ(mapping.Close(0), RRET_SUCCESS);
    }
    const std::vector<std::string> fieldsA = {"Last", "First", "Age", "Born", "Notes", "Nothing"};
    const std::vector<std::string> fieldsB = {"Name", "Years", "Count", "Nothing"};
    const auto answers = [&](CRMapping& mapping, bool aFirst) {
        std::vector<std::string> out;
        for (int bOfA : {1, 0}) {
            const bool ofA = (bOfA != 0) == aFirst;
            for (const std::string& id : ofA ? fieldsA : fieldsB) {
                int count = -1;
                const RRETURNCODE rc = mapping.GetLinkedFieldCount(id.c_str(), bOfA, count);
                std::string line =
                    id + (ofA ? "@A" : "@B") + " rc " + std::to_string(rc) + " count " + std::to_string(count) + ":";
                tagRFIELDINFO linked[4] = {};
                int filled = 4;
                line += " rc " + std::to_string(mapping.GetLinkedFields(id.c_str(), bOfA, linked, filled));
                for (int k = 0; k < filled; ++k) line += std::string(" ") + linked[k].pszFieldId;
                for (tagRFIELDINFO& field : linked) {
                    FreeQuenString(field.pszFieldId);
                    FreeQuenString(field.pszFieldName);
                }
                out.push_back(line);
            }
        }
        // The links first: asking for one that is not there opens the
        // working copy.
        std::vector<std::pair<std::string, std::string>> pairs = {
            {"Notes", "Name"}, {"Notes", "Years"}, {"Notes", "Count"}, {"Age", "Count"}};
        for (const std::string& fa : fieldsA)
            for (const std::string& fb : fieldsB) pairs.emplace_back(fa, fb);
        for (const auto& [fa, fb] : pairs) {
            const std::string& first = aFirst ? fa : fb;
            const std::string& second = aFirst ? fb : fa;
            CString separator = "unset";
            const RRETURNCODE rc = mapping.GetSeparator(first.c_str(), second.c_str(), separator);
            out.push_back(first + "-" + second + " rc " + std::to_string(rc) + " " + separator.GetString());
        }
        for (int k = 0; k < mapping.GetLinks().GetSize(); ++k) out.push_back(std::to_string(mapping.GetLinks()[k]));
        return out;
    };
    for (bool aFirst : {true, false}) {
        SCOPED_TRACE(aFirst);
        CRMapping mapping;
        ASSERT_EQ(aFirst ? mapping.Open(a, b) : mapping.Open(b, a), RRET_SUCCESS);
        EXPECT_TRUE(TempFile("TmpLink_" + Stem() + ".dat"));
        const std::vector<std::string> read = answers(mapping, aFirst);
        int order = 0;
        ASSERT_EQ(aFirst ? mapping.GetLinkOrder("Notes", "Name", order) : mapping.GetLinkOrder("Name", "Notes", order),
                  RRET_SUCCESS);
        EXPECT_EQ(order, 2);
        EXPECT_EQ(read, answers(mapping, aFirst));
        EXPECT_NE(std::find(read.begin(), read.end(), "Notes@A rc 0 count 3: rc 0 Years Count Name"), read.end());
        ASSERT_EQ(mapping.Close(0), RRET_SUCCESS);
    }
}

// Which links may be made: the first failing check gives the reason.
TEST_F(MappingTest, LinkChecks) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> existing;
        const char* fieldA;
        const char* fieldB;
        int valid;
        const char* reason;
    };
    const Case cases[] = {
        {"number types differ", {}, "Age", "Years", 0, "Field types do not match for the selected fields."},
        {"text takes any type", {}, "Notes", "Years", 1, ""},
        {"same number type", {}, "Age", "Count", 1, ""},
        {"exists", {{"Last", "Name"}}, "Last", "Name", 0, "Link already exists for the selected fields."},
        {"both linked", {{"Last", "Name"}, {"Age", "Count"}}, "Last", "Count", 0,
         "Selected fields are already part of separate links."},
        {"number split", {{"Age", "Count"}}, "Age", "Name", 0, "Multiple link not possible for the selected fields."},
        {"partner combines", {{"Last", "Name"}, {"First", "Name"}}, "Last", "Years", 0,
         "One of the field is already a part of multiple link."},
        {"split is fine", {{"Last", "Name"}}, "Notes", "Name", 1, ""},
    };
    CRMapping mapping;
    ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
        for (const auto& [fa, fb] : c.existing) ASSERT_EQ(mapping.CreateLink(fa, fb), RRET_SUCCESS);
        CString reason;
        EXPECT_EQ(mapping.IsLinkValid(c.fieldA, c.fieldB, reason), c.valid);
        EXPECT_EQ(std::string(reason), c.reason);
    }
    // A field the pair does not have.
    CString reason;
    EXPECT_EQ(mapping.IsLinkValid("Nope", "Name", reason), 0);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_INVALID_FIELD);
    EXPECT_FALSE(reason.IsEmpty());

    // Linked fields, as many as asked for; an empty table removes nothing.
    ASSERT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
    EXPECT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
    for (const char* fb : {"Name", "Years", "Count"}) ASSERT_EQ(mapping.CreateLink("Notes", fb), RRET_SUCCESS);
    int count = 0;
    EXPECT_EQ(mapping.GetLinkedFieldCount("Notes", 1, count), RRET_SUCCESS);
    EXPECT_EQ(count, 3);
    tagRFIELDINFO* fields = nullptr;
    ASSERT_EQ(AllocRFieldInfo(fields, 2), RRET_SUCCESS);
    count = 2;
    EXPECT_EQ(mapping.GetLinkedFields("Notes", 1, fields, count), RRET_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(fields[1].pszFieldName, "Years");
    EXPECT_EQ(fields[1].type, RFT_DOUBLE);
    FreeRFieldInfo(fields, 2);
    EXPECT_EQ(mapping.Close(1), RRET_SUCCESS);

    // A closed mapping refuses, and its yes-or-no answers are 2.
    EXPECT_EQ(mapping.IsLinkExists("Last", "Name"), 2);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_MAPPING_NOT_OPEN);
    EXPECT_EQ(mapping.CreateLink("Last", "Name"), RRET_FAILURE);
    SetLastQuenError(0);
    EXPECT_EQ(mapping.SetMappingDirection(a, b), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_MAPPING_NOT_OPEN);
}

// The mapping's own copies of its link tables replace a table only while
// they hold its exclusive lock, as every copy of a table does: no one
// opens the table in between and writes into files about to go.
TEST_F(MappingTest, TheMappingsCopiesReplaceATableOnlyUnderItsLock) {
    CRMapping mapping;
    ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    ASSERT_EQ(mapping.Close(0), RRET_SUCCESS);
    ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    ASSERT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
    ASSERT_EQ(mapping.CreateLink("Notes", "Name"), RRET_SUCCESS);
    {
        const SqliteWatch watch;
        ASSERT_EQ(mapping.LoadDefaultMapping(), RRET_SUCCESS);
        EXPECT_TRUE(SqliteWatch::Replaced("TmpLink_" + Stem() + ".dat")) << "the working copy is the default again";
        EXPECT_EQ(SqliteWatch::ReplacedUnlocked(), std::vector<std::string>{});
    }
    EXPECT_EQ(mapping.IsLinkExists("Notes", "Name"), 0);
    EXPECT_EQ(mapping.IsLinkExists("Last", "Name"), 1);
    EXPECT_EQ(mapping.Close(1), RRET_SUCCESS);
}

// A save that fails is reported, and the mapping stays open with the
// user's changes; once the save can be made they reach the current table.
TEST_F(MappingTest, FailedSaveKeepsTheWorkingCopy) {
    CRMapping mapping;
    ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    ASSERT_EQ(mapping.CreateLink("Notes", "Years"), RRET_SUCCESS);
    const std::string current = folders.data + "/Link_" + Stem() + ".dat";
    fs::remove(current);
    fs::create_directory(current);
    EXPECT_EQ(mapping.Close(0), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_LINK_FILE_COPY);
    EXPECT_TRUE(TempFile("TmpLink_" + Stem() + ".dat"));
    EXPECT_EQ(mapping.IsLinkExists("Notes", "Years"), 1);

    fs::remove(current);
    ASSERT_EQ(mapping.Close(0), RRET_SUCCESS);
    CRMapping reopened;
    ASSERT_EQ(reopened.Open(a, b), RRET_SUCCESS);
    EXPECT_EQ(reopened.IsLinkExists("Notes", "Years"), 1);
    EXPECT_EQ(reopened.Close(1), RRET_SUCCESS);
}

// Link file names are taken from the pair's row only as names of files
// in the data folder: a name leading elsewhere is neither deleted nor
// read.
TEST_F(MappingTest, LinkFileNamesStayInTheDataFolder) {
    const std::string outside = qs::test::MakeTempDir("outside") + "/Victim.dat";
    { std::ofstream(outside) << "keep"; }
    std::string name = fs::relative(outside, folders.data).string();
    std::replace(name.begin(), name.end(), '/', '\\');
    CRAppTupleDB* tuples = nullptr;
    GetAppTupleDB(tuples);
    ASSERT_EQ(tuples->AddAppTuple(a, b, name.c_str(), name.c_str()), RRET_SUCCESS);
    // Asking for a new default mapping deletes the files the row names.
    ASSERT_EQ(tuples->Edit(), RRET_SUCCESS);
    ASSERT_EQ(tuples->SetDoDefMapGenStatus(1), RRET_SUCCESS);
    ASSERT_EQ(tuples->Update(), RRET_SUCCESS);
    CRMapping mapping;
    EXPECT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(mapping.Close(1), RRET_SUCCESS);

    // Without generation such a name is a missing default table.
    ASSERT_EQ(tuples->SetIndex("SrcAppId_DstAppId"), RRET_SUCCESS);
    ASSERT_EQ(tuples->Seek(2, a, b), RRET_SUCCESS);
    ASSERT_EQ(tuples->Edit(), RRET_SUCCESS);
    ASSERT_EQ(tuples->SetDefLinkFileName(name.c_str()), RRET_SUCCESS);
    ASSERT_EQ(tuples->SetDoDefMapGenStatus(0), RRET_SUCCESS);
    ASSERT_EQ(tuples->Update(), RRET_SUCCESS);
    EXPECT_EQ(mapping.Open(a, b), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_DEFAULT_LINK_MISSING);
    EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
