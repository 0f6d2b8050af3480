// The file translator of the fake library: items of the store copied to
// local files and back.
//
// Invariant: the store's items change only by PutFile; a local file is
// read, never kept, and judged by its bytes as a record is by its value
// ("REJECT", "WARN", "FATAL").
#include <fstream>
#include <iterator>

#include "fake_translator.h"
#include "plat/paths.h"
#include "qsutil/settings.h"

namespace faketrans {
namespace {

// A file application: items of the store copied to local files and back.
class FakeFileTranslator : public FakeTranslator<CRFileTranslator> {
    using Base = FakeTranslator<CRFileTranslator>;

public:
    explicit FakeFileTranslator(std::string name) : Base(std::move(name)) {}

    RRETURNCODE SetFileSizeFilter(int size) override {
        if (auto injected = Enter("SetFileSizeFilter", size)) return *injected;
        Data().fileSizeFilter = size;
        return RRET_SUCCESS;
    }
    RRETURNCODE SetSubTypeFilter(uint32_t subTypes) override {
        if (auto injected = Enter("SetSubTypeFilter", static_cast<int>(subTypes))) return *injected;
        Data().subTypeFilter = subTypes;
        return RRET_SUCCESS;
    }
    // The item's bytes in a new file of the temp folder.
    RRETURNCODE GetFile(const char* sourceName, const char* /*sourceDisplayName*/, CString& tempFile,
                        const char* /*destinationDisplayName*/, int& copyFlag) override {
        if (auto injected = Enter("GetFile", 0, sourceName ? sourceName : "")) return *injected;
        auto found = Data().files.find(sourceName ? sourceName : "");
        if (found == Data().files.end()) return Error("No such file");
        CString folder;
        if (GetQuenTempPath(folder) != RRET_SUCCESS) return Error("No temp folder");
        const std::string path =
            std::string(folder.GetString()) + "/" + Name() + "_" + std::to_string(++m_copies) + ".tmp";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << found->second;
        if (!out) return Error("Cannot write " + path);
        tempFile = path.c_str();
        if (Data().keepLocalCopies) copyFlag = 0;
        return RRET_SUCCESS;
    }
    RRETURNCODE PutFile(const char* tempFile, const char* /*sourceDisplayName*/, const char* destinationName,
                        const char* /*destinationDisplayName*/) override {
        if (auto injected = Enter("PutFile", 0, destinationName ? destinationName : "")) return *injected;
        std::string bytes;
        if (!ReadFile(tempFile, bytes)) return Error("Cannot read the local file");
        Data().files[destinationName ? destinationName : ""] = bytes;
        return RRET_SUCCESS;
    }
    // A file whose bytes are "REJECT", "WARN" or "FATAL" is refused as a
    // record with that value would be.
    RRETURNCODE IsOkToSetFile(const char* tempFile, const char* /*sourceDisplayName*/, const char* destinationName,
                              const char* /*destinationDisplayName*/, int& bFatal) override {
        if (auto injected = Enter("IsOkToSetFile", 0, destinationName ? destinationName : "")) return *injected;
        std::string bytes;
        if (!ReadFile(tempFile, bytes)) return Error("Cannot read the local file");
        if (bytes == "REJECT") {
            bFatal = 0;
            return Error("File rejected");
        }
        if (bytes == "WARN") {
            bFatal = 0;
            Warning("File has a warning");
            return RRET_RECORD_WARNING;
        }
        if (bytes == "FATAL") return Error("File cannot be written");
        return RRET_SUCCESS;
    }

private:
    // The local file as the suite names it ("C:\...\Tmp1.JPG" or a host path).
    static bool ReadFile(const char* path, std::string& bytes) {
        std::ifstream in(plat::HostPath(path ? path : ""), std::ios::binary);
        if (!in) return false;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }

    int m_copies = 0;
};

}  // namespace

CRTranslator* NewFileTranslator(std::string name) { return new FakeFileTranslator(std::move(name)); }

}  // namespace faketrans
