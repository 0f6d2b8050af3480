// The shared state of the test translator libraries.

#include "fakestore/fakestore.h"

#include <algorithm>
#include <set>

namespace fakestore {
namespace {

struct State {
    std::map<std::string, Store> stores;
    std::map<std::string, Library> libraries;
    std::vector<Call> calls;
    bool logCalls = true;
    int objects = 0;
};

State& Global() {
    static State state;
    return state;
}

Failure* Match(std::vector<Failure>& failures, const std::string& operation) {
    Failure* hit = nullptr;
    for (Failure& failure : failures) {
        if (failure.operation != operation) continue;
        ++failure.calls;
        if (!hit && (failure.nth == 0 || failure.nth == failure.calls)) hit = &failure;
    }
    return hit;
}

int ReferenceGeneration(const std::string& reference) {
    if (reference.rfind("gen:", 0) != 0) return 0;
    try {
        return std::stoi(reference.substr(4));
    } catch (...) {
        return 0;
    }
}

}  // namespace

std::string Store::Add(std::map<std::string, Value> values, bool byEngine) {
    const std::string id = idPrefix + std::to_string(nextId++);
    records[id] = Record{std::move(values), 1};
    journal.push_back({++generation, id, 'N', byEngine});
    return id;
}

void Store::Edit(const std::string& id, const std::string& fieldId, Value value) {
    Record& record = records.at(id);
    record.values[fieldId] = std::move(value);
    ++record.version;
    journal.push_back({++generation, id, 'M'});
}

void Store::Remove(const std::string& id, bool byEngine) {
    records.erase(id);
    journal.push_back({++generation, id, 'D', byEngine});
}

void Store::ChangesSince(const std::string& reference, std::vector<std::string>& created,
                         std::vector<std::string>& modified, std::vector<std::string>& deleted) const {
    const int since = ReferenceGeneration(reference);
    std::set<std::string> added, changed, removed;
    for (const Change& change : journal) {
        if (change.generation <= since || change.byEngine) continue;
        switch (change.kind) {
        case 'N': added.insert(change.id); break;
        case 'M': changed.insert(change.id); break;
        case 'D': removed.insert(change.id); break;
        }
    }
    created.clear();
    modified.clear();
    deleted.clear();
    for (const std::string& id : added)
        if (records.count(id)) created.push_back(id);
    for (const std::string& id : changed)
        if (records.count(id) && !added.count(id)) modified.push_back(id);
    for (const std::string& id : removed)
        if (!records.count(id) && !added.count(id)) deleted.push_back(id);
}

Failure* Store::Inject(const std::string& operation) { return Match(failures, operation); }
Failure* Library::Inject(const std::string& operation) { return Match(failures, operation); }

Store& GetStore(const std::string& name) { return Global().stores[name]; }
bool HasStore(const std::string& name) { return Global().stores.count(name) != 0; }
Library& GetLibrary(const std::string& name) { return Global().libraries[name]; }

void Reset() {
    State& state = Global();
    state.stores.clear();
    state.libraries.clear();
    state.calls.clear();
    state.logCalls = true;
    state.objects = 0;
}

const std::vector<Call>& Calls() { return Global().calls; }
void ClearCalls() { Global().calls.clear(); }
void LogCall(Call call) {
    if (Global().logCalls) Global().calls.push_back(std::move(call));
}
void SetCallLog(bool on) { Global().logCalls = on; }
int NextObjectNumber() { return ++Global().objects; }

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
        if (call.op == "GetTranslatorObject" && call.object) {
            alive[call.object] = call.library;
        } else if (call.op == "~") {
            if (openMode.count(call.object)) found.push_back(who + " deleted while open");
            alive.erase(call.object);
        } else if (call.op == "Open") {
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
            if (open != openMode.end()) openMode.erase(open);
        } else if (call.op == "InitTranslator") {
            if (call.arg == 0) ++initialised[call.library];
        } else if (call.op == "UninitTranslator") {
            if (--initialised[call.library] < 0) found.push_back(call.library + " uninitialised without init");
            for (const auto& [object, library] : alive)
                if (library == call.library)
                    found.push_back("object " + std::to_string(object) + " alive at UninitTranslator of " + library);
        }
    }
    for (const auto& [object, mode] : openMode)
        found.push_back("object " + std::to_string(object) + " never closed (mode " + std::to_string(mode) + ")");
    for (const auto& [library, count] : initialised)
        if (count > 0) found.push_back(library + " never uninitialised");
    return found;
}

}  // namespace fakestore
