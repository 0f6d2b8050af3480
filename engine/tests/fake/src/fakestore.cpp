// The shared state of the test translator libraries.

#include "fakestore/fakestore.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fakestore {
namespace {

// Keeps in one process-wide State the stores, library records and call log that the fake
// translators work on, and lets a test inject failures, keep stores in files and kill the process
// at a chosen moment. Add, Edit and Remove journal each change under the next generation and
// finish in Changed, which saves the store if a folder is set and then counts a moment.
// ChangesSince turns that journal into created, modified and deleted ids. Violations replays the
// call log, so it needs logging to be on and the log uncleared since the first call.
struct State {
    std::map<std::string, Store> stores;
    std::map<std::string, Library> libraries;
    std::vector<Call> calls;
    bool logCalls = true;
    int objects = 0;
    // Only ever rises, even in Reset: holders of store or record pointers compare it with the
    // value they last saw to learn that those pointers are stale.
    uint64_t dropped = 0;
    std::string folder;   // where stores are kept; empty: in memory only
    int moments = 0;
    // 0 means no kill, since the count is already at least 1 when the two are compared.
    int killPoint = 0;
    int forgotAt = 0;
    std::function<void(int)> watcher;
};

State& Global() {
    // Built on first use, so static initialisers in other sources can already call in here.
    static State state;
    return state;
}

// Every failure set for the operation counts the call, even after one has hit, so their nth values
// all refer to the same call numbers. The first hit in list order wins. With nth 2 the counter
// goes 1, 2, 3 and only the second call fails; nth 0 fails each call. The result points into the
// vector, so adding a failure may invalidate it.
Failure* Match(std::vector<Failure>& failures, const std::string& operation) {
    Failure* hit = nullptr;
    for (Failure& failure : failures) {
        if (failure.operation != operation) continue;
        ++failure.calls;
        if (!hit && (failure.nth == 0 || failure.nth == failure.calls)) hit = &failure;
    }
    return hit;
}

// "gen:12" gives 12. Another prefix, missing digits or a number too large for int gives 0, so
// ChangesSince then compares the journal with 0.
int ReferenceGeneration(const std::string& reference) {
    if (reference.rfind("gen:", 0) != 0) return 0;
    try {
        return std::stoi(reference.substr(4));
    } catch (...) {
        return 0;
    }
}

// A store's lasting contents as text: texts as "<length>:<bytes>", reals
// in hexadecimal so that they read back exactly.
void PutText(std::ostream& out, const std::string& text) { out << text.size() << ':' << text << ' '; }
// The length decides where the text ends, so spaces, newlines and colons inside it are plain
// bytes. The extraction skips the separator left by the item before; the bytes after the colon are
// read raw.
std::string GetText(std::istream& in) {
    size_t length = 0;
    char colon = 0;
    in >> length >> colon;
    std::string text(length, '\0');
    if (length) in.read(text.data(), static_cast<std::streamsize>(length));
    return text;
}
void PutReal(std::ostream& out, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", value);
    out << buffer << ' ';
}
// Read as a word and converted by strtod, which accepts the hexadecimal form; stream extraction of
// such numbers is not dependable across standard libraries.
double GetReal(std::istream& in) {
    std::string word;
    in >> word;
    return std::strtod(word.c_str(), nullptr);
}

// The order of items is the file format and must match Load step by step. Each list is preceded by
// its count. The store's name is not in the contents but in the file name, and the settings a test
// makes, such as failures and properties, are not saved.
void Save(const Store& store, const std::string& folder) {
    std::ostringstream out;
    PutText(out, store.idPrefix);
    out << store.nextId << ' ' << store.generation << ' ' << store.fields.size() << '\n';
    for (const Field& field : store.fields) {
        PutText(out, field.id);
        PutText(out, field.name);
        out << field.type << ' ' << field.flags << ' ' << field.order << '\n';
    }
    out << store.records.size() << '\n';
    for (const auto& [id, record] : store.records) {
        PutText(out, id);
        out << record.version << ' ' << record.values.size() << ' ';
        for (const auto& [fieldId, value] : record.values) {
            PutText(out, fieldId);
            out << value.type << ' ' << value.number << ' ';
            PutReal(out, value.real);
            PutText(out, value.bytes);
        }
        out << '\n';
    }
    out << store.journal.size() << '\n';
    for (const Store::Change& change : store.journal) {
        out << change.generation << ' ';
        PutText(out, change.id);
        out << change.kind << ' ' << change.byEngine << '\n';
    }
    out << store.toldUpTo << '\n';
    // A whole new file replaces the old one: a kill never leaves half a store.
    const std::string path = folder + "/" + store.name + ".store";
    {
        // The inner scope closes and flushes the file before the rename puts it in place.
        std::ofstream file(path + ".new", std::ios::binary | std::ios::trunc);
        file << out.str();
    }
    std::filesystem::rename(path + ".new", path);
}

// Reads into a separate Store and hands it over only once the whole file has been read, so a
// missing or truncated file returns false and leaves the store as it was.
bool Load(Store& store, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Store loaded;
    size_t count = 0;
    loaded.idPrefix = GetText(in);
    in >> loaded.nextId >> loaded.generation >> count;
    for (size_t i = 0; i < count; ++i) {
        Field field;
        // The enum was written as a number and has no extraction of its own, so it is read through
        // an int.
        int type = 0;
        field.id = GetText(in);
        field.name = GetText(in);
        in >> type >> field.flags >> field.order;
        field.type = static_cast<RFIELDTYPE>(type);
        loaded.fields.push_back(field);
    }
    in >> count;
    for (size_t i = 0; i < count; ++i) {
        const std::string id = GetText(in);
        Record record;
        size_t values = 0;
        in >> record.version >> values;
        for (size_t v = 0; v < values; ++v) {
            const std::string fieldId = GetText(in);
            Value value;
            int type = 0;
            in >> type >> value.number;
            value.type = static_cast<RFIELDTYPE>(type);
            value.real = GetReal(in);
            value.bytes = GetText(in);
            record.values[fieldId] = value;
        }
        loaded.records[id] = record;
    }
    in >> count;
    for (size_t i = 0; i < count; ++i) {
        Store::Change change{};
        change.generation = 0;
        in >> change.generation;
        change.id = GetText(in);
        in >> change.kind >> change.byEngine;
        loaded.journal.push_back(change);
    }
    in >> loaded.toldUpTo;
    if (!in) return false;
    store.idPrefix = loaded.idPrefix;
    store.nextId = loaded.nextId;
    store.generation = loaded.generation;
    store.fields = std::move(loaded.fields);
    // The old records are about to be destroyed: the counter warns holders of pointers to them,
    // and the new shape makes Listed build its list again.
    DropRecords();
    ++store.shape;
    store.records = std::move(loaded.records);
    store.journal = std::move(loaded.journal);
    store.toldUpTo = loaded.toldUpTo;
    return true;
}

}  // namespace

// Saves before counting, so a kill at this moment finds the change already on disk.
void Store::Changed() {
    const std::string& folder = Global().folder;
    if (!folder.empty()) Save(*this, folder);
    CountMoment();
}

void Store::ForgetTold() {
    toldUpTo = generation;
    // Changed below counts one more moment, so this is the number that the forgetting itself gets.
    Global().forgotAt = Global().moments + 1;
    Changed();
}

// The folder must exist already, as saving does not create it. Stores made earlier are saved at
// once, each counting a moment.
void KeepStoresIn(const std::string& folder) {
    Global().folder = folder;
    for (auto& [name, store] : Global().stores) store.Changed();
}

bool LoadStores(const std::string& folder) {
    bool all = true;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Also skips a "Contacts.store.new" left by a kill before the rename: its extension is
        // ".new".
        if (entry.path().extension() != ".store") continue;
        // Load stands before the && so that one unreadable file does not keep the rest from being
        // loaded.
        all = Load(GetStore(entry.path().stem().string()), entry.path().string()) && all;
    }
    return all;
}

// Counting starts afresh, so 3 kills at the third moment after this call.
void SetKillPoint(int moment) {
    Global().moments = 0;
    Global().forgotAt = 0;
    Global().killPoint = moment;
}
int Moments() { return Global().moments; }
int ForgotAt() { return Global().forgotAt; }
void WatchMoments(std::function<void(int)> watcher) { Global().watcher = std::move(watcher); }
void CountMoment() {
    State& state = Global();
    ++state.moments;
    // The watcher runs first, so it still sees the moment at which the process is killed.
    if (state.watcher) state.watcher(state.moments);
    // SIGKILL cannot be caught: no destructor runs and no buffer is flushed, leaving just what
    // Save had completed.
    if (state.moments == state.killPoint) std::raise(SIGKILL);
}

std::string Store::Add(std::map<std::string, Value> values, bool byEngine) {
    const std::string id = idPrefix + std::to_string(nextId++);
    records[id] = Record{std::move(values), 1};
    // An insertion leaves the other records where they are, so the cached listing is outdated but
    // pointers to records stay valid; hence no DropRecords.
    ++shape;
    journal.push_back({++generation, id, 'N', byEngine});
    Changed();
    return id;
}

// Builds the list again only if shape has moved since the last one. A caller may keep an older
// list through its shared pointer, but its record pointers hold only while RecordsDropped equals
// droppedAt.
std::shared_ptr<const Store::Listing> Store::Listed() {
    if (!listing || listingShape != shape) {
        auto made = std::make_shared<Listing>();
        made->droppedAt = RecordsDropped();
        made->ids.reserve(records.size());
        made->records.reserve(records.size());
        for (const auto& [id, record] : records) {
            made->ids.push_back(id);
            made->records.push_back(&record);
        }
        listing = std::move(made);
        listingShape = shape;
    }
    return listing;
}

// An unknown id throws from at() before anything is changed. The shape stays, since neither the
// ids nor the record's address change; a cached listing shows the new value.
void Store::Edit(const std::string& id, const std::string& fieldId, Value value) {
    Record& record = records.at(id);
    record.values[fieldId] = std::move(value);
    ++record.version;
    journal.push_back({++generation, id, 'M'});
    Changed();
}

void Store::Remove(const std::string& id, bool byEngine) {
    // Announced before the erase, which invalidates pointers to this record.
    DropRecords();
    ++shape;
    records.erase(id);
    journal.push_back({++generation, id, 'D', byEngine});
    Changed();
}

void Store::ChangesSince(const std::string& reference, std::vector<std::string>& created,
                         std::vector<std::string>& modified, std::vector<std::string>& deleted) const {
    created.clear();
    modified.clear();
    deleted.clear();
    // An empty reference asks for every record.
    if (reference.empty()) {
        for (const auto& [id, record] : records) created.push_back(id);
        return;
    }
    const int since = ReferenceGeneration(reference);
    std::set<std::string> added, changed, removed;
    for (const Change& change : journal) {
        // The engine's own writes are not news to it, so they are left out along with what the
        // reference already covers.
        if (change.generation <= since || change.byEngine) continue;
        switch (change.kind) {
        case 'N': added.insert(change.id); break;
        case 'M': changed.insert(change.id); break;
        case 'D': removed.insert(change.id); break;
        }
    }
    // The sets are checked against the records still present, so only the net effect is reported:
    // an id added and removed since the reference appears nowhere, and one added and edited is
    // just created unless reportNewAsModified is set.
    for (const std::string& id : added)
        if (records.count(id)) created.push_back(id);
    for (const std::string& id : changed)
        if (records.count(id) && (!added.count(id) || reportNewAsModified)) modified.push_back(id);
    for (const std::string& id : removed)
        if (!records.count(id) && !added.count(id)) deleted.push_back(id);
}

Failure* Store::Inject(const std::string& operation) { return Match(failures, operation); }
Failure* Library::Inject(const std::string& operation) { return Match(failures, operation); }

// Makes the store on first use, so HasStore must be asked first where a missing one matters. The
// reference stays good until Reset, as map nodes do not move.
Store& GetStore(const std::string& name) {
    auto [found, made] = Global().stores.try_emplace(name);
    if (made) found->second.name = name;
    return found->second;
}
uint64_t RecordsDropped() { return Global().dropped; }
const uint64_t& RecordsDroppedCounter() { return Global().dropped; }
void DropRecords() { ++Global().dropped; }
bool HasStore(const std::string& name) { return Global().stores.count(name) != 0; }
// The address stays the same until Reset, which lets InitTranslator hand it out as the context and
// later calls compare against it.
Library& GetLibrary(const std::string& name) { return Global().libraries[name]; }

void Reset() {
    State& state = Global();
    // Raised, not zeroed: a translator object that outlives the Reset sees a new value and looks
    // up its store again instead of using the destroyed one.
    ++state.dropped;
    state.stores.clear();
    state.libraries.clear();
    state.calls.clear();
    state.logCalls = true;
    state.objects = 0;
    state.folder.clear();
    state.moments = 0;
    state.killPoint = 0;
    state.watcher = nullptr;
}

const std::vector<Call>& Calls() { return Global().calls; }
void ClearCalls() { Global().calls.clear(); }
void LogCall(Call call) {
    if (Global().logCalls) Global().calls.push_back(std::move(call));
}
void SetCallLog(bool on) { Global().logCalls = on; }
bool CallLogOn() { return Global().logCalls; }
// The first object gets 1, which leaves 0 for calls that belong to no object.
int NextObjectNumber() { return ++Global().objects; }

// An empty op gives all calls. A call without an application reads "library:op", others
// "Contacts#1:Open(2)", with the mode just for Open and Close.
std::vector<std::string> CallNames(const std::string& op) {
    std::vector<std::string> names;
    for (const Call& call : Calls()) {
        if (!op.empty() && call.op != op) continue;
        std::string name = call.app.empty() ? call.library + ":" + call.op
                                            : call.app + "#" + std::to_string(call.object) + ":" + call.op;
        if (call.op == "Open" || call.op == "Close") name += "(" + std::to_string(call.arg) + ")";
        names.push_back(name);
    }
    return names;
}

int CountCalls(const std::string& op, const std::string& app) {
    return static_cast<int>(std::count_if(Calls().begin(), Calls().end(), [&](const Call& call) {
        return call.op == op && (app.empty() || call.app == app);
    }));
}

std::vector<std::string> Violations() {
    std::vector<std::string> found;
    std::map<int, int> openMode;                      // object to the mode of its active opening
    std::map<int, std::string> alive;                 // object to its library
    std::map<std::string, int> initialised;           // library to inits less uninits
    for (const Call& call : Calls()) {
        const std::string who = call.app + "#" + std::to_string(call.object);
        // A refused GetTranslatorObject is logged with object 0 and made nothing that could be
        // alive.
        if (call.op == "GetTranslatorObject" && call.object) {
            alive[call.object] = call.library;
        } else if (call.op == "~") {
            if (openMode.count(call.object)) found.push_back(who + " deleted while open");
            alive.erase(call.object);
        } else if (call.op == "Open") {
            // FakeTranslator logs "Open" only after it succeeded and "OpenFailed" after a refusal,
            // so this entry is a real opening.
            if (openMode.count(call.object)) found.push_back(who + " opened twice");
            openMode[call.object] = call.arg;
        } else if (call.op == "OpenFailed") {
            openMode.erase(call.object);
        } else if (call.op == "Close") {
            auto open = openMode.find(call.object);
            if (open == openMode.end())
                found.push_back(who + " closed without an opening");
            else if (open->second != call.arg)
                found.push_back(who + " opened with " + std::to_string(open->second) + ", closed with " +
                                std::to_string(call.arg));
            // Forgotten even if the modes differ, so one wrong close is not reported again as a
            // missing one.
            if (open != openMode.end()) openMode.erase(open);
        } else if (call.op == "InitTranslator") {
            // A failed initialisation needs no counterpart, so only result 0 counts.
            if (call.arg == 0) ++initialised[call.library];
        } else if (call.op == "UninitTranslator") {
            if (--initialised[call.library] < 0) found.push_back(call.library + " uninitialised without init");
            for (const auto& [object, library] : alive)
                if (library == call.library)
                    found.push_back("object " + std::to_string(object) + " alive at UninitTranslator of " + library);
        }
    }
    // What is left once the log has ended was never balanced.
    for (const auto& [object, mode] : openMode)
        found.push_back("object " + std::to_string(object) + " never closed (mode " + std::to_string(mode) + ")");
    for (const auto& [library, count] : initialised)
        if (count > 0) found.push_back(library + " never uninitialised");
    return found;
}

}  // namespace fakestore
