/*
 * Keeps the translator catalogue, the profiles and their contracts as registry values under
 * kRootKey, and turns them into plain structs and back. Each call builds a path, opens it through
 * a short-lived Key and closes it again; nothing is cached, so a lookup such as FindApplication
 * reads the whole catalogue anew. An absent key or value reads as empty text or a fallback number,
 * while a refused write comes back as false. Ids come from counters stored in the root key. A
 * profile has to be written before its contracts, since WriteContract refuses one whose profile
 * has no key.
 */
#include "store.h"

#include <algorithm>
#include <cstdlib>

#include "win/registry.h"

namespace quensync::store {

namespace {

using win::HKEY;

// Owns one open registry key. A key that could not be opened holds null; reads then give their
// fallbacks and writes give false, so callers test it only where absence matters.
class Key {
public:
    // With create, an existing key is opened and a missing one made along with its missing
    // parents. Full access is asked for even to read, so a key the process may not write to reads
    // as absent.
    Key(const std::string& path, bool create = false) {
        const win::LONG rc = create ? win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                                          win::KEY_ALL_ACCESS, nullptr, &h_, nullptr)
                                    : win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                                        win::KEY_ALL_ACCESS, &h_);
        if (rc != 0) h_ = nullptr;
    }
    ~Key() {
        if (h_) win::RegCloseKey(h_);
    }
    // A copy would close the same handle a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return h_ != nullptr; }

    std::string Text(const char* name) const {
        win::DWORD size = 0, type = 0;
        // The first call asks only for the type and size; a value that is not REG_SZ reads as
        // empty.
        if (!h_ || win::RegQueryValueEx(h_, name, nullptr, &type, nullptr, &size) != 0 || type != win::REG_SZ) return {};
        std::string s(size, '\0');
        if (win::RegQueryValueEx(h_, name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(s.data()), &size) != 0)
            return {};
        // The stored size counts the terminator: "abc" comes back as 4 bytes, and the loop below
        // trims it to 3 characters. The value may also have become shorter between the two calls.
        s.resize(std::min<size_t>(size, s.size()));
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    // A value of another type, or one too big for four bytes, gives the fallback just as an absent
    // one does.
    int Number(const char* name, int fallback = 0) const {
        win::DWORD value = 0, size = sizeof value, type = 0;
        if (!h_ || win::RegQueryValueEx(h_, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &size) != 0 ||
            type != win::REG_DWORD)
            return fallback;
        return static_cast<int>(value);
    }
    bool SetText(const char* name, const std::string& text) {
        // The size includes the terminating null, as REG_SZ data should.
        return h_ && win::RegSetValueEx(h_, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                                        static_cast<win::DWORD>(text.size() + 1)) == 0;
    }
    bool SetNumber(const char* name, int value) {
        const win::DWORD v = static_cast<win::DWORD>(value);
        return h_ && win::RegSetValueEx(h_, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&v),
                                        sizeof v) == 0;
    }
    std::vector<std::string> SubKeys() const {
        std::vector<std::string> names;
        for (win::DWORD i = 0; h_; ++i) {
            // Registry key names have at most 255 characters, so the buffer holds any name and its
            // terminator.
            char name[256];
            if (win::RegEnumKey(h_, i, name, sizeof name) != 0) break;
            names.emplace_back(name);
        }
        return names;
    }

private:
    HKEY h_ = nullptr;
};

// Path({"Profiles", "3"}) gives kRootKey followed by \Profiles\3.
std::string Path(std::initializer_list<std::string> parts) {
    std::string p = kRootKey;
    for (const auto& part : parts) p += "\\" + part;
    return p;
}

// Works from the leaves up, because RegDeleteKey refuses a key that still has subkeys. A child
// that stays therefore makes the parent's deletion fail too, which is why the results of the inner
// calls need no check.
bool DeleteTree(const std::string& path) {
    {
        // The inner scope closes the handle before the key is deleted; a key deleted while open is
        // only marked and goes when its last handle closes.
        Key k(path);
        if (!k) return false;
        // SubKeys returns the complete list of names first, so deleting does not shift the index
        // of an enumeration under way.
        for (const auto& sub : k.SubKeys()) DeleteTree(path + "\\" + sub);
    }
    return win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, path.c_str()) == 0;
}

// The counter holds the last id given: 7 is stored as 8 and 8 is returned, and a missing counter
// starts at 1. Deleting a record does not lower it. 0 means the counter could not be stored.
int NextId(const char* counter) {
    Key root(kRootKey, true);
    const int id = root.Number(counter) + 1;
    return root.SetNumber(counter, id) ? id : 0;
}

std::vector<int> NumericSubKeys(const std::string& path) {
    std::vector<int> ids;
    for (const auto& name : Key(path).SubKeys()) {
        char* end = nullptr;
        const long id = std::strtol(name.c_str(), &end, 10);
        // The whole name must be a positive number: "12" is kept, while "12a", "0" and "-3" are
        // passed over.
        if (*end == '\0' && id > 0) ids.push_back(static_cast<int>(id));
    }
    // Sorted as numbers, so that 2 comes before 10 whatever order the registry lists the names in.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

std::vector<Translator> LoadCatalogue() {
    std::vector<Translator> list;
    const std::string translators = Path({"Translators"});
    for (const auto& name : Key(translators).SubKeys()) {
        Key k(translators + "\\" + name);
        Translator t;
        t.id = k.Number("Id");
        if (t.id == 0) continue;  // a key of the client's own settings only
        // The key's own name, not a value in it; LoadFields builds its path from this and from the
        // application's key.
        t.name = name;
        t.type = k.Number("Type");
        t.flags = k.Number("Flags");
        t.description = k.Text("Description");
        t.iconFile = k.Text("IconFile");
        const std::string apps = translators + "\\" + name + "\\Applications";
        for (const auto& appKey : Key(apps).SubKeys()) {
            Key a(apps + "\\" + appKey);
            Application app;
            app.key = appKey;
            app.id = a.Number("Id");
            app.type = a.Number("Type");
            app.flags = a.Number("Flags");
            app.name = a.Text("Name");
            app.iconFile = a.Text("IconFile");
            app.defaultLocation = a.Text("DefaultLocation");
            // Id 0 is what an absent Id reads as, so such an application is left out.
            if (app.id != 0) t.apps.push_back(app);
        }
        std::sort(t.apps.begin(), t.apps.end(), [](const Application& a, const Application& b) { return a.id < b.id; });
        list.push_back(std::move(t));
    }
    std::sort(list.begin(), list.end(), [](const Translator& a, const Translator& b) { return a.id < b.id; });
    return list;
}

// Either output may be null, and both stay untouched when nothing is found.
bool FindApplication(int appId, Translator* translator, Application* app) {
    for (const auto& t : LoadCatalogue()) {
        for (const auto& a : t.apps) {
            if (a.id != appId) continue;
            if (translator) *translator = t;
            if (app) *app = a;
            return true;
        }
    }
    return false;
}

bool FindTranslator(int translatorId, Translator* translator) {
    for (const auto& t : LoadCatalogue()) {
        if (t.id == translatorId) {
            if (translator) *translator = t;
            return true;
        }
    }
    return false;
}

// An application id does not say where its key lies, so the catalogue is searched for the two key
// names first. The fields stay in the registry's order.
std::vector<Field> LoadFields(int appId) {
    Translator t;
    Application a;
    std::vector<Field> fields;
    if (!FindApplication(appId, &t, &a)) return fields;
    const std::string path = Path({"Translators", t.name, "Applications", a.key, "Fields"});
    for (const auto& name : Key(path).SubKeys()) {
        Key k(path + "\\" + name);
        Field f;
        f.name = name;
        f.label = k.Text("Label");
        f.kind = k.Number("Kind");
        f.flags = k.Number("Flags");
        f.type = k.Number("Type");
        fields.push_back(std::move(f));
    }
    return fields;
}

std::vector<int> ProfileIds() { return NumericSubKeys(Path({"Profiles"})); }

bool ReadProfile(int id, ProfileData* out) {
    Key k(Path({"Profiles", std::to_string(id)}));
    if (!k) return false;
    out->id = id;
    out->name = k.Text("Name");
    out->settings = k.Text("Settings");
    return true;
}

// The new id is put into the caller's profile before anything else is written, so a second try
// after a failed write uses the same key instead of another id.
bool WriteProfile(ProfileData& profile) {
    if (profile.id == 0) {
        const int id = NextId("LastProfileId");
        if (id == 0) return false;
        profile.id = id;
    }
    Key k(Path({"Profiles", std::to_string(profile.id)}), true);
    return k && k.SetText("Name", profile.name) && k.SetText("Settings", profile.settings);
}

// The contracts lie below the profile's key and go with it.
bool DeleteProfile(int id) { return DeleteTree(Path({"Profiles", std::to_string(id)})); }

std::vector<int> ContractIds(int profileId) {
    return NumericSubKeys(Path({"Profiles", std::to_string(profileId), "Contracts"}));
}

bool ReadContract(int profileId, int id, ContractData* out) {
    Key k(Path({"Profiles", std::to_string(profileId), "Contracts", std::to_string(id)}));
    if (!k) return false;
    out->id = id;
    out->profileId = profileId;
    out->anchorAppId = k.Number("AnchorApplicationId");
    out->partnerAppId = k.Number("PartnerApplicationId");
    // An absent Kind or State reads as 1, the default ContractData has as well.
    out->kind = k.Number("Kind", 1);
    out->state = k.Number("State", 1);
    out->mappingFile = k.Text("MappingFile");
    out->anchorLocation = k.Text("AnchorLocation");
    out->partnerLocation = k.Text("PartnerLocation");
    return true;
}

// NextContractId counts across all profiles, so an id is enough to look a contract up without
// knowing its profile.
bool FindContract(int id, ContractData* out) {
    for (int profileId : ProfileIds()) {
        if (ReadContract(profileId, id, out)) return true;
    }
    return false;
}

bool WriteContract(const ContractData& c) {
    // The profile is checked first because creating the contract's key would also create a missing
    // profile key, which ProfileIds would then list. Id 0 is NextContractId's failure value, and
    // ContractIds would not list it.
    if (c.id == 0 || !Key(Path({"Profiles", std::to_string(c.profileId)}))) return false;
    Key k(Path({"Profiles", std::to_string(c.profileId), "Contracts", std::to_string(c.id)}), true);
    // The writes stop at the first refusal, and the values written before it remain.
    return k && k.SetNumber("AnchorApplicationId", c.anchorAppId) && k.SetNumber("PartnerApplicationId", c.partnerAppId) &&
           k.SetNumber("Kind", c.kind) && k.SetNumber("State", c.state) && k.SetText("MappingFile", c.mappingFile) &&
           k.SetText("AnchorLocation", c.anchorLocation) && k.SetText("PartnerLocation", c.partnerLocation);
}

bool DeleteContract(int profileId, int id) {
    return DeleteTree(Path({"Profiles", std::to_string(profileId), "Contracts", std::to_string(id)}));
}

int NextContractId() { return NextId("LastContractId"); }

std::string RootText(const char* value) { return Key(kRootKey).Text(value); }

// Takes the translator's key name, as in Translator::name, not its description.
std::string TranslatorText(const std::string& translator, const char* value) {
    return Key(Path({"Translators", translator})).Text(value);
}

}  // namespace quensync::store
