/*
 * Encodes an empty box file and an empty main index for each database of a fixed table, once per
 * device generation, and saves them into one folder. The database id leads to the device's schema,
 * whose fields become the box's item definitions, while the table gives the file names. Each pair
 * is saved as soon as it is encoded, so a failure part of the way leaves the earlier files in
 * place.
 */
#include "templates.h"

#include <cstdio>
#include <vector>

#include "boxdb/boxformat.h"
#include "devsim/store.h"
#include "win/files.h"

namespace stethix {

namespace {

struct Names {
    uint8_t id;
    const char* index[2];  // generation 0 (newer), 1 (older)
    const char* box[2];
};
constexpr Names kTemplates[] = {
    {1, {"Kqwm0100sch1.tdx", "Hob70100sch1.tdx"}, {"KQWM_Schedul1HEAD.box", "Schedul1HEAD.box"}},
    {2, {"Kqwm0200sch2.tdx", "Hob70200sch2.tdx"}, {"KQWM_Schedul2HEAD.box", "Schedul2HEAD.box"}},
    {6, {"Kqwm0600tod.tdx", "Hob70600tod.tdx"}, {"KQWM_TodoHEAD.box", "TodoHEAD.box"}},
    {7, {"Kqwm0700adr1.tdx", "Hob70700adr1.tdx"}, {"KQWM_Address1HEAD.box", "Address1HEAD.box"}},
    {15, {"Kqwm0F00smail.tdx", "Hob70F00smail.tdx"}, {"KQWM_SendMailHEAD.box", "SendMailHEAD.box"}},
    {16, {"Kqwm1000rmail.tdx", "Hob71000rmail.tdx"}, {"KQWM_RecvMailHEAD.box", "RecvMailHEAD.box"}},
};

bool Save(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder + "\\" + name;
    FILE* f = win::OpenCrtFile(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; its result counts
    // too, since buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool WriteFirstSyncTemplates(const std::string& folder) {
    for (const Names& t : kTemplates) {
        const devsim::Schema* schema = devsim::FindSchema(t.id);
        if (!schema) return false;
        for (int generation = 0; generation < 2; ++generation) {
            boxdb::format::Box box;
            box.appId = {t.id, 0, 0, 0};
            box.deleteMode = 0;
            for (const devsim::FieldDef& f : schema->fields)
                box.definitions.push_back({devsim::BoxType(f), 0, f.tag, f.name.substr(0, 38)});
            // The name arrays hold the newer generation at 0, but IndexName gets 2 for it and 1
            // for the older.
            box.links.push_back({1, 27, 0, 0, devsim::IndexName(generation == 1 ? 1 : 2, t.id)});
            boxdb::format::Index index;
            index.hasList = true;
            std::vector<uint8_t> boxBytes, indexBytes;
            if (!boxdb::format::Encode(box, &boxBytes) || !boxdb::format::EncodeIndex(index, &indexBytes)) return false;
            if (!Save(folder, t.box[generation], boxBytes) || !Save(folder, t.index[generation], indexBytes)) return false;
        }
    }
    return true;
}

}  // namespace stethix
