/*
 * Turns the command line into name and value pairs and then into the settings of one run. The
 * tokenizer walks the text once with a four-state machine and fills two parallel lists, which
 * Parse reads by index until GetSwitch returns false. Parse refuses repeated partners and missing
 * values as it goes and checks completeness at the end, so the settings describe a full run only
 * after it returns true.
 */
#include "cmdline.h"

#include <climits>
#include <cstring>

#include "win/codepage.h"

namespace {

enum class State { Between, Name, Value, Quoted };

}  // namespace

// A value joins the name just before it, else it gets an empty name. For example, /an "My Phone"
// /n gives "an" with "My Phone", then "n" with an empty value. Null fails, but an empty text
// succeeds without pairs.
bool CCmdLineTokenizer::Tokenize(const char* text) {
    if (!text) return false;
    State state = State::Between;
    CString token;
    bool lastWasName = false;
    auto finish = [&](bool isName) {
        if (isName) {
            m_names.push_back(token);
            // Each name gets an empty value at once, which keeps both lists equally long;
            // GetSwitch uses one index for both.
            m_values.emplace_back();
        } else if (lastWasName) {
            m_values.back() = token;
        } else {
            m_names.emplace_back();
            m_values.push_back(token);
        }
        lastWasName = isName;
        token.Empty();
    };
    for (const char* p = text; *p;) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Double-byte characters are copied whole. The test of p[1] keeps a lead byte at the very
        // end from stepping over the terminator.
        const int len = (win::IsDBCSLeadByte(c) && p[1]) ? 2 : 1;
        switch (state) {
            case State::Between:
                if (c == ' ') {
                } else if (c == '"') {
                    state = State::Quoted;
                } else if (c == '-' || c == '/') {
                    state = State::Name;
                } else {
                    token += CString(p, len);
                    state = State::Value;
                }
                break;
            case State::Name:
                if (c == ' ') {
                    finish(true);
                    state = State::Between;
                } else if (c == '"') {
                    finish(true);
                    state = State::Quoted;
                } else if (c == '-' || c == '/') {
                    // The state stays Name because this character already begins the next switch:
                    // /s/n gives "s" and "n".
                    finish(true);
                } else {
                    token += CString(p, len);
                }
                break;
            case State::Value:
                if (c == ' ' || c == '"') {
                    finish(false);
                    state = State::Between;
                } else {
                    // Dashes and slashes are plain text here, so a-b stays one value.
                    token += CString(p, len);
                }
                break;
            case State::Quoted:
                if (c == '"') {
                    finish(false);
                    state = State::Between;
                } else {
                    token += CString(p, len);
                }
                break;
        }
        p += len;
    }
    // The end of the text closes an open token, even a quoted one without its closing quote.
    if (state == State::Name) finish(true);
    if (state == State::Value || state == State::Quoted) finish(false);
    return true;
}

bool CCmdLineTokenizer::GetSwitch(int index, CString& name, CString& value) const {
    if (index < 0 || index >= GetCount()) return false;
    name = m_names[static_cast<size_t>(index)];
    value = m_values[static_cast<size_t>(index)];
    return true;
}

int ReadTypeNumber(const char* text) {
    const char* p = text ? text : "";
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return -1;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Checked after each digit, so v cannot overflow however long the number is. 2147483648
        // gives -1, while "12x" gives 12 because reading stops at the first other character.
        if (v > INT_MAX) return -1;
    }
    return static_cast<int>(v);
}

void CSyncCommandLine::Reset() {
    m_nMode = 0;
    m_bAutoDetect = m_bNoWizard = m_bPartnerByType = m_bAnchorByType = m_bAllowPims = false;
    m_bDisplayPleaseWait = m_bSetting = false;
    m_strAnchor.Empty();
    m_strPartner.Empty();
}

bool CSyncCommandLine::Parse(const char* text) {
    if (!m_tokenizer.Tokenize(text)) return false;
    Reset();
    CString name, value;
    auto is = [&](const char* shortName, const char* longName) {
        return name.CompareNoCase(shortName) == 0 || name.CompareNoCase(longName) == 0;
    };
    // Unknown switches and values without a name match no branch and are ignored. Of several mode
    // switches the last one wins.
    for (int i = 0; m_tokenizer.GetSwitch(i, name, value); ++i) {
        if (is("s", "Sync")) {
            m_nMode = 1;
        } else if (is("i", "Import")) {
            m_nMode = 2;
        } else if (is("e", "Export")) {
            m_nMode = 3;
        } else if (is("at", "AnchorType") || is("an", "AnchorName")) {
            // An anchor that is already set, by type or by name, or an empty value fails the whole
            // line.
            if (!m_strAnchor.IsEmpty() || value.IsEmpty()) return false;
            m_strAnchor = value;
            m_bAnchorByType = is("at", "AnchorType");
        } else if (is("pt", "PartnerType") || is("pn", "PartnerName")) {
            if (!m_strPartner.IsEmpty() || value.IsEmpty()) return false;
            m_strPartner = value;
            m_bPartnerByType = is("pt", "PartnerType");
        } else if (is("n", "NoWizard")) {
            m_bNoWizard = true;
        } else if (is("ap", "AllowPims")) {
            m_bAllowPims = true;
        } else if (is("dpw", "DisplayPleaseWait")) {
            m_bDisplayPleaseWait = true;
        } else if (is("ad", "AutoDetect")) {
            m_bAutoDetect = true;
            m_strAnchor = value;
            m_nMode = 1;
        } else if (is("sel", "Selection")) {
            m_strSelection = value;
        } else if (is("set", "Setting")) {
            m_bSetting = true;
            m_bDisplayPleaseWait = true;
        } else if (is("fs", "FullSync")) {
            m_strFullSync = value;
        }
    }
    // "/s /at 3 /pn Desk" passes; without "/pn Desk" it fails, as only auto-detection can do
    // without a partner.
    return m_tokenizer.GetCount() > 0 && m_nMode != 0 && !m_strAnchor.IsEmpty() &&
           (m_bAutoDetect || !m_strPartner.IsEmpty());
}

// 0 means the anchor was given by name; -1 means it was given by type but its text does not begin
// with a usable number.
int CSyncCommandLine::GetAnchorType() const { return m_bAnchorByType ? ReadTypeNumber(m_strAnchor) : 0; }
int CSyncCommandLine::GetPartnerType() const { return m_bPartnerByType ? ReadTypeNumber(m_strPartner) : 0; }
