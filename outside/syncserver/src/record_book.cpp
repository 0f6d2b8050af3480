/*
 * Keeps a pair's record texts in a map that is loaded from a text file when the book is made and
 * written back only by Save. Changes through Put and KeepOnly stay in memory until then. Texts are
 * escaped on the way out and unescaped on the way in, so the tabs and line breaks in the file are
 * always separators.
 */
#include "record_book.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "plat/paths.h"

namespace quensync {
namespace {

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Steps past the escaped character, so an escaped backslash followed by t reads as a
        // backslash and a t, not as a tab. An unknown escape yields the character itself.
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

}  // namespace

RecordBook::RecordBook(const std::string& folder, int anchorAppId, int partnerAppId) {
    // Leaves path_ empty, which makes Save return false.
    if (folder.empty()) return;
    path_ = plat::HostPath(folder + "\\Records_" + std::to_string(anchorAppId) + "_" + std::to_string(partnerAppId) +
                           ".txt");
    std::ifstream in(path_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find('\t'), second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) continue;  // not a line of the book
        char* end = nullptr;
        const long appId = std::strtol(line.c_str(), &end, 10);
        // The number must end exactly at the first tab; a line starting with 12x is skipped.
        if (end != line.c_str() + first) continue;
        entries_[{static_cast<int>(appId), Unescaped(line.substr(first + 1, second - first - 1))}] =
            Unescaped(line.substr(second + 1));
    }
}

bool RecordBook::Save() const {
    if (path_.empty()) return false;
    // The old book stays untouched until the new one is completely written.
    const std::string beside = path_ + ".new";
    {
        std::ofstream out(beside, std::ios::binary | std::ios::trunc);
        for (const auto& [key, text] : entries_)
            out << key.first << '\t' << Escaped(key.second) << '\t' << Escaped(text) << '\n';
        // Brings out write errors before the check; the block then closes the file ahead of the
        // rename.
        out.flush();
        if (!out) {
            std::remove(beside.c_str());
            return false;
        }
    }
    return std::rename(beside.c_str(), path_.c_str()) == 0;
}

std::string RecordBook::Find(int appId, const std::string& id) const {
    const auto it = entries_.find({appId, id});
    return it == entries_.end() ? std::string() : it->second;
}

void RecordBook::Put(int appId, const std::string& id, const std::string& text) {
    if (id.empty()) return;
    // Empty text removes the entry, since Find answers empty for a missing record anyway.
    if (text.empty())
        entries_.erase({appId, id});
    else
        entries_[{appId, id}] = text;
}

std::vector<std::string> RecordBook::Ids(int appId) const {
    std::vector<std::string> ids;
    for (const auto& [key, text] : entries_)
        if (key.first == appId) ids.push_back(key.second);
    return ids;
}

void RecordBook::KeepOnly(const std::function<bool(int, const std::string&)>& keep) {
    std::erase_if(entries_, [&](const auto& entry) { return !keep(entry.first.first, entry.first.second); });
}

}  // namespace quensync
