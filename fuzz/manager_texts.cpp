// Fuzz target: the texts the synchronisation manager reads that users and
// other programs give it. The first byte chooses what the rest is:
//   0 a command line (tokenizer and switches);
//   1 the parts of a shortcut's command line, as the options program
//     writes it, read back by the manager;
//   2 a profile's stored settings text;
//   3 seven settings values, written, then read back whole and cut short;
//   4 a contract selection list and a type list;
//   5 contract ids, written as a selection list and looked up in it;
//   6 a contract's filters, stored and read back;
//   7 the address of the "/w" start.
// Oracle beyond the sanitizers: a valid command line has a mode, an
// anchor, and a partner or AutoDetect, and its tokens hold no more than the
// line; the same line parses the same way twice; what a writer wrote reads
// back as the values written (settings cut short keep the values the text
// no longer gives); a selection names exactly the contracts written into
// it; a filter text too long for its stored slot reads back empty; a web
// address is opened only as http(s) without blanks or control characters.
#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "cmdline.h"
#include "records.h"
#include "scratch.h"
#include "vvxopt/autotransfer.h"
#include "win/codepage.h"
#include "win/process.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Takes bytes from the front of the input; zeros once it is used up.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    int Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return static_cast<int>(v);
    }
    // A text of up to `max` bytes that holds no NUL (one ends it early).
    std::string Text(size_t max) {
        std::string s;
        for (size_t n = Byte() % (max + 1); n > 0 && p_ < end_; --n) {
            const char c = static_cast<char>(*p_++);
            if (c == '\0') break;
            s += c;
        }
        return s;
    }
    std::string Rest() {
        std::string s(reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_));
        p_ = end_;
        return s;
    }
    bool Empty() const { return p_ >= end_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

struct Parsed {
    bool valid;
    int mode, anchorType, partnerType;
    std::string anchor, partner, selection, fullSync;
    bool flags[8];
    bool operator==(const Parsed&) const = default;
};

Parsed ParseLine(const char* line) {
    CSyncCommandLine cmd;
    Parsed r{};
    r.valid = cmd.Parse(line);
    r.mode = cmd.GetMode();
    r.anchorType = cmd.GetAnchorType();
    r.partnerType = cmd.GetPartnerType();
    r.anchor = cmd.GetAnchor().GetString();
    r.partner = cmd.GetPartner().GetString();
    r.selection = cmd.GetSelection().GetString();
    r.fullSync = cmd.GetFullSync().GetString();
    const bool flags[8] = {cmd.IsNoWizard(),     cmd.IsAllowPims(),         cmd.IsAnchorByType(), cmd.IsPartnerByType(),
                           cmd.IsAutoDetect(), cmd.IsDisplayPleaseWait(), cmd.IsSetting(),      false};
    std::memcpy(r.flags, flags, sizeof flags);
    return r;
}

void CommandLine(const std::string& text) {
    const char* line = text.c_str();
    const size_t length = std::strlen(line);
    CCmdLineTokenizer tokens;
    Check(tokens.Tokenize(line));
    size_t held = 0;
    CString name, value;
    for (int i = 0; tokens.GetSwitch(i, name, value); ++i) {
        held += static_cast<size_t>(name.GetLength()) + static_cast<size_t>(value.GetLength());
    }
    Check(held <= length && static_cast<size_t>(tokens.GetCount()) <= length);
    Check(!tokens.GetSwitch(tokens.GetCount(), name, value) && !tokens.GetSwitch(-1, name, value));

    const Parsed first = ParseLine(line);
    if (first.valid) {
        Check(first.mode >= 1 && first.mode <= 3 && !first.anchor.empty());
        Check(first.flags[4] || !first.partner.empty());
    }
    Check(first.anchorType >= -1 && (first.flags[2] || first.anchorType == 0));
    Check(first.partnerType >= -1 && (first.flags[3] || first.partnerType == 0));
    Check(ParseLine(line) == first);
    Check(ReadTypeNumber(line) >= -1);
}

void Shortcut(Bytes& in) {
    const uint8_t how = in.Byte();
    const std::string id = in.Text(40);
    const std::string folder = "C:\\Program Files\\" + in.Text(30) + "\\Sorvana98.exe";
    if (!vvxopt::IsSafeTranslatorId(id) || folder.find('"') != std::string::npos) return;
    const bool wizard = how & 1;
    const unsigned selection = how >> 1;
    const std::string line = vvxopt::SyncManagerCommandLine(folder, wizard, id, selection);
    const std::string tail(win::CommandLineTail(line));
    const Parsed got = ParseLine(tail.c_str());
    std::string types;
    for (auto [bit, type] : {std::pair{1u, "1"}, {2u, "2"}, {4u, "3"}, {8u, "20"}})
        if (selection & bit) types += std::string("|") + type;
    types += "|";
    Check(got.valid && got.mode == 1 && got.anchor == "TlvDask" && got.partner == id);
    Check(got.flags[0] == !wizard && got.flags[5] && got.flags[6] && !got.flags[4]);
    Check(got.selection == types);
}

struct Settings {
    int v[7];
    bool operator==(const Settings&) const = default;
};

Settings Values(const CProfileSettings& s) {
    return {{s.GetMode(), s.GetAnchorId(), s.GetPartnerId(), s.GetAutomatic(), s.GetHandheldModifiedPcDeleted(),
             s.GetHandheldDeletedPcModified(), s.GetBothModified()}};
}

CProfileSettings Make(const Settings& v) {
    CProfileSettings s;
    s.SetMode(v.v[0]);
    s.SetAnchorId(v.v[1]);
    s.SetPartnerId(v.v[2]);
    s.SetAutomatic(v.v[3]);
    s.SetHandheldModifiedPcDeleted(v.v[4]);
    s.SetHandheldDeletedPcModified(v.v[5]);
    s.SetBothModified(v.v[6]);
    return s;
}

void SettingsText(const std::string& text) {
    CProfileSettings parsed;
    Check(parsed.FromText(text.c_str()) == 1);
    CProfileSettings again;
    again.FromText(parsed.ToText());
    Check(Values(again) == Values(parsed));
}

void SettingsWritten(Bytes& in) {
    Settings written{}, before{};
    for (int& v : written.v) v = in.Int();
    for (int& v : before.v) v = in.Int();
    const CString text = Make(written).ToText();
    CProfileSettings whole = Make(before);
    whole.FromText(text);
    Check(Values(whole) == written);
    // Cut after k values: those k are read, the others keep theirs.
    const int k = in.Byte() % 8;
    std::string cut = text.GetString();
    size_t at = 0;
    for (int i = 0; i < k && at != std::string::npos; ++i) at = cut.find('|', at ? at + 1 : 0);
    if (k == 0) at = 0;
    if (at != std::string::npos) cut.resize(at);
    const int given = k == 0 ? 0 : at == std::string::npos ? 7 : k;
    CProfileSettings part = Make(before);
    part.FromText(cut.c_str());
    const Settings got = Values(part);
    for (int i = 0; i < 7; ++i) Check(got.v[i] == (i < given ? written.v[i] : before.v[i]));
}

void SelectionText(const std::string& text) {
    const char* s = text.c_str();
    for (int id : {0, 1, 10, 1000, 10000, -1, INT_MAX, INT_MIN}) {
        SelectionNames(s, id);
        TypeListNames(s, id);
    }
    // An entry written is found after anything that stands before it.
    Check(SelectionNames(CString(s) + SelectionEntry(1234), 1234));
    Check(TypeListNames(CString(s) + "|7|", 7));
}

void SelectionWritten(Bytes& in) {
    std::set<int> ids;
    CString selection;
    const int count = in.Byte() % 16;
    for (int i = 0; i < count; ++i) {
        const int id = in.Byte() & 1 ? in.Int() : (in.Byte() << 8 | in.Byte());
        ids.insert(id);
        selection += SelectionEntry(id);
    }
    for (int id : ids) {
        Check(SelectionNames(selection, id));
        // A neighbour, a prefix and an extension of an id written are named
        // only when written themselves.
        for (long long other : {static_cast<long long>(id) + 1, static_cast<long long>(id) / 10,
                                static_cast<long long>(id) * 10}) {
            if (other < INT_MIN || other > INT_MAX) continue;
            Check(SelectionNames(selection, static_cast<int>(other)) == (ids.count(static_cast<int>(other)) > 0));
        }
    }
}

void Filters(Bytes& in) {
    const int contract = in.Byte() % 4 + 1;
    const uint8_t enabled = in.Byte();
    CFilterSet written;
    written.SetEnabled(kDateFilter, enabled & 1);
    written.SetEnabled(kTextFilter, enabled >> 1 & 1);
    written.SetEnabled(kBoolFilter, enabled >> 2 & 1);
    written.SetFromWeeks(in.Int());
    written.SetToWeeks(in.Int());
    written.SetRecurringOnly(in.Int());
    written.SetBoolFilterData(in.Int());
    written.SetFilterId(kDateFilter, in.Text(120).c_str());
    written.SetFilterId(kTextFilter, in.Text(120).c_str());
    written.SetFilterId(kBoolFilter, in.Text(120).c_str());
    written.SetTextFilterData(in.Text(255).c_str());
    Check(written.Write(contract) == 1);
    CFilterSet read;
    Check(read.Read(contract, 1) == 1);
    // A stored text longer than its slot (99 bytes) is not read.
    auto fits = [](const CString& t) { return t.GetLength() < 100 ? t : CString(); };
    const CFilterSet fresh;
    for (int kind : {kDateFilter, kTextFilter, kBoolFilter}) {
        Check(read.IsEnabled(kind) == written.IsEnabled(kind));
        Check(read.GetFilterId(kind) == (written.IsEnabled(kind) ? fits(written.GetFilterId(kind)) : CString()));
    }
    const bool date = written.IsEnabled(kDateFilter), text = written.IsEnabled(kTextFilter),
               boolean = written.IsEnabled(kBoolFilter);
    Check(read.GetFromWeeks() == (date ? written : fresh).GetFromWeeks());
    Check(read.GetToWeeks() == (date ? written : fresh).GetToWeeks());
    Check(read.GetRecurringOnly() == (date ? written : fresh).GetRecurringOnly());
    Check(read.GetTextFilterData() == (text ? fits(written.GetTextFilterData()) : CString()));
    Check(read.GetBoolFilterData() == (boolean ? written : fresh).GetBoolFilterData());
}

void WebAddress(const std::string& text) {
    const CString a = MakeWebAddress(text.c_str());
    if (a.IsEmpty()) return;
    const std::string s = a.GetString();
    Check(strncasecmp(s.c_str(), "http://", 7) == 0 || strncasecmp(s.c_str(), "https://", 8) == 0);
    for (unsigned char c : s) Check(c > 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ScratchRoot();
    Bytes in(data + 1, size - 1);
    switch (data[0] % 8) {
        case 0: CommandLine(in.Rest()); break;
        case 1: Shortcut(in); break;
        case 2: SettingsText(in.Rest()); break;
        case 3: SettingsWritten(in); break;
        case 4: SelectionText(in.Rest()); break;
        case 5: SelectionWritten(in); break;
        case 6: Filters(in); break;
        case 7: WebAddress(in.Rest()); break;
    }
    return 0;
}
