// A device application that talks to the device through the outside link
// class itself: records arrive and leave in the device's own field form
// (four-letter tags, packed dates, the device's text codes and escapes).
// Everything else is the device application's (vtrans/application.h).
#pragma once

#include <string>
#include <vector>

#include "vtrans/application.h"

class CVRecApplication : public CVApplication {
public:
    int GetLMTMList(const char* recordIds, CString& list) override;
    int UpdateRecord(CString& recordId, CString& modifiedInfo) override;
    int DeleteRecord(const char* recordId) override;
    int DeleteAllRecords() override;
    int PutNewRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo) override;
    int PutModifiedRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo) override;
    int ReadDeviceRecord(const char* recordId) override;
    // The drive list's text names the chosen memory ("F0:" or "F1:").
    int CheckDrive() override;
    void BreakLink() override;

    // Device form to PC values, and back.
    int ConvertVToPCField1(int32_t fieldId, int32_t type, uint32_t flags, const _tagTXCDBFIELD& slot) override;
    int ConvertVToPCField(int32_t fieldId, int32_t type, uint32_t flags, const char* text) override;
    int ConvertPCToVField(int32_t fieldId, int row, const tagRTYPEDFIELD* value1, const tagRTYPEDFIELD* value2,
                          const tagRTYPEDFIELD* value3, const tagRTYPEDFIELD* value4, CString& work,
                          _tagTXCDBFIELD& slot, const void* entry) override;

    // The cached road's text treatments.
    static int ConvertFieldCodes(const char* text, CString& out, uint32_t flags);
    // The addresses of a device list of e-mail addresses marked "(h)",
    // joined by CR LF.
    static int SplitEmailFields(const char* text, CString& out);
    static int StripEscape(const char* text, CString& out);
    // A device value as this road reads it on the PC, for comparing two:
    // a text (line breaks as the device's decoding gives them), "1" or "0"
    // for a flag, "yyyymmdd" or nothing for a day, the bytes of a field of
    // the device's own.
    static std::string ValueOnPC(int32_t fieldId, const _tagTXCDBFIELD& slot);

protected:
    const char* TraceName() const override { return "CVRecApplication"; }
    // A birthday the device cannot hold is left out.
    bool WriteLeavesOut(int pcRow, const tagRTYPEDFIELD* value) const override;
    const char* StampField() const override { return "MDTM"; }
    win::DWORD LastLinkCode() override;
    int MapLinkCode(win::DWORD code, bool failed) override;
    win::BOOL ListRecords(win::HANDLE heap, win::DWORD** ids, win::DWORD* count) override;
    void RecordFieldNames(std::vector<std::string>& names) const override;
    // The device's field list of the database into heap 0 (the heap list
    // is emptied first), its tags kept in m_DeviceTags.
    int ReadDeviceFieldList();
    // Writes the record (its id word: 0 new, else the record changed); the
    // stamp it now bears is handed back.
    int PutRecord(_tagTXCDBREC& record, CString& modifiedInfo);
    // The write rule of stethix/fieldrule.h on a change's slots, against
    // the record as the device holds it (m_CurrentRecord): a value that
    // reads on the PC as the device's is not given, and a changed text
    // takes the form of the line breaks the device's text had. 8228 on low
    // memory.
    int KeepWhatReadsTheSame(_tagTXCDBREC& record, const std::vector<std::string>& tags);

    std::vector<std::string> m_DeviceTags;
};
