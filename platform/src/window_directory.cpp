// The directory of windows shared by the processes of one root: handle
// allocation, one entry per live window, and registered message numbers.
//
// Layout under <runtime folder>/win:
//   state          handle counter (locked with flock while in use)
//   messages       registered message names, one "XXXX name" line each
//   w/XXXXXXXX     one file per window: owner process, thread, class, title
//   p/<pid>.sock   the listening socket of each process that has windows
//                  (window_ipc.cpp)
//
// An entry is written whole (a temporary file renamed into place), so that
// a reader never sees half of one. An entry whose process has ended (the
// process start time no longer matches) is removed by whoever reads it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "plat/root.h"
#include "win/errors.h"
#include "window_internal.h"

namespace plat::winimpl {

// Creates the folders on the first call and again only if the runtime folder changes, so later
// calls cost one comparison. Mode 0700 keeps other users out of the entries and sockets.
std::string WinDir() {
    static std::mutex m;
    static std::string ensured;
    std::string dir = RuntimeDir() + "/win";
    std::lock_guard lk(m);
    if (dir != ensured) {
        EnsureDirectory(dir, 0700);
        EnsureDirectory(dir + "/w", 0700);
        EnsureDirectory(dir + "/p", 0700);
        ensured = dir;
    }
    return dir;
}

namespace {

using namespace win;

// An exclusive lock on a file, with the descriptor to read and write it.
class LockedFile {
public:
    // Waits until any other holder lets go. The lock belongs to this opening of the file, so it
    // also keeps apart two threads of one process that each open it. If the file cannot be opened
    // there is no lock, and callers must ask ok().
    explicit LockedFile(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~LockedFile() {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
            close(fd_);
        }
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    bool ok() const { return fd_ >= 0; }

    // Reads at explicit offsets and leaves the file position alone. A read error ends the loop
    // like the end of the file, so the result is what was read so far.
    std::string ReadAll() const {
        std::string out;
        char buf[4096];
        off_t off = 0;
        for (;;) {
            ssize_t n = pread(fd_, buf, sizeof buf, off);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
            off += n;
        }
        return out;
    }
    // Cut to zero first, so that no tail of a longer old content remains. The moment when the file
    // is empty is hidden from others by the lock.
    bool Replace(const std::string& content) const {
        if (ftruncate(fd_, 0) != 0) return false;
        return pwrite(fd_, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size());
    }
    // Writes at the size just measured, which is the end of the file only because the lock keeps
    // other writers away.
    bool Append(const std::string& content) const {
        struct stat st{};
        if (fstat(fd_, &st) != 0) return false;
        return pwrite(fd_, content.data(), content.size(), st.st_size) ==
               static_cast<ssize_t>(content.size());
    }

private:
    int fd_ = -1;
};

// Keeps a value on one line of a line-based file: control bytes, DEL and the percent sign become
// %XX, so "50%" followed by a newline is stored as "50%25%0A". Bytes from 0x80 up stay as they
// are.
std::string Escape(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == '%' || c == 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Needs two more characters after the percent sign; one too close to the end is kept as it
        // stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            char hex[3] = {s[i + 1], s[i + 2], 0};
            out += static_cast<char>(std::strtoul(hex, nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Must fold the same letters as the cache key in RegisterWindowMessage, or the cache and the table
// would disagree on which names are equal.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The start time of a process in clock ticks since boot, which tells a
// live owner from a later process that got the same id.
std::optional<uint64_t> ProcessStart(DWORD pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain spaces or ')', so the last ')'
    // marks its end. The two characters skipped after it are ")" and a space.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // Fields after the name start at 3 (state); the start time is field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(rest >> field)) return std::nullopt;
    return std::strtoull(field.c_str(), nullptr, 10);
}

// Read once, since it cannot change while the process runs. DirPublish stores it in each entry and
// EntryAlive compares against it.
uint64_t OwnStart() {
    static const uint64_t start = ProcessStart(static_cast<DWORD>(getpid())).value_or(0);
    return start;
}

// Eight uppercase hex digits, the only form of name DirList accepts; handle 0x10004 is stored in
// w/00010004.
std::string EntryPath(const std::string& dir, uint32_t hwnd) {
    char name[16];
    std::snprintf(name, sizeof name, "%08" PRIX32, hwnd);
    return dir + "/w/" + name;
}

// The start time stays beside the entry, as callers outside the directory code get only the
// DirEntry.
struct StoredEntry {
    DirEntry e;
    uint64_t start = 0;
};

std::optional<StoredEntry> ReadEntry(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    StoredEntry s;
    std::string line;
    int fields = 0;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a title may contain more of them without being escaped.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        // Counted first and taken back in the last branch for an unknown key, so extra keys are
        // tolerated but do not make up for missing ones.
        ++fields;
        if (key == "hwnd") s.e.hwnd = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
        else if (key == "pid") s.e.pid = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "tid") s.e.tid = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "parent") s.e.parent = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
        else if (key == "owner") s.e.owner = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
        else if (key == "style") s.e.style = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 16));
        else if (key == "serial") s.e.serial = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "start") s.start = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "class") s.e.className = Unescape(value);
        else if (key == "title") s.e.title = Unescape(value);
        else --fields;
    }
    // DirPublish writes exactly ten keys, so fewer mean an incomplete entry.
    if (fields < 10 || s.e.hwnd == 0 || s.e.pid == 0) return std::nullopt;
    return s;
}

// Whether the process that wrote an entry still runs; cache per listing.
bool EntryAlive(const StoredEntry& s, std::unordered_map<DWORD, std::optional<uint64_t>>* cache) {
    // A match on the pid is not enough: an entry left by an earlier process that had our pid
    // carries another start time and counts as dead.
    if (s.e.pid == static_cast<DWORD>(getpid())) return s.start == OwnStart();
    std::optional<uint64_t> start;
    // Many windows share a process, so a listing reads /proc once per pid. A process that does not
    // exist is cached too, as an empty value that DirList looks at.
    if (cache) {
        auto it = cache->find(s.e.pid);
        if (it == cache->end()) it = cache->emplace(s.e.pid, ProcessStart(s.e.pid)).first;
        start = it->second;
    } else {
        start = ProcessStart(s.e.pid);
    }
    return start && *start == s.start;
}

}  // namespace

// ---- directory ----

uint32_t AllocateHandle(uint64_t* serial) {
    const std::string dir = WinDir();
    // Locked until the function returns, so two processes cannot draw the same counter value.
    LockedFile state(dir + "/state");
    uint64_t counter = state.ok() ? std::strtoull(state.ReadAll().c_str(), nullptr, 10) : 0;
    uint32_t h = 0;
    for (;;) {
        ++counter;
        // Gives even handles from 0x00010002 to 0x7FFF0000, so never 0 and never with the top bit
        // set. Counter 1 gives 0x00010004, counter 2 gives 0x00010006. The modulus makes handles
        // start over after a long time, while the counter, used as the serial, keeps rising.
        h = 0x00010002u + 2u * static_cast<uint32_t>(counter % 0x3FFF0000u);
        struct stat st{};
        // After the handles have started over, one may still belong to a long-lived window; its
        // file exists and the next counter value is tried.
        if (stat(EntryPath(dir, h).c_str(), &st) != 0) break;  // not in use
    }
    if (state.ok()) state.Replace(std::to_string(counter));
    *serial = counter;
    return h;
}

// Writes or replaces the entry of one window. On failure the temporary file is removed and an
// earlier entry stays as it was; the caller is not told.
void DirPublish(const DirEntry& e) {
    const std::string dir = WinDir();
    // Holds only the numeric fields, at most 145 characters. Class and title have no fixed length
    // and are appended to the string instead.
    char head[256];
    std::snprintf(head, sizeof head,
                  "hwnd=%08" PRIX32 "\npid=%u\ntid=%u\nparent=%08" PRIX32 "\nowner=%08" PRIX32
                  "\nstyle=%08X\nserial=%" PRIu64 "\nstart=%" PRIu64 "\n",
                  e.hwnd, e.pid, e.tid, e.parent, e.owner, e.style, e.serial, OwnStart());
    std::string content = head;
    content += "class=" + Escape(e.className) + "\n";
    content += "title=" + Escape(e.title) + "\n";
    static std::atomic<uint64_t> tmpCounter{0};
    // Pid and counter keep processes and threads from sharing a temporary file, and the leading
    // dot keeps it out of DirList.
    const std::string tmp = dir + "/w/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(tmpCounter++);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written || rename(tmp.c_str(), EntryPath(dir, e.hwnd).c_str()) != 0) unlink(tmp.c_str());
}

void DirRemove(uint32_t hwnd) { unlink(EntryPath(WinDir(), hwnd).c_str()); }

std::optional<DirEntry> DirLookup(uint32_t hwnd) {
    if (hwnd == 0) return std::nullopt;
    const std::string path = EntryPath(WinDir(), hwnd);
    auto s = ReadEntry(path);
    // The handle inside the file has to match the name it was found under.
    if (!s || s->e.hwnd != hwnd) return std::nullopt;
    if (!EntryAlive(*s, nullptr)) {
        unlink(path.c_str());
        return std::nullopt;
    }
    return s->e;
}

// Reads the entries of all processes in the order readdir gives, which is no particular one;
// callers that care compare serials.
std::vector<DirEntry> DirList() {
    const std::string dir = WinDir() + "/w";
    std::vector<DirEntry> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    std::unordered_map<DWORD, std::optional<uint64_t>> alive;
    while (dirent* de = readdir(d)) {
        const std::string name = de->d_name;
        // Passes over "." and "..", as well as temporary files that are not yet renamed.
        if (name.size() != 8 || name.find_first_not_of("0123456789ABCDEF") != std::string::npos) continue;
        const std::string path = dir + "/" + name;
        auto s = ReadEntry(path);
        // The window may have been destroyed between listing the name and opening the file.
        if (!s) continue;
        if (!EntryAlive(*s, &alive)) {
            unlink(path.c_str());
            // The socket of a process that is gone altogether goes too.
            auto gone = alive.find(s->e.pid);
            // An empty start time means no process has this pid. If the pid has been reused, the
            // socket stays, because the path may now belong to the new process.
            if (gone != alive.end() && !gone->second)
                unlink((WinDir() + "/p/" + std::to_string(s->e.pid) + ".sock").c_str());
            continue;
        }
        out.push_back(std::move(s->e));
    }
    closedir(d);
    return out;
}

}  // namespace plat::winimpl

// ---- registered messages ----

namespace win {

// Gives the same number for the same name in each process that shares this folder, ignoring ASCII
// case. The cache answers repeated calls without touching the file; it cannot go stale, because
// the table is only ever appended to.
UINT RegisterWindowMessage(LPCSTR name) {
    using namespace plat::winimpl;
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    static std::mutex m;
    static auto* cache = new std::unordered_map<std::string, UINT>;
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::lock_guard lk(m);
    auto it = cache->find(key);
    if (it != cache->end()) return it->second;

    // The lock is held from reading the table to appending to it, so two processes cannot give one
    // number to different names.
    LockedFile table(WinDir() + "/messages");
    if (!table.ok()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::istringstream lines(table.ReadAll());
    std::string line;
    // One below the first number, so that an empty table hands out kFirstRegisteredMessage itself.
    UINT last = kFirstRegisteredMessage - 1;
    while (std::getline(lines, line)) {
        // The shortest valid line is four digits, a space and one character of name, six in all.
        if (line.size() < 6 || line[4] != ' ') continue;
        const UINT number = static_cast<UINT>(std::strtoul(line.substr(0, 4).c_str(), nullptr, 16));
        if (number < kFirstRegisteredMessage) continue;
        if (EqualNoCase(Unescape(line.substr(5)), name)) {
            (*cache)[key] = number;
            return number;
        }
        // The highest number is tracked rather than the lines counted, so a skipped line cannot
        // lead to a number being given twice.
        last = std::max(last, number);
    }
    const UINT number = last + 1;
    if (number > kLastRegisteredMessage) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return 0;
    }
    char head[8];
    // Four hex digits and a space put the name at offset 5, where the loop above looks for it.
    // Escape keeps a newline in the name from starting a second line.
    std::snprintf(head, sizeof head, "%04X ", number);
    if (!table.Append(head + Escape(name) + "\n")) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    (*cache)[key] = number;
    return number;
}

}  // namespace win
