// QuenSetup: installs the suite into a suite root (the one QS_ROOT names),
// as the product's installer leaves a machine:
//
//   folders     data, temp, the link library's data (with its
//               first-synchronisation templates), the connection
//               translator's folder (with its language module), and the
//               PC organiser's folders
//   registry    the manager's product key, the shared settings of the
//               hand-held link ("SOFTWARE\Quen Software\Pelk\3.0": the
//               suite's program folder, port, auto-detection, password,
//               synchronisation states, and the keys its tools keep their
//               choices in, which they write into only when present), the
//               link library's data folder, the sync server's folders,
//               its client (the manager), its catalogue of translators and
//               applications with each application's fields as its
//               translator gives them, and the server's COM registration
//   lists       the translator list files of the automatic transfer, one
//               per category, naming the partner translators that serve it
//   engine      its tables in the data folder, a row per translator
//               library and per application, and for every pair the
//               suite offers a default field mapping read from the
//               setup's data files (the engine's own default pairs fields
//               by position, which is wrong between two applications)
//
//   machine     the installation's language and code page, in the machine
//               settings the platform reads ("Locale", "CodePage"), and
//               the language the manager and its libraries take their
//               texts in ("LanguageID" of the product key)
//
// Usage: QuenSetup [--language EN|JP] [--port COMn] [--templates FOLDER] [--unattended]
//   --language    the installation's language: EN, English with code page
//                 1252, or JP, Japanese with code page 932. Without it a
//                 root keeps the language it has; a fresh one takes the
//                 environment's locale (LC_ALL, LC_MESSAGES, LANG: a
//                 Japanese one gives JP), and English otherwise
//   --port        the port the hand-held link opens (default COM4)
//   --templates   copy the first-synchronisation templates from a folder
//                 (else from the build's, "firstsync" beside the program)
//   --unattended  runs ask nothing: conflicts are resolved as the
//                 profile's settings say and deletions are carried without
//                 a confirmation (the manager's preferences; set, not kept)
//
// Running it again changes nothing: what exists is kept, and a pair that
// has a mapping (the user's or an earlier one) keeps it. It prints what it
// made and what it found.
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "plat/root.h"
#include "qssync/engine.h"
#include "qssync/setup.h"
#include "qssync/translator.h"
#include "qsutil/lasterror.h"
#include "qsutil/locale.h"
#include "win/codepage.h"
#include "win/com.h"
#include "win/locale.h"
#include "win/module.h"
#include "win/registry.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProduct = "SOFTWARE\\Quen Software\\Sorvana 98";
constexpr const char* kServer = "SOFTWARE\\Quen Software\\Quensync";
constexpr const char* kPelk = "SOFTWARE\\Quen Software\\Pelk\\3.0";
constexpr const char* kStethix = "Software\\Tolva\\STETHIX";

constexpr const char* kData = "C:\\Quen\\Data";
constexpr const char* kTemp = "C:\\Quen\\Temp";
constexpr const char* kLinkData = "C:\\Quen\\Link";
constexpr const char* kDaskFolder = "C:\\Quen\\Translators\\TlvDask";
constexpr const char* kListFolder = "C:\\Quen\\Translators";

constexpr int kTakesPart = static_cast<int>(0x80000000u);
constexpr int kTranslatorPartner = 0x4;
// A field's filter marks, as the manager reads them: offered for a filter,
// and the default field of its kind.
constexpr uint32_t kFieldOffered = 0x40000000u, kFieldDefaultOfKind = 0x20000000u;

int g_made = 0, g_kept = 0;
bool g_failed = false;

void Say(bool made, const std::string& what) {
    (made ? g_made : g_kept)++;
    std::printf("  %-5s %s\n", made ? "made" : "kept", what.c_str());
}

void Fail(const std::string& what) {
    g_failed = true;
    std::fprintf(stderr, "QuenSetup: %s\n", what.c_str());
}

// ---- Registry

class Key {
public:
    explicit Key(const std::string& path, win::HKEY root = win::HKEY_LOCAL_MACHINE, bool quiet = false)
        : path_(path), quiet_(quiet) {
        win::DWORD disposition = 0;
        if (win::RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &h_, &disposition) !=
            0) {
            h_ = nullptr;
            Fail("the registry key \"" + path + "\" cannot be made");
        } else if (disposition == win::REG_CREATED_NEW_KEY) {
            Note("key " + path);
        }
    }
    ~Key() {
        if (h_) win::RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool Has(const char* name) const {
        win::DWORD type = 0, size = 0;
        return h_ && win::RegQueryValueEx(h_, name, nullptr, &type, nullptr, &size) == 0;
    }
    // A value the installation owns: written when it differs.
    void Text(const char* name, const std::string& value) {
        if (!h_) return;
        char buffer[1024] = {};
        win::DWORD size = sizeof buffer - 1, type = 0;
        if (win::RegQueryValueEx(h_, name, nullptr, &type, reinterpret_cast<win::BYTE*>(buffer), &size) == 0 &&
            type == win::REG_SZ && value == buffer)
            return;
        if (win::RegSetValueEx(h_, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                               static_cast<win::DWORD>(value.size() + 1)) != 0)
            Fail("\"" + path_ + "\" " + name + " cannot be written");
        else
            Note(path_ + " " + name + " = \"" + value + "\"");
    }
    void Number(const char* name, int value) {
        if (!h_) return;
        win::DWORD current = 0, size = sizeof current, type = 0;
        if (win::RegQueryValueEx(h_, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&current), &size) == 0 &&
            type == win::REG_DWORD && current == static_cast<win::DWORD>(value))
            return;
        const win::DWORD v = static_cast<win::DWORD>(value);
        if (win::RegSetValueEx(h_, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&v), sizeof v) != 0)
            Fail("\"" + path_ + "\" " + name + " cannot be written");
        else
            Note(path_ + " " + name + " = " + std::to_string(value));
    }
    // A setting that belongs to the user once made: written only when absent.
    void TextDefault(const char* name, const std::string& value) {
        if (!Has(name)) Text(name, value);
    }
    void NumberDefault(const char* name, int value) {
        if (!Has(name)) Number(name, value);
    }

private:
    // A quiet key counts what it makes without a line for each.
    void Note(const std::string& what) {
        if (quiet_)
            ++g_made;
        else
            Say(true, what);
    }
    std::string path_;
    bool quiet_ = false;
    win::HKEY h_ = nullptr;
};

// ---- The machine

struct Language {
    const char* code;    // the suite's language code
    const char* locale;  // the platform's locale
    const char* codePage;
};
constexpr Language kLanguages[] = {{"EN", "en-US", "1252"}, {"JP", "ja-JP", "932"}};

const Language* LanguageNamed(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "JA" || name == "JA-JP" || name == "JAPANESE") name = "JP";
    if (name == "EN-US" || name == "ENGLISH") name = "EN";
    for (const Language& l : kLanguages)
        if (name == l.code) return &l;
    return nullptr;
}

// The language of the environment's locale, as the C library takes it
// for messages: Japanese for a "ja" locale, English for any other.
const Language& EnvironmentLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        return std::strncmp(value, "ja", 2) == 0 && (value[2] == '\0' || value[2] == '_' || value[2] == '.')
                   ? kLanguages[1]
                   : kLanguages[0];
    }
    return kLanguages[0];
}

// The root's language and code page: the ones asked for; else those its
// machine settings name; else the environment's. Written before anything
// reads the code page, which a process fixes at its first use.
void MachineLanguage(const Language* asked) {
    if (!asked && !plat::MachineSetting("Locale").empty()) return;
    const Language& language = asked ? *asked : EnvironmentLanguage();
    for (const auto& [key, value] : {std::pair{"Locale", language.locale}, std::pair{"CodePage", language.codePage}}) {
        if (plat::MachineSetting(key) == value) continue;
        if (!plat::StoreMachineSetting(key, value))
            Fail(std::string("the machine setting ") + key + " cannot be written");
        else
            Say(true, std::string("machine setting ") + key + " = " + value);
    }
}

// ---- Files

std::string ProgramFolder() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

void Folder(const char* windowsPath) {
    const std::string host = plat::HostPath(windowsPath);
    std::error_code ec;
    if (fs::is_directory(host, ec)) return;
    if (!fs::create_directories(host, ec) || ec)
        Fail(std::string("the folder ") + windowsPath + " cannot be made");
    else
        Say(true, std::string("folder ") + windowsPath);
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Copies a file unless an identical one is there.
void CopyFile(const fs::path& from, const fs::path& to, const std::string& what) {
    std::error_code ec;
    if (!fs::exists(from, ec)) {
        Fail(what + ": " + from.string() + " is missing from the build");
        return;
    }
    if (fs::exists(to, ec) && ReadAll(from) == ReadAll(to)) return;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
        Fail(what + " cannot be copied to " + to.string());
    else
        Say(true, what + " " + plat::WindowsPath(to.string()));
}

// ---- The catalogue

struct App {
    const char* key;
    int type;
    int flags;
    const char* name;
    const char* location;  // the PC organiser's default folder
    int id = 0;            // the engine's
};

struct Translator {
    const char* name;
    int type, flags;
    const char* description;
    const char* module;  // in the program folder
    std::vector<App> apps;
    int id = 0;
};

std::vector<Translator> Catalogue() {
    return {
        {"TlvDask",
         1,
         0x8,
         "Hand-held",
         "TlvDaskHost.dll",
         {{"Contacts", 1, kTakesPart, "Contacts", ""},
          {"Schedule", 2, kTakesPart, "Schedule", ""},
          {"ToDo", 3, kTakesPart, "To Do", ""}}},
        {"MSOl",
         10,
         0x4,
         "PC Organiser",
         "PCOrganiser.dll",
         {{"Contacts", 1, kTakesPart, "Contacts", "C:\\Organiser\\Contacts"},
          {"Calendar", 2, kTakesPart, "Calendar", "C:\\Organiser\\Calendar"},
          {"Tasks", 3, kTakesPart, "Tasks", "C:\\Organiser\\Tasks"}}},
    };
}

// The engine's rows for the translators and applications, found or added.
// A translator's display name in the engine is its description, the name
// of its side the other windows show ("Hand-held", "PC Organiser"): the
// engine names it so in the texts shown during a run. A row an earlier
// installation named by the translator's own name is found by it and
// renamed.
bool EngineRows(std::vector<Translator>& catalogue, const std::string& programs) {
    CRTransInfoDB* translators = nullptr;
    CRAppDB* apps = nullptr;
    if (GetTransInfoDB(translators) || GetAppDB(apps)) return false;
    for (Translator& t : catalogue) {
        const std::string module = programs + "\\" + t.module;
        bool renamed = false;
        for (RRETURNCODE rc = translators->MoveFirst(); rc == RRET_SUCCESS && !t.id; rc = translators->MoveNext()) {
            CString name;
            translators->GetDisplayName(name);
            if (name != t.name && name != t.description) continue;
            translators->GetTranslatorId(t.id);
            if (name != t.description) {
                if (translators->Edit() || translators->SetDisplayName(t.description) || translators->Update())
                    return false;
                renamed = true;
            }
        }
        if (!t.id) {
            if (translators->AddTranslator(0, t.description, module.c_str(), t.id)) return false;
            Say(true, std::string("engine translator ") + t.name + " (" + module + ")");
        } else {
            Say(renamed, std::string("engine translator ") + t.name);
        }
        for (App& a : t.apps) {
            for (RRETURNCODE rc = apps->MoveFirst(); rc == RRET_SUCCESS && !a.id; rc = apps->MoveNext()) {
                int trans = 0;
                CString name;
                apps->GetTranslatorId(trans);
                apps->GetAppName(name);
                if (trans == t.id && name == a.key) apps->GetAppId(a.id);
            }
            if (!a.id) {
                if (apps->AddApplication(t.id, static_cast<uint32_t>(a.type), a.key, a.name, a.id)) return false;
                Say(true, std::string("engine application ") + t.name + " " + a.key);
            }
        }
    }
    return true;
}

// ---- Mappings

struct Mapping {
    std::string file;
    std::string anchor, anchorApp, partner, partnerApp;
    std::vector<std::pair<std::string, std::string>> links;
};

bool ReadMapping(const fs::path& path, Mapping* m) {
    std::ifstream in(path);
    if (!in) return false;
    m->file = path.filename().string();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string a, b;
        if (!(words >> a) || a[0] == '#') continue;
        if (a == "pair") {
            words >> m->anchor >> m->anchorApp >> m->partner >> m->partnerApp;
            continue;
        }
        if (!(words >> b)) return false;
        m->links.emplace_back(a, b);
    }
    return !m->anchor.empty() && !m->links.empty();
}

int AppIdOf(const std::vector<Translator>& catalogue, const std::string& translator, const std::string& app) {
    for (const Translator& t : catalogue)
        for (const App& a : t.apps)
            if (t.name == translator && a.key == app) return a.id;
    return 0;
}

// A pair without a row gets the shipped mapping as its default and
// current link tables; a pair that has a row keeps whatever it has.
bool InstallMapping(const Mapping& m, const std::vector<Translator>& catalogue) {
    const int src = AppIdOf(catalogue, m.anchor, m.anchorApp), dst = AppIdOf(catalogue, m.partner, m.partnerApp);
    if (!src || !dst) {
        Fail("the mapping " + m.file + " names an application the suite does not have");
        return false;
    }
    CRAppTupleDB* tuples = nullptr;
    if (GetAppTupleDB(tuples)) return false;
    for (const char* index : {"SrcAppId_DstAppId", "DstAppId_SrcAppId"}) {
        if (tuples->SetIndex(index) == RRET_SUCCESS && tuples->Seek(2, src, dst) == RRET_SUCCESS) {
            Say(false, "the field mapping of " + m.anchor + " " + m.anchorApp + " and " + m.partner + " " +
                           m.partnerApp);
            return true;
        }
    }
    char current[64], original[64];
    std::snprintf(current, sizeof current, "Link_%d_%d.dat", src, dst);
    std::snprintf(original, sizeof original, "DefLink_%d_%d.dat", src, dst);
    for (const char* name : {original, current}) {
        const std::string path = std::string(kData) + "\\" + name;
        CRLinkDB links;
        RRETURNCODE rc = links.Create(path.c_str(), 2);
        if (!rc) rc = links.Open(path.c_str(), 0x44);
        for (const auto& [a, b] : m.links)
            if (!rc) rc = links.AddLink(a.c_str(), b.c_str(), 1, nullptr);
        links.Close();
        if (rc) {
            Fail("the link table " + path + " cannot be written");
            return false;
        }
    }
    if (tuples->AddAppTuple(src, dst, original, current)) return false;
    Say(true, "the field mapping of " + m.anchor + " " + m.anchorApp + " and " + m.partner + " " + m.partnerApp +
                  " (" + std::to_string(m.links.size()) + " links, from " + m.file + ")");
    return true;
}

// ---- Fields

struct Field {
    std::string id, name;
    RFIELDTYPE type{};
    uint32_t flags = 0;
};

// The field list of an application as its translator gives it: the
// library's three entry points and a field-list opening, as the engine
// makes them, without any records.
bool TranslatorFields(const Translator& t, const App& a, const std::string& programs, std::vector<Field>* fields,
                      std::string* error) {
    const std::string module = programs + "\\" + t.module;
    win::HMODULE library = win::LoadLibrary(module.c_str());
    if (!library) {
        *error = module + " cannot be loaded";
        return false;
    }
    auto init = reinterpret_cast<PFNINITTRANSLATOR>(win::GetProcAddress(library, "InitTranslator"));
    auto getObject = reinterpret_cast<PFNGETTRANSLATOROBJECT>(win::GetProcAddress(library, "GetTranslatorObject"));
    auto uninit = reinterpret_cast<PFNUNINITTRANSLATOR>(win::GetProcAddress(library, "UninitTranslator"));
    std::string appPath = programs, dataPath = kData, tempPath = kTemp;
    tagRENVSETTINGS environment{appPath.data(), dataPath.data(), tempPath.data()};
    tagRTRANSINFO info{};
    void* context = nullptr;
    bool ok = false;
    if (!init || !getObject || !uninit) {
        *error = module + " lacks a translator's entry points";
    } else if (init(&environment, &info, &context) != RRET_SUCCESS) {
        *error = module + " does not start";
    } else {
        CRTranslator* object = nullptr;
        uint32_t properties = RTRANS_DEFAULT_PROPERTIES;
        if (getObject(static_cast<uint32_t>(a.type), a.key, &object) != RRET_SUCCESS || !object) {
            *error = module + " has no application " + a.key;
        } else if (object->GetAppProperties(properties) == RRET_FAILURE || !(properties & RTRANS_RECORD_APP)) {
            *error = module + " does not serve " + a.key + " as records";
        } else {
            auto* records = static_cast<CRRecTranslator*>(object);
            std::string selection = a.location;
            tagRAPPINFO app{static_cast<uint32_t>(a.type), selection.empty() ? nullptr : selection.data(), nullptr};
            if (records->Open(ROPEN_FIELD_LIST, RACCESSMODE{}, RUPDATEMODE{}, 0, &app, 0, nullptr, nullptr, nullptr,
                              context) != RRET_SUCCESS) {
                *error = module + " does not list the fields of " + a.key;
            } else {
                Field f;
                CString id, name;
                unsigned short order = 0;
                for (RRETURNCODE rc = records->GetFirstFieldInfo(id, name, f.type, f.flags, order);
                     rc == RRET_SUCCESS; rc = records->GetNextFieldInfo(id, name, f.type, f.flags, order)) {
                    f.id = id.GetString();
                    f.name = name.GetString();
                    fields->push_back(f);
                }
                records->Close(ROPEN_FIELD_LIST);
                ok = !fields->empty();
                if (!ok) *error = module + " lists no field of " + a.key;
            }
        }
        delete object;
        uninit(&context);
    }
    win::FreeLibrary(library);
    return ok;
}

// A translator that marks none of its fields for filters gets the
// installation's marks: every date, text and yes/no field is offered, and
// the first of each kind, in the translator's order, is its default.
void MarkFilterFields(std::vector<Field>& fields) {
    for (const Field& f : fields)
        if (f.flags & kFieldOffered) return;
    std::vector<RFIELDTYPE> kinds;
    for (Field& f : fields) {
        if (f.type != RFT_DATE && f.type != RFT_STRING && f.type != RFT_BOOL) continue;
        f.flags |= kFieldOffered;
        if (std::find(kinds.begin(), kinds.end(), f.type) == kinds.end()) {
            kinds.push_back(f.type);
            f.flags |= kFieldDefaultOfKind;
        }
    }
}

// The sync server's record of the fields, which its clients offer for
// filters: "Fields\<field id>" with the label, the kind and type (the
// field's type) and the flags.
void InstallFields(const std::string& appKey, const Translator& t, const App& a, const std::string& programs) {
    std::vector<Field> fields;
    std::string error;
    if (!TranslatorFields(t, a, programs, &fields, &error)) {
        Fail("the fields of " + std::string(t.name) + " " + a.key + " cannot be listed: " + error);
        return;
    }
    MarkFilterFields(fields);
    const int before = g_made;
    int offered = 0;
    for (const Field& f : fields) {
        // A field id names a key; one that cannot is left out.
        if (f.id.empty() || f.id.find('\\') != std::string::npos) continue;
        if (f.flags & kFieldOffered) ++offered;
        Key k(appKey + "\\Fields\\" + f.id, win::HKEY_LOCAL_MACHINE, true);
        k.Text("Label", f.name.empty() ? f.id : f.name);
        k.Number("Kind", static_cast<int>(f.type));
        k.Number("Type", static_cast<int>(f.type));
        k.Number("Flags", static_cast<int>(f.flags));
    }
    if (g_made != before)
        std::printf("  made  the fields of %s %s (%zu, %d offered for filters)\n", t.name, a.key, fields.size(),
                    offered);
}

// ---- Translator lists

// Writes a file the installation owns unless it already holds the text.
void WriteFile(const char* windowsPath, const std::string& text, const std::string& what) {
    const std::string host = plat::HostPath(windowsPath);
    std::error_code ec;
    if (fs::exists(host, ec) && ReadAll(host) == text) return;
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        Fail(what + " cannot be written to " + windowsPath);
    else
        Say(true, what + " " + windowsPath);
}

// The automatic transfer's list of the partner translators that serve an
// application type: "id,"description"" lines.
std::string TranslatorList(const std::vector<Translator>& catalogue, int type) {
    std::string text = "# Partner translators of this category: id,\"display name\"\n";
    for (const Translator& t : catalogue) {
        if (!(t.flags & kTranslatorPartner)) continue;
        for (const App& a : t.apps)
            if (a.type == type) {
                text += std::string(t.name) + ",\"" + t.description + "\"\n";
                break;
            }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string port = "COM4", templates;
    bool unattended = false;
    const Language* asked = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--language") && i + 1 < argc) {
            asked = LanguageNamed(argv[++i]);
            if (!asked) {
                std::fprintf(stderr, "QuenSetup: the language \"%s\" is not one of EN, JP\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
            port = argv[++i];
        } else if (!std::strcmp(argv[i], "--templates") && i + 1 < argc) {
            templates = argv[++i];
        } else if (!std::strcmp(argv[i], "--unattended")) {
            unattended = true;
        } else {
            std::fprintf(stderr,
                         "usage: QuenSetup [--language EN|JP] [--port COMn] [--templates FOLDER] [--unattended]\n");
            return 2;
        }
    }
    std::printf("Installing into the suite root %s\n", plat::SuiteRoot().c_str());
    MachineLanguage(asked);
    // The suite's code of the machine's locale ("JP" for Japanese).
    char language[3] = "EN";
    GetQuenLanguageID(language, sizeof language, 0, win::LOCALE_USER_DEFAULT);
    const std::string programs = plat::WindowsPath(ProgramFolder());
    std::printf("  language %s, code page %u, programs in %s\n", language, win::GetACP(), programs.c_str());

    // Folders.
    for (const char* f : {kData, kTemp, kLinkData, kListFolder, kDaskFolder}) Folder(f);
    for (const Translator& t : Catalogue())
        for (const App& a : t.apps)
            if (*a.location) Folder(a.location);

    // The link library's data: its first-synchronisation templates, as the
    // build made them beside the programs (or from the folder given).
    if (templates.empty()) templates = (fs::path(ProgramFolder()) / "firstsync").string();
    {
        const std::string linkData = plat::HostPath(kLinkData);
        std::error_code ec;
        int copied = 0;
        for (const auto& item : fs::directory_iterator(templates, ec))
            if (item.is_regular_file()) {
                CopyFile(item.path(), fs::path(linkData) / item.path().filename(), "first-synchronisation template");
                ++copied;
            }
        if (ec || !copied) Fail("the first-synchronisation templates cannot be read from " + templates);
    }

    // The connection translator's language module.
    CopyFile(fs::path(ProgramFolder()) / "qslDaskEN.so",
             fs::path(plat::HostPath(kDaskFolder)) / "qslDaskEN.so", "language module");

    // The auto-detect program, which the guidance screen starts as
    // "VAuDtect.exe" in the program folder.
    {
        std::error_code ec;
        if (!fs::exists(fs::path(ProgramFolder()) / "VAuDtect", ec))
            Fail("the auto-detect program (VAuDtect) is missing from the build");
    }

    // The manager's product key and its tree.
    {
        Key product(kProduct);
        product.Text("Path", programs);
        product.TextDefault("DisplayName", "Sorvana 98");
        if (asked)
            product.Text("LanguageID", language);
        else
            product.TextDefault("LanguageID", language);
        product.NumberDefault("MajorVersion", 1);
        product.NumberDefault("MinorVersion", 0);
        for (const char* sub : {"Preferences", "TranslatorTypes", "Profiles", "AutoDetect", "Contracts"})
            Key(std::string(kProduct) + "\\" + sub);
        Key preferences(std::string(kProduct) + "\\Preferences");
        preferences.NumberDefault("ViewMode", 1);
        preferences.NumberDefault("DeleteConfirmation", 1);
        if (unattended) {
            preferences.Number("ConflictResolutionAutomaticOnly", 1);
            preferences.Number("DeleteConfirmation", 0);
        }
    }
    // The hand-held link's shared settings. Its tools find their libraries
    // in the suite's program folder, and write their choices only into
    // keys that exist: the installation makes them, and leaves every value
    // a tool reads with a default of its own absent, so that the default
    // holds until the user chooses.
    {
        Key suite(kPelk);
        suite.Text("AppPath", programs);
        for (const char* sub : {"VApplications", "Backup", "PDA", "DisablableMsgs", "WebAddOn"})
            Key(std::string(kPelk) + "\\" + sub);
        Key pocket(std::string(kPelk) + "\\VPocket");
        pocket.NumberDefault("DefAppForTxtFile", 0);
        Key transfer(std::string(kPelk) + "\\Transfer");
        transfer.NumberDefault("SkipWarning", 0);
        Key cma(std::string(kPelk) + "\\CMA");
        cma.TextDefault("dev", port);
        cma.TextDefault("medium", "COM");
        cma.TextDefault("name", "Cable");
        Key(std::string(kPelk) + "\\DORWSSAP");
        Key autoDetect(std::string(kPelk) + "\\AutoDetect");
        for (const char* list : {"ContactTranslatorListFilePath", "ScheduleTranslatorListFilePath",
                                 "TodoTranslatorListFilePath"})
            autoDetect.Text(list, std::string(kListFolder) + "\\" + std::string(list, std::strstr(list, "Translator")) +
                                      ".lst");
        Key tolva(std::string(kPelk) + "\\Tolva");
        for (const char* state : {"SyncStateContact", "SyncStateSchedule", "SyncStateToDo", "SyncStateMail"})
            tolva.NumberDefault(state, 0);
        Key stethix(kStethix);
        stethix.Text("DatafilePath", kLinkData);
        Key("Software\\Tolva\\Kse3\\KSEngine", win::HKEY_CURRENT_USER);
    }

    // The engine's tables and rows.
    std::vector<Translator> catalogue = Catalogue();
    const std::string dataHost = plat::HostPath(kData);
    if (!fs::exists(fs::path(dataHost) / "TransInfo.dat")) {
        if (CreateQuenSyncTables(kData, 0) != RRET_SUCCESS)
            Fail("the engine's tables cannot be made in " + std::string(kData));
        else
            Say(true, std::string("engine tables in ") + kData);
    }
    if (InitQuenSyncEnv(RTM_SYNCHRONIZE, nullptr, programs.c_str(), kData, kTemp, 0, nullptr, nullptr) !=
        RRET_SUCCESS) {
        CString text;
        GetLastQuenErrorString(text);
        Fail("the engine does not open its tables: " + std::string(text.GetString()));
    } else {
        if (!EngineRows(catalogue, programs)) Fail("the engine's translator and application rows cannot be written");
        std::vector<fs::path> maps;
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(fs::path(ProgramFolder()) / "setup", ec))
            if (item.path().extension() == ".map") maps.push_back(item.path());
        std::sort(maps.begin(), maps.end());
        if (maps.empty()) Fail("no field mappings are shipped beside the program (setup/*.map)");
        for (const fs::path& file : maps) {
            Mapping m;
            if (!ReadMapping(file, &m)) {
                Fail("the mapping " + file.string() + " cannot be read");
                continue;
            }
            // The hand-held's readings are kana, which only a Japanese code
            // page holds: elsewhere they would reach the PC empty and come
            // back clearing the hand-held's, so they stay the hand-held's own.
            if (win::GetACP() != 932)
                std::erase_if(m.links, [](const auto& link) { return link.first.rfind("S_YOMI_", 0) == 0; });
            InstallMapping(m, catalogue);
        }
        UninitQuenSyncEnv(1);
    }

    // The sync server: its folders and catalogue, by the engine's ids. The
    // translators' icons and their applications' (icons\<translator>\<translator
    // or application key>.ico beside the programs) go into the server's
    // translator folder, each translator's in a folder of its own.
    {
        Key server(kServer);
        server.Text("DataPath", kData);
        server.Text("TempPath", kTemp);
        server.Text("AppPath", programs);
        server.Text("TranslatorsPath", kListFolder);
        auto icon = [](Key& k, const std::string& translator, const std::string& name) {
            const fs::path shipped = fs::path(ProgramFolder()) / "icons" / translator / (name + ".ico");
            const std::string folder = std::string(kListFolder) + "\\" + translator;
            Folder(folder.c_str());
            CopyFile(shipped, fs::path(plat::HostPath(folder)) / (name + ".ico"), "icon");
            k.Text("IconFile", name + ".ico");
        };
        for (const Translator& t : catalogue) {
            const std::string key = std::string(kServer) + "\\Translators\\" + t.name;
            Key k(key);
            k.Number("Id", t.id);
            k.Number("Type", t.type);
            k.Number("Flags", t.flags);
            k.Text("Description", t.description);
            k.Text("Module", programs + "\\" + t.module);
            icon(k, t.name, t.name);
            if (std::string(t.name) == "TlvDask") {
                k.Text("Folder", kDaskFolder);
                Key(key + "\\Contracts");
            }
            for (const App& a : t.apps) {
                Key app(key + "\\Applications\\" + a.key);
                app.Number("Id", a.id);
                app.Number("Type", a.type);
                app.Number("Flags", a.flags);
                app.Text("Name", a.name);
                icon(app, t.name, a.key);
                if (*a.location) app.TextDefault("DefaultLocation", a.location);
                InstallFields(key + "\\Applications\\" + a.key, t, a, programs);
            }
        }
        // The manager, as the server's client.
        Key(std::string(kServer) + "\\Clients\\Sorvana 98");
    }

    // The automatic transfer's translator lists, one per category.
    {
        const std::pair<const char*, int> lists[] = {{"Contact", 1}, {"Schedule", 2}, {"Todo", 3}};
        for (const auto& [name, type] : lists)
            WriteFile((std::string(kListFolder) + "\\" + name + ".lst").c_str(), TranslatorList(catalogue, type),
                      "translator list");
    }

    // The server's COM registration.
    if (win::HMODULE server = win::LoadLibrary("QuenSync.dll")) {
        auto reg = reinterpret_cast<win::DllRegisterServerProc>(win::GetProcAddress(server, "DllRegisterServer"));
        if (!reg || reg() != win::S_OK) Fail("the sync server does not register");
    } else {
        Fail("the sync server (QuenSync) is missing from the build");
    }

    std::printf("%d made, %d kept%s\n", g_made, g_kept, g_failed ? "; the installation is not complete" : "");
    return g_failed ? 1 : 0;
}
