// Watching what SQLite does with the tables' files, for the tests: a file
// system of SQLite's that passes every call on to the real one and notes,
// for each file opened while it is in place, the waits for the disk and,
// for each data file, the exclusive locks taken and let go.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qssync_test {

class SqliteWatch {
public:
    SqliteWatch() {
        s_real = sqlite3_vfs_find(nullptr);
        s_vfs = *s_real;
        s_vfs.zName = "qs-watch";
        s_vfs.xOpen = Open;
        sqlite3_vfs_register(&s_vfs, 1);
        Clear();
    }
    // Files opened meanwhile stay watched until they close.
    ~SqliteWatch() { sqlite3_vfs_register(s_real, 1); }
    SqliteWatch(const SqliteWatch&) = delete;
    SqliteWatch& operator=(const SqliteWatch&) = delete;

    static void Clear() {
        s_seen.clear();
        s_syncs = 0;
    }

    // How many times a watched file waited for the disk.
    static int Syncs() { return s_syncs; }

    // The data files (names without folder) replaced while no exclusive lock
    // of theirs was held: a change of the file a path names between a
    // release and the next lock (or the end).
    static std::vector<std::string> ReplacedUnlocked() {
        std::vector<std::string> names;
        for (const auto& [path, seen] : s_seen) {
            ino_t last = seen.front().inode;
            bool locked = false, replaced = false;
            for (const Seen& s : seen) {
                if (!locked && s.inode != last) replaced = true;
                locked = s.locked;
                last = s.inode;
            }
            if (replaced || Inode(path.c_str()) != last)
                names.push_back(std::filesystem::path(path).filename().string());
        }
        return names;
    }
    // Whether the path of a data file locked meanwhile names another file
    // now than when it was first locked.
    static bool Replaced(const std::string& name) {
        for (const auto& [path, seen] : s_seen)
            if (std::filesystem::path(path).filename() == name) return Inode(path.c_str()) != seen.front().inode;
        return false;
    }

private:
    struct Watched {
        const sqlite3_io_methods* real = nullptr;
        std::string name;   // a data file's; empty for the other files
        bool exclusive = false;
    };
    struct Seen {
        bool locked;   // taken (or else let go)
        ino_t inode;   // of the file the path named then
    };
    static ino_t Inode(const char* path) {
        struct stat info;
        return stat(path, &info) == 0 ? info.st_ino : 0;
    }
    static void Note(sqlite3_file* file, bool locked) {
        auto found = s_files.find(file);
        if (found == s_files.end() || found->second.name.empty() || found->second.exclusive == locked) return;
        found->second.exclusive = locked;
        s_seen[found->second.name].push_back({locked, Inode(found->second.name.c_str())});
    }
    static const sqlite3_io_methods* Real(sqlite3_file* file) { return s_files.at(file).real; }

    // The real file, with its locks, syncs and closing seen on the way.
    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        const int rc = s_real->xOpen(s_real, name, file, flags, outFlags);
        if (rc != SQLITE_OK || !file->pMethods) return rc;
        const sqlite3_io_methods* real = file->pMethods;
        auto [place, added] = s_methods.try_emplace(real, *real);
        if (added) {
            place->second.xClose = [](sqlite3_file* f) {
                Note(f, false);
                const sqlite3_io_methods* methods = Real(f);
                s_files.erase(f);
                return methods->xClose(f);
            };
            place->second.xLock = [](sqlite3_file* f, int level) {
                const int rc = Real(f)->xLock(f, level);
                if (rc == SQLITE_OK && level == SQLITE_LOCK_EXCLUSIVE) Note(f, true);
                return rc;
            };
            place->second.xUnlock = [](sqlite3_file* f, int level) {
                if (level < SQLITE_LOCK_EXCLUSIVE) Note(f, false);
                return Real(f)->xUnlock(f, level);
            };
            place->second.xSync = [](sqlite3_file* f, int syncFlags) {
                ++s_syncs;
                return Real(f)->xSync(f, syncFlags);
            };
        }
        s_files[file] = {real, (flags & SQLITE_OPEN_MAIN_DB) && name ? name : "", false};
        file->pMethods = &place->second;
        return rc;
    }

    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_vfs s_vfs{};
    static inline std::map<const sqlite3_io_methods*, sqlite3_io_methods> s_methods;
    static inline std::map<sqlite3_file*, Watched> s_files;
    static inline std::map<std::string, std::vector<Seen>> s_seen;
    static inline int s_syncs = 0;
};

}  // namespace qssync_test
