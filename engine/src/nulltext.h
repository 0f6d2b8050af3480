// A text handed over by a translator or read from a table may be null; the
// engine reads a null text as empty.
#pragma once

namespace qssync {

inline const char* Text(const char* text) { return text ? text : ""; }

}  // namespace qssync
