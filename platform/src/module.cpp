/*
 * Gives Windows-style library handles on top of the dynamic loader. A table guarded by one mutex
 * maps a serial number to the record of a library, and a handle is that number shifted left by 16
 * bits. LoadLibrary and GetModuleHandle resolve a name to a host path and let Enter make or reuse
 * the record; GetProcAddress, FreeLibrary and GetModuleFileName find it again through Find. The
 * helpers that read or change the table expect the mutex to be held already, and failures are
 * reported through SetLastError with a null, FALSE or zero result.
 */
#include "win/module.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "binary_search.h"
#include "plat/paths.h"
#include "win/errors.h"

namespace win {
namespace {

constexpr uintptr_t kProgramId = 1;
constexpr char kOrdinalTable[] = "qsExportOrdinalNames";

struct Module {
    void* dl = nullptr;  // one dlopen reference, dropped when the record goes
    link_map* map = nullptr;
    // Symbolic links are resolved where possible, so that GetModuleHandle can compare full paths
    // as plain strings.
    std::string hostPath;
    // LoadLibrary calls not yet matched by FreeLibrary; stays 0 in a record that only
    // GetModuleHandle has asked for.
    int refs = 0;
    bool pinned = false;  // the program, or a library the program links
    std::optional<std::vector<std::string>> ordinals;
};

std::mutex g_mutex;
uintptr_t g_nextId = kProgramId + 1;

std::map<uintptr_t, Module>& Modules() {
    // Allocated once and never destroyed, so that code running during process exit can still use
    // the table.
    static auto* modules = new std::map<uintptr_t, Module>();
    return *modules;
}

// Handles carry a serial number, so that the handle of an unloaded library
// never names a library loaded later.
HMODULE ToHandle(uintptr_t id) { return reinterpret_cast<HMODULE>(id << 16); }

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

link_map* LinkMap(void* dl) {
    link_map* map = nullptr;
    return dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

// The record of a handle; the lock must be held. A null handle is the
// program.
Module* Find(HMODULE handle) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    // ToHandle leaves the low 16 bits clear, so a value with any of them set was not made here. Id
    // 2 travels as 0x20000 and comes back as 2.
    if ((v & 0xFFFF) != 0) return nullptr;
    const uintptr_t id = handle ? v >> 16 : kProgramId;
    auto& modules = Modules();
    // GetModuleHandle hands out the program's handle without making a record, so the record is
    // made here at its first use.
    if (id == kProgramId && !modules.count(kProgramId)) {
        Module program;
        program.dl = dlopen(nullptr, RTLD_NOW);
        program.map = LinkMap(program.dl);
        program.hostPath = RealPath("/proc/self/exe");
        program.pinned = true;
        modules.emplace(kProgramId, std::move(program));
    }
    auto it = modules.find(id);
    return it == modules.end() ? nullptr : &it->second;
}

Module* FindByDl(void* dl, uintptr_t* id) {
    // dlopen returns the same pointer for a library that is already loaded, so comparing pointers
    // is enough to recognise it.
    for (auto& [key, module] : Modules()) {
        if (module.dl == dl) {
            *id = key;
            return &module;
        }
    }
    return nullptr;
}

// Enters a freshly opened library, or drops the extra dlopen reference of
// one that has a record already. The lock must be held.
HMODULE Enter(void* dl, const std::string& hostPath, bool pinned) {
    uintptr_t id = 0;
    if (Module* known = FindByDl(dl, &id)) {
        dlclose(dl);  // the record keeps its own reference
        if (!pinned) ++known->refs;
        return ToHandle(id);
    }
    Module m;
    m.dl = dl;
    m.map = LinkMap(dl);
    m.hostPath = RealPath(hostPath);
    m.refs = pinned ? 0 : 1;
    m.pinned = pinned;
    id = g_nextId++;
    Modules().emplace(id, std::move(m));
    return ToHandle(id);
}

// A symbol that the module itself defines (not one of the libraries it
// uses); the lock must be held.
void* OwnSymbol(const Module& m, const char* name) {
    // dlsym also searches the libraries this one depends on, hence the check of the owning link
    // map below.
    void* sym = dlsym(m.dl, name);
    if (!sym) return nullptr;
    Dl_info info;
    link_map* owner = nullptr;
    if (dladdr1(sym, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != m.map) return nullptr;
    return sym;
}

// The plain name of a stdcall-decorated one ("_Name@20" gives "Name"), or
// empty when the name is not decorated.
std::string Undecorated(std::string_view name) {
    const size_t at = name.rfind('@');
    // At least one character must stand between the underscore and the last @, and digits must
    // follow: _f@0 is the shortest name accepted, and _@20 is refused.
    if (name.size() < 4 || name[0] != '_' || at == std::string_view::npos || at < 2 || at + 1 == name.size()) return {};
    for (size_t i = at + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return {};
    }
    return std::string(name.substr(1, at - 1));
}

const std::vector<std::string>& Ordinals(Module& m) {
    // An ordinal is a 1-based position in the sorted table, whatever order the library lists the
    // names in. A table of beta, Alpha makes Alpha ordinal 1, since capitals sort first. The list
    // is built once and kept in the record, so the lock must be held.
    if (!m.ordinals) {
        std::vector<std::string> names;
        if (auto* table = static_cast<const char* const*>(OwnSymbol(m, kOrdinalTable))) {
            for (; *table; ++table) names.emplace_back(*table);
        }
        std::sort(names.begin(), names.end());  // byte-wise
        m.ordinals = std::move(names);
    }
    return *m.ordinals;
}

bool SameFileName(std::string_view hostPath, std::string_view name) {
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
    // string.
    const std::string_view base = hostPath.substr(hostPath.find_last_of('/') + 1);
    return base.size() == name.size() && strncasecmp(base.data(), name.data(), name.size()) == 0;
}

// The host path of a library that the program has loaded, by its file name
// (letter case ignored) or its full host path; empty when none is loaded.
std::string LoadedLibraryPath(const std::string& fileName, const std::string& fullPath) {
    struct Query {
        const std::string* fileName;
        const std::string* fullPath;
        std::string found;
    } q{&fileName, &fullPath, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* q = static_cast<Query*>(data);
            // The loader reports the program itself with an empty name; returning 0 moves on to
            // the next object, 1 ends the walk.
            if (!info->dlpi_name || !*info->dlpi_name) return 0;
            const std::string path = RealPath(info->dlpi_name);
            const bool match = q->fullPath->empty() ? SameFileName(path, *q->fileName) : path == *q->fullPath;
            if (match) q->found = path;
            return match ? 1 : 0;
        },
        &q);
    return q.found;
}

}  // namespace

HMODULE LoadLibrary(LPCSTR fileName) {
    const std::string host = fileName ? plat::detail::FindBinary(fileName, ".dll", ".so") : std::string();
    if (host.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* dl = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);  // outside the lock: constructors may load more
    if (!dl) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    std::lock_guard lock(g_mutex);
    return Enter(dl, host, false);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    std::lock_guard lock(g_mutex);
    Module* m = Find(module);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* sym = nullptr;
    // A pointer value that fits in 16 bits is an ordinal. Null lands here too, as ordinal 0, and
    // ends as not found.
    if (IS_INTRESOURCE(procName)) {
        const auto ordinal = static_cast<size_t>(reinterpret_cast<uintptr_t>(procName));
        const auto& names = Ordinals(*m);
        if (ordinal >= 1 && ordinal <= names.size()) sym = OwnSymbol(*m, names[ordinal - 1].c_str());
    } else {
        sym = OwnSymbol(*m, procName);
        // The decorated form is tried only after the exact name has failed, so an export literally
        // named _Name@20 wins.
        if (const std::string plain = sym ? std::string() : Undecorated(procName); !plain.empty()) {
            sym = OwnSymbol(*m, plain.c_str());
        }
    }
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
    void* unload = nullptr;
    {
        std::lock_guard lock(g_mutex);
        // Null means the program to Find, but the program is not a library that can be freed, so
        // null is refused first.
        Module* m = module ? Find(module) : nullptr;
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (m->refs > 0) --m->refs;
        if (m->refs == 0 && !m->pinned) {
            unload = m->dl;
            Modules().erase(reinterpret_cast<uintptr_t>(module) >> 16);
        }
    }
    if (unload) dlclose(unload);  // outside the lock: destructors may free more
    return TRUE;
}

HMODULE GetModuleHandle(LPCSTR moduleName) {
    if (!moduleName) return ToHandle(kProgramId);
    const std::string name(moduleName);
    const bool hasFolder = name.find_first_of("\\/:") != std::string::npos;
    const std::string mapped = plat::detail::MapExtension(name, ".dll", ".so");
    const std::string fileName = mapped.substr(mapped.find_last_of("\\/:") + 1);
    const std::string fullPath = hasFolder ? plat::detail::FindBinary(name, ".dll", ".so") : std::string();
    if (hasFolder && fullPath.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const std::string realFull = hasFolder ? RealPath(fullPath) : std::string();
    {
        std::lock_guard lock(g_mutex);
        for (auto& [id, m] : Modules()) {
            if (id != kProgramId && (hasFolder ? m.hostPath == realFull : SameFileName(m.hostPath, fileName))) {
                return ToHandle(id);
            }
        }
    }
    const std::string loaded = LoadedLibraryPath(fileName, realFull);
    void* dl = loaded.empty() ? nullptr : dlopen(loaded.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!dl) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(g_mutex);
    // If another thread entered the library while the lock was free, Enter drops this extra
    // reference and returns the existing handle.
    return Enter(dl, loaded, true);
}

DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size) {
    std::string path;
    {
        std::lock_guard lock(g_mutex);
        Module* m = Find(module);
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = plat::WindowsPath(m->hostPath);
    }
    if (size == 0 || !fileName) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The comparison is strict to leave room for the terminator: a path of 10 characters needs a
    // size of 11.
    if (path.size() < size) {
        std::memcpy(fileName, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    }
    // A short buffer gets the first size - 1 characters and a terminator, and the returned size
    // tells the caller that the path was cut.
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // namespace win
