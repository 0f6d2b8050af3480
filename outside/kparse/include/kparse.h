// The name-parser library: splits a person's name into five parts (1
// title, 2 first name, 3 middle name, 4 last name, 5 suffix) by regular
// expressions, and joins parts into a name. The utility library loads it by
// file name ("Kparse.dll") and finds the entry points by name.
//
// Expressions are POSIX extended regular expressions matched without regard
// to letter case. A positions text is five decimal numbers separated by
// blanks, one per part in the order above: for an expression, the capture
// group that supplies the part (0: none); for joining, the part's place in
// the joined name (0: left out).
//
// Output buffers go with the address of their size: on entry the buffer's
// size in bytes, the terminating zero included; on return the length
// written. A text that does not fit fails the call.
#pragma once

#include <cstdint>

extern "C" {

// A parser, 0 on failure. Its join positions start as "1 2 3 4 5".
uintptr_t NameParser_Initialize();
// The same; flags bit 0 makes expressions match letter case exactly.
uintptr_t NameParser_InitializeEx(int flags);
// Frees a parser; 1, or 0 for a handle that is not a parser.
int NameParser_UnInitialize(uintptr_t parser);

// Adds an expression, tried after those added before; 0 when it does not
// compile or the positions name a group it does not have.
int NameParser_AddExpression(uintptr_t parser, const char* expression, const char* positions);

// Fills the five parts from the first expression that matches the name; 1
// on success, 0 when none matches (the buffers then hold empty texts).
int NameParser_ParseName(uintptr_t parser, const char* name, char* title, int* titleSize, char* first,
                         int* firstSize, char* middle, int* middleSize, char* last, int* lastSize, char* suffix,
                         int* suffixSize);

// Sets the join positions; 0 for a text that is not five places 0 to 5.
int NameParser_UpdateJoinPosList(uintptr_t parser, const char* positions);

// The non-empty parts in the order of the join positions, separated by
// single blanks; 1 on success.
int NameParser_JoinName(uintptr_t parser, const char* part1, const char* part2, const char* part3,
                        const char* part4, const char* part5, char* buffer, int* size);

}  // extern "C"
