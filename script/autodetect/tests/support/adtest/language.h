// Test support: the program's language module, as the program loads it
// (the suite's own "qslDaskEN"), or none at all.
#pragma once

#include "autodetect/app.h"

namespace adtest {

class Language : public CDaskLanguage {
public:
    bool Load(const char* stem, const char* code, const char* defaultCode) override {
        return available && CDaskLanguage::Load(stem, code, defaultCode);
    }
    bool available = true;
};

}  // namespace adtest
