// Attachment lists of device record fields: files attached to a record
// (pictures, documents, any PC file, data of other device applications),
// turned into PC files and back.
//
// A list is a sequence of records {u32 length L; application id stored
// with its characters reversed; u8 version; u32 N, name; u32 C, comment;
// u32 T, type; tag-field list} ended by a word 0. A tag-field list is a
// sequence of {u8 tag; u32 F (at least 6); u8 data id; u8 conversion id;
// item[4]; F - 6 data bytes} ended by a byte 0. Every length read is
// checked against the bytes that remain before it is used.
#pragma once

#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "qsutil/attachment.h"
#include "win/types.h"

// "PANT" as a number: the first character in the high byte.
win::DWORD MakeAplID(const char* code);
// The device's display name of an application (Shift-JIS); empty for
// ids it does not know.
void GetAplNameFromAplID(win::DWORD id, CString& name);

class CVorlenTagField {
public:
    int m_RecordTag = 0;
    win::DWORD m_FieldLen = 0;
    win::BYTE m_DataID = 0;
    win::BYTE m_ConvID = 0;
    char m_ItemName[4] = {};
    const win::BYTE* m_pData = nullptr;  // into the decoded bytes; null when empty
    win::DWORD m_dwDataLen = 0;

    // The PC file for this data item: "<data folder>\temp\<name><time>.<ext>";
    // false when the item or the data folder is unknown.
    bool MakePCFilePath(win::DWORD aplId, const char* title, std::string& path) const;
};

class CVorlenTagFieldArray {
public:
    win::DWORD m_dwAplID = MakeAplID("XXXX");
    int m_nDataItem = -1;
    std::vector<CVorlenTagField> m_Fields;

    // Decodes the fields of exactly `length` bytes at data. 1, or 0 for a
    // damaged list (then empty).
    int Decode(win::DWORD aplId, const win::BYTE* data, win::DWORD length);
    int FindItem(const char* item) const;
    // Whether the item is a data item of the list's application.
    win::BOOL _DC_DataWriteCheck(const char* item) const;
    // Writes the data item to a PC file and adds its entry; 1 also when
    // there is no data item (nothing written).
    int FileWrite(win::DWORD aplId, int* count, CRAttachmentInfoArray& infos);
};

class CVorlenAttachment {
public:
    win::DWORD m_dwOneRecordLen = 0;
    win::DWORD m_dwAplID = MakeAplID("XXXX");
    win::BYTE m_nVersion = 0;
    std::string m_Name, m_Comment, m_Type;
    const win::BYTE* m_pData = nullptr;  // the tag-field list, into the decoded bytes
    win::DWORD m_dwDataLen = 0;
    CString m_strFilePath;
    CVorlenTagFieldArray m_TagFields;
    win::BYTE m_nPictureKind = 0;
    int m_bDelete = 0;
    int m_bCva = 0;
    CString m_strTitle;

    // One record at *position; 1 (a record of length 0 ends the list), or 0.
    int Decode(const win::BYTE** position, win::DWORD* remaining);
    // Appends the record built from the PC file; 0 when the file cannot be
    // read or is not one the device takes.
    int Encode(std::vector<win::BYTE>& out) const;
    int FileWrite(CRAttachmentInfoArray& infos, int* count) const;
    // Chooses id, picture kind and title from the file names.
    win::DWORD MakeFileExtToAplID(const char* filePath, const char* sourceName);
};

class CVorlenAttachmentArray {
public:
    std::vector<CVorlenAttachment> m_Attachments;

    // 1 when the list is decoded; the attachments point into data.
    int Decode(const win::BYTE* data, win::DWORD length);
    // The whole list into a block of the heap; 0 for an empty list or a
    // file that cannot be encoded.
    int Encode(win::HANDLE heap, win::BYTE** out, win::DWORD* length);
    // Writes every attachment as a PC file and the info text of them.
    int FileWrite(CString& text);
    // Builds the list from an attachment-info text.
    int FromInfoText(const char* text);
    // The PC files to delete once the record holding the list is on the
    // device (their entries asked for it).
    std::vector<std::string> FilesToDelete() const;
};

// File-name conversions (see stethix/filenames.h for the conventions).
int ChangeFileNamePCToVorlen(char* out, const char* in, win::DWORD max);
int ChangeFileNameVorlenToPC(char* out, const char* in, win::DWORD max);
int PCFileNameToVPCCLAS(char* out, const char* name, win::DWORD max);
int PCFileNameToCLAS(char* out, const char* name, win::DWORD max);
// The path with "%H%M" after its name part, then a counter while taken.
void MakeUniqueFileName(std::string& path);
// Device title text to PC text and back (escapes and device codes).
std::string ConvertTitleToPC(const std::string& text);
std::string ConvertTitleToVorlen(const std::string& text);
