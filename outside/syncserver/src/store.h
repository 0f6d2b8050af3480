// The sync server's own records in the registry (HKEY_LOCAL_MACHINE
// "SOFTWARE\Quen Software\Quensync"):
//
//   Translators\<name>                        Id, Type, Flags (numbers); Description, IconFile, Module (texts)
//   Translators\<name>\Applications\<key>     Id, Type, Flags; Name, IconFile, DefaultLocation
//   Translators\<name>\Applications\<key>\Fields\<field name>
//                                             Label (text); Kind (5 date, 4 text, 3 bool), Flags, Type
//   Profiles\<id>                             Name, Settings (texts)
//   Profiles\<id>\Contracts\<id>              AnchorApplicationId, PartnerApplicationId, Kind, State
//                                             (numbers); MappingFile, AnchorLocation, PartnerLocation
//   LastProfileId, LastContractId             the last ids handed out
//
// The translator catalogue is written by setup (the translators'
// installation); profiles and contracts by the server. Application ids are
// the engine's and unique across translators.
#pragma once

#include <string>
#include <vector>

namespace quensync::store {

constexpr const char* kRootKey = "SOFTWARE\\Quen Software\\Quensync";

struct Field {
    std::string name, label;
    int kind = 0, flags = 0, type = 0;
};

struct Application {
    int id = 0, type = 0, flags = 0;
    std::string key, name, iconFile, defaultLocation;
};

struct Translator {
    int id = 0, type = 0, flags = 0;
    std::string name, description, iconFile;
    std::vector<Application> apps;
};

// Every translator of the catalogue with its applications, each in the
// order of their ids.
std::vector<Translator> LoadCatalogue();
// The translator and application of an application id; false when none.
bool FindApplication(int appId, Translator* translator, Application* app);
bool FindTranslator(int translatorId, Translator* translator);
std::vector<Field> LoadFields(int appId);

struct ProfileData {
    int id = 0;
    std::string name, settings;
};

struct ContractData {
    int id = 0, profileId = 0;
    int anchorAppId = 0, partnerAppId = 0, kind = 1, state = 1;
    std::string mappingFile, anchorLocation, partnerLocation;
};

std::vector<int> ProfileIds();
bool ReadProfile(int id, ProfileData* out);
// Gives a profile without an id the next one; false when the registry refuses.
bool WriteProfile(ProfileData& profile);
bool DeleteProfile(int id);

std::vector<int> ContractIds(int profileId);
bool ReadContract(int profileId, int id, ContractData* out);
// A contract anywhere in the store.
bool FindContract(int id, ContractData* out);
// The contract's profile must be stored; false otherwise.
bool WriteContract(const ContractData& contract);
bool DeleteContract(int profileId, int id);
int NextContractId();

// A text of the server's key ("" when absent).
std::string RootText(const char* value);
// A text of a translator's key ("" when absent): "Module" names the
// translator's library for the server's own calls (the machine id).
std::string TranslatorText(const std::string& translator, const char* value);

}  // namespace quensync::store
