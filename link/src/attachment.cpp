// Attachment lists of device record fields.
#include "stethix/attachment.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qsutil/settings.h"
#include "stethix/stethix.h"
#include "stethix/textconv.h"
#include "trace.h"
#include "win/files.h"
#include "win/heap.h"

using win::BYTE;
using win::DWORD;
using namespace stethix;

namespace {

// Little-endian, low byte first: 0D 00 00 00 reads as 13. The top byte is cast before its shift so
// that a value of 0x80 or more does not run into the sign bit of an int.
DWORD ReadLong(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
void WriteLong(std::vector<BYTE>& out, DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// The id's four characters in order.
std::string IdText(DWORD id) {
    // The reverse of MakeAplID: the high byte is the first character, so 0x50414E54 gives "PANT".
    return {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8), static_cast<char>(id)};
}

// A bounded reader over the bytes that remain.
struct Cursor {
    const BYTE* p;
    DWORD left;
    // Compares the length with the bytes left and does not add it to the pointer, so a huge length
    // word cannot wrap round and pass.
    bool Need(DWORD n) const { return n <= left; }
    // Makes no check of its own; a caller must have had a true Need(n) first, or left wraps below
    // zero.
    void Skip(DWORD n) { p += n, left -= n; }
    bool Long(DWORD& v) {
        if (!Need(4)) return false;
        v = ReadLong(p);
        Skip(4);
        return true;
    }
    // On failure the cursor and both outputs stay as they were. The pointer given through at
    // refers to the input itself, not to a copy, and is null for a length of 0.
    bool Bytes(DWORD n, std::string* out, const BYTE** at = nullptr) {
        if (!Need(n)) return false;
        if (out) out->assign(reinterpret_cast<const char*>(p), n);
        if (at) *at = n ? p : nullptr;
        Skip(n);
        return true;
    }
};

// How a PC file is written to the device: the extension chooses the application id and the picture
// kind, and these two later choose the item name and the two id bytes of its data field.
struct Written {
    const char* ext;
    const char* id;
    BYTE kind;
    const char* item;
    BYTE dataId, convId;
};
constexpr Written kWritten[] = {
    {".JPG", "PANT", 3, "IMJG", 9, 11}, {".JPEG", "PANT", 3, "IMJG", 9, 11}, {".BMP", "PANT", 1, "IMG1", 2, 12},
    {".GIF", "PANT", 2, "IMGF", 9, 11},  {".RTF", "JWRD", 0, "VRTF", 15, 11},  {".XLS", "SPSH", 0, "VXLS", 14, 11},
};
// The row for a file of no listed kind. It stands outside the table so that its empty extension
// takes no part in the extension search.
constexpr Written kOther = {"", "XXXX", 0, "XBIN", 9, 11};

// The opposite direction: which extension a data item of an application gets as a PC file. A pair
// that is not listed has no PC form of its own and ends up in a .cva file.
struct Item {
    const char* id;
    const char* item;
    const char* ext;
};
constexpr Item kItems[] = {{"PANT", "IMG1", ".bmp"}, {"PANT", "IMGF", ".gif"}, {"PANT", "IMJG", ".jpg"},
                           {"JWRD", "VRTF", ".rtf"}, {"SPSH", "VXLS", ".xls"}, {"XXXX", "XBIN", ".bin"}};

// The id and the item name must both match. The item is four bytes without a terminating zero,
// hence memcmp. A null result also serves as the test for "not a data item".
const char* ExtOfItem(DWORD id, const char item[4]) {
    for (const Item& i : kItems) {
        if (MakeAplID(i.id) == id && std::memcmp(i.item, item, 4) == 0) return i.ext;
    }
    return nullptr;
}

const Written& WrittenFor(DWORD id, BYTE kind) {
    for (const Written& w : kWritten) {
        // The kind matters for PANT alone, which has several rows; the other ids have one row
        // each. The two JPEG rows differ in extension only, so finding the first is enough.
        if (MakeAplID(w.id) == id && (id != MakeAplID("PANT") || w.kind == kind)) return w;
    }
    return kOther;
}

// Appends one field: the tag byte 1, a length word, the two id bytes, the four-character item and
// the data. The length word counts the six bytes before the data but not the tag or itself: 13
// data bytes give the length 19 and 24 bytes in all.
void TagField(std::vector<BYTE>& out, BYTE dataId, BYTE convId, const char* item, const void* data, DWORD n) {
    out.push_back(1);
    WriteLong(out, n + 6);
    out.push_back(dataId);
    out.push_back(convId);
    out.insert(out.end(), item, item + 4);
    const auto* b = static_cast<const BYTE*>(data);
    out.insert(out.end(), b, b + n);
}

bool ReadFile(const char* path, std::vector<BYTE>& data) {
    FILE* f = win::OpenCrtFile(path, "rb");
    if (!f) return false;
    data.clear();
    BYTE buffer[8192];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + got);
    // The error state has to be taken before fclose, since the stream is gone afterwards. A short
    // read caused by an error must not pass for the end of the file.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteFile(const std::string& path, const void* data, size_t n) {
    FILE* f = win::OpenCrtFile(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = n == 0 || std::fwrite(data, 1, n, f) == n;
    // fclose stands first in the condition so that the file is closed even after a failed write;
    // its own result counts because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// Lists a file just written for the PC side. The delete mark is the one FilesToDelete looks for
// when such a list comes back, and the raised count tells the caller that a file was made.
void AddInfo(CRAttachmentInfoArray& infos, int* count, const std::string& path) {
    CRAttachmentInfo info;
    info.m_nNumber = 1;
    info.m_bDelete = 1;
    CString name;
    GetFilename(path.c_str(), name);
    info.m_strFirstName = name;
    info.m_strSecondName = name;
    info.m_strPath = path.c_str();
    infos.Add(info);
    ++*count;
}

// "<data folder>\temp\", created when missing; empty when it cannot be.
std::string TempFolder() {
    CString folder;
    CLinkRegistry registry;
    if (!registry.ReadString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, folder, STETHIX_DATA_FOLDER_MAX,
                             win::HKEY_LOCAL_MACHINE) ||
        folder.IsEmpty())
        return {};
    const std::string temp = std::string(folder.GetString()) + "\\temp";
    // CreateDirectory also fails when the folder is there already, so a failure counts only when
    // nothing of that name exists.
    if (!win::CreateDirectory(temp.c_str(), nullptr) && win::GetFileAttributes(temp.c_str()) == win::INVALID_FILE_ATTRIBUTES)
        return {};
    return temp + "\\";
}

// An extension a device title may give a PC file: letters and digits, at
// most 8 of them; anything else keeps the default.
bool PlainExtension(const std::string& ext) {
    // The size includes the dot, so 2 to 9 means one to eight characters after it.
    if (ext.size() < 2 || ext.size() > 9 || ext[0] != '.') return false;
    for (size_t i = 1; i < ext.size(); ++i) {
        // The cast is needed because isalnum is undefined for negative values, which a double-byte
        // character gives where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return false;
    }
    return true;
}

}  // namespace

DWORD MakeAplID(const char* code) {
    DWORD id = 0;
    // Packs four characters, the first into the high byte: "PANT" gives 0x50414E54. A shorter code
    // is filled up with zeros, and a null one gives 0.
    for (int i = 0; i < 4; ++i) id = (id << 8) | static_cast<BYTE>(code && std::strlen(code) > static_cast<size_t>(i) ? code[i] : 0);
    return id;
}

void GetAplNameFromAplID(DWORD id, CString& name) {
    static const struct {
        const char* id;
        const char* name;
    } kNames[] = {
        {"SDMM", "\x83\x7B\x83\x43\x83\x58\x83\x8C\x83\x52\x81\x5B\x83\x5F\x81\x5B"},
        {"SCDL", "\x83\x58\x83\x50\x83\x57\x83\x85\x81\x5B\x83\x8B"},
        {"PINK", "\x83\x43\x83\x93\x83\x4E\x83\x8F\x81\x5B\x83\x76\x83\x8D"},
        {"NOTE", "\x83\x8C\x83\x7C\x81\x5B\x83\x67\x81\x95\x8E\xA9\x97\x52\x92\xA0"},
        {"PANT", "\x83\x74\x83\x48\x83\x67\x83\x81\x83\x82\x83\x8A\x81\x5B"},
        {"JWRD", "\x83\x8F\x81\x5B\x83\x76\x83\x8D"},
        {"VPDB", "\x83\x70\x81\x5B\x83\x5C\x83\x69\x83\x8B\x83\x66\x81\x5B\x83\x5E\x83\x78\x81\x5B\x83\x58"},
        {"ADRS", "\x83\x41\x83\x68\x83\x8C\x83\x58\x92\xA0"},
        {"VPIN", "\x83\x70\x81\x5B\x83\x5C\x83\x69\x83\x8B\x83\x66\x81\x5B\x83\x5E\x83\x78\x81\x5B\x83\x58\x82\x51"},
        {"SPSH", "\x95\x5C\x8C\x76\x8E\x5A"},
    };
    // An id without a row leaves the name empty, which FromInfoText takes as "write no name".
    name.Empty();
    for (const auto& n : kNames) {
        if (MakeAplID(n.id) == id) name = n.name;
    }
}

std::string ConvertTitleToPC(const std::string& text) {
    CVTextConv conv;
    CString decoded, out;
    // Escapes are resolved before the codes are mapped; ConvertTitleToVorlen takes the two steps
    // in the opposite order.
    conv.DecodeEscapes(text.c_str(), decoded, 1);
    conv.ToPCCodes(decoded, out);
    return out.GetString();
}

std::string ConvertTitleToVorlen(const std::string& text) {
    CVTextConv conv;
    CString mapped;
    conv.ToVorlenCodes(text.c_str(), mapped);
    char* encoded = nullptr;
    int pairs = 0;
    if (!conv.EncodeEscapes(mapped, &encoded, 1, &pairs)) return {};
    // An empty text succeeds without a buffer, so a null pointer here means an empty title and not
    // an error.
    std::string out = encoded ? encoded : "";
    std::free(encoded);
    return out;
}

// ---- tag fields

bool CVorlenTagField::MakePCFilePath(DWORD aplId, const char* title, std::string& path) const {
    // An item without a known extension fails before the folder is touched.
    const char* ext = ExtOfItem(aplId, m_ItemName);
    if (!ext) return false;
    const std::string folder = TempFolder();
    if (folder.empty()) return false;
    std::string extension = ext;
    char base[32] = {};
    const std::string text = title ? title : "";
    if (text.empty()) {
        std::strcpy(base, "VORLEN");
    } else if (aplId == MakeAplID("XXXX")) {
        // XXXX titles carry their own extension in 8.3 form. "REPORT  .TXT" is cut at the last
        // dot, the blanks that fill the base are dropped, "REPORT" goes to the name conversion,
        // and ".TXT" replaces the default ".bin".
        const size_t dot = text.rfind('.');
        std::string name = text.substr(0, dot);
        while (!name.empty() && name.back() == ' ') name.pop_back();  // the blanks of an 8.3 title
        ChangeFileNameVorlenToPC(base, name.c_str(), 16);
        // The title's own extension only when it is a plain one: a device
        // title never puts a separator into a PC path.
        if (dot != std::string::npos && PlainExtension(text.substr(dot))) extension = text.substr(dot);
    } else {
        ChangeFileNameVorlenToPC(base, text.c_str(), 16);
    }
    path = folder + base + extension;
    // Has to come last, when folder, base and extension are complete: titles repeat, and untitled
    // items all share one base name.
    MakeUniqueFileName(path);
    return true;
}

int CVorlenTagFieldArray::Decode(DWORD aplId, const BYTE* data, DWORD length) {
    // Set before the loop, because _DC_DataWriteCheck looks items up under this id. The decoded
    // fields point into data, so the caller's bytes must outlive this object and its copies.
    m_dwAplID = aplId;
    m_Fields.clear();
    m_nDataItem = -1;
    if (length == 0) return 0;
    Cursor c{data, length};
    // A malformed field discards those read before it, so a failed decode leaves an empty list and
    // no data item.
    auto fail = [&] {
        m_Fields.clear();
        m_nDataItem = -1;
        return 0;
    };
    Trace("--- Enter ---  CVorlenTagFieldArray::Decode( dwDataSize = %d )\n", static_cast<int>(length));
    while (c.left > 0) {
        CVorlenTagField f;
        f.m_RecordTag = c.p[0];
        c.Skip(1);
        Trace("               m_RecordTag = %d(0x%x)\n", f.m_RecordTag, static_cast<unsigned>(f.m_RecordTag));
        // A zero tag ends the list and whatever follows is ignored. Running out of bytes exactly
        // after a field is accepted as an end too.
        if (f.m_RecordTag == 0) return 1;
        // The order matters: the length is read, then checked against the bytes left, then against
        // the six bytes of ids and item name that are read right below.
        if (!c.Long(f.m_FieldLen) || !c.Need(f.m_FieldLen) || f.m_FieldLen < 6) return fail();
        f.m_DataID = c.p[0];
        f.m_ConvID = c.p[1];
        std::memcpy(f.m_ItemName, c.p + 2, 4);
        c.Skip(6);
        Trace("               m_FieldLen = %d(0x%x)\n", static_cast<int>(f.m_FieldLen), static_cast<unsigned>(f.m_FieldLen));
        Trace("               m_DataID = %d(0x%x)\n", f.m_DataID, static_cast<unsigned>(f.m_DataID));
        Trace("               m_ConvID = %d(0x%x)\n", f.m_ConvID, static_cast<unsigned>(f.m_ConvID));
        Trace("               m_ItemName = %.4s\n", f.m_ItemName);
        f.m_dwDataLen = f.m_FieldLen - 6;
        // Cannot fail: the whole field was found to be present above and six of its bytes have
        // been taken.
        c.Bytes(f.m_dwDataLen, nullptr, &f.m_pData);
        // The first item with a PC form becomes the data item; later ones are kept in the list but
        // not chosen. The index is taken before the push, so it is the place this field is about
        // to get.
        if (m_nDataItem < 0 && _DC_DataWriteCheck(f.m_ItemName)) m_nDataItem = static_cast<int>(m_Fields.size());
        m_Fields.push_back(f);
    }
    return 1;
}

int CVorlenTagFieldArray::FindItem(const char* item) const {
    for (size_t i = 0; i < m_Fields.size(); ++i) {
        if (std::memcmp(m_Fields[i].m_ItemName, item, 4) == 0) return static_cast<int>(i);
    }
    return -1;
}

win::BOOL CVorlenTagFieldArray::_DC_DataWriteCheck(const char* item) const { return ExtOfItem(m_dwAplID, item) != nullptr; }

int CVorlenTagFieldArray::FileWrite(DWORD aplId, int* count, CRAttachmentInfoArray& infos) {
    // Success without a file: the count stays as it was, and CVorlenAttachment::FileWrite takes
    // that as the sign to write a .cva file.
    if (m_Fields.empty() || m_nDataItem < 0) return 1;
    std::string title;
    auto dump = [](const char* head, const std::string& bytes) {
        Trace(head);
        for (const char ch : bytes) Trace("%c[0x%x]\n", ch, static_cast<unsigned>(static_cast<unsigned char>(ch)));
    };
    if (const int at = FindItem("CLAS"); at >= 0 && m_Fields[at].m_dwDataLen) {
        const CVorlenTagField& f = m_Fields[at];
        // The title ends at its first zero or at the end of the field, as a field need not hold a
        // zero. The 13 bytes that Encode writes for an XXXX title give 12 characters.
        title.assign(reinterpret_cast<const char*>(f.m_pData), strnlen(reinterpret_cast<const char*>(f.m_pData), f.m_dwDataLen));
        dump("---   CLAS Data ---\n", title);
        // Blanks that fill a device name out to its width are no part of it.
        while (!title.empty() && title.back() == ' ') title.pop_back();
        if (!title.empty()) {
            title = ConvertTitleToPC(title);
            dump("---   Convert ---\n", title);
        }
    }
    const CVorlenTagField& item = m_Fields[m_nDataItem];
    std::string path;
    if (!item.MakePCFilePath(aplId, title.c_str(), path) || !WriteFile(path, item.m_pData, item.m_dwDataLen)) {
        Trace("--- Error ---  CVorlenTagFieldArray::FileWrite\n");
        return 0;
    }
    AddInfo(infos, count, path);
    return 1;
}

// ---- attachments

int CVorlenAttachment::Decode(const BYTE** position, DWORD* remaining) {
    // Reads one record and moves the caller's position behind it. The position and the remaining
    // count change only on success.
    Trace("--- Enter ---  CVorlenAttachment::Decode( dwSize = %d )\n", static_cast<int>(*remaining));
    Cursor c{*position, *remaining};
    DWORD length = 0, n = 0;
    // The length word does not count its own four bytes.
    if (!c.Long(length) || !c.Need(length)) return 0;
    m_dwOneRecordLen = length;
    Trace("               m_dwOneRecordLen = %d(0x%x)\n", static_cast<int>(length), static_cast<unsigned>(length));
    // A zero length word is the end mark of the list. It succeeds with m_dwOneRecordLen 0, by
    // which the list's loop knows to stop.
    if (length == 0) {
        *position = c.p, *remaining = c.left;
        return 1;
    }
    // The record's own bytes bound everything that follows.
    Cursor r{c.p, length};
    DWORD id = 0;
    if (!r.Long(id) || !r.Need(1)) return 0;
    // Stored with its characters reversed: read as a little-endian word.
    m_dwAplID = id;
    m_nVersion = r.p[0];
    r.Skip(1);
    Trace("               AplID = %s\n", IdText(m_dwAplID).c_str());
    Trace("               m_nVersion = %d(0x%x)\n", m_nVersion, static_cast<unsigned>(m_nVersion));
    // n is used again for each of the three texts; each length is checked against the record's own
    // bytes before the text is copied.
    if (!r.Long(n) || !r.Bytes(n, &m_Name)) return 0;
    Trace("               m_dwAplNameLen = %d(0x%x)\n", static_cast<int>(n), static_cast<unsigned>(n));
    if (!r.Long(n) || !r.Bytes(n, &m_Comment)) return 0;
    Trace("               m_dwCommentLen = %d(0x%x)\n", static_cast<int>(n), static_cast<unsigned>(n));
    if (!r.Long(n) || !r.Bytes(n, &m_Type)) return 0;
    Trace("               m_dwAplTypeLen = %d(0x%x)\n", static_cast<int>(n), static_cast<unsigned>(n));
    // 17 is the id (4), the version (1) and three length words (12). A 9-byte name with empty
    // comment and type gives 26. The sum is taken in 64 bits so that it cannot wrap.
    const uint64_t head = 17ull + m_Name.size() + m_Comment.size() + m_Type.size();
    if (length < head) return 0;
    m_dwDataLen = static_cast<DWORD>(length - head);
    Trace("--- Enter ---  CVorlenAttachment::_DC_AttachData( dwFieldSize = %d )\n", static_cast<int>(m_dwDataLen));
    Trace("               m_dwDataLen = %d(0x%x)\n", static_cast<int>(m_dwDataLen), static_cast<unsigned>(m_dwDataLen));
    // Points into the caller's buffer like the tag fields do; FileWrite needs these bytes, so the
    // buffer must still exist then.
    m_pData = m_dwDataLen ? r.p : nullptr;
    // A record needs its tag-field list, at least the terminator byte.
    if (!m_TagFields.Decode(m_dwAplID, r.p, m_dwDataLen)) return 0;
    // The next record follows this one, wherever its tag-field list ended.
    c.Skip(length);
    *position = c.p, *remaining = c.left;
    Trace("--- Exit ---  CVorlenAttachment::Decode\n");
    return 1;
}

DWORD CVorlenAttachment::MakeFileExtToAplID(const char* filePath, const char* sourceName) {
    Trace("               pszFilePath     = %s\n", filePath ? filePath : "");
    Trace("               pszOriginalName = %s\n", sourceName ? sourceName : "");
    m_bCva = 0;
    const std::string source = sourceName ? sourceName : "";
    // The extension comes from the source name, not from the path, and keeps its dot to match the
    // table. Without a dot it is empty and the id stays XXXX.
    const size_t dot = source.rfind('.');
    CString ext(dot == std::string::npos ? "" : source.substr(dot).c_str());
    ext.MakeUpper();
    m_dwAplID = MakeAplID("XXXX");
    m_nPictureKind = 0;
    for (const Written& w : kWritten) {
        if (ext == w.ext) m_dwAplID = MakeAplID(w.id), m_nPictureKind = w.kind;
    }
    if (ext == ".CVA") {
        std::vector<BYTE> data;
        // A .cva file names its application in its first four bytes, as FileWrite puts them there.
        // A file that cannot be read gives id 0; one of four bytes or fewer gives XXXX.
        m_dwAplID = ReadFile(filePath, data) ? (data.size() > 4 ? MakeAplID(std::string(data.begin(), data.begin() + 4).c_str())
                                                                 : MakeAplID("XXXX"))
                                             : 0;
        m_bCva = 1;
    }
    // XXXX titles keep their extension in 8.3 form, because the device title is where
    // MakePCFilePath finds it again. For other ids the item implies the extension, so it is cut
    // off.
    if (m_dwAplID == MakeAplID("XXXX")) {
        char title[32] = {};
        PCFileNameToVPCCLAS(title, source.c_str(), 8);
        m_strTitle = title;
    } else {
        char title[17] = {};
        PCFileNameToCLAS(title, source.substr(0, dot).c_str(), 16);
        const std::string converted = ConvertTitleToVorlen(title);
        // "No title".
        m_strTitle = converted.empty() ? "\x83\x5E\x83\x43\x83\x67\x83\x8B\x96\xB3\x82\xB5" : converted.c_str();
    }
    return m_dwAplID;
}

int CVorlenAttachment::Encode(std::vector<BYTE>& out) const {
    Trace("--- Enter ---  CVorlenAttachment::Encode\n");
    Trace("               AplID = %s\n", IdText(m_dwAplID).c_str());
    std::vector<BYTE> file;
    // An empty file fails just like one that cannot be read.
    if (!ReadFile(m_strFilePath, file) || file.empty()) return 0;
    // The record is built apart from out, since its length word comes first and is known only at
    // the end. A failure on the way therefore leaves out unchanged.
    std::vector<BYTE> body;
    WriteLong(body, m_dwAplID);
    body.push_back(m_nVersion);
    for (const std::string* s : {&m_Name, &m_Comment, &m_Type}) {
        WriteLong(body, static_cast<DWORD>(s->size()));
        body.insert(body.end(), s->begin(), s->end());
    }
    if (m_bCva) {
        // The four id bytes and one field without data (1 + 4 + 6) already make 15 bytes, so a
        // file of 14 or fewer cannot hold a field.
        if (file.size() <= 14) return 0;
        // The id is left out because it was written above as a word. The rest is a finished
        // tag-field list and is copied as it stands, title included.
        body.insert(body.end(), file.begin() + 4, file.end());
    } else {
        const Written& w = WrittenFor(m_dwAplID, m_nPictureKind);
        if (m_dwAplID == MakeAplID("XXXX")) {
            // The 8.3 title in 12 characters and a zero.
            char name[16] = {};
            const std::string t = m_strTitle.GetString();
            const size_t dot = t.rfind('.');
            char base[16] = {};
            ChangeFileNamePCToVorlen(base, t.substr(0, dot).c_str(), 8);
            std::string fixed = base;
            // Fills the base with blanks to exactly eight characters, so that the extension starts
            // at a fixed place: a base "AB" with ".TXT" gives "AB      .TXT".
            fixed.resize(8, ' ');
            const std::string ext = dot == std::string::npos ? "" : t.substr(dot);
            // Only a dot with three characters fits the fixed width; a missing, shorter or longer
            // extension becomes ".VPC".
            fixed += ext.size() == 4 ? ext : ".VPC";
            std::memcpy(name, fixed.data(), 12);
            // 13 takes in the zero after the 12 characters, which is there because name starts out
            // zeroed.
            TagField(body, 1, 2, "CLAS", name, 13);
        } else {
            TagField(body, 1, 2, "CLAS", m_strTitle.GetString(), static_cast<DWORD>(m_strTitle.GetLength()));
        }
        TagField(body, w.dataId, w.convId, w.item, file.data(), static_cast<DWORD>(file.size()));
        // The zero tag that ends the field list; a .cva file brings the end of its list with it.
        body.push_back(0);
    }
    // The length word counts the bytes actually written after it.
    WriteLong(out, static_cast<DWORD>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    Trace("               m_dwOneRecordLen = %d(0x%x)\n", static_cast<int>(body.size()), static_cast<unsigned>(body.size()));
    Trace("--- Exit ---  CVorlenAttachment::Encode\n");
    return 1;
}

int CVorlenAttachment::FileWrite(CRAttachmentInfoArray& infos, int* count) const {
    if (!m_pData || m_dwDataLen == 0) return 0;
    // Works on a copy because this method is const and the list's FileWrite is not. The copied
    // fields still point at the same bytes.
    CVorlenTagFieldArray fields = m_TagFields;
    const int before = *count;
    if (!fields.FileWrite(m_dwAplID, count, infos)) return 0;
    if (*count != before) return 1;
    // No data item a PC program opens: the attachment as it stands.
    char folder[win::MAX_PATH + 1] = "";
    // GetTempPath gives 0 on failure and the size it needs when the buffer is too small; both
    // cases fall back to the root of drive C. Its path ends with a backslash, so the name is added
    // directly.
    const DWORD n = win::GetTempPath(sizeof folder, folder);
    std::string path = (n && n < sizeof folder ? std::string(folder) : std::string("c:\\")) + "VORLEN.cva";
    MakeUniqueFileName(path);
    std::vector<BYTE> data;
    // The id is written in reading order, not as the reversed word of a device record, so that
    // MakeFileExtToAplID can read it back from the file's first four characters.
    const std::string id = IdText(m_dwAplID);
    data.insert(data.end(), id.begin(), id.end());
    data.insert(data.end(), m_pData, m_pData + m_dwDataLen);
    if (!WriteFile(path, data.data(), data.size())) return 0;
    AddInfo(infos, count, path);
    return 1;
}

// ---- the list

int CVorlenAttachmentArray::Decode(const BYTE* data, DWORD length) {
    m_Attachments.clear();
    if (!data || length == 0) return 0;
    const BYTE* p = data;
    DWORD left = length;
    while (left > 0) {
        CVorlenAttachment a;
        // One malformed record empties the whole list; no part of it is kept.
        if (!a.Decode(&p, &left)) {
            m_Attachments.clear();
            return 0;
        }
        // The end mark is not stored as an attachment, and bytes behind it are ignored. A list
        // that simply runs out after a whole record is accepted too.
        if (a.m_dwOneRecordLen == 0) return 1;
        m_Attachments.push_back(std::move(a));
    }
    return 1;
}

int CVorlenAttachmentArray::Encode(win::HANDLE heap, BYTE** out, DWORD* length) {
    *out = nullptr;
    *length = 0;
    // An empty list is reported as 0 with a null block, the same as a failure.
    if (m_Attachments.empty()) return 0;
    std::vector<BYTE> bytes;
    for (const CVorlenAttachment& a : m_Attachments) {
        // One file that cannot be encoded fails the whole list, before anything is allocated in
        // the caller's heap.
        if (!a.Encode(bytes)) return 0;
    }
    // The zero length word at which Decode stops.
    WriteLong(bytes, 0);
    auto* block = static_cast<BYTE*>(win::HeapAlloc(heap, 0, bytes.size()));
    if (!block) {
        Trace("@@@ Error @@@  CVorlenAttachmentArray::ReAllocate Memory is not Space\n");
        return 0;
    }
    std::memcpy(block, bytes.data(), bytes.size());
    *out = block;
    *length = static_cast<DWORD>(bytes.size());
    Trace("          Encode Success!! Size = %d\n", static_cast<int>(bytes.size()));
    return 1;
}

int CVorlenAttachmentArray::FileWrite(CString& text) {
    CRAttachmentInfoArray infos;
    int count = 0;
    for (const CVorlenAttachment& a : m_Attachments) {
        if (!a.FileWrite(infos, &count)) return 0;
    }
    CString rendered;
    // This helper and StrToAttachmentInfo give 0 for success, unlike the methods here. The
    // caller's text is replaced only after that, so a failure leaves it as it was.
    if (AttachmentInfoToStr(infos, rendered) != 0) return 0;
    text = rendered;
    return 1;
}

int CVorlenAttachmentArray::FromInfoText(const char* text) {
    m_Attachments.clear();
    CRAttachmentInfoArray infos;
    if (StrToAttachmentInfo(text, infos) != 0) return 0;
    for (int i = 0; i < infos.GetSize(); ++i) {
        const CRAttachmentInfo& info = infos[i];
        CVorlenAttachment a;
        // Sets the id, picture kind, title and .cva mark that Encode relies on. The path is opened
        // here only for a .cva source; other files are first read in Encode.
        a.MakeFileExtToAplID(info.m_strPath, info.m_strSecondName);
        CString name;
        GetAplNameFromAplID(a.m_dwAplID, name);
        // The stored name includes its terminating zero, which the length word in the record
        // therefore counts.
        if (!name.IsEmpty()) a.m_Name = std::string(name.GetString()) + '\0';
        a.m_nVersion = 1;
        // Only the path is kept, so the file must still exist when Encode runs.
        a.m_strFilePath = info.m_strPath;
        a.m_bDelete = info.m_bDelete ? 1 : 0;
        m_Attachments.push_back(std::move(a));
    }
    return 1;
}

// Only names the marked files and deletes none. They must stay until Encode has read them.
std::vector<std::string> CVorlenAttachmentArray::FilesToDelete() const {
    std::vector<std::string> files;
    for (const CVorlenAttachment& a : m_Attachments) {
        if (a.m_bDelete) files.push_back(a.m_strFilePath.GetString());
    }
    return files;
}
