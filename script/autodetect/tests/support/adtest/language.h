// Test support: a language module that loads (or not) and has no texts,
// so the dialogs show their built-in ones.
#pragma once

#include "autodetect/app.h"

namespace adtest {

class Language : public CDaskLanguage {
public:
    bool Load(const char*, const char*, const char*) override { return available; }
    bool LoadText(win::UINT, CString&) const override { return false; }
    CString AppTitle() const override { return "qsDaskAD"; }
    bool available = true;
};

}  // namespace adtest
