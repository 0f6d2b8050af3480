// Fuzz target: attachment lists of device record fields on arbitrary bytes.
// A decoded list points only into the bytes it was given, and every tag
// field lies inside them.
#include <cstdint>
#include <cstdlib>

#include "stethix/attachment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CVorlenAttachmentArray list;
    if (!list.Decode(data, static_cast<win::DWORD>(size))) {
        if (!list.m_Attachments.empty()) std::abort();
        return 0;
    }
    const uint8_t* end = data + size;
    for (const CVorlenAttachment& a : list.m_Attachments) {
        if (a.m_pData && (a.m_pData < data || a.m_pData + a.m_dwDataLen > end)) std::abort();
        for (const CVorlenTagField& f : a.m_TagFields.m_Fields) {
            if (f.m_pData && (f.m_pData < data || f.m_pData + f.m_dwDataLen > end)) std::abort();
            if (!f.m_pData && f.m_dwDataLen) std::abort();
        }
    }
    return 0;
}
