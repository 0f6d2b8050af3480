// A plug-in that carries its own copy of the box engine, for the test that
// unloads the engine after it watched a file (host_test.cpp).
#include "boxdb/dtm.h"

extern "C" __attribute__((visibility("default"))) int ProbeOpenBox(const char* base, const char* name) {
    boxdb::DtmSetBasePath(base);
    boxdb::DtmBox* box = boxdb::DtmBoxOpen(name);
    return box && boxdb::DtmBoxClose(box) == 0 ? 0 : 1;
}
