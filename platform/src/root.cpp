/*
 * Works out where the suite keeps its files, and reads and writes the key=value settings in
 * machine.ini below that root. The root is derived from the environment on each call rather than
 * remembered. A lookup asks the in-process overrides first, then a cached parse of the file, then
 * takes the caller's fallback. Overrides and cache have separate mutexes, and a lookup lets go of
 * the first before it takes the second. Storing a setting replaces the file and leaves the cache
 * alone; later lookups compare the file's stat data to decide whether to read it again.
 */
#include "plat/root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

namespace plat {
namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 may be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::mutex g_overrideMutex;
std::atomic<unsigned> g_settingsVersion{0};
// Use only with g_overrideMutex held. Keys are in lower case, so lookups must lower theirs too.
std::map<std::string, std::string>& Overrides() {
    static std::map<std::string, std::string> overrides;
    return overrides;
}

}  // namespace

bool EnsureDirectory(const std::string& hostPath, unsigned mode) {
    if (hostPath.empty()) return false;
    struct stat st;
    if (stat(hostPath.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = hostPath.find_last_of('/');
    // Parents come first: for /a/b/c with only /a present, the inner call makes /a/b. Its result
    // can be ignored, since the mkdir below fails when the parent is still missing.
    if (slash != std::string::npos && slash > 0) EnsureDirectory(hostPath.substr(0, slash), mode);
    // EEXIST means someone else created the path after the first stat; the second stat makes sure
    // that it is a directory.
    if (mkdir(hostPath.c_str(), mode) == 0 || errno == EEXIST) return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

// A variable that is set but empty counts as unset. Trailing slashes are dropped because callers
// append "/...": "/data/" becomes "/data", while a lone "/" stays. Nothing is created here.
std::string SuiteRootPath() {
    std::string root;
    if (const char* env = std::getenv("QS_ROOT"); env && *env) {
        root = env;
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        root = std::string(xdg) + "/quen-suite";
    } else {
        const char* home = std::getenv("HOME");
        root = std::string(home && *home ? home : "/tmp") + "/.local/share/quen-suite";
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string SuiteRoot() {
    std::string root = SuiteRootPath();
    EnsureDirectory(root);
    return root;
}

std::string RuntimeDir() {
    std::string dir = SuiteRoot() + "/run";
    EnsureDirectory(dir);
    return dir;
}

// Case does not matter: 'C' and 'c' both give drives/c, created on demand. The letter z is the
// host's whole file tree, and anything but a letter gives an empty string.
std::string DriveDir(char letter) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    if (l == 'z') return "/";
    if (l < 'a' || l > 'y') return {};
    std::string dir = SuiteRoot() + "/drives/" + l;
    EnsureDirectory(dir);
    return dir;
}

namespace {

// The settings file as last read, kept until the file is replaced or
// written: a status line asks for the language on every record. A file
// written in the last seconds before it was read is read again every time,
// since a second write within the clock's step may leave its stamp as it
// was.
struct SettingsFile {
    std::mutex mutex;
    std::string path;
    bool present = false;
    bool settled = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::map<std::string, std::string> values;  // lower-case keys, first line of a key wins
};

SettingsFile& TheSettingsFile() {
    static auto* file = new SettingsFile;  // outlives threads that still ask
    return *file;
}

bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

std::string MachineSetting(std::string_view key, std::string_view fallback) {
    const std::string wanted = Lower(key);
    {
        std::lock_guard lock(g_overrideMutex);
        auto it = Overrides().find(wanted);
        // An override wins even when its value is empty.
        if (it != Overrides().end()) return it->second;
    }
    const std::string path = SuiteRoot() + "/machine.ini";
    // The stat is taken before the read, so a file replaced in between carries a stamp that no
    // longer matches at the next lookup and is read again.
    struct stat st {};
    const bool present = stat(path.c_str(), &st) == 0;
    SettingsFile& file = TheSettingsFile();
    std::lock_guard lock(file.mutex);
    // An absent file is remembered too: while it stays absent under the same path, no new read is
    // tried.
    if (file.path != path || file.present != present || (present && !file.settled) ||
        (present && (file.device != st.st_dev || file.inode != st.st_ino || file.size != st.st_size ||
                     !Same(file.modified, st.st_mtim)))) {
        file.values.clear();
        file.path = path;
        file.present = present;
        file.device = present ? st.st_dev : 0;
        file.inode = present ? st.st_ino : 0;
        file.size = present ? st.st_size : 0;
        file.modified = present ? st.st_mtim : timespec{};
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // A file changed at second 100 and read at 101 is unsettled, so the next lookup reads it
        // again; read at 102 it is settled. A stamp in the future stays unsettled as well.
        file.settled = present && now.tv_sec - st.st_mtim.tv_sec >= 2;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const std::string t = Trim(line);
            if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
            const size_t eq = t.find('=');
            if (eq == std::string::npos) continue;
            // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". emplace leaves an
            // existing key as it is.
            file.values.emplace(Lower(Trim(t.substr(0, eq))), Trim(t.substr(eq + 1)));
        }
    }
    auto it = file.values.find(wanted);
    return it != file.values.end() ? it->second : std::string(fallback);
}

void SetMachineSetting(std::string_view key, std::string_view value) {
    std::lock_guard lock(g_overrideMutex);
    Overrides()[Lower(key)] = std::string(value);
    g_settingsVersion.fetch_add(1);
}

void ClearMachineSettingOverrides() {
    std::lock_guard lock(g_overrideMutex);
    Overrides().clear();
    g_settingsVersion.fetch_add(1);
}

unsigned MachineSettingsVersion() { return g_settingsVersion.load(); }

// Copies the file line by line, putting the new value at the key's first line and dropping later
// lines of that key. Comments, section lines and other keys are kept, and a key not found is added
// at the end.
bool StoreMachineSetting(std::string_view key, std::string_view value) {
    const std::string path = SuiteRoot() + "/machine.ini", wanted = Lower(key);
    std::string text, line;
    bool written = false;
    {
        std::ifstream in(path, std::ios::binary);
        while (std::getline(in, line)) {
            // The binary stream leaves a carriage return on the line, so the replaced line gets
            // its own back and the file's line endings stay as they were.
            const bool cr = !line.empty() && line.back() == '\r';
            const std::string t = Trim(line);
            const size_t eq = t.find('=');
            const bool comment = t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[';
            if (!comment && eq != std::string::npos && Lower(Trim(t.substr(0, eq))) == wanted) {
                if (written) continue;
                line = std::string(key) + "=" + std::string(value) + (cr ? "\r" : "");
                written = true;
            }
            text += line + "\n";
        }
    }
    if (!written) text += std::string(key) + "=" + std::string(value) + "\n";
    // The new text goes to a neighbour in the same directory, so that rename can swap it in as one
    // step: a reader sees the old file or the new one. When writing fails, the old file is still
    // in place.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace plat
