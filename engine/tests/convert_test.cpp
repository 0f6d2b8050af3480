// Converting records through a mapping: value conversions between field
// types, and fields combined into one text or split from one.

#include <cmath>

#include "qssync/errors.h"
#include "qsutil/convert.h"
#include "support/pair_test.h"

using namespace qssync_test;

namespace {

// Checks what becomes of values on their way from one application's record into another's, first
// field by field through TransferLinkData, then as whole records through TransferConvert. The
// small helpers build the field values for the tables. In the first test each row gets its own set
// with a From and a To field; in the second, each case rebuilds the links of one shared mapping,
// converts a single record of A and looks for the result under B. A value that cannot be converted
// is expected as a logged error with the call still succeeding, whereas field types that cannot be
// joined make the call itself fail.
tagRFIELD Int(int32_t n) {
    tagRFIELD v{};
    v.lVal = n;
    return v;
}
// Also used for dates and times, which travel in dblVal as numbers of days.
tagRFIELD Real(double d) {
    tagRFIELD v{};
    v.dblVal = d;
    return v;
}
// The value only borrows the text, which must outlive it and must not be freed through
// ClearFieldData.
tagRFIELD Str(const char* text) {
    tagRFIELD v{};
    v.pszVal = const_cast<char*>(text);
    return v;
}

// Gives days as a floating-point number: the whole part is the day and the fraction the time of
// day, so 8:00 adds one third.
double Date(int y, int m, int d, int h = 0, int mi = 0) { return COleDateTime(y, m, d, h, mi, 0).m_dt; }

class ConvertTest : public FakeEngineTest {};

// The conversion table, one value at a time: what the destination field
// holds afterwards, or the message of the Error row when the value cannot
// be converted (the field then stays unwritten).
TEST_F(ConvertTest, ValuesBetweenFieldTypes) {
    ASSERT_EQ(folders.Init(2), RRET_SUCCESS);
    CString tenThirty;
    // 30 December 1899 is day zero of COleDateTime, so this value carries the time alone. Expected
    // date and time texts are made by the library's own qsDateToStr, which keeps the table free of
    // any fixed date format.
    ASSERT_EQ(qsDateToStr(COleDateTime(1899, 12, 30, 10, 30, 0), tenThirty, QS_TIME_ONLY), RRET_SUCCESS);
    CString mayText;
    ASSERT_EQ(qsDateToStr(COleDateTime(Date(1999, 5, 2, 8)), mayText, QS_DATE_TIME), RRET_SUCCESS);
    struct Case {
        const char* name;
        RFIELDTYPE from;
        tagRFIELD value;
        RFIELDTYPE to;
        std::optional<double> held;   // a date the destination field holds before
        std::string text;             // expected text, or
        double number;                // expected number or date
        const char* error;            // expected message
    };
    // Doubles lose their fraction towards zero: 2.9 gives 2 and -2.9 gives -2, while 1e12 exceeds
    // a 32-bit integer and is refused. Partial dates merge with the value held: 4 March 2001 into
    // 2 May 1999 8:00 gives 4 March 2001 8:00, and the time 10:30 into the same value gives 2 May
    // 1999 10:30. QS_NO_DATE is not merged; it replaces the held value whole.
    const Case cases[] = {
        {"int to double", RFT_INTEGER, Int(7), RFT_DOUBLE, {}, "", 7, nullptr},
        {"int to text", RFT_INTEGER, Int(-7), RFT_STRING, {}, "-7", 0, nullptr},
        {"double to int", RFT_DOUBLE, Real(2.9), RFT_INTEGER, {}, "", 2, nullptr},
        {"negative double to int", RFT_DOUBLE, Real(-2.9), RFT_INTEGER, {}, "", -2, nullptr},
        {"huge double to int", RFT_DOUBLE, Real(1e12), RFT_INTEGER, {}, "", 0, "Invalid numeric value in Field"},
        {"double to text", RFT_DOUBLE, Real(1.5), RFT_STRING, {}, "1.500000", 0, nullptr},
        {"bool to text", RFT_BOOL, Int(1), RFT_STRING, {}, "1", 0, nullptr},
        {"text to int", RFT_STRING, Str("12"), RFT_INTEGER, {}, "", 12, nullptr},
        {"bad text to int", RFT_STRING, Str("abc"), RFT_INTEGER, {}, "", 0, "Invalid numeric value in Field"},
        {"text to double", RFT_STRING, Str("2.5"), RFT_DOUBLE, {}, "", 2.5, nullptr},
        {"text to bool", RFT_STRING, Str("yes"), RFT_BOOL, {}, "", 1, nullptr},
        {"bad text to bool", RFT_STRING, Str("maybe"), RFT_BOOL, {}, "", 0, "Invalid boolean value in Field"},
        {"bad text to date", RFT_STRING, Str("no date"), RFT_DATE, {}, "", 0, "Invalid Date/Time value in Field"},
        {"time text into a time", RFT_STRING, Str(tenThirty), RFT_TIME, Date(1999, 5, 2, 8), "",
         Date(1999, 5, 2, 10, 30), nullptr},
        {"date into a date and time", RFT_DATE, Real(Date(2001, 3, 4)), RFT_DATETIME, Date(1999, 5, 2, 8), "",
         Date(2001, 3, 4, 8), nullptr},
        {"date and time into a date", RFT_DATETIME, Real(Date(2001, 3, 4, 9)), RFT_DATE, {}, "", Date(2001, 3, 4),
         nullptr},
        {"date and time to text", RFT_DATETIME, Real(Date(1999, 5, 2, 8)), RFT_STRING, {}, mayText.GetString(), 0,
         nullptr},
        {"no date passes", RFT_DATE, Real(QS_NO_DATE), RFT_DATETIME, Date(1999, 5, 2, 8), "", QS_NO_DATE, nullptr},
    };
    // Gives each row its own record id. The Error table is not emptied between rows, so a shared
    // id could find the message of an earlier row.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRTranDB* set = nullptr;
        ASSERT_EQ(AllocCRTranDB(set, 1, 0), RRET_SUCCESS);
        set->AddField("From", "From", c.from, 0, 1);
        set->AddField("To", "To", c.to, 0, 2);
        CRTranRec* src = nullptr;
        CRTranRec* dst = nullptr;
        const std::string id = "R" + std::to_string(++n);
        set->AddNew(id.c_str(), src);
        set->AddNew(dst);
        ASSERT_EQ(src->SetField("From", c.from, c.value), RRET_SUCCESS);
        // The braces matter: ASSERT_EQ expands to an if/else of its own, which would be ambiguous
        // directly under this if.
        if (c.held) { ASSERT_EQ(dst->SetField("To", c.to, Real(*c.held)), RRET_SUCCESS); }
        int logged = -1;
        ASSERT_EQ(Access::TransferLinkData(src, dst, "From", "To", c.from, c.to, 0, 1, "Field", logged),
                  RRET_SUCCESS);
        // A refused value counts as one logged error, and TransferLinkData still returns success.
        EXPECT_EQ(logged, c.error ? 1 : 0);
        RFIELDTYPE type{};
        const tagRFIELD* value = nullptr;
        if (c.error) {
            // The destination must stay without a value, not receive a zero or an empty text.
            EXPECT_NE(dst->GetField("To", type, value), RRET_SUCCESS);
            CRErrorDB* errors = nullptr;
            GetErrorDB(errors);
            CString text;
            ASSERT_EQ(errors->SetIndex("AppId_ErrorRecId"), RRET_SUCCESS);
            // The key has two parts, the application id 1 and the id of the source record.
            ASSERT_EQ(errors->Seek(2, 1, id.c_str()), RRET_SUCCESS);
            errors->GetErrorString(text);
            EXPECT_EQ(std::string(text), c.error);
        } else {
            ASSERT_EQ(dst->GetField("To", type, value), RRET_SUCCESS);
            EXPECT_EQ(type, c.to);
            if (c.to == RFT_STRING) {
                EXPECT_EQ(std::string(value->pszVal ? value->pszVal : ""), c.text);
            } else if (c.to == RFT_INTEGER || c.to == RFT_BOOL) {
                EXPECT_EQ(value->lVal, c.number);
            } else {
                // Dates are compared here too. A tolerance of 1e-6 days is under a tenth of a
                // second, enough for rounding but not for a wrong time.
                EXPECT_NEAR(value->dblVal, c.number, 1e-6);
            }
        }
        FreeCRTranDB(set);
    }
    // Types the table does not join.
    CRTranDB* set = nullptr;
    ASSERT_EQ(AllocCRTranDB(set, 1, 0), RRET_SUCCESS);
    set->AddField("From", "From", RFT_DATE, 0, 1);
    set->AddField("To", "To", RFT_TIME, 0, 2);
    CRTranRec* src = nullptr;
    CRTranRec* dst = nullptr;
    set->AddNew("X", src);
    set->AddNew(dst);
    src->SetField("From", RFT_DATE, Real(Date(2001, 3, 4)));
    int logged = 0;
    // A date and a time share no part of a value, so nothing could be carried over. This is an
    // error of the mapping and not of one record, hence the failed call in place of a logged
    // error.
    EXPECT_EQ(Access::TransferLinkData(src, dst, "From", "To", RFT_DATE, RFT_TIME, 0, 1, "Field", logged),
              RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_INCOMPATIBLE_FIELDS);
    FreeCRTranDB(set);

    // A translator that hands a number for a field its list calls text: the
    // number converts as what it is.
    ASSERT_EQ(AllocCRTranDB(set, 1, 0), RRET_SUCCESS);
    set->AddField("From", "From", RFT_STRING, 0, 1);
    set->AddField("To", "To", RFT_STRING, 0, 2);
    set->AddNew("Y", src);
    set->AddNew(dst);
    // The value goes in as an integer although the field was added as text, and the transfer below
    // is told text for both sides. The result "5" shows that the type stored with the value
    // decides; going by the declared type would treat the number 5 as a text pointer.
    ASSERT_EQ(src->SetField("From", RFT_INTEGER, Int(5)), RRET_SUCCESS);
    ASSERT_EQ(Access::TransferLinkData(src, dst, "From", "To", RFT_STRING, RFT_STRING, 0, 1, "Field", logged),
              RRET_SUCCESS);
    const char* text = nullptr;
    ASSERT_EQ(dst->GetField("To", text), RRET_SUCCESS);
    EXPECT_STREQ(text, "5");
    FreeCRTranDB(set);
}

// Fields combined into one text field and one text field split into
// several, through an import with the links set up for each case.
class MappedFieldsTest : public PairTest {};

TEST_F(MappedFieldsTest, CombinedAndSplitFields) {
    // A null separator means that SetSeparator is not called for the link.
    struct Link {
        const char* from;
        const char* to;
        int order;
        const char* separator;
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        Values record;
        std::map<std::string, std::string> expected;   // B's texts; empty: the record is dropped
    };
    using fakestore::Value;
    // A separator follows its link's text, and [SP] stands for a space. An empty middle field
    // keeps both neighbours' separators, "A" "-" "" "+" "C" giving "A-+C", but separators after
    // the last filled field are dropped. A split cuts at the first separator and the last link
    // takes the rest: "12 Main St" gives "12" and "Main St". Without the separator the first field
    // takes everything and the second becomes empty. One bad number, "abc" for Count, drops the
    // whole record although Name converts.
    const Case cases[] = {
        {"two into one", {{"Name", "FullName", 1, "[SP]"}, {"Phone", "FullName", 2, nullptr}},
         {{"Name", Value::Text("Smith")}, {"Phone", Value::Text("John")}}, {{"FullName", "Smith John"}}},
        {"the second empty", {{"Name", "FullName", 1, "[SP]"}, {"Phone", "FullName", 2, nullptr}},
         {{"Name", Value::Text("Smith")}, {"Phone", Value::Text("")}}, {{"FullName", "Smith"}}},
        {"the middle empty",
         {{"Name", "FullName", 1, "-"}, {"Phone", "FullName", 2, "+"}, {"Notes", "FullName", 3, nullptr}},
         {{"Name", Value::Text("A")}, {"Phone", Value::Text("")}, {"Notes", Value::Text("C")}},
         {{"FullName", "A-+C"}}},
        {"the last two empty, the last link without a separator",
         {{"Name", "FullName", 1, "-"}, {"Phone", "FullName", 2, nullptr}, {"Notes", "FullName", 3, nullptr}},
         {{"Name", Value::Text("A")}, {"Phone", Value::Text("")}, {"Notes", Value::Text("")}},
         {{"FullName", "A"}}},
        {"one split in two", {{"Name", "FullName", 1, "[SP]"}, {"Name", "Tel", 2, nullptr}},
         {{"Name", Value::Text("12 Main St")}}, {{"FullName", "12"}, {"Tel", "Main St"}}},
        {"separator missing", {{"Name", "FullName", 1, ","}, {"Name", "Tel", 2, nullptr}},
         {{"Name", Value::Text("12 Main St")}}, {{"FullName", "12 Main St"}, {"Tel", ""}}},
        {"a text that is no number", {{"Name", "FullName", 1, nullptr}, {"Phone", "Count", 1, nullptr}},
         {{"Name", Value::Text("Smith")}, {"Phone", Value::Text("abc")}}, {}},
    };
    A().fields = {{"Name", "Name", RFT_STRING, 0, 1},
                  {"Phone", "Phone", RFT_STRING, 0, 2},
                  {"Notes", "Notes", RFT_STRING, 0, 3}};
    B().fields = {{"FullName", "FullName", RFT_STRING, 0, 1},
                  {"Tel", "Tel", RFT_STRING, 0, 2},
                  {"Count", "Count", RFT_INTEGER, 0, 3}};
    Start(2);
    Engine().SetMiscAppInfo(b, 0, RACCESSMODE{}, RUPDATE_REPLACE_ALL);
    CRMapping* mapping = nullptr;
    // This is the engine's own mapping of the pair. Editing its links in place is what makes the
    // next TransferConvert follow them.
    ASSERT_EQ(Engine().GetMapping(a, b, mapping), RRET_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mapping->RemoveAllLinks(), RRET_SUCCESS);
        for (const Link& link : c.links) {
            ASSERT_EQ(mapping->CreateLink(link.from, link.to), RRET_SUCCESS);
            // The order ranks the sources when several links share a destination, and the
            // destinations when several share a source.
            ASSERT_EQ(mapping->SetLinkOrder(link.from, link.to, link.order), RRET_SUCCESS);
            if (link.separator) { ASSERT_EQ(mapping->SetSeparator(link.from, link.to, link.separator), RRET_SUCCESS); }
        }
        // A holds just one record per case, so the count of logged errors can only be 0 or 1.
        A().records.clear();
        const std::string id = A().Add(c.record);
        int logged = -1;
        ASSERT_EQ(Engine().TransferConvert(a, b, logged), RRET_SUCCESS);
        EXPECT_EQ(logged, c.expected.empty() ? 1 : 0);
        CRTranRec* converted = nullptr;
        // The converted record is found among B's new records under the id it has in A.
        const RRETURNCODE found = Engine().EQLREC(b, a, id.c_str(), converted, RRS_NEW);
        if (c.expected.empty()) {
            EXPECT_NE(found, RRET_SUCCESS);
        } else {
            ASSERT_EQ(found, RRET_SUCCESS);
            for (const auto& [field, text] : c.expected) {
                const char* value = nullptr;
                EXPECT_EQ(converted->GetField(field.c_str(), value), RRET_SUCCESS) << field;
                // A destination that received an empty text may hold a null pointer, which counts
                // as equal to "".
                EXPECT_EQ(std::string(value ? value : ""), text) << field;
            }
        }
        // Each conversion is followed by its update before the next case changes the links. The
        // converted record is read before this call, while it is still in B's new set.
        ASSERT_EQ(Engine().TransferUpdate(a, b), RRET_SUCCESS);
    }
    Finish();
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

}  // namespace
