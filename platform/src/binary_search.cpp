/*
 * Resolves a Windows-style program or library name to an existing host file. FindBinary first maps
 * the extension, then either converts a name with a path directly or tries the program's folder
 * and the folder of this library in turn. Every failure along the way ends as an empty string.
 */
#include "binary_search.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <strings.h>

#include "plat/paths.h"

namespace plat::detail {
namespace {

std::string Folder(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

bool IsRegularFile(const std::string& hostPath) {
    struct stat st;
    return !hostPath.empty() && stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && strncasecmp(s.data() + s.size() - tail.size(), tail.data(), tail.size()) == 0;
}

}  // namespace

std::string MapExtension(std::string_view name, std::string_view windowsExt, std::string_view hostExt) {
    // Only the last component counts, so the dot in "C:\v1.2\Probe" is not taken for an extension.
    const size_t start = name.find_last_of("\\/:") + 1;  // npos + 1 == 0
    const std::string_view last = name.substr(start);
    std::string mapped(name);
    if (EndsWithNoCase(last, windowsExt)) {
        mapped.resize(mapped.size() - windowsExt.size());
        mapped += hostExt;
    } else if (last.find('.') == std::string_view::npos) {
        mapped += hostExt;
    } else if (last.back() == '.') {
        // A dot is known to be present here, so last is not empty and back() is valid.
        mapped.pop_back();
    }
    return mapped;
}

std::string ProgramFolder() {
    char self[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? Folder(std::string(self, static_cast<size_t>(n))) : std::string();
}

std::string SuiteBinFolder() {
    Dl_info info{};
    // The address of this very function leads dladdr to the module that contains it.
    if (dladdr(reinterpret_cast<void*>(&SuiteBinFolder), &info) == 0 || !info.dli_fname) return {};
    char real[PATH_MAX];
    // realpath follows symbolic links to the real folder; if it fails, the path as loaded is used.
    return realpath(info.dli_fname, real) ? Folder(real) : Folder(info.dli_fname);
}

std::string FindBinary(std::string_view name, std::string_view windowsExt, std::string_view hostExt) {
    if (name.empty()) return {};
    const std::string mapped = MapExtension(name, windowsExt, hostExt);
    if (mapped.find_first_of("\\/:") != std::string::npos) {
        std::string host = HostPath(mapped);
        return IsRegularFile(host) ? host : std::string();
    }
    for (const std::string& folder : {ProgramFolder(), SuiteBinFolder()}) {
        // An empty folder would turn the name into one at the root, "/name".
        if (folder.empty()) continue;
        std::string host = HostPath(folder + "/" + mapped);
        if (IsRegularFile(host)) return host;
    }
    return {};
}

}  // namespace plat::detail
