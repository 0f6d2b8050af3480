// The device's requests about databases and records, and the edits its
// owner makes on the device. Invariant: the decoded copy of a database kept
// beside its box file is what that file reads back as (StoreDatabase keeps
// it only then; a change of the file by other means forgets it).
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "devsim/device.h"
#include "plat/clock.h"
#include "reply.h"

namespace devsim {

namespace {

using namespace deverr;

// A count (word), then that many record ids (dwords).
std::vector<uint32_t> RecordIds(Cursor& c) {
    const uint16_t n = c.Word();
    std::vector<uint32_t> ids;
    for (uint16_t i = 0; i < n && c.ok(); ++i) ids.push_back(c.Dword());
    return ids;
}

int FieldIndex(const Schema& schema, const std::string& tag) {
    for (size_t i = 0; i < schema.fields.size(); ++i) {
        if (schema.fields[i].tag == tag) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// ---- Databases ----

uint8_t Device::FindDatabase(uint8_t id, const Database*& db, const Schema*& schema) const {
    schema = FindSchema(id);
    if (!schema) return kAbsent;
    const int drive = (id & 0x80) ? kCard : kMain;
    if (drive == kCard && !hardware_.cardInserted) return kNoCard;
    const Files& files = content_.drives[drive];
    auto it = files.find(schema->box);
    if (it == files.end() || it->second.IsFolder()) return kAbsent;
    auto known = decoded_.find(id);
    if (known == decoded_.end()) {
        Database decoded;
        if (!DecodeBox(it->second.data, *schema, id, decoded)) return kStorage;
        known = decoded_.emplace(id, std::move(decoded)).first;
    }
    db = &known->second;
    return 0;
}

uint8_t Device::LoadDatabase(uint8_t id, Database& out, const Schema*& schema) const {
    const Database* db = nullptr;
    if (const uint8_t e = FindDatabase(id, db, schema)) return e;
    out = *db;
    return 0;
}

namespace {

// Whether decoding the box written for the database gives the database
// again, as the decoder checks it: ids in order, none twice and none 0,
// known flags, a deleted record without fields, the next id above every id.
bool ReadsBack(const Database& db, const Schema& schema) {
    uint32_t last = 0;
    for (const Record& r : db.records) {
        if (r.id <= last || (r.flags & ~7u)) return false;
        if (r.fields.size() != (r.Deleted() ? 0 : schema.fields.size())) return false;
        last = r.id;
    }
    return db.nextId > last;
}

}  // namespace

uint8_t Device::StoreDatabase(Database db, const Schema& schema) {
    const int drive = (db.id & 0x80) ? kCard : kMain;
    const Files& files = content_.drives[drive];
    auto it = files.find(schema.box);
    const uint8_t attribute = it == files.end() ? fileattr::kArchive : it->second.attribute;
    std::vector<uint8_t> bytes = EncodeBox(db, schema);
    // Records a box cannot hold (more than it has item numbers) are
    // refused: an empty file in its place would lose the database.
    if (bytes.empty()) return kFull;
    const bool keep = ReadsBack(db, schema);
    if (const uint8_t e = WriteFile(drive, schema.box, attribute, std::move(bytes))) return e;
    if (keep) decoded_[db.id] = std::move(db);
    return 0;
}

void Device::ForgetDecoded(int drive, const std::string& key) {
    std::erase_if(decoded_, [&](const auto& entry) {
        const Schema* schema = FindSchema(entry.first);
        const int at = (entry.first & 0x80) ? kCard : kMain;
        return at == drive && (!schema || FoldName(schema->box) == FoldName(key));
    });
}

uint8_t Device::ReadDatabase(uint8_t id, Database& out) const {
    const Schema* schema = nullptr;
    return LoadDatabase(id, out, schema);
}

Answer Device::RecordList(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    if (!c.Done()) return Refuse(kBadParameter);
    const Database* db = nullptr;
    const Schema* schema = nullptr;
    if (const uint8_t e = FindDatabase(id, db, schema)) return Refuse(e);
    std::vector<uint32_t> ids;
    for (const Record& r : db->records) {
        if (!r.Deleted()) ids.push_back(r.id);
    }
    Writer w;
    w.Word(static_cast<uint16_t>(std::min<size_t>(ids.size(), 0xFFFF)));
    for (size_t i = 0; i < ids.size() && i < 0xFFFF; ++i) w.Dword(ids[i]);
    return Data("ALR", w.Take());
}

// "RDR": database, count, ids; every record asked for is answered, a
// record the device does not hold as the dword 0xFFFFFFFF.
Answer Device::GetRecords(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const std::vector<uint32_t> ids = RecordIds(c);
    if (!c.Done()) return Refuse(kBadParameter);
    const Database* db = nullptr;
    const Schema* schema = nullptr;
    if (const uint8_t e = FindDatabase(id, db, schema)) return Refuse(e);
    Writer w;
    w.Word(static_cast<uint16_t>(ids.size())).Word(static_cast<uint16_t>(schema->fields.size()));
    Database::Lookup records(*db);
    for (uint32_t recordId : ids) {
        const Record* r = records.Find(recordId);
        if (!r || r->Deleted()) {
            w.Dword(0xFFFFFFFF);
            continue;
        }
        for (const std::vector<uint8_t>& field : r->fields) {
            w.Dword(static_cast<uint32_t>(field.size())).Bytes(field.data(), field.size());
        }
    }
    return Data("ADR", w.Take());
}

// "RDW": database, count, records {id; one length and its bytes per field
// of the schema}. Id 0 makes a new record; a length of 0xFFFFFFFF leaves
// the field as it is. Writes from the PC set no change flags. The answer
// tells a status and the ids written; the first record the device does not
// hold, or one that does not fit, stops the writing.
Answer Device::PutRecords(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const uint16_t n = c.Word();
    const Schema* schema = FindSchema(id);
    const size_t fieldCount = schema ? schema->fields.size() : 0;
    struct Incoming {
        uint32_t id = 0;
        std::vector<std::vector<uint8_t>> fields;
        std::vector<bool> given;
    };
    std::vector<Incoming> incoming;
    for (uint16_t i = 0; i < n && c.ok(); ++i) {
        Incoming rec;
        rec.id = c.Dword();
        for (size_t f = 0; f < fieldCount && c.ok(); ++f) {
            const uint32_t length = c.Dword();
            rec.given.push_back(length != 0xFFFFFFFF);
            rec.fields.push_back(length == 0xFFFFFFFF ? std::vector<uint8_t>{} : c.Block(length));
        }
        incoming.push_back(std::move(rec));
    }
    Database db;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return Refuse(e);
    if (!c.Done()) return Refuse(kBadParameter);

    // The room is checked for every record as the box would be with it;
    // the box's size is followed record by record, not laid out again.
    const int drive = (id & 0x80) ? kCard : kMain;
    const uint64_t boxWas = content_.drives[drive].at(schema->box).data.size();
    BoxSize size(db, *schema);
    auto fits = [&] { return size.Bytes() != 0 && CheckRoom(drive, size.Bytes(), boxWas) == 0; };
    uint8_t status = 0;
    std::vector<uint32_t> written;
    for (Incoming& rec : incoming) {
        uint32_t wrote = rec.id;
        if (rec.id == 0) {
            if (db.nextId == 0xFFFFFFFF) {
                status = kFull;
                break;
            }
            Record r;
            r.id = wrote = db.nextId;
            r.fields = std::move(rec.fields);
            size.Add(r);
            if (!fits()) {
                status = kFull;
                break;
            }
            ++db.nextId;
            db.records.push_back(std::move(r));
        } else {
            Record* r = db.Find(rec.id);
            if (!r || r->Deleted()) {
                status = kNotFound;
                break;
            }
            Record changed = *r;
            for (size_t f = 0; f < fieldCount; ++f) {
                if (rec.given[f]) changed.fields[f] = std::move(rec.fields[f]);
            }
            size.Change(*r, changed);
            if (!fits()) {
                status = kFull;
                break;
            }
            *r = std::move(changed);
        }
        written.push_back(wrote);
    }
    if (!written.empty()) {
        if (const uint8_t e = StoreDatabase(std::move(db), *schema)) return Refuse(e);
    }
    Writer w;
    w.Byte(status).Byte(0).Byte(0).Byte(0).Word(static_cast<uint16_t>(written.size()));
    for (uint32_t recordId : written) w.Dword(recordId);
    return Data("ADW", w.Take());
}

// "RDD": database, count, ids; count 0 deletes every record. The PC's
// deletions leave no deleted-record entry; deleting one removes such an
// entry the device kept. An id the device does not hold refuses the whole
// request.
Answer Device::DeleteRecords(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const std::vector<uint32_t> ids = RecordIds(c);
    if (!c.Done()) return Refuse(kBadParameter);
    Database db;
    const Schema* schema = nullptr;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return Refuse(e);
    if (ids.empty()) {
        std::erase_if(db.records, [](const Record& r) { return !r.Deleted(); });
    } else {
        for (uint32_t recordId : ids) {
            if (!db.Find(recordId)) return Refuse(kNotFound);
        }
        const std::set<uint32_t> gone(ids.begin(), ids.end());
        std::erase_if(db.records, [&](const Record& r) { return gone.count(r.id) != 0; });
    }
    if (const uint8_t e = StoreDatabase(std::move(db), *schema)) return Refuse(e);
    return devsim::Confirm();
}

// "RDI": database, list flags (1 tags, 2 types, 4 names).
Answer Device::DBInfo(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const uint8_t flags = c.Byte() & 7;
    if (!c.Done()) return Refuse(kBadParameter);
    const Database* db = nullptr;
    const Schema* schema = nullptr;
    if (const uint8_t e = FindDatabase(id, db, schema)) return Refuse(e);
    Writer w;
    w.Bytes(schema->attributes.data(), 4).Word(static_cast<uint16_t>(schema->fields.size())).Byte(flags);
    if (flags & 1) {
        for (const FieldDef& f : schema->fields) w.Bytes(f.tag.data(), 4);
    }
    if (flags & 2) {
        for (const FieldDef& f : schema->fields) w.Byte(f.type);
    }
    if (flags & 4) {
        for (const FieldDef& f : schema->fields) w.Text(f.name);
    }
    return Data("ADI", w.Take());
}

// "RFT": count, database ids, ten zero bytes; the format of each database
// (0 when the device does not have it).
Answer Device::DBFormat(const Request& request) {
    Cursor c(request.payload);
    const std::vector<uint8_t> ids = c.Block(c.Byte());
    const std::vector<uint8_t> zeros = c.Block(10);
    if (!c.Done() || std::any_of(zeros.begin(), zeros.end(), [](uint8_t b) { return b != 0; })) {
        return Refuse(kBadParameter);
    }
    Writer w;
    w.Byte(static_cast<uint8_t>(ids.size()));
    for (uint8_t id : ids) {
        const Database* db = nullptr;
        const Schema* schema = nullptr;
        w.Byte(FindDatabase(id, db, schema) == 0 ? static_cast<uint8_t>(session_.generation) : 0);
    }
    return Data("AFT", w.Take());
}

// ---- Edits on the device ----

namespace {

// The device stamps a record its owner changes with its clock, in the
// schema's modification field (when it has one).
void StampRecord(const Schema& schema, Record& r, const std::string& now, const std::string& given) {
    for (size_t f = 0; f < schema.fields.size() && f < r.fields.size(); ++f) {
        const std::string& tag = schema.fields[f].tag;
        if ((tag != "MDTM" && tag != "LMTM") || tag == given || now.size() < 14) continue;
        const auto packed = PackDate(std::stoi(now.substr(0, 4)), std::stoi(now.substr(4, 2)), std::stoi(now.substr(6, 2)),
                                     std::stoi(now.substr(8, 2)), std::stoi(now.substr(10, 2)), std::stoi(now.substr(12, 2)));
        r.fields[f].assign(packed.begin(), packed.end());
    }
}

// The id of a record the owner adds: the next one counted. Once the count
// has reached the top (0xFFFFFFFF is no record's id: a read answers it for
// a record the device does not hold) it stays there, and a new record takes
// the lowest id that no record holds, a deleted record's entry included;
// at: its place in the id order. False when no id is left.
bool NewRecordId(Database& db, uint32_t& id, size_t& at) {
    constexpr uint32_t kTop = 0xFFFFFFFF;
    if (db.nextId != kTop) {
        id = db.nextId++;
        at = db.records.size();
        return true;
    }
    uint32_t free = 1;
    for (at = 0; at < db.records.size() && db.records[at].id == free; ++at) free = db.records[at].id + 1;
    if (free == 0 || free == kTop) return false;
    id = free;
    return true;
}

}  // namespace

uint8_t Device::AddRecord(uint8_t id, const std::map<std::string, std::vector<uint8_t>>& fields, uint32_t* newId) {
    Database db;
    const Schema* schema = nullptr;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return e;
    Record r;
    size_t at = db.records.size();
    if (!NewRecordId(db, r.id, at)) return kFull;
    r.flags = recflag::kNew;
    for (const FieldDef& f : schema->fields) r.fields.push_back(f.type == 9 ? std::vector<uint8_t>{0} : std::vector<uint8_t>{});
    StampRecord(*schema, r, Now(), fields.count("MDTM") ? "MDTM" : fields.count("LMTM") ? "LMTM" : "");
    for (const auto& field : fields) {
        const int index = FieldIndex(*schema, field.first);
        if (index < 0) return kBadParameter;
        r.fields[static_cast<size_t>(index)] = field.second;
    }
    const uint32_t made = r.id;
    db.records.insert(db.records.begin() + static_cast<std::ptrdiff_t>(at), std::move(r));
    if (const uint8_t e = StoreDatabase(std::move(db), *schema)) return e;
    if (newId) *newId = made;
    return 0;
}

uint8_t Device::EditRecord(uint8_t id, uint32_t recordId, const std::string& tag, const std::vector<uint8_t>& value) {
    Database db;
    const Schema* schema = nullptr;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return e;
    Record* r = db.Find(recordId);
    if (!r || r->Deleted()) return kNotFound;
    const int index = FieldIndex(*schema, tag);
    if (index < 0) return kBadParameter;
    StampRecord(*schema, *r, Now(), tag);
    r->fields[static_cast<size_t>(index)] = value;
    if (!(r->flags & recflag::kNew)) r->flags |= recflag::kModified;
    return StoreDatabase(std::move(db), *schema);
}

// A record the PC has never seen goes without trace; any other is kept as
// a deleted-record entry until the PC cleans it up.
uint8_t Device::RemoveRecord(uint8_t id, uint32_t recordId) {
    Database db;
    const Schema* schema = nullptr;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return e;
    Record* r = db.Find(recordId);
    if (!r || r->Deleted()) return kNotFound;
    if (r->flags & recflag::kNew) {
        std::erase_if(db.records, [&](const Record& x) { return x.id == recordId; });
    } else {
        r->flags = recflag::kDeleted;
        r->fields.clear();
    }
    return StoreDatabase(std::move(db), *schema);
}

}  // namespace devsim
