#include "plat/root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace plat {
namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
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
    if (slash != std::string::npos && slash > 0) EnsureDirectory(hostPath.substr(0, slash), mode);
    if (mkdir(hostPath.c_str(), mode) == 0 || errno == EEXIST) return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

std::string SuiteRoot() {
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
    EnsureDirectory(root);
    return root;
}

std::string RuntimeDir() {
    std::string dir = SuiteRoot() + "/run";
    EnsureDirectory(dir);
    return dir;
}

std::string DriveDir(char letter) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    if (l == 'z') return "/";
    if (l < 'a' || l > 'y') return {};
    std::string dir = SuiteRoot() + "/drives/" + l;
    EnsureDirectory(dir);
    return dir;
}

std::string MachineSetting(std::string_view key, std::string_view fallback) {
    const std::string wanted = Lower(key);
    {
        std::lock_guard lock(g_overrideMutex);
        auto it = Overrides().find(wanted);
        if (it != Overrides().end()) return it->second;
    }
    std::ifstream in(SuiteRoot() + "/machine.ini");
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (Lower(Trim(t.substr(0, eq))) == wanted) return Trim(t.substr(eq + 1));
    }
    return std::string(fallback);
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

}  // namespace plat
