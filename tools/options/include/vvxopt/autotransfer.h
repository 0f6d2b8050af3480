// Automatic transfer: the settings dialog, the translator list files it
// offers, and the start of the synchronisation manager.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "plat/ui.h"

namespace vvxopt {

constexpr const char* kAutoDetectKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\AutoDetect";
constexpr const char* kSyncManagerKey = "SOFTWARE\\Quen Software\\Sorvana 98";
constexpr const char* kSyncManagerWindowClass = "Sorvana 98 main window";

struct CTranslatorListEntry {
    std::string id;
    std::string name;
    bool operator==(const CTranslatorListEntry&) const = default;
};

// A translator list file: lines "id,"display name"", "#" comments.
class CTranslatorListFile {
public:
    // 0 when the file cannot be opened (entries empty), else 1.
    int ReadTranslatorList(const char* path, std::vector<CTranslatorListEntry>& entries);
    // One line of an open file: 3 at its end, 0 for a comment or an ignored
    // line, 2 with the entry.
    static int ReadTranslatorLine(std::FILE* file, CTranslatorListEntry& entry);
};

// Starts a Windows command line as a new process without waiting; true
// when it started.
bool StartProcess(std::string commandLine);

// The synchronisation manager's registry keys exist and so does its program.
bool IsSyncEngineInstalled();

// A translator id fit for a command line: printable characters without
// blanks, quotes or "/".
bool IsSafeTranslatorId(const std::string& id);

// The manager's command line (selection bits: 1 contacts, 2 schedule, 4
// to-do, 8 mail); the program path is quoted.
std::string SyncManagerCommandLine(const std::string& folder, bool wizard, const std::string& translatorId,
                                   unsigned selection);

// Starts the manager for the translator. Before that, with no manager
// window open, makes the mail program that belongs to "MSOl" or "MSOe" the
// machine's default. A translator id unfit for a command line, or a start
// that fails, shows the launch error box. True when started.
bool LaunchSyncManager(bool wizard, const std::string& translatorId, unsigned selection);
// The same with the translator "DefSvnaPartnerTrans".
bool LaunchSyncManager(bool wizard, unsigned selection);

// The auto-transfer settings dialog.
class CAutoTransferDlg : public plat::ui::Dialog {
public:
    static constexpr int kTemplate = 157;
    CAutoTransferDlg();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;

private:
    struct Category {
        int box, list, detail;
        const char* pathValue;
        const char* idValue;
        unsigned selection;
        std::vector<std::string> ids;
    };
    void ApplyCategoryRule(const Category& c);
    void EnableInitialBoxes();
    Category categories_[4];  // contacts, schedule, to-do, mail
    unsigned functions_ = 7;
    unsigned mailFlag_ = 0;
};

}  // namespace vvxopt
