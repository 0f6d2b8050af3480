// The template files of the first synchronisation: for each database with
// first-synchronisation support and each device generation, an empty box
// file whose item definitions are the device's fields in the device's
// order and whose linked file is the main index, and an empty main index.
#pragma once

#include <string>

namespace stethix {

// Writes the 24 template files into a folder (Windows form). False when a
// file cannot be written.
bool WriteFirstSyncTemplates(const std::string& folder);

}  // namespace stethix
