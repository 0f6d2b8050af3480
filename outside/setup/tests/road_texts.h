// The table of texts through the whole road, shared by the installations'
// tests: each text is a contact's note in a PC file; it reaches the
// hand-held as the installation's code page and the hand-held give it;
// the device owner adds to each note; the PC's file then holds its own
// text with the addition, character for character and in the code points
// it had. A note changed among the stand-ins in a way that cannot be told
// is kept on the PC, the hand-held's version becomes a record of its own on
// both sides, and the user is told.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "road_fixture.h"

namespace road_test {

struct Crossing {
    const char* utf8;    // the note in the PC's file
    const char* device;  // what the hand-held holds of it
};

// A note the device owner changes where which of its stand-ins stay cannot
// be told.
struct Unclear {
    const char* utf8;
    const char* device;
    const char* edited;      // the device's note after the change
    const char* editedUtf8;  // and as the PC's file holds it
};

class TextsRoad : public Road {
protected:
    void BeforeInstall() override { setenv("TZ", "UTC", 1); }
    static std::string Card(const std::string& name, const std::string& note) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nNOTE:" + note + "\r\nEND:VCARD\r\n";
    }
    static std::string NameOf(size_t i) { return "Text " + std::to_string(i + 1); }

    void TextsCrossAndComeBack(const std::vector<Crossing>& texts, const Unclear& unclear) {
        for (size_t i = 0; i < texts.size(); ++i)
            WriteFile(organiser + "/Contacts/text" + std::to_string(i + 1) + ".vcf", Card(NameOf(i), texts[i].utf8));
        WriteFile(organiser + "/Contacts/unclear.vcf", Card("Unclear", unclear.utf8));
        ASSERT_TRUE(Synchronise()) << said;
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < texts.size(); ++i) {
            ids.push_back(DeviceId(7, "NAME", NameOf(i)));
            ASSERT_NE(ids.back(), 0u) << NameOf(i);
            EXPECT_EQ(DeviceField(7, ids.back(), "RMRK"), texts[i].device) << texts[i].utf8;
        }
        const uint32_t unclearId = DeviceId(7, "NAME", "Unclear");
        ASSERT_NE(unclearId, 0u);
        ASSERT_EQ(DeviceField(7, unclearId, "RMRK"), unclear.device);

        // The device owner adds to each note, and changes the last among
        // its stand-ins.
        for (size_t i = 0; i < texts.size(); ++i)
            DeviceEdit(7, ids[i], "RMRK", Bytes(std::string(texts[i].device) + " edited"));
        DeviceEdit(7, unclearId, "RMRK", Bytes(unclear.edited));
        ASSERT_TRUE(Synchronise()) << said;
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(Read(organiser + "/Contacts/text" + std::to_string(i + 1) + ".vcf"),
                      Card(NameOf(i), std::string(texts[i].utf8) + " edited"))
                << texts[i].utf8;
        EXPECT_EQ(Read(organiser + "/Contacts/unclear.vcf"), Card("Unclear", unclear.utf8));
        EXPECT_NE(said.find("The record \"unclear.vcf\" was changed on the other side in \"Notes\" among characters "
                            "that side cannot hold"),
                  std::string::npos)
            << said;
        std::string other;  // the hand-held's version, in a file of its own
        for (const auto& f : fs::directory_iterator(organiser + "/Contacts"))
            if (f.path().filename() != "unclear.vcf" && Line(Read(f.path()), "FN:") == "Unclear") other = Read(f.path());
        EXPECT_NE(other.find(std::string("\r\nNOTE:") + unclear.editedUtf8 + "\r\n"), std::string::npos) << other;

        // Both versions on both sides; then nothing moves.
        ASSERT_TRUE(Synchronise()) << said;
        EXPECT_EQ(Device(7, "NAME", "RMRK").count(std::string("Unclear|") + unclear.device), 1u);
        EXPECT_EQ(Device(7, "NAME", "RMRK").count(std::string("Unclear|") + unclear.edited), 1u);
        const auto settled = Files();
        const auto device = Device(7, "NAME", "RMRK");
        ASSERT_TRUE(Synchronise()) << said;
        EXPECT_EQ(Files(), settled);
        EXPECT_EQ(Device(7, "NAME", "RMRK"), device);
    }
};

}  // namespace road_test
