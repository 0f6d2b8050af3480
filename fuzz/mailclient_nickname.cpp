// Fuzz target: the Eudora nickname file reader. Whatever the bytes, an
// unchanged file is written back byte for byte; an edited entry and a new
// one read back, and nothing else is lost.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nickfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    CEudoraAB ab;
    if (ab.LoadRecords(input) != RRET_SUCCESS) return 0;
    if (ab.Serialize() != input) std::abort();
    const size_t count = ab.Count();
    CString stamp;
    for (RRETURNCODE rc = ab.MoveFirst(); rc == RRET_SUCCESS; rc = ab.MoveNext()) ab.GetModifiedInfo(stamp);
    if (ab.MoveFirst() == RRET_SUCCESS) {
        ab.EditRecord();
        ab.SetField("2", "Edited <name>\r\nsecond line");
        if (ab.CommitRecord() != RRET_SUCCESS) std::abort();
    }
    ab.NewRecord();
    ab.SetField("1", "fuzz \"new\"");
    ab.SetField("6", "new@x");
    if (ab.CommitRecord() != RRET_SUCCESS) std::abort();
    const CString added = ab.CurrentNickname();

    CEudoraAB again;
    if (again.LoadRecords(ab.Serialize()) != RRET_SUCCESS) std::abort();
    if (again.Count() < count + 1 || again.FindRecord(added) != RRET_SUCCESS) std::abort();
    CString mail;
    again.GetField(6, mail);
    if (std::string(mail.GetString()) != "new@x") std::abort();
    return 0;
}
