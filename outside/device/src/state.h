// What the files of the simulator's state folder share: the configuration
// text, the CRC-32 of the image and log, the folder's "device.img" as read,
// whole-file reading, and the change log's header and replay. Private to
// the simulator; the folder's layout and the log's crash rules are written
// in changelog.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devsim/store.h"

namespace devsim::state {

// CRC-32 (the zlib polynomial) of the bytes (image.cpp).
uint32_t Crc32(const uint8_t* p, size_t n);

// "device.cfg": the text of the hardware and generation, and its reading;
// false for a text with a key missing, twice, unknown or out of range
// (config.cpp).
std::string ConfigText(int generation, const Hardware& h);
bool ParseConfig(const std::string& text, int& generation, Hardware& hardware);

// "device.img" as read: the number of the save that wrote it (0 for a
// folder written before the numbers), where the image lies in it, and the
// configuration text written with it (none in older folders)
// (statefolder.cpp).
struct StateImage {
    uint64_t save = 0;
    const uint8_t* image = nullptr;
    size_t size = 0;
    std::string config;
    bool hasConfig = false;
};
// The CRC an image ends with (its last four bytes).
uint32_t ImageCrc(const uint8_t* image, size_t size);
bool ReadWhole(const std::string& path, std::vector<uint8_t>& out);

// The head of a fresh "device.log" that follows the image of the save
// (changelog.cpp).
std::vector<uint8_t> LogHeader(uint64_t save, uint32_t imageCrc);
// Replays the folder's log onto what its image and configuration gave;
// false when the log leaves a device that cannot be.
bool ReplayLog(const std::string& folder, const StateImage& image, int& generation, Hardware& hardware,
               Content& content);

}  // namespace devsim::state
