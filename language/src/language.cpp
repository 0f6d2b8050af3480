/*
 * Finds a language module by trying one code after another, reads numbered texts from it, and
 * fills a text used as a format only after checking it. Load stores stem and folder, and
 * TryLanguage builds each file name from them, so they have to be set before the first try. The
 * object owns the one module handle; Free releases it, both on destruction and before every new
 * Load. FormatText is independent of the class: Split cuts the format into pieces, which are then
 * compared with the arguments before any of them reaches snprintf.
 */
#include "qslang/language.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "win/module.h"
#include "win/resources.h"

CLanguageModule::~CLanguageModule() { Free(); }

void CLanguageModule::Free() {
    if (m_hModule) win::FreeLibrary(m_hModule);
    m_hModule = nullptr;
}

bool CLanguageModule::Load(const char* stem, const char* folder, const char* code, const char* defaultCode,
                           bool noFallback) {
    Free();
    if (!stem || !folder || !code || !defaultCode) return false;
    m_strStem = stem;
    m_strFolder = folder;
    m_strRequested = code;
    // The code is stored before each try, so on success it already names the module that was
    // loaded.
    m_strCurrent = code;
    if ((m_hModule = TryLanguage(m_strCurrent)) != nullptr) return true;
    m_strCurrent = defaultCode;
    if (!m_strCurrent.IsEmpty() && (m_hModule = TryLanguage(m_strCurrent)) != nullptr) return true;
    if (!noFallback) {
        for (const char* fallback : {"EN", "DE", "FR", "ES", "IT", "PT", "JP"}) {
            m_strCurrent = fallback;
            if ((m_hModule = TryLanguage(m_strCurrent)) != nullptr) return true;
        }
    }
    m_strCurrent.Empty();
    return false;
}

win::HMODULE CLanguageModule::TryLanguage(const char* code) {
    if (!code || !*code) return nullptr;
    // The code becomes part of a path handed to the module loader, so separators, a drive colon
    // and ".." are refused before the name is built.
    if (std::strpbrk(code, "\\/:") || std::strstr(code, "..")) return nullptr;
    CString file;
    if (m_strFolder.IsEmpty()) {
        file.Format("%s%s.dll", m_strStem.GetString(), code);
    } else {
        file.Format("%s\\%s%s.dll", m_strFolder.GetString(), m_strStem.GetString(), code);
    }
    return win::LoadLibrary(file);
}

bool CLanguageModule::LoadString(win::UINT id, CString& text) const {
    if (!m_hModule) return false;
    char buffer[1024];
    const int n = win::LoadString(m_hModule, id, buffer, sizeof buffer);
    text = n > 0 ? CString(buffer, n) : CString();
    return n > 0;
}

CString CLanguageModule::LoadString(win::UINT id) const {
    CString text;
    LoadString(id, text);
    return text;
}

// ---- Checked formatting

namespace {

// A format with n placeholders gives n + 1 pieces. "%d of %s!" becomes an empty literal with %d, "
// of " with %s, and "!" with no placeholder.
struct Piece {
    std::string literal;  // text before the placeholder, with "%%" made "%"
    std::string placeholder;  // the whole placeholder, empty after the last
    char conversion = 0;
};

// Splits a format into pieces; false for a placeholder this formatter
// does not take.
bool Split(const char* format, std::vector<Piece>* pieces) {
    Piece cur;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            cur.literal += *p++;
            continue;
        }
        if (p[1] == '%') {
            cur.literal += '%';
            p += 2;
            continue;
        }
        // Kept at the percent sign so that flags, width and precision are copied along. A blank
        // counts as a flag: "100% sure" yields the placeholder "% s", and without arguments
        // FormatText then shows the text unchanged.
        const char* start = p++;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        // The end of the text is tested first because strchr also finds the terminating zero. "*",
        // "%n" and length letters as in "%ld" end here.
        if (!*p || !std::strchr("diuxXcs", *p)) return false;
        cur.placeholder.assign(start, p + 1);
        cur.conversion = *p++;
        pieces->push_back(std::move(cur));
        cur = Piece{};
    }
    // Pushed even when empty, since FormatText counts on one piece more than there are arguments
    // and takes the tail from the last.
    pieces->push_back(std::move(cur));
    return true;
}

}  // namespace

CString FormatText(const char* format, std::initializer_list<FormatArg> args) {
    const char* fmt = format ? format : "";
    std::vector<Piece> pieces;
    bool usable = Split(fmt, &pieces) && pieces.size() == args.size() + 1;
    if (usable) {
        size_t i = 0;
        for (const FormatArg& a : args) {
            const bool isText = pieces[i++].conversion == 's';
            if (isText != std::holds_alternative<const char*>(a)) usable = false;
        }
    }
    std::string out;
    if (usable) {
        size_t i = 0;
        for (const FormatArg& a : args) {
            const Piece& piece = pieces[i++];
            out += piece.literal;
            char buffer[64];
            if (const char* const* s = std::get_if<const char*>(&a)) {
                // Width and precision of a text: widen by hand, no buffer limit.
                const int n = std::snprintf(nullptr, 0, piece.placeholder.c_str(), *s ? *s : "");
                // One byte more for the zero snprintf writes, removed again below. "%5s" with "ab"
                // measures 5, allocates 6 and leaves three blanks and "ab".
                std::string filled(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
                std::snprintf(filled.data(), filled.size(), piece.placeholder.c_str(), *s ? *s : "");
                filled.pop_back();
                out += filled;
            } else {
                std::snprintf(buffer, sizeof buffer, piece.placeholder.c_str(), std::get<int>(a));
                out += buffer;
            }
        }
        out += pieces.back().literal;
        return CString(out.c_str(), static_cast<int>(out.size()));
    }
    // The format is copied raw, so "Page %s" with the number 3 gives "Page %s 3", and "%%" stays
    // doubled.
    out = fmt;
    for (const FormatArg& a : args) {
        out += ' ';
        if (const char* const* s = std::get_if<const char*>(&a)) {
            out += *s ? *s : "";
        } else {
            out += std::to_string(std::get<int>(a));
        }
    }
    return CString(out.c_str(), static_cast<int>(out.size()));
}
