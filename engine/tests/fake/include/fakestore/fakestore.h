// The in-memory applications that the test translator libraries serve, the
// knobs that shape their behaviour, and the log of every call the engine
// makes on them. Tests link this library to seed and inspect the stores;
// the translator libraries ("FakeTrans.so" and its variants) link it too,
// so both sides see the same state across loading and unloading.
//
// A store is an application, found by the name the engine's App row gives
// it. It holds records (field id to typed value, with a version whose
// stamp "v<version>" changes with every write), a field list, and a change
// journal for translators that report their own changes. A store whose
// capability flags lack the record bit is served as a file application:
// named items of bytes, copied to and from local files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qssync/translator.h"

namespace fakestore {

// One value of a record.
struct Value {
    RFIELDTYPE type = RFT_STRING;
    int32_t number = 0;   // integer and boolean
    double real = 0;      // double, dates, time span
    std::string bytes;    // text, binary data

    static Value Text(std::string text) { return {RFT_STRING, 0, 0, std::move(text)}; }
    static Value Int(int32_t n) { return {RFT_INTEGER, n, 0, {}}; }
    static Value Real(RFIELDTYPE type, double d) { return {type, 0, d, {}}; }
    static Value Binary(std::string data) { return {RFT_BINARY, 0, 0, std::move(data)}; }
    bool operator==(const Value&) const = default;
};

struct Field {
    std::string id;
    std::string name;
    RFIELDTYPE type = RFT_STRING;
    uint32_t flags = 0;
    unsigned short order = 0;
};

struct Record {
    std::map<std::string, Value> values;
    int version = 1;
    std::string Stamp() const { return "v" + std::to_string(version); }
};

// An injected outcome: the nth call (from 1; 0 means every call) of the
// operation returns result, after queueing message as an error text and
// recording errorNumber as the last error when they are given. Operations
// are named as in the interface ("Open", "UpdateRecord", "InitTranslator",
// ...). An injected GetTranslatorObject hands out no object (unless the
// store's objectOnRefusal is set), whatever its result; an injected filter
// operation keeps nothing.
struct Failure {
    Failure(std::string op, int n, RRETURNCODE rc, std::string text = {}, uint32_t error = 0)
        : operation(std::move(op)), nth(n), result(rc), message(std::move(text)), errorNumber(error) {}

    std::string operation;
    int nth = 0;
    RRETURNCODE result = RRET_FAILURE;
    std::string message;
    uint32_t errorNumber = 0;
    int calls = 0;   // counted by the translator
};

// What one opening was given.
struct OpenInfo {
    int mode = 0;
    uint32_t accessMode = 0;
    uint32_t updateMode = 0;
    int firstRecordInfo = 0;
    int maxRecords = 0;
    std::optional<std::string> selection;      // none: a null text
    std::optional<std::string> subSelection;
    bool procsGiven = false;   // status, animation and abort procedures all handed in
    bool contextOk = false;    // the context is the one InitTranslator stored
};

struct DateFilter {
    std::string fieldId;
    double from = 0;
    double to = 0;
    int32_t flag = 0;   // non-zero: not applied
};
struct TextFilter {
    std::string fieldId;
    std::optional<std::string> text;
    int32_t flag = 0;   // non-zero: the field contains the text; 0: equals it
};
struct BoolFilter {
    std::string fieldId;
    int32_t value = 0;
};

struct Store {
    // ---- Seeded by tests.
    uint32_t appType = 0;   // when non-zero, GetTranslatorObject refuses another
    uint32_t properties = RTRANS_RECORD_APP;
    bool writeProperties = true;              // false: GetAppProperties leaves the word alone
    RRETURNCODE propertiesResult = RRET_SUCCESS;
    std::vector<Field> fields;
    std::map<std::string, Record> records;
    std::string idPrefix = "A";               // new ids are the prefix and a number
    int nextId = 1;
    std::vector<Failure> failures;
    bool objectOnRefusal = false;   // a refused GetTranslatorObject still stores an object

    // GetAppInfo: its result, and what it hands back (when set).
    RRETURNCODE appInfoResult = RRET_SUCCESS;
    std::optional<std::string> returnSelection;
    std::optional<std::string> returnSubSelection;
    std::optional<std::string> returnDisplayName;
    // CheckSelection: its result, and what it hands back. The call is
    // logged with bFullSync as it came in and the selection it was given.
    RRETURNCODE checkSelectionResult = RRET_SUCCESS;
    std::optional<int> checkSelectionFullSync;
    std::optional<std::string> checkSelectionSelection;
    std::optional<std::string> checkSelectionSubSelection;
    RRETURNCODE specialResult = RRET_SUCCESS;   // DoSpecialProcessing
    // ValidateRecord reads this field of the record (empty: accept every
    // record): "REJECT" refuses the record (2, bFatal 0), "WARN" warns (3,
    // bFatal 0), "FATAL" fails the run (2, bFatal left).
    std::string validateField;
    bool forceFullSyncOnOpen = false;   // Open asks for a full synchronisation
    // Run inside GetAppInfo and Open (with its mode) with the engine's
    // callback object.
    std::function<void(CRTransParam*)> onGetAppInfo;
    std::function<void(int mode, CRTransParam*)> onOpen;
    bool keepLocalCopies = false;   // GetFile answers with copy flag 0
    // An edit the engine writes gives the record a new id (the next one).
    bool newIdOnEdit = false;
    // A record created since the reference and changed since is reported
    // as modified too, not only as new.
    bool reportNewAsModified = false;
    // Follows every stamp the translator gives (long stamps).
    std::string stampSuffix;
    std::string StampOf(const Record& record) const { return record.Stamp() + stampSuffix; }

    // File applications: item name to bytes.
    std::map<std::string, std::string> files;

    // ---- Seen by the translator.
    std::vector<OpenInfo> opens;
    struct AppInfoCall {
        int bChange = 0;
        uint32_t appType = 0;
        uint32_t accessMode = 0;
        uint32_t updateMode = 0;
        std::string selection;
        std::string subSelection;
        bool contextOk = false;
    };
    std::vector<AppInfoCall> appInfoCalls;
    CRTransParam* lastParam = nullptr;   // valid while the application is loaded
    std::vector<DateFilter> dateFilters;
    std::vector<TextFilter> textFilters;
    std::vector<BoolFilter> boolFilters;
    int fileSizeFilter = 0;
    uint32_t subTypeFilter = 0;
    // Each ValidateRecord: the record id and whether the rule field was
    // found with its value.
    struct Validation {
        std::string recordId;
        bool found = false;
        std::optional<Value> value;
    };
    std::vector<Validation> validations;

    // ---- Changes, for translators that report them: generation numbers
    // grow with every write; "gen:<n>" is the reference after generation n.
    int generation = 0;
    // Writes the engine makes through the translator are journalled too,
    // but never reported as changes: the engine knows them already.
    struct Change {
        int generation;
        std::string id;
        char kind;   // 'N' new, 'M' modified, 'D' deleted
        bool byEngine = false;
    };
    std::vector<Change> journal;

    // ---- Kept by the translator libraries: every record in id order with
    // the count of records dropped anywhere when it was made, made again
    // once records were added to or removed from this store (`shape`
    // counts those changes).
    struct Listing {
        std::vector<std::string> ids;
        std::vector<const Record*> records;
        uint64_t droppedAt = 0;
    };
    std::shared_ptr<const Listing> listing;
    uint64_t listingShape = 0;
    uint64_t shape = 0;
    std::shared_ptr<const Listing> Listed();

    // ---- Editing as the application's user would (journalled).
    std::string Add(std::map<std::string, Value> values, bool byEngine = false);
    void Edit(const std::string& id, const std::string& fieldId, Value value);
    void Remove(const std::string& id, bool byEngine = false);
    // The ids created, modified and deleted since the reference, each list
    // sorted; a record created and removed since then is in none.
    void ChangesSince(const std::string& reference, std::vector<std::string>& created,
                      std::vector<std::string>& modified, std::vector<std::string>& deleted) const;
    std::string Reference() const { return "gen:" + std::to_string(generation); }
    // A store that forgets the changes it told, as a device clears its
    // change flags: UpdateSyncInfo marks every change so far as told (and
    // saves), and a listing since any reference but the empty one gives
    // only the changes made after that.
    bool forgetsToldChanges = false;
    int toldUpTo = 0;
    void ForgetTold();
    // Ends a change of the store: saves it when stores are kept in files,
    // and counts the moment (see SetKillPoint).
    void Changed();
    std::string name;   // set by GetStore
    // Checks the injected failures for one call of the operation; the
    // matching failure, or null.
    Failure* Inject(const std::string& operation);
};

// One translator library's knobs and what it was given.
struct Library {
    uint32_t infoWord = 0;   // written by InitTranslator
    std::vector<Failure> failures;   // InitTranslator, UninitTranslator
    std::optional<std::string> appPath, dataPath, tempPath;   // the environment, as InitTranslator saw it
    const tagRENVSETTINGS* environment = nullptr;
    bool environmentKept = false;   // the environment still held its texts at UninitTranslator
    bool contextKept = false;       // UninitTranslator got the word InitTranslator filled
    Failure* Inject(const std::string& operation);
};

// One call made on a library or an object. Objects are numbered from 1 in
// the order they were made.
struct Call {
    std::string library;
    std::string app;   // empty for the entry points
    int object = 0;
    std::string op;
    int arg = 0;   // the mode of Open and Close
    std::string text;
};

Store& GetStore(const std::string& name);
// Counts every removal of a record from any store (and every Reset and
// LoadStores): a record found before is still there while it is unchanged.
uint64_t RecordsDropped();
// Where that count is kept, for the translator objects, which compare it
// at every call: it stays at this place for as long as the process runs.
const uint64_t& RecordsDroppedCounter();
void DropRecords();
bool HasStore(const std::string& name);
Library& GetLibrary(const std::string& name);
// Forgets every store, library and call (and the stores' folder).
void Reset();

// Keeps every store in a file of the folder from now on: each change is
// saved when it is made (by the application or through the translator), so
// a process killed in the middle of a run leaves the stores as the
// application would. LoadStores reads the records, ids and journals back
// into the stores of this process; the knobs stay as they are.
void KeepStoresIn(const std::string& folder);
bool LoadStores(const std::string& folder);

// The moments of a run: every call of a translator object and every saved
// change of a store counts one, from the last SetKillPoint on. With a kill
// point other than 0, the process kills itself (SIGKILL) at that moment:
// before the call does anything, or right after the change was saved.
void SetKillPoint(int moment);
int Moments();
void CountMoment();
// Called at every moment with its number, before the process would kill
// itself there: what lasts of the run at that moment is what a kill there
// leaves. Reset forgets it.
void WatchMoments(std::function<void(int)> watcher);
// The moment at which a store last forgot its told changes (0: none since
// SetKillPoint).
int ForgotAt();

const std::vector<Call>& Calls();
void ClearCalls();
void LogCall(Call call);
// Turns the call log off (and on again): a long run then keeps no calls.
// Reset turns it on.
void SetCallLog(bool on);
bool CallLogOn();
int NextObjectNumber();
// The calls as "library:op" for entry points and "app#object:op(arg)" (arg
// only for Open and Close), optionally only those of one operation.
std::vector<std::string> CallNames(const std::string& op = {});
int CountCalls(const std::string& op, const std::string& app = {});

// Breaches of the loading contract in the log: an opening without its
// Close, a Close with another mode or without an opening, an object alive
// at UninitTranslator of its library, a library initialised and
// uninitialised a different number of times. Empty when there is none.
std::vector<std::string> Violations();

}  // namespace fakestore
