/*
 * Tests the frame codec from three sides: the checksum against a known value and a bit-at-a-time
 * loop, the exact bytes EncodeFrame lays out, and how FrameReader gets frames back out of a byte
 * stream. The reader tests build their input with EncodeFrame, so the fixed bytes in the layout
 * test are what keep both halves from being wrong in the same way. A reader is fed first and then
 * asked with Next until it returns None, which means it needs more bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "txprtcl/frame.h"

using namespace txline;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Frame, ChecksumAndLayout) {
    const std::string check = "123456789";
    // 0x29B1 is the well-known check value of this text for polynomial 0x1021 started at 0xFFFF.
    // No start is passed, so the default start is tested too.
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x29B1);
    // Every length, from any starting value, as a bit at a time gives it.
    std::vector<uint8_t> bytes(1100);
    // i * 131 alone repeats every 256 bytes; adding i >> 7 makes successive stretches differ, so
    // reading from the wrong block shows.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
    auto bitwise = [&](size_t n, uint16_t crc) {
        for (size_t i = 0; i < n; ++i) {
            crc ^= static_cast<uint16_t>(bytes[i] << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        return crc;
    };
    // The lengths lie on and beside multiples of 8 (1033 is 129 * 8 + 1). Length 0 must give the
    // start value back.
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 1033u, 1100u})
        for (uint16_t start : {0xFFFF, 0x0000, 0x1D0F})
            EXPECT_EQ(Crc16(bytes.data(), n, start), bitwise(n, start)) << n;

    const std::vector<uint8_t> data = Bytes("RGT");
    const std::vector<uint8_t> wire = EncodeFrame(Kind::Request, 0x7E, kFlagFirst | kFlagLast, 0x0102, data.data(), 3);
    // Start byte, kind, sequence number, flags, then index 0x0102 and length 3, each low byte
    // first, then the data.
    const std::vector<uint8_t> head = {0x01, 'Q', 0x7E, 0x03, 0x02, 0x01, 0x03, 0x00, 'R', 'G', 'T'};
    ASSERT_EQ(wire.size(), head.size() + 2);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), wire.begin()));
    // The checksum leaves out the start byte and itself: of 13 bytes, the 10 from offset 1.
    const uint16_t crc = Crc16(wire.data() + 1, wire.size() - 3);
    EXPECT_EQ(wire[wire.size() - 2], crc & 0xFF);
    EXPECT_EQ(wire[wire.size() - 1], crc >> 8);
}

TEST(Frame, ReaderFindsFramesInNoise) {
    const std::vector<uint8_t> payload = {0x01, 0x03, 0x0D, 0x11, 0x13, 0x7F, 0xFF, 0x0A};
    const std::vector<uint8_t> good = EncodeFrame(Kind::Answer, 5, kFlagFirst, 0, payload.data(), payload.size());
    std::vector<uint8_t> bad = EncodeFrame(Kind::Answer, 5, kFlagLast, 1, payload.data(), payload.size());
    // The header takes 8 bytes, so this damages the second payload byte and leaves the header
    // readable.
    bad[9] ^= 0xFF;
    const std::vector<uint8_t> ack = EncodeFrame(Kind::Ack, 9, 0, 3);

    // Noise with start bytes whose headers cannot be frames, a good frame,
    // a frame with a bad checksum, then an ACK.
    std::vector<uint8_t> stream = {0x00, 0x01, 0x7A, 0x01, 0x01, 'Q', 0, 0x80, 0, 0, 0, 0};
    stream.insert(stream.end(), good.begin(), good.end());
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), ack.begin(), ack.end());

    // The events must not depend on how the stream is cut up.
    for (size_t chunk : {stream.size(), size_t{1}, size_t{5}}) {
        SCOPED_TRACE(chunk);
        FrameReader reader;
        std::vector<std::pair<FrameReader::Event, Frame>> events;
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            reader.Feed(stream.data() + pos, std::min(chunk, stream.size() - pos));
            Frame f;
            for (FrameReader::Event e; (e = reader.Next(f)) != FrameReader::Event::None;) events.emplace_back(e, f);
        }
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].first, FrameReader::Event::Frame);
        EXPECT_EQ(events[0].second.data, payload);
        EXPECT_EQ(events[0].second.flags, kFlagFirst);
        EXPECT_EQ(events[1].first, FrameReader::Event::BadFrame);
        EXPECT_EQ(events[1].second.index, 1);
        EXPECT_EQ(events[2].first, FrameReader::Event::Frame);
        EXPECT_EQ(events[2].second.kind, Kind::Ack);
        EXPECT_EQ(events[2].second.seq, 9);
        EXPECT_EQ(events[2].second.index, 3);
        EXPECT_FALSE(reader.Partial());
    }
}

TEST(Frame, PartialFrameWaitsAndResetDropsIt) {
    const std::vector<uint8_t> data(300, 0xAB);
    const std::vector<uint8_t> wire = EncodeFrame(Kind::Request, 1, kFlagFirst | kFlagLast, 0, data.data(), data.size());
    FrameReader reader;
    reader.Feed(wire.data(), wire.size() - 1);
    Frame f;
    EXPECT_EQ(reader.Next(f), FrameReader::Event::None);
    EXPECT_TRUE(reader.Partial());
    reader.Reset();
    EXPECT_FALSE(reader.Partial());
    // Had Reset kept the 309 bytes, the first byte here would be taken for the missing checksum
    // byte.
    reader.Feed(wire.data(), wire.size());
    ASSERT_EQ(reader.Next(f), FrameReader::Event::Frame);
    EXPECT_EQ(f.data, data);
}
