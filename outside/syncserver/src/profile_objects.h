// The profile store the client opens: its profiles, each with its
// contracts (the synchronised pairs of applications), read from and
// written to the registry store (store.h).
#pragma once

#include "com_object.h"

namespace quensync {

// A new profile store object, with one reference for the caller.
IProfileStore* NewProfileStore();

}  // namespace quensync
