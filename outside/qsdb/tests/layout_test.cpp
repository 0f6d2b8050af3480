// The ".idx" text: exactly what the writer writes reads back; anything else
// is refused without harm.

#include <gtest/gtest.h>

#include <random>

#include "layout.h"

namespace {

// Every call builds the same four fields and two indexes afresh, one index spanning two columns.
// The check inside is EXPECT because ASSERT returns without a value and so cannot be used in a
// function that returns a layout.
qsdb::Layout Sample() {
    CRDBSchema schema;
    schema.AddField("SrcFieldId", RFT_STRING, 100);
    schema.AddField("LinkOrder", RFT_INTEGER, -1);
    schema.AddField("Stamp", RFT_DATETIME);
    schema.AddField("Flag", RFT_BOOL);
    schema.AddIndex("SrcFieldId_LinkOrder", "SrcFieldId+LinkOrder");
    schema.AddIndex("Flag", "Flag");
    qsdb::Layout layout;
    std::string why;
    EXPECT_TRUE(qsdb::BuildLayout(schema, layout, why)) << why;
    return layout;
}

TEST(Layout, WrittenTextReadsBack) {
    qsdb::Layout layout = Sample();
    std::string text = qsdb::WriteLayout(layout);
    qsdb::Layout read;
    std::string why;
    ASSERT_TRUE(qsdb::ReadLayout(text, read, why)) << why;
    // Comparing the rewritten text covers everything the writer emits, without needing a
    // field-by-field comparison of the two layouts.
    EXPECT_EQ(qsdb::WriteLayout(read), text);
    EXPECT_EQ(read.stamp, layout.stamp);
    ASSERT_EQ(read.columns.size(), 4u);
    EXPECT_EQ(read.columns[0].width, 100);
    EXPECT_EQ(read.columns[2].kind, qsdb::ColumnKind::Real);
    // The lower-case name shows that lookup ignores case. ASSERT stops the test here on null,
    // before the next line dereferences a lookup result.
    ASSERT_NE(read.FindIndex("srcfieldid_linkorder"), nullptr);
    // Columns are held as zero-based positions in schema order, so SrcFieldId+LinkOrder becomes 0,
    // 1.
    EXPECT_EQ(read.FindIndex("SrcFieldId_LinkOrder")->columns, (std::vector<int>{0, 1}));
    EXPECT_NE(Sample().stamp, layout.stamp) << "every new table gets its own stamp";
}

TEST(Layout, AnythingElseIsRefused) {
    const std::string good = qsdb::WriteLayout(Sample());
    // A stamp taken from a real layout keeps that line well formed, so the cases built on it have
    // to be refused for what follows.
    const std::string stamp = "stamp " + Sample().stamp + "\n";
    const std::string head = "QSDB-IDX 1\n" + stamp;
    const std::string bad[] = {
        "",
        "QSDB-IDX 2\n" + stamp + "column A 1 -1\nend\n",
        head + "end\n",                                   // no columns
        head + "column A 1 -1\nend",                      // last line unended
        head + "column A 1 -1\nend\nend\n",               // something after the end
        head + "column A 1 -1\nindex I A\ncolumn B 1 -1\nend\n",
        head + "column A 9 -1\nend\n",                    // binary
        head + "column A 1 01\nend\n",                    // not the written number form
        head + "column A 1 -1 \nend\n",
        head + "column  A 1 -1\nend\n",
        head + "column A 1\nend\n",
        head + "column A 1 99999999999\nend\n",
        head + "column A-B 1 -1\nend\n",
        head + "column A 1 -1\nindex I A+\nend\n",
        head + "column A 1 -1\nindex I A+A\nend\n",
        head + "column A 1 -1\nindex I B\nend\n",
        head + "column A 1 -1\r\nend\n",
        "QSDB-IDX 1\nstamp 0123\ncolumn A 1 -1\nend\n",
        std::string(qsdb::kMaxLayoutText + 1, '\n'),
    };
    for (const std::string& text : bad) {
        qsdb::Layout layout;
        std::string why;
        EXPECT_FALSE(qsdb::ReadLayout(text, layout, why)) << text;
    }
    // Every cut of a good text is refused.
    for (size_t length = 0; length < good.size(); ++length) {
        // The loop stops one short of the full size, so the longest cut lacks only the final
        // character and the shortest is empty.
        qsdb::Layout layout;
        std::string why;
        EXPECT_FALSE(qsdb::ReadLayout(good.substr(0, length), layout, why)) << length;
    }
}

TEST(Layout, DamagedTextsNeverHarm) {
    const std::string good = qsdb::WriteLayout(Sample());
    // The fixed seed repeats the same sequence of numbers, but the stamp inside the good text is
    // new each run, so the damaged texts need not be identical.
    std::mt19937 random(1234);
    for (int round = 0; round < 20000; ++round) {
        std::string text = good;
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The extra one lets an insertion land at the very end and keeps the divisor above
            // zero should the text become empty.
            size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
            case 0: if (at < text.size()) text[at] = static_cast<char>(random()); break;
            case 1: text.insert(at, 1, static_cast<char>(random())); break;
            // The erase count is clipped at the end of the string: with 100 characters, erasing 8
            // at 97 removes 3.
            case 2: if (at < text.size()) text.erase(at, 1 + random() % 8); break;
            }
        }
        qsdb::Layout layout;
        std::string why;
        // Acceptance is no failure, since an edit can leave a valid text, for instance by changing
        // one letter of a name.
        if (qsdb::ReadLayout(text, layout, why)) {
            // What is accepted is a layout the writer would write.
            EXPECT_EQ(qsdb::WriteLayout(layout), text);
            EXPECT_FALSE(layout.columns.empty());
            // A negative position turns into a huge value in the cast, so the single comparison
            // catches both ends of the range.
            for (const qsdb::IndexDef& index : layout.indexes)
                for (int column : index.columns) EXPECT_LT(static_cast<size_t>(column), layout.columns.size());
        }
    }
}

}  // namespace
