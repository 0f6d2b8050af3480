// The database behind the registry calls: one SQLite file per suite root.
// Not thread-safe by itself: the registry calls serialise every use.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "win/types.h"

namespace win::regstore {

struct Value {
    DWORD type = 0;
    std::string data;
};

struct NamedValue {
    std::string name;
    Value value;
};

class Store;

// The operations of one transaction. A failing database call throws; Run
// rolls the transaction back and answers with a Windows error number.
class Txn {
public:
    explicit Txn(Store& store) : store_(store) {}

    bool KeyExists(int64_t id);
    std::optional<int64_t> FindChild(int64_t parent, std::string_view name);
    int64_t AddChild(int64_t parent, std::string_view name);
    bool HasChildren(int64_t id);
    void RemoveKey(int64_t id);
    std::optional<std::string> ChildAt(int64_t parent, DWORD index);

    std::optional<Value> FindValue(int64_t key, std::string_view name);
    void PutValue(int64_t key, std::string_view name, DWORD type, const BYTE* data, DWORD size);
    bool RemoveValue(int64_t key, std::string_view name);
    std::optional<NamedValue> ValueAt(int64_t key, DWORD index);

private:
    Store& store_;
};

class Store {
public:
    static constexpr int64_t kMachineRoot = 1;
    static constexpr int64_t kUserRoot = 2;

    // Connects to the store of the current suite root, creating it on first
    // use. When the suite root has changed since the last call, the old
    // connection is closed and the generation changes.
    LONG Attach();

    // Changes whenever the store's file changes; handles remember it.
    uint64_t Generation() const { return generation_; }

    // The key that HKEY_CLASSES_ROOT names (valid after Attach).
    int64_t ClassesRoot() const { return classesRoot_; }

    // Runs body inside one transaction: a read transaction sees one state of
    // the store; a write transaction is committed only when body returns
    // ERROR_SUCCESS, and rolled back otherwise.
    LONG Run(bool write, const std::function<LONG(Txn&)>& body);

    // Closes the connection (it is opened again on the next Attach).
    void Close();

private:
    friend class Txn;

    LONG Open();
    void CreateSchema();
    // Builds the indexes again when the active code page orders names
    // otherwise than the one that built them.
    void MatchCodePage();
    sqlite3_stmt* Prepare(const char* sql);
    void Exec(const char* sql);
    LONG Fail(int code, const char* why = nullptr);

    sqlite3* db_ = nullptr;
    pid_t owner_ = 0;
    std::string path_;
    uint64_t generation_ = 0;
    int64_t classesRoot_ = 0;
    UINT activeCodePage_ = 0;   // the active code page when last looked at (0: not yet)
    UINT orderCodePage_ = 1252;  // the code page whose order the indexes keep, which names compare by
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
    std::string reportedPath_;
};

}  // namespace win::regstore
