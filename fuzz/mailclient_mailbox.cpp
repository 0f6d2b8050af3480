// Fuzz target: mail texts of the Eudora mailbox. Any text gives a message
// id or none without reading past it; a mail written from arbitrary
// subject, addresses and body keeps every header on its line, so its
// message id reads back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string id;
    eudora::MessageIdOfMail(input, id);

    const std::string text = input.substr(0, input.find('\0'));
    const size_t third = text.size() / 3;
    std::string subject = text.substr(0, third), address = text.substr(third, third), body = text.substr(2 * third);
    MapiRecipDesc from{0, 0xFFFFFFFF, nullptr, address.data(), 0, nullptr};
    MapiRecipDesc to{0, 1, nullptr, address.data(), 0, nullptr};
    MapiMessage m{0, subject.data(), body.data(), nullptr, nullptr, nullptr, 0, &from, 1, &to, 0, nullptr};
    eudora::MailTexts texts;
    texts.attachment = "Attachment Converted:";
    const std::string mail = eudora::MailText(m, "fixed@id", texts, "Date: x", "sep");
    if (!eudora::MessageIdOfMail(mail, id) || id != "fixed@id") std::abort();
    // The header is exactly its lines: no value adds one.
    const size_t blank = mail.find("\r\n\r\n");
    size_t lines = 0;
    for (size_t at = 0; at < blank; ++at) lines += mail[at] == '\n';
    if (lines != 5) std::abort();
    return 0;
}
