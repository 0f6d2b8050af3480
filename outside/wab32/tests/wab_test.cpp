// The address book stand-in as its callers meet it: through the library's
// entry point, with every object counted and every buffer freed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "wab32.h"
#include "wab32_store.h"
#include "win/module.h"

namespace {

using namespace wab;

// Reads the file as raw bytes, so a before and after comparison also catches a changed line
// ending. A file that cannot be opened gives an empty string, because the stream iterators then
// start at their end.
std::string Text(const std::string& windowsPath) {
    std::ifstream in(plat::HostPath(windowsPath), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Builds the counted array that the property calls take: the number of tags first, then the tags
// themselves. Tags{a, b} stores {2, a, b}. The pointer from get() is into storage, so the object
// must outlive the call that uses it.
struct Tags {
    explicit Tags(std::initializer_list<ULONG> tags) : storage(tags.size() + 1) {
        storage[0] = static_cast<ULONG>(tags.size());
        std::copy(tags.begin(), tags.end(), storage.begin() + 1);
    }
    const SPropTagArray* get() const { return reinterpret_cast<const SPropTagArray*>(storage.data()); }
    std::vector<ULONG> storage;
};

class WabTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears faults injected by an earlier test, which would otherwise strike here.
        ResetFailures();
        // Each test gets a book named after itself, so tests do not see each other's entries.
        file = "C:\\Books\\" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".wab";
        library = win::LoadLibrary("WAB32.DLL");
        ASSERT_NE(library, nullptr);
        open = reinterpret_cast<LPWABOPEN>(win::GetProcAddress(library, "WABOpen"));
        ASSERT_NE(open, nullptr);
    }
    void TearDown() override {
        // The references must go before the counts are taken, and the counts are read while the
        // library is still loaded.
        Close();
        EXPECT_EQ(LiveObjects(), 0);
        EXPECT_EQ(LiveBuffers(), 0);
        win::FreeLibrary(library);
    }
    // Only the result of opening the book is returned, so a test can expect a failure. The later
    // steps, which fetch the container all rows and new entries go through, record their own
    // expectations.
    HRESULT Open() {
        WAB_PARAM param{sizeof(WAB_PARAM), nullptr, file.data(), 0};
        const HRESULT hr = open(&book, &object, &param, 0);
        if (hr != win::S_OK) return hr;
        ULONG cb = 0;
        BYTE* pab = nullptr;
        EXPECT_EQ(book->GetPAB(&cb, &pab), win::S_OK);
        ULONG type = 0;
        win::IUnknown* unknown = nullptr;
        EXPECT_EQ(book->OpenEntry(cb, pab, nullptr, 0, &type, &unknown), win::S_OK);
        EXPECT_EQ(type, MAPI_ABCONT);
        container = static_cast<IABContainer*>(unknown);
        // The entry id is the caller's buffer and is freed only after OpenEntry has read it.
        object->FreeBuffer(pab);
        return hr;
    }
    // Resetting the pointers lets this run repeatedly: tests close the book midway and TearDown
    // closes it again.
    void Close() {
        if (container) container->Release();
        if (book) book->Release();
        if (object) object->Release();
        container = nullptr;
        book = nullptr;
        object = nullptr;
    }
    // Saves a new entry from the template of `templateTag`; its entry id.
    std::string Add(ULONG templateTag, const char* name) {
        ULONG n = 0;
        SPropValue* templates = nullptr;
        Tags tags{templateTag};
        // The container's property holds the entry id of a template, which CreateEntry takes to
        // decide the kind of entry.
        EXPECT_EQ(container->GetProps(tags.get(), 0, &n, &templates), win::S_OK);
        IMailUser* user = nullptr;
        EXPECT_EQ(container->CreateEntry(templates[0].Value.bin.cb, templates[0].Value.bin.lpb, 0, &user), win::S_OK);
        object->FreeBuffer(templates);
        SPropValue p{PR_DISPLAY_NAME, 0, {}};
        p.Value.lpszA = const_cast<char*>(name);
        EXPECT_EQ(user->SetProps(1, &p, nullptr), win::S_OK);
        EXPECT_EQ(user->SaveChanges(0), win::S_OK);
        // The id is read after SaveChanges, because an entry whose save has not succeeded has
        // none.
        const std::string id = Prop(user, PR_ENTRYID);
        user->Release();
        return id;
    }
    // A property's bytes ("<missing>" for none).
    std::string Prop(IMAPIProp* prop, ULONG tag) {
        ULONG n = 0;
        SPropValue* v = nullptr;
        Tags tags{tag};
        // The result is not checked, since a missing property shows in the returned tag instead.
        prop->GetProps(tags.get(), 0, &n, &v);
        std::string out = "<missing>";
        // A missing property comes back with its type replaced by the error type, so its tag
        // differs from the one asked for and "<missing>" stays.
        if (v && v[0].ulPropTag == tag) {
            switch (PropType(tag)) {
            case PT_STRING8: out = v[0].Value.lpszA; break;
            // The length is passed explicitly because binary values such as entry ids may contain
            // zero bytes.
            case PT_BINARY: out.assign(reinterpret_cast<char*>(v[0].Value.bin.lpb), v[0].Value.bin.cb); break;
            case PT_LONG: out = std::to_string(v[0].Value.l); break;
            case PT_SYSTIME:
                // Joins the two halves into one number that can be compared: high 1 and low 5 give
                // 4294967301. The high half is widened first, as a 32-bit value cannot be shifted
                // by 32.
                out = std::to_string((uint64_t{v[0].Value.ft.dwHighDateTime} << 32) | v[0].Value.ft.dwLowDateTime);
                break;
            }
        }
        object->FreeBuffer(v);
        return out;
    }
    // Returns null on any failure; otherwise the caller owns the reference and must release it.
    IMailUser* OpenUser(const std::string& id, ULONG flags) {
        ULONG type = 0;
        win::IUnknown* unknown = nullptr;
        if (book->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const BYTE*>(id.data()), nullptr, flags,
                            &type, &unknown) != win::S_OK)
            return nullptr;
        return static_cast<IMailUser*>(unknown);
    }
    // Name and type of every row, read one row at a time.
    std::vector<std::string> Rows() {
        IMAPITable* table = nullptr;
        EXPECT_EQ(container->GetContentsTable(0, &table), win::S_OK);
        // The order here fixes the indexes used below: p[0] is the name and p[2] the object type.
        Tags columns{PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE};
        EXPECT_EQ(table->SetColumns(columns.get(), 0), win::S_OK);
        EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), win::S_OK);
        std::vector<std::string> rows;
        for (;;) {
            SRowSet* set = nullptr;
            EXPECT_EQ(table->QueryRows(1, 0, &set), win::S_OK);
            // No set and an empty set both count as the end of the table.
            const ULONG n = set ? set->cRows : 0;
            if (n) {
                const SPropValue* p = set->aRow[0].lpProps;
                rows.push_back(std::string(p[0].ulPropTag == PR_DISPLAY_NAME ? p[0].Value.lpszA : "?") + "/" +
                               std::to_string(p[2].Value.l));
                // The row's properties are a separate buffer from the set and are reached through
                // it, so they are freed first.
                object->FreeBuffer(set->aRow[0].lpProps);
            }
            object->FreeBuffer(set);
            if (!n) break;
        }
        table->Release();
        return rows;
    }

    // Kept as a member that is not const, because WAB_PARAM takes a writable pointer to the name.
    std::string file;
    win::HMODULE library = nullptr;
    LPWABOPEN open = nullptr;
    IAddrBook* book = nullptr;
    IWABObject* object = nullptr;
    IABContainer* container = nullptr;
};

TEST_F(WabTest, EntriesAreSavedAndReadBackFromTheBooksFile) {
    ASSERT_EQ(Open(), win::S_OK);
    EXPECT_TRUE(Rows().empty());
    const std::string ann = Add(PR_DEF_CREATE_MAILUSER, "Ann");
    const std::string team = Add(PR_DEF_CREATE_DL, "Team");
    const std::string bob = Add(PR_DEF_CREATE_MAILUSER, "Bob");
    EXPECT_EQ(ann.size(), 4u);
    EXPECT_NE(ann, bob);
    Close();

    ASSERT_EQ(Open(), win::S_OK);
    // The rows come in the order of creation; 6 is a mail user and 8 a distribution list.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Ann/6", "Team/8", "Bob/6"}));
    IMailUser* user = OpenUser(ann, 0);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(Prop(user, PR_DISPLAY_NAME), "Ann");
    EXPECT_NE(Prop(user, PR_LAST_MODIFICATION_TIME), "<missing>");
    // Without MAPI_MODIFY the entry is read only.
    SPropValue p{PR_DISPLAY_NAME, 0, {}};
    p.Value.lpszA = const_cast<char*>("Anne");
    EXPECT_EQ(user->SetProps(1, &p, nullptr), MAPI_E_NO_ACCESS);
    // A property it does not have comes as an error value.
    ULONG n = 0;
    SPropValue* v = nullptr;
    // The low 16 bits of a tag are its type. 0x3003001E asks for a string, and the answer
    // 0x3003000A keeps the id 0x3003 with the error type 000A.
    Tags tags{PR_DISPLAY_NAME, 0x3003001E};
    EXPECT_EQ(user->GetProps(tags.get(), 0, &n, &v), MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(v[1].ulPropTag, 0x3003000Au);
    EXPECT_EQ(v[1].Value.err, MAPI_E_NOT_FOUND);
    object->FreeBuffer(v);
    user->Release();

    // Edit: a new value, a property removed, a later stamp.
    user = OpenUser(bob, MAPI_MODIFY);
    ASSERT_NE(user, nullptr);
    const std::string stamp = Prop(user, PR_LAST_MODIFICATION_TIME);
    // p still holds "Anne". The name is set and then deleted before the save, so Bob's entry ends
    // up with no name.
    EXPECT_EQ(user->SetProps(1, &p, nullptr), win::S_OK);
    Tags gone{PR_DISPLAY_NAME};
    EXPECT_EQ(user->DeleteProps(gone.get(), nullptr), win::S_OK);
    EXPECT_EQ(user->SaveChanges(0), win::S_OK);
    // Not strictly greater, as both saves may fall on the same clock reading.
    EXPECT_GE(std::stoull(Prop(user, PR_LAST_MODIFICATION_TIME)), std::stoull(stamp));
    EXPECT_EQ(Prop(user, PR_ENTRYID), bob);
    user->Release();

    // Borrows the bytes of ann; the length 4 matches the id size checked above.
    SBinary which{4, reinterpret_cast<BYTE*>(const_cast<char*>(ann.data()))};
    ENTRYLIST list{1, &which};
    EXPECT_EQ(container->DeleteEntries(&list, 0), win::S_OK);
    // The entry is already gone, so the same list now yields a warning rather than success.
    EXPECT_EQ(container->DeleteEntries(&list, 0), MAPI_W_ERRORS_RETURNED);
    Close();
    ASSERT_EQ(Open(), win::S_OK);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    // Only the first row is compared by name, since the second is Bob's, which no longer has one.
    EXPECT_EQ(rows[0], "Team/8");
    EXPECT_EQ(OpenUser(ann, 0), nullptr);
}

TEST_F(WabTest, FailuresLeaveTheBookAsItWas) {
    // The count of 1 makes one call fail; the Open after it succeeds.
    InjectFailure("WABOpen", win::E_FAIL, 1);
    EXPECT_EQ(Open(), win::E_FAIL);
    ASSERT_EQ(Open(), win::S_OK);
    Add(PR_DEF_CREATE_MAILUSER, "Ann");
    const std::string before = Text(file);

    ULONG n = 0;
    SPropValue* templates = nullptr;
    Tags tags{PR_DEF_CREATE_MAILUSER};
    ASSERT_EQ(container->GetProps(tags.get(), 0, &n, &templates), win::S_OK);
    IMailUser* user = nullptr;
    ASSERT_EQ(container->CreateEntry(templates[0].Value.bin.cb, templates[0].Value.bin.lpb, 0, &user), win::S_OK);
    object->FreeBuffer(templates);
    InjectFailure("SaveChanges", MAPI_E_DISK_ERROR, 1);
    EXPECT_EQ(user->SaveChanges(0), MAPI_E_DISK_ERROR);
    // A failed save must not give the entry an id, nor change the file, as the comparison below
    // shows.
    EXPECT_EQ(Prop(user, PR_ENTRYID), "<missing>");
    user->Release();
    EXPECT_EQ(Text(file), before);

    const BYTE bogus[3] = {1, 2, 3};
    EXPECT_EQ(container->CreateEntry(3, bogus, 0, &user), MAPI_E_INVALID_ENTRYID);
    // The book is closed before its file is overwritten.
    Close();

    // A file that is not a book of this library is not opened.
    for (const char* bad : {"garbage\n", "QSWAB 1\nentry 00000001 6\n3001001E 4\nend\n",
                            "QSWAB 1\nentry 00000001 6\n3001001E 41\n", "QSWAB 1\n3001001E 41\n"}) {
        // The temporary stream is destroyed at the end of this statement, so the text is on disk
        // before Open reads it. The cases are a missing header, a value with an odd number of
        // digits, an entry without its end line, and a property outside any entry.
        std::ofstream(plat::HostPath(file), std::ios::binary | std::ios::trunc) << bad;
        // TearDown's counts also cover these attempts, so a refused open may leave no object or
        // buffer behind.
        EXPECT_EQ(Open(), MAPI_E_DISK_ERROR) << bad;
    }
}

}  // namespace
