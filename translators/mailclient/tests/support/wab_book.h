// An address book file of the address book stand-in, edited and read as
// the mail program's user would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wab32.h"

namespace oe_test {

// Opens an address book file for a test and holds its interfaces until destruction. Add and Edit
// pass their properties through Set and then save the entry, while Rows walks the contents table,
// opens each entry by its id and reads the wanted texts through Prop. Entry ids travel as strings
// of raw bytes: Add returns one, and Edit and Remove take it back. Buffers handed out by the
// interfaces go back through FreeBuffer of object_, which is therefore needed for as long as the
// book is in use.
class WabBook {
public:
    explicit WabBook(std::string file) : file_(std::move(file)) {
        wab::WAB_PARAM param{sizeof(wab::WAB_PARAM), nullptr, file_.data(), 0};
        EXPECT_EQ(WABOpen(&book_, &object_, &param, 0), win::S_OK);
        win::ULONG cb = 0;
        win::BYTE* pab = nullptr;
        book_->GetPAB(&cb, &pab);
        win::ULONG type = 0;
        win::IUnknown* unknown = nullptr;
        book_->OpenEntry(cb, pab, nullptr, 0, &type, &unknown);
        container_ = static_cast<wab::IABContainer*>(unknown);
        // The id buffer is freed only after OpenEntry has used it to find the container.
        object_->FreeBuffer(pab);
    }
    ~WabBook() {
        if (container_) container_->Release();
        if (book_) book_->Release();
        if (object_) object_->Release();
    }
    // A copy would release the same three interfaces a second time.
    WabBook(const WabBook&) = delete;
    WabBook& operator=(const WabBook&) = delete;

    // A new entry (a mail user, or a list) with these text properties; its
    // entry id.
    std::string Add(const std::vector<std::pair<win::ULONG, std::string>>& props, bool list = false) {
        const win::ULONG tag = list ? wab::PR_DEF_CREATE_DL : wab::PR_DEF_CREATE_MAILUSER;
        // Laid out as an SPropTagArray: the count first, then that many tags.
        std::vector<win::ULONG> tags{1, tag};
        win::ULONG n = 0;
        wab::SPropValue* templates = nullptr;
        container_->GetProps(reinterpret_cast<const wab::SPropTagArray*>(tags.data()), 0, &n, &templates);
        wab::IMailUser* user = nullptr;
        // The template's entry id, read from the container, decides whether a mail user or a list
        // is made.
        EXPECT_EQ(container_->CreateEntry(templates[0].Value.bin.cb, templates[0].Value.bin.lpb, 0, &user), win::S_OK);
        object_->FreeBuffer(templates);
        Set(user, props);
        EXPECT_EQ(user->SaveChanges(0), win::S_OK);
        // The id is read after the save, from the stored entry, and before the entry is released.
        const std::string id = Prop(user, wab::PR_ENTRYID);
        user->Release();
        return id;
    }
    // Properties not named in props are not passed on. The entry is opened with MAPI_MODIFY
    // because it is saved afterwards.
    void Edit(const std::string& id, const std::vector<std::pair<win::ULONG, std::string>>& props) {
        wab::IMailUser* user = Open(id, wab::MAPI_MODIFY);
        ASSERT_NE(user, nullptr);
        Set(user, props);
        EXPECT_EQ(user->SaveChanges(0), win::S_OK);
        user->Release();
    }
    void Remove(const std::string& id) {
        // The structure borrows the bytes of id, and the cast only satisfies its non-const pointer
        // type.
        wab::SBinary which{static_cast<win::ULONG>(id.size()), reinterpret_cast<win::BYTE*>(const_cast<char*>(id.data()))};
        wab::ENTRYLIST list{1, &which};
        EXPECT_EQ(container_->DeleteEntries(&list, 0), win::S_OK);
    }
    // One row per entry: its type and the texts of tags joined by "|",
    // sorted.
    std::vector<std::string> Rows(const std::vector<win::ULONG>& tags) {
        wab::IMAPITable* table = nullptr;
        container_->GetContentsTable(0, &table);
        std::vector<std::string> rows;
        // Fetches one row per pass; an empty row set ends the loop. That set is a buffer too, so
        // done is noted first and the set freed before leaving.
        for (;;) {
            wab::SRowSet* set = nullptr;
            table->QueryRows(1, 0, &set);
            const bool done = !set || set->cRows == 0;
            std::string id;
            win::LONG type = 0;
            if (!done) {
                // Columns are found by their tag, so their order in the table does not matter.
                for (win::ULONG i = 0; i < set->aRow[0].cValues; ++i) {
                    const wab::SPropValue& v = set->aRow[0].lpProps[i];
                    if (v.ulPropTag == wab::PR_ENTRYID)
                        id.assign(reinterpret_cast<char*>(v.Value.bin.lpb), v.Value.bin.cb);
                    if (v.ulPropTag == wab::PR_OBJECT_TYPE) type = v.Value.l;
                }
                // The row's properties are a buffer of their own and must go before the set that
                // points to them; id already holds a copy.
                object_->FreeBuffer(set->aRow[0].lpProps);
            }
            object_->FreeBuffer(set);
            if (done) break;
            wab::IMailUser* user = Open(id, 0);
            std::string row = type == static_cast<win::LONG>(wab::MAPI_DISTLIST) ? "list" : "user";
            // A property the entry lacks adds an empty text but keeps its bar, so a user with a
            // name "Ann" and no second property gives "user|Ann|".
            for (win::ULONG tag : tags) row += "|" + Prop(user, tag);
            user->Release();
            rows.push_back(row);
        }
        table->Release();
        // Sorting lets a test compare rows without relying on the table's order.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

private:
    // Gives null when the entry cannot be opened; otherwise the caller must release the result.
    wab::IMailUser* Open(const std::string& id, win::ULONG flags) {
        win::ULONG type = 0;
        win::IUnknown* unknown = nullptr;
        if (book_->OpenEntry(static_cast<win::ULONG>(id.size()), reinterpret_cast<const win::BYTE*>(id.data()),
                             nullptr, flags, &type, &unknown) != win::S_OK)
            return nullptr;
        return static_cast<wab::IMailUser*>(unknown);
    }
    // Sends one property per call, each pointing at the caller's text. The caller still has to
    // call SaveChanges.
    void Set(wab::IMailUser* user, const std::vector<std::pair<win::ULONG, std::string>>& props) {
        for (const auto& [tag, text] : props) {
            wab::SPropValue v{tag, 0, {}};
            v.Value.lpszA = const_cast<char*>(text.c_str());
            EXPECT_EQ(user->SetProps(1, &v, nullptr), win::S_OK);
        }
    }
    std::string Prop(wab::IMAPIProp* prop, win::ULONG tag) {
        std::vector<win::ULONG> tags{1, tag};
        win::ULONG n = 0;
        wab::SPropValue* v = nullptr;
        prop->GetProps(reinterpret_cast<const wab::SPropTagArray*>(tags.data()), 0, &n, &v);
        std::string out;
        // MAPI returns a property it cannot supply under a tag of type PT_ERROR, so the whole tag
        // is compared before the value is read; otherwise the result stays empty.
        if (v && v[0].ulPropTag == tag) {
            if (wab::PropType(tag) == wab::PT_STRING8) out = v[0].Value.lpszA;
            // Binary values are copied by length, since an entry id may contain zero bytes.
            if (wab::PropType(tag) == wab::PT_BINARY)
                out.assign(reinterpret_cast<char*>(v[0].Value.bin.lpb), v[0].Value.bin.cb);
        }
        object_->FreeBuffer(v);
        return out;
    }

    std::string file_;
    wab::IAddrBook* book_ = nullptr;
    wab::IWABObject* object_ = nullptr;
    wab::IABContainer* container_ = nullptr;
};

}  // namespace oe_test
