// Fuzz target: the attachment-list reader on arbitrary text. A list it
// reads is written and read back to the same records, unless it holds an
// empty path (read from blanks after the last separator), which the writer
// refuses.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qsutil/attachment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));
    CRAttachmentInfoArray list;
    if (StrToAttachmentInfo(text.c_str(), list) != RRET_SUCCESS) return 0;
    CString written;
    if (AttachmentInfoToStr(list, written) != RRET_SUCCESS) {
        for (int i = 0; i < list.GetSize(); ++i)
            if (list[i].m_strPath.IsEmpty()) return 0;
        std::abort();
    }
    CRAttachmentInfoArray again;
    if (StrToAttachmentInfo(written, again) != RRET_SUCCESS || again.GetSize() != list.GetSize()) std::abort();
    for (int i = 0; i < list.GetSize(); ++i)
        if (!(again[i] == list[i])) std::abort();
    return 0;
}
