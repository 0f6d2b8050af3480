// The device applications whose records travel as text files: ink notes
// (database 11), listed under their creation time, and report pads
// (database 8), listed under the first line of their text. Fetching writes
// a record's page text into a PC file; sending a text file makes a new
// record.
#pragma once

#include "vtrans/application.h"

class CVPageApplication : public CVApplication {
public:
    ~CVPageApplication() override;

    int GetDirList(CPtrArray& entries) override;
    int GetFile(const char* recordId, const char* pcPath) override;
    int PutFile(const char* pcPath, const char* destinationName, CString& recordId) override;
    // Reads the application's own fields of the listed records.
    int ReadSelectiveFieldsAndRecordsToDB(const char* recordIds, const char* fields, int unused) override;
    // The current record's file title and the size of its page text.
    virtual int GetTitle(CString& title, int& size) = 0;
    // Every record is accepted; the checks change nothing.
    int IsOkToSetRecord(int unused, FieldReadProc readField, CStringArray& errors, CStringArray& warnings,
                        int& bFatal) override;
    int VerifyFields() override;
    int VerifyFields(CStringArray& errors, CStringArray& warnings, int unused) override;

protected:
    CVPageApplication(const char* className, const VFieldTables& tables, win::DWORD dbId, win::UINT readingTextId,
                      const char* readingText, const char* fieldList);
    // Whether the listing writes its entry and exit lines to the trace.
    virtual bool TracesListing() const { return false; }
    // The most bytes a fetched page may hold (0: no limit).
    virtual size_t MaxPageBytes() const { return 0; }
    // The current record's page text and creation time ("" when none).
    void PageAndCreation(const char*& page, const char*& created) const;

private:
    const char* m_pszClassName;
    const char* m_pszFieldList;
};

class CVInkNote : public CVPageApplication {
public:
    CVInkNote();
    // "YYYY.MM.DD hh mm AM.txt" of the creation time.
    int GetTitle(CString& title, int& size) override;

protected:
    size_t MaxPageBytes() const override;
    bool TracesListing() const override { return true; }
};

class CVReportPad : public CVPageApplication {
public:
    CVReportPad();
    // The first line of the text (after a tab), at most 30 bytes; without
    // one, string 20810 with the creation time or the record id.
    int GetTitle(CString& title, int& size) override;
};

// The longest start of the text of at most `limit` bytes that ends on a
// character boundary.
CString TruncateMbcs(const char* text, int limit);

