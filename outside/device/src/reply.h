// What the request handlers share: an answer with data. Private to the
// simulator.
#pragma once

#include <utility>
#include <vector>

#include "devsim/device.h"

namespace devsim {

inline Answer Data(const char* code, std::vector<uint8_t> data) { return {code, std::move(data)}; }

}  // namespace devsim
