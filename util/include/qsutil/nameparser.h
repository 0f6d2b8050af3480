// Person names: a full name (as an address book holds it) split into its
// parts, and parts joined into a full name. The patterns are matched by the
// outside name-parser library "Kparse.dll", loaded on first use from the
// application folder (as it stands) or else the running program's folder,
// and tried again at the next call while it is missing. Titles ("MR.",
// "DR." ...) and suffixes ("JR.", "III" ...) are taken off here.
//
// The settings file "ParseName.ini" beside the library, when it exists at
// the moment a list is first needed, replaces the built-in lists: sections
// [Title] and [Suffix] (one entry a line, "key=text" or the text alone),
// [BaseExpressions] and [ExtExpressions] ("key=expression:positions") and
// [Join] ("key=positions"). A positions text is five numbers, one per part
// in the order title, first, middle, last, suffix.
//
// The parser state is process-wide and meant for one thread at a time.
#pragma once

#include "mfc/cstring.h"

// Fills first, last and (with middle) the middle name, with title the
// title and with suffix the suffix; every output is emptied first. 1 when
// the name was parsed or is null or empty; 0 when the parser library is
// missing or no name part was recognised.
int ParseName(const char* name, bool middle, bool title, bool suffix, CString& first, CString& last,
              CString& middleName, CString& titleText, CString& suffixText);

// The parts (title, first, middle, last, suffix) joined in the order of the
// join positions. 1 when joined; 0 when the parser library is missing or
// cannot join them (name empty).
int JoinName(const char* part1, const char* part2, const char* part3, const char* part4, const char* part5,
             CString& name);
