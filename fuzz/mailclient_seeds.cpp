// Writes the seeds of the mail-client fuzz targets with the translator's
// own writers: mailclient-seeds <fuzz/corpus>.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mailbox.h"
#include "mailclient/appinfo.h"
#include "nickfile.h"
#include "plat/paths.h"
#include "seed_files.h"

using seeds::Save;
using seeds::Slurp;

namespace {

// Builds valid nickname, mail, summary and settings files through the same classes the fuzz
// targets exercise, so fuzzing starts from input that gets past the first checks. Nicknames
// commits each record before starting the next and returns the serialized text; main saves that,
// then composes one mail that serves both the mailbox and the summary seed.
std::string Nicknames(bool withNotes) {
    CEudoraAB ab;
    struct P {
        const char *nick, *name, *address, *mail;
    } people[] = {{"Bob Smith", "Bob Smith", "1 Main St\r\nTown", "bob@x.com"}, {"joe", "", "", "joe@z.com"}};
    for (const P& p : people) {
        ab.NewRecord();
        ab.SetField("1", p.nick);
        ab.SetField("6", p.mail);
        if (withNotes) {
            ab.SetField("2", p.name);
            ab.SetField("3", p.address);
            ab.SetField("7", "likes tea");
        }
        ab.CommitRecord();
    }
    return ab.Serialize();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path corpus = argv[1];
    Save(corpus / "mailclient_nickname", "written", Nicknames(true));
    Save(corpus / "mailclient_nickname", "aliases", Nicknames(false));
    // Written by hand for forms the writer above is not asked for: mixed line ends, a nickname
    // given twice, a note without its alias and a blank line.
    Save(corpus / "mailclient_nickname", "kept_lines", "alias a x@y\nGroupX g\r\nalias a dup\r\nnote lone\r\n\r\n");

    MapiRecipDesc from{0, 0xFFFFFFFF, nullptr, const_cast<char*>("me@x.org"), 0, nullptr};
    MapiRecipDesc to{0, 1, nullptr, const_cast<char*>("a@b.org"), 0, nullptr};
    char date[] = "46370.5";
    MapiMessage m{0, const_cast<char*>("Hi"), const_cast<char*>("Body"), nullptr, date,
                  const_cast<char*>("0x00000002"), 0, &from, 1, &to, 0, nullptr};
    eudora::MailTexts texts;
    texts.attachment = "Attachment Converted:";
    std::string dateLine, separator, summaryDate;
    // Must run before MailText, which takes the date line and separator filled in here.
    eudora::FormatMailDate(date, "EN", dateLine, separator, summaryDate);
    const std::string mail = eudora::MailText(m, "id@x", texts, dateLine, separator);
    Save(corpus / "mailclient_mailbox", "mail", mail);
    eudora::TocEntry entry;
    // The entry spans the whole mail, so its length has to be taken after the text is final.
    entry.length = static_cast<uint32_t>(mail.size());
    entry.msgId = 2;
    // The summary target reads its mailbox from the second half of the seed.
    std::string toc = eudora::TocHeader(2, 1) + entry.Bytes();
    std::string box = mail;
    // The target splits its input at size / 2, so both parts are padded with zeros to the longer
    // one. With 300 bytes of summary and 200 of mail, the mail starts at 300 of 600; unpadded, the
    // split at 250 would fall inside the summary.
    const size_t half = std::max(toc.size(), box.size());
    toc.resize(half, '\0');
    box.resize(half, '\0');
    const std::string seed = toc + box;
    Save(corpus / "mailclient_summary", "one_mail", seed);
    Save(corpus / "mailclient_summary", "empty", eudora::TocHeader());

    // Settings files as the options dialog leaves them: the defaults, and
    // a profile with a date, a file and the address-book fields.
    const std::filesystem::path settings = std::filesystem::temp_directory_path() / "qs_mail_settings.dat";
    // Save takes the Windows form of the path, while Slurp and remove use the host form of the
    // same file. Both profiles share it, so the first is read back before the second is saved.
    const std::string path = plat::WindowsPath(settings.string());
    CMailAppInfo defaults;
    defaults.Save(path.c_str());
    Save(corpus / "mailclient_settings", "defaults", Slurp(settings));
    CMailAppInfo chosen;
    chosen.m_dtValue = COleDateTime(46370.75);
    chosen.m_bAttach = 1;
    chosen.m_bAttachLimit = 0;
    chosen.m_nDays = 30;
    chosen.m_csFile = "C:\\Eudora\\NNdbase.txt";
    const char* const ids[] = {"1", "2", "3", "6", "7"};
    for (win::DWORD i = 0; i < 5; ++i) {
        CRTlvDaskField field;
        // Varies the fields: the numbers run 6 to 10 and 300 to 304, only id "2" (i = 1) gets the
        // high bit, and only id "7" (i = 4) has the last argument true.
        field.Set(ids[i], 6 + i, 300 + i, "Field", RFT_STRING, 0x80000000u * (i == 1), i == 4);
        chosen.m_Fields.Add(field);
    }
    chosen.Save(path.c_str());
    Save(corpus / "mailclient_settings", "chosen", Slurp(settings));
    std::filesystem::remove(settings);
    return 0;
}
