// Fuzz target: the reader of backup files. What it takes must be whole (the
// header, every record, exactly the records' data, nothing more), and
// checking the password form must never read outside the header.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vbackrest/backup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= kBackupHeaderSize) {
        BackupHeader header;
        std::memcpy(header.data(), data, header.size());
        // An empty password never costs a hash.
        const BackupCheck check = CheckBackupHeader(header, "");
        if (check != BACKUP_CHECK_OK && check != BACKUP_CHECK_LOCKED && check != BACKUP_CHECK_NOT_BACKUP) std::abort();
    }
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    BackupFileReader in;
    in.Attach(f);
    if (in.ReadIndex() == BackupFileReader::Index::Ok) {
        uint64_t total = kBackupHeaderSize + kBackupRecordSize * in.Records().size();
        for (const BackupRecord& r : in.Records()) {
            if (r.path.size() < 4 || r.path.size() > kBackupPathMax || r.path[2] != ':') std::abort();
            total += r.size;
        }
        if (total != size) std::abort();
        std::vector<uint8_t> bytes;
        for (const BackupRecord& r : in.Records()) {
            if (!in.ReadData(bytes) || bytes.size() != r.size) std::abort();
        }
        if (in.ReadData(bytes)) std::abort();
    }
    in.Close();
    std::fclose(f);
    return 0;
}
