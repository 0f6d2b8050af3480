// The device's ink notes (database 11) as text files: each note is listed
// under its creation time, fetched as its page text and made from a text.
#pragma once

#include "vtrans/application.h"

class CVInkNote : public CVApplication {
public:
    CVInkNote();
    ~CVInkNote() override;

    // Every ink note is accepted.
    virtual int IsOkToSetRecord() { return 0; }
    int GetDirList(CPtrArray& entries) override;
    int GetFile(const char* recordId, const char* pcPath) override;
    int PutFile(const char* pcPath, const char* destinationName, CString& recordId) override;
    // Reads the stamps and creation times of the listed records.
    int ReadSelectiveFieldsAndRecordsToDB(const char* recordIds, const char* fields, int unused) override;
    // "YYYY.MM.DD hh mm AM.txt" of the current record's creation time; the
    // size of its page text.
    int GetTitle(CString& title, int& size);
};
