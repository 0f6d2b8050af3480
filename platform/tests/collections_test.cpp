/*
 * Exercises the array, map and list classes on ordinary use and on positions, keys and data that
 * do not fit. The array tests compare a joined text of all elements after each group of edits, so
 * every step depends on the state left by the one before. The map tests cover removal during a
 * walk and the archive byte layout, and the list test covers positions that outlive the removal of
 * their neighbours.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mfc/archive.h"
#include "mfc/collections.h"

namespace {

// Empty elements show up as neighbouring commas, so the text also reveals the size: "d,a,b,,,f"
// has six elements.
std::string Join(const CStringArray& a) {
    std::string out;
    for (int i = 0; i < a.GetSize(); ++i) out += std::string(a[i]) + (i + 1 < a.GetSize() ? "," : "");
    return out;
}

}  // namespace

TEST(CArray, GrowsInsertsAndRemovesWithClampedPositions) {
    CStringArray a;
    EXPECT_EQ(a.Add("b"), 0);
    EXPECT_EQ(a.Add(CString("d")), 1);
    a.InsertAt(0, "a");
    // The third argument is a repeat count: a,b,d becomes a,b,c,c,d.
    a.InsertAt(2, "c", 2);
    EXPECT_EQ(Join(a), "a,b,c,c,d");
    // Growing may move the storage that a[4] refers to, so the value has to survive the insertion.
    // The array is then d,a,b,c,c,d, and removing one at 3 leaves d,a,b,c,d.
    a.InsertAt(0, a[4]);  // an element of the array itself
    a.RemoveAt(3, 1);
    EXPECT_EQ(Join(a), "d,a,b,c,d");
    // The count is cut to the two elements from 3 onwards. Removing at -1 or at 7, beyond the end,
    // does nothing.
    a.RemoveAt(3, 99);
    a.RemoveAt(-1);
    a.RemoveAt(7);
    EXPECT_EQ(Join(a), "d,a,b");
    a.SetAtGrow(5, "f");
    EXPECT_EQ(Join(a), "d,a,b,,,f");
    a.InsertAt(8, "i");  // past the end: grows to it
    EXPECT_EQ(Join(a), "d,a,b,,,f,,,i");
    EXPECT_EQ(a.GetUpperBound(), 8);
    a.SetSize(2);
    EXPECT_EQ(Join(a), "d,a");
    a.SetAt(0, "x");
    a[1] = "y";
    EXPECT_EQ(Join(a), "x,y");

    // Outside the array: reads give the default value, writes are dropped.
    const CStringArray& c = a;
    // Going through the const reference selects the reading form of the index operator; the
    // assignments to a below use the writable one.
    EXPECT_TRUE(c.GetAt(2).IsEmpty());
    EXPECT_TRUE(c[-1].IsEmpty());
    a.SetAt(2, "lost");
    a[-1] = "lost";
    a.SetAtGrow(-1, "lost");
    a.InsertAt(-1, "lost");
    EXPECT_EQ(Join(a), "x,y");
    // A negative size counts as zero and empties the array.
    a.SetSize(-4);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetCount(), 0);

    CUIntArray n;
    // Elements added by SetSize start at zero.
    n.SetSize(3);
    EXPECT_EQ(n[2], 0u);
    n[5] = 9;
    EXPECT_EQ(n.GetSize(), 3);

    struct Attachment { CString name; int size; };
    CArray<Attachment, Attachment> values;
    values.Add({"a.txt", 3});
    // Index 1 is skipped, so it is filled with an Attachment whose name is empty.
    values.SetAtGrow(2, {"c.txt", 5});
    EXPECT_EQ(values[2].size, 5);
    EXPECT_TRUE(values[1].name.IsEmpty());
}

TEST(CMapStringToPtr, LooksUpRemovesAndIteratesEveryEntryOnce) {
    CMapStringToPtr map(10);
    // The numbers are never set or read; their addresses serve as 60 distinct values.
    int values[60];
    for (int i = 0; i < 60; ++i) {
        CString key;
        key.Format("S_F%d", i);
        map.SetAt(key, &values[i]);
    }
    EXPECT_EQ(map.GetCount(), 60);

    void* found = nullptr;
    EXPECT_TRUE(map.Lookup("S_F42", found));
    EXPECT_EQ(found, &values[42]);
    EXPECT_FALSE(map.Lookup("s_f42", found));  // keys are case-sensitive
    // Assigning through the index replaces the value under an existing key, so the count stays at
    // 60.
    map["S_F42"] = &values[0];
    EXPECT_TRUE(map.Lookup("S_F42", found));
    EXPECT_EQ(found, &values[0]);
    EXPECT_EQ(map.GetCount(), 60);

    // Removing the entry just returned while walking keeps the walk going.
    std::map<std::string, void*> seen;
    CString key;
    void* value = nullptr;
    for (POSITION pos = map.GetStartPosition(); pos;) {
        map.GetNextAssoc(pos, key, value);
        // emplace reports false for a key seen before. With the final size of 60 this proves that
        // each entry came up exactly once.
        EXPECT_TRUE(seen.emplace(std::string(key), value).second) << key;
        // Removes at the 1st, 3rd and so on up to the 59th entry, 30 in all. GetNextAssoc has
        // already moved pos on, so the removed entry is no longer needed for the walk.
        if (seen.size() % 2) {
            EXPECT_TRUE(map.RemoveKey(key));
        }
    }
    EXPECT_EQ(seen.size(), 60u);
    EXPECT_EQ(map.GetCount(), 30);
    EXPECT_FALSE(map.RemoveKey("S_F"));

    map.RemoveAll();
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    EXPECT_FALSE(map.Lookup("S_F1", found));
    POSITION end = nullptr;
    map.GetNextAssoc(end, key, value);  // a null position is harmless
}

TEST(CMapStringToString, ArchiveFormRoundTripsAndLoadingAddsPairs) {
    CMapStringToString ids;
    ids.SetAt("00000001", "00000001");
    ids.SetAt("k", "");
    CArchive out;
    ids.Serialize(out);
    const std::vector<win::BYTE>& bytes = out.GetData();
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 2);  // 16-bit pair count
    EXPECT_EQ(bytes[1], 0);
    // Two bytes of count, then one length byte before each text: 18 bytes for the first pair, 2
    // for "k" and 1 for the empty value, 23 in all.
    EXPECT_EQ(bytes.size(), 2u + (1 + 8) * 2 + 2 + 1);

    CMapStringToString loaded;
    // Loading does not clear the map first, so this pair and the two loaded ones make three.
    loaded.SetAt("old", "kept");
    CArchive in(bytes);
    loaded.Serialize(in);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(loaded.GetCount(), 3);
    CString v;
    EXPECT_TRUE(loaded.Lookup("00000001", v));
    EXPECT_EQ(v, "00000001");
    EXPECT_TRUE(loaded.Lookup("k", v));
    EXPECT_TRUE(v.IsEmpty());

    // A count far beyond the data: the pairs that are there, then failure.
    const win::BYTE lying[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 'a', 1, 'b', 1, 'c'};
    // FF FF announces a longer count in the next four bytes, here 0x7FFFFFFF. One whole pair
    // follows, then a key without a value, which is not kept.
    CArchive bad(lying, sizeof lying);
    CMapStringToString partial;
    partial.Serialize(bad);
    EXPECT_TRUE(bad.Failed());
    EXPECT_EQ(partial.GetCount(), 1);
}

TEST(CPtrList, KeepsOrderAcrossRemovalsAnywhere) {
    CPtrList list;
    int items[4];
    POSITION pos[4];
    for (int i = 0; i < 4; ++i) pos[i] = list.AddTail(&items[i]);
    EXPECT_EQ(list.GetHead(), &items[0]);
    EXPECT_EQ(list.Find(&items[2]), pos[2]);
    // A search with a start position begins after it, so the only match is not found again.
    EXPECT_EQ(list.Find(&items[2], pos[2]), nullptr);

    // Takes out a middle node and then the tail, while the positions of the other nodes stay
    // valid.
    list.RemoveAt(pos[1]);
    list.RemoveAt(pos[3]);
    EXPECT_EQ(list.GetCount(), 2);
    // GetNext returns the element at p and then moves p, which turns null after the last one.
    POSITION p = list.GetHeadPosition();
    EXPECT_EQ(list.GetNext(p), &items[0]);
    EXPECT_EQ(list.GetAt(p), &items[2]);
    EXPECT_EQ(list.GetNext(p), &items[2]);
    EXPECT_EQ(p, nullptr);

    // Appending after the old tail was removed checks that the new node is linked behind items[2].
    pos[3] = list.AddTail(&items[3]);
    EXPECT_EQ(list.RemoveHead(), &items[0]);
    EXPECT_EQ(list.RemoveHead(), &items[2]);
    EXPECT_EQ(list.RemoveHead(), &items[3]);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    list.AddTail(&items[1]);  // the list still links after being emptied
    EXPECT_EQ(list.GetHead(), &items[1]);
}
