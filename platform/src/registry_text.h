// Shared inside the platform library: reading a text value of the registry
// in one call; not a public header.
#pragma once

#include <optional>
#include <string>

#include "win/types.h"

namespace plat::detail {

// A text value (REG_SZ or REG_EXPAND_SZ) of the key at subKey below root,
// cut at its first zero; a null or empty name reads the default value.
// Nothing when the key or value is missing or the value is not text.
std::optional<std::string> ReadRegistryText(win::HKEY root, const std::string& subKey, const char* name = nullptr);

}  // namespace plat::detail
