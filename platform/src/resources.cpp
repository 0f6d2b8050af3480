// Resources of modules: the table a module declares with QS_RESOURCES,
// found by name through the module loader.
#include "win/resources.h"

#include <atomic>
#include <algorithm>
#include <cstring>

#include "win/module.h"

namespace {

std::atomic<win::HINSTANCE> g_resourceHandle{nullptr};

// Turns a module handle into its resource table by looking up the symbol qsResourceTable in it. A
// null instance stands for the handle from AfxGetResourceHandle; callers must expect a null
// result.
const plat::ResourceTable* TableOf(win::HINSTANCE instance) {
    if (!instance) instance = win::AfxGetResourceHandle();
    if (!instance) return nullptr;
    return reinterpret_cast<const plat::ResourceTable*>(win::GetProcAddress(instance, "qsResourceTable"));
}

}  // namespace

namespace plat {

bool LoadDialogTemplate(win::HINSTANCE instance, int id, ui::DialogTemplate* out) {
    const ResourceTable* table = TableOf(instance);
    if (!table || !out) return false;
    for (size_t i = 0; i < table->dialogCount; ++i) {
        // An entry without a make function is passed over, so a later entry with the same id can
        // still serve.
        if (table->dialogs[i].id == id && table->dialogs[i].make) {
            *out = table->dialogs[i].make();
            return true;
        }
    }
    return false;
}

}  // namespace plat

namespace win {

int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
    if (!buffer || bufferMax <= 0) return 0;
    const plat::ResourceTable* table = TableOf(instance);
    if (!table) return 0;
    for (size_t i = 0; i < table->stringCount; ++i) {
        const plat::StringResource& s = table->strings[i];
        if (s.id != id || !s.text) continue;
        // One byte is kept for the zero: "Hello" with a bufferMax of 4 copies "Hel" and returns 3.
        // An empty text returns 0 just as a missing id does, but only the empty text writes to the
        // buffer.
        const size_t n = std::min(std::strlen(s.text), static_cast<size_t>(bufferMax - 1));
        std::memcpy(buffer, s.text, n);
        buffer[n] = '\0';
        return static_cast<int>(n);
    }
    return 0;
}

HINSTANCE AfxGetResourceHandle() {
    HINSTANCE h = g_resourceHandle.load();
    // Null means none was set, so the main program's module answers.
    return h ? h : GetModuleHandle(nullptr);
}

void AfxSetResourceHandle(HINSTANCE instance) { g_resourceHandle.store(instance); }

}  // namespace win
