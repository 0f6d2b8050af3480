// The debugger's output channel.
#pragma once

#include <functional>
#include <string>

#include "win/types.h"

namespace win {

// Sends a text to the debugger. Here it goes to the sink set with
// plat::SetDebugOutputSink, else to standard error when the machine setting
// "DebugOutput" is "stderr", else nowhere.
void OutputDebugString(LPCSTR text);

}  // namespace win

namespace plat {

// Where OutputDebugString sends its texts; an empty function restores the
// default.
void SetDebugOutputSink(std::function<void(const std::string&)> sink);

}  // namespace plat
