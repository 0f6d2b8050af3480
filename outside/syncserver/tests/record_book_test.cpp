// The record book of a pair: what it keeps survives the file whatever the
// texts hold, and lines that are not the book's are passed over.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../src/record_book.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"

namespace {

using quensync::RecordBook;

TEST(RecordBook, KeepsItsTextsThroughTheFile) {
    const std::string folder = plat::WindowsPath(qs::test::MakeTempDir("book"));
    struct Case {
        int app;
        std::string id, text;
    } const cases[] = {
        {1, "17", "Doctor, 555 1234"},
        {2, "C:\\Organiser\\Calendar\\a b.ics", "Tab\there, line\nbreak, back\\slash\\t, return\r"},
        {2, "ends with a backslash\\", "\\"},
        {1, "", "an empty id is not kept"},
    };
    RecordBook book(folder, 1, 2);
    for (const Case& c : cases) book.Put(c.app, c.id, c.text);
    book.Put(1, "gone", "soon gone");
    book.Put(1, "gone", "");  // an empty text takes the record out
    ASSERT_TRUE(book.Save());

    const RecordBook read(folder, 1, 2);
    EXPECT_EQ(read.Size(), 3u);
    for (const Case& c : cases) EXPECT_EQ(read.Find(c.app, c.id), c.id.empty() ? "" : c.text) << c.id;
    EXPECT_EQ(read.Find(2, "17"), "") << "the application is part of the key";
    EXPECT_EQ(RecordBook(folder, 2, 1).Size(), 0u) << "each pair has a book of its own";

    // A line that is not the book's is passed over.
    {
        std::ofstream out(plat::HostPath(folder + "\\Records_1_2.txt"), std::ios::app);
        out << "no tabs at all\nx\t1\tnot an application\n3\tonly an id\n1\t99\tkept\n";
    }
    RecordBook damaged(folder, 1, 2);
    EXPECT_EQ(damaged.Size(), 4u);
    EXPECT_EQ(damaged.Find(1, "99"), "kept");
    damaged.KeepOnly([](int app, const std::string& id) { return app == 1 && id == "17"; });
    EXPECT_EQ(damaged.Size(), 1u);
}

}  // namespace
