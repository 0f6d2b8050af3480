// Fuzz target: the Eudora summary reader. The input is the summary and,
// from its second half on, the mailbox: nothing is read outside either,
// and a summary that is taken numbers its next mail above every entry.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string toc = input;
    const std::string mbx = input.substr(size / 2);
    eudora::Summary summary;
    std::string problem;
    const bool ok = eudora::ParseSummary(
        toc, mbx.size(),
        [&](uint32_t offset, uint32_t length, std::string& text) {
            if (static_cast<uint64_t>(offset) + length > mbx.size()) std::abort();
            text = mbx.substr(offset, length);
            return true;
        },
        summary, problem);
    if (ok) {
        if (summary.lastNumber < 1) std::abort();
        for (const auto& [index, id] : summary.msgIdByIndexId)
            if (eudora::NumberOfIndexId(index.c_str()) > summary.lastNumber) std::abort();
    } else if (problem.empty()) {
        std::abort();
    }
    return 0;
}
