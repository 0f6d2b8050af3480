// qsDaskAD: the auto-detect program.
#include <string>

#include "autodetect/app.h"
#include "win/module.h"
#include "win/process.h"

namespace {

// The language module "qslDask<code>.dll" of the program's own folder,
// never one found by a search. Its texts are served once the platform
// reads string tables of modules; until then the dialogs show their
// built-in texts.
class ModuleLanguage : public CDaskLanguage {
public:
    ~ModuleLanguage() override {
        if (m_module) win::FreeLibrary(m_module);
    }
    bool Load(const char* stem, const char* code, const char* defaultCode) override {
        for (const char* c : {code, defaultCode, "EN", "DE", "FR", "ES", "IT", "PT", "JP"}) {
            if (!c || !*c || std::string(c).find_first_of("\\/:.") != std::string::npos) continue;
            if ((m_module = win::LoadLibrary((Folder() + "\\" + stem + c + ".dll").c_str()))) return true;
        }
        return false;
    }
    bool LoadText(win::UINT, CString&) const override { return false; }
    CString AppTitle() const override { return "qsDaskAD"; }

private:
    static std::string Folder() {
        char path[1024] = {};
        win::GetModuleFileName(nullptr, path, sizeof path);
        std::string folder = path;
        const size_t end = folder.find_last_of("\\/");
        return end == std::string::npos ? "." : folder.substr(0, end);
    }
    win::HMODULE m_module = nullptr;
};

}  // namespace

int main() {
    ModuleLanguage language;
    CAutoDetectApp app(language);
    // The exit status carries the low byte of the 32-bit exit code.
    return static_cast<int>(app.Run(win::CommandLineTail(win::GetCommandLine())) & 0xFF);
}
