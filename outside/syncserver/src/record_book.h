// What the server last saw of the records of a pair: per application and
// record id, a short text of what the record held (its first mapped
// texts). The engine reads only the records that changed, so a record
// that is gone on one side, or that no run read lately, is still told to
// the user by what it held. The book of a pair is a text file in the
// server's data folder ("Records_<anchor>_<partner>.txt"), one record a
// line: application id, id and text, separated by tabs, with backslash,
// tab and line breaks escaped.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quensync {

class RecordBook {
public:
    RecordBook() = default;
    // The book of the pair in folder (a path as the suite writes it); empty
    // when it has none or it cannot be read.
    RecordBook(const std::string& folder, int anchorAppId, int partnerAppId);
    // Writes the book beside and puts it in place; false when it cannot.
    bool Save() const;

    // The text of a record; empty when the book has none.
    std::string Find(int appId, const std::string& id) const;
    void Put(int appId, const std::string& id, const std::string& text);
    // The ids of the records of an application the book has.
    std::vector<std::string> Ids(int appId) const;
    // Keeps only the records for which keep(appId, id) holds.
    void KeepOnly(const std::function<bool(int appId, const std::string& id)>& keep);
    size_t Size() const { return entries_.size(); }

private:
    std::string path_;
    std::map<std::pair<int, std::string>, std::string> entries_;
};

}  // namespace quensync
