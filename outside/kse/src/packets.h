// How the engine reads and writes the ids and attributes of its packets,
// and names their command codes in its log.
//
// Invariant: a 2-byte id travels as four lower-case hex digits; a slot
// read as another kind than it holds reads as -1, never as a number.
#pragma once

#include <cstdint>
#include <string>

#include "kordscr/packet.h"

namespace kse {

// A 2-byte id, and an id given as its text.
CKSkseID Word(uint16_t value);
CKSkseID Text(const char* text);

// The value of a 2-byte id slot; -1 when the slot holds another kind.
int SlotWord(const kordscr::PacketView& p, int slot, int kind);

// The bytes of attribute i as a text.
std::string AttrText(const kordscr::PacketView& p, int i);

// Adds every attribute of p to b.
kordscr::PacketBuilder& CopyAttributes(kordscr::PacketBuilder& b, const kordscr::PacketView& p);

// The four hex digits of a 2-byte id.
std::string Hex4(uint16_t v);

// The command's name in the log ("UNKNOWN" for a code the engine does not
// serve).
const char* CodeName(uint16_t code);

}  // namespace kse
