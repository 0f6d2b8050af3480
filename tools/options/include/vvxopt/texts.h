// Texts of the options program: by number through the string loader, with
// the program's own fallback where a number is missing.
#pragma once

#include <string>
#include <string_view>

namespace vvxopt {

// The loaded text of id; fallback (UTF-8) when the loader reports it missing.
std::string Text(unsigned id, std::string_view fallback = {});
// The format with its first "%s" replaced by arg and "%%" by "%"; any other
// "%" stays as it is, so an outside text can never read arguments it lacks.
std::string FormatOne(std::string_view format, std::string_view arg);

}  // namespace vvxopt
