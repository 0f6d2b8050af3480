// What the parts of the index code share: where an index file keeps its
// item list, the box that owns an index, and an index file opened for the
// length of one call. Every reader of the list checks that the count word
// and the entries lie inside the file before it trusts them.
#pragma once

#include <string>
#include <vector>

#include "boxdb/dtmsearch.h"
#include "internal.h"

namespace boxdb::idx {

std::string Strip(const char* s);

struct ListInfo {
    uint32_t offset = kNone;   // of the count word
    uint16_t count = 0;
};

// The list of an index (kNone as its offset when it has none), checked to lie
// within the file; its entries read whole; a list written at `offset` with
// its end marker, the file ending there.
DtmCode GetList(int slot, ListInfo* info);
DtmCode ReadEntries(int slot, const ListInfo& list, std::vector<uint8_t>* out);
DtmCode WriteList(int slot, uint32_t offset, const std::vector<uint8_t>& entries);

// The owning box of an index: the caller's handle when it is that box, else
// the box opened from section 1 with its definitions.
struct Owner {
    int slot = -1;
    bool opened = false;
    std::vector<uint8_t> defs;
    DtmBox* handle = nullptr;
    ~Owner() {
        if (opened) DtmFileClose(slot);
    }
};

// The path of the box named by section 1 of an index, resolved beside the index.
DtmCode OwnerPath(int index, const std::string& indexName, std::string* path);
DtmCode OpenOwner(int index, DtmBox* handle, Owner* owner);

// Opens an index and gives its list; the guard closes it.
struct IndexFile {
    int slot = -1;
    ~IndexFile() {
        if (slot >= 0) DtmFileClose(slot);
    }
    DtmCode Open(const char* name, uint8_t mode) {
        uint8_t kind;
        const int s = DtmIdxOpen(name, &kind, mode);
        if (s < 0 || s > 255) return dtm::kCannotOpen;
        slot = s;
        return dtm::kOk;
    }
};

// Whether an item meets a compiled condition (its flags byte first).
bool Holds(int box, uint32_t record, const std::vector<uint8_t>& condition, const std::vector<uint8_t>& defs, uint8_t attribute);

}  // namespace boxdb::idx
