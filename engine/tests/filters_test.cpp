// Record filters kept per application and handed to its translator before
// it reads; what the translator does not take stays the engine's to free.

#include <functional>

#include "qssync/errors.h"
#include "support/pair_test.h"

using namespace qssync_test;

namespace {

class FiltersTest : public PairTest {
protected:
    RRETURNCODE Import() {
        int logged = 0;
        RRETURNCODE rc = Engine().TransferConvert(a, b, logged);
        if (!rc) rc = Engine().TransferUpdate(a, b);
        return rc;
    }
};

// Filters reach the translator as one array per kind, in the order set,
// with their own texts (a null text stays null, a missing field id becomes
// the application's default field of the kind); the translator applies
// them. A kind emptied after a hand-over is not handed again.
TEST_F(FiltersTest, HandedOverAsArrays) {
    A().Add(PersonA("Smith", "1", 100));
    A().Add(PersonA("Jones", "2", 200));
    Start(2);
    Engine().SetMiscAppInfo(b, 0, RACCESSMODE{}, RUPDATEMODE{});
    char birthday[] = "Birthday";
    char smith[] = "Smith";
    ASSERT_EQ(Engine().SetDateFilter(a, b, {birthday, 50, 150, 0}), RRET_SUCCESS);
    ASSERT_EQ(Engine().SetDateFilter(a, b, {nullptr, 0, 1000, 1}), RRET_SUCCESS);
    ASSERT_EQ(Engine().SetTextFilter(a, b, {nullptr, smith, 0}), RRET_SUCCESS);
    ASSERT_EQ(Engine().SetTextFilter(a, b, {birthday, nullptr, 1}), RRET_SUCCESS);
    // The caller's texts are copied.
    smith[0] = 'X';
    ASSERT_EQ(Import(), RRET_SUCCESS);

    const fakestore::Store& store = A();
    ASSERT_EQ(store.dateFilters.size(), 2u);
    EXPECT_EQ(store.dateFilters[0].fieldId, "Birthday");
    EXPECT_EQ(store.dateFilters[0].from, 50);
    EXPECT_EQ(store.dateFilters[1].fieldId, "Birthday");   // the first date field
    EXPECT_EQ(store.dateFilters[1].flag, 1);
    ASSERT_EQ(store.textFilters.size(), 2u);
    EXPECT_EQ(store.textFilters[0].fieldId, "Name");       // the first text field
    EXPECT_EQ(store.textFilters[0].text, std::optional<std::string>("Smith"));
    EXPECT_EQ(store.textFilters[1].text, std::nullopt);
    EXPECT_EQ(People(B(), "FullName", "Tel", "BDay"), std::vector<std::string>{"Smith|1|100.000000"});

    // Emptied lists are not handed again; the translator keeps its arrays.
    ASSERT_EQ(Engine().ResetDateFilters(a, b), RRET_SUCCESS);
    fakestore::ClearCalls();
    ASSERT_EQ(Import(), RRET_SUCCESS);
    EXPECT_EQ(fakestore::CountCalls("SetDateFilter"), 0);
    EXPECT_EQ(fakestore::CountCalls("SetTextFilter"), 1);
    EXPECT_EQ(A().dateFilters.size(), 2u);
    Finish();
}

// A kind the translator does not support (7) is freed by the engine and
// the other kinds are still handed; a refusal (2) leaves the translator's
// message as the last error and the reading goes on without it.
TEST_F(FiltersTest, RefusedHandOvers) {
    A().Add(PersonA("Smith"));
    Start(2);
    Engine().SetMiscAppInfo(b, 0, RACCESSMODE{}, RUPDATEMODE{});
    char name[] = "Name";
    char text[] = "Smith";
    ASSERT_EQ(Engine().SetDateFilter(a, b, {nullptr, 0, 1e6, 0}), RRET_SUCCESS);
    ASSERT_EQ(Engine().SetTextFilter(a, b, {name, text, 0}), RRET_SUCCESS);
    ASSERT_EQ(Engine().SetBoolFilter(a, b, {name, 1}), RRET_SUCCESS);
    A().failures.push_back({"SetTextFilter", 1, RRET_NOT_SUPPORTED});
    ASSERT_EQ(Import(), RRET_SUCCESS);
    EXPECT_EQ(fakestore::CountCalls("SetBoolFilter"), 1);
    EXPECT_TRUE(A().textFilters.empty());

    A().failures.push_back({"SetTextFilter", 1, RRET_FAILURE, "No text filters today"});
    fakestore::ClearCalls();
    int logged = 0;
    ASSERT_EQ(Engine().TransferConvert(a, b, logged), RRET_SUCCESS);
    EXPECT_EQ(LastErrorText(), "No text filters today");
    ASSERT_EQ(Engine().TransferUpdate(a, b), RRET_SUCCESS);
    EXPECT_EQ(fakestore::CountCalls("SetBoolFilter"), 0);
    EXPECT_EQ(fakestore::CountCalls("MoveFirst"), 1);
    Finish();
}

// Record filters on a file application, and file filters on a record
// application, are refused and nothing is kept.
TEST_F(FiltersTest, WrongKindOfApplication) {
    Start(2);
    fakestore::GetStore("Files").properties = 0;
    const int files = AddApp(1, "Files", 9);
    struct Case {
        const char* name;
        std::function<RRETURNCODE()> set;
        win::UINT error;
    };
    const Case cases[] = {
        {"date", [&] { return Engine().SetDateFilter(files, a, {nullptr, 0, 1, 0}); }, QERR_SYNC_DATE_FILTER},
        {"text", [&] { return Engine().SetTextFilter(files, a, {nullptr, nullptr, 0}); }, QERR_SYNC_TEXT_FILTER},
        {"bool", [&] { return Engine().SetBoolFilter(files, a, {nullptr, 0}); }, QERR_SYNC_BOOL_FILTER},
        {"reset", [&] { return Engine().ResetBoolFilters(files, a); }, QERR_SYNC_BOOL_FILTER},
        {"size", [&] { return Engine().SetFileSizeFilter(a, b, 10); }, QERR_SYNC_FILE_SIZE_FILTER},
        {"sub-type", [&] { return Engine().SetSubTypeFilter(a, b, 1); }, QERR_SYNC_SUB_TYPE_FILTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(), RRET_FAILURE);
        EXPECT_EQ(GetLastQuenError(), c.error);
    }
    Finish();
}

}  // namespace
