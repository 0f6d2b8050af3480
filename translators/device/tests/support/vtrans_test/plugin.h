// The device data translator as the engine loads it, for the tests that
// run it through the engine.
//
// The plug-in ("VTRANS.dll") keeps its code and its state to itself: a
// test program that links the translator's code (VTRANSCore) holds a second
// copy, whose link proxy, timer map and temporary-copy counter are not the
// plug-in's. What a test sets for the engine's runs it therefore sets on
// the plug-in's own objects, reached as the engine reaches them: the link
// proxy is the context the plug-in's InitTranslator hands out.
#pragma once

#include <cstdlib>
#include <string>

#include "qs_test/test_main.h"
#include "qssync/translator.h"
#include "vtrans/proxy.h"
#include "win/module.h"

namespace vtrans_test {

// The plug-in's link proxy. The first call loads the plug-in for the rest
// of the program (so that it, and what a test sets on its proxy, outlives
// the engine's loads and unloads), then starts and ends it once, as an
// engine run does, to be handed the proxy. Its waits are set between
// runs, while no listener runs.
inline CP4PelkProxy& PluginProxy() {
    static CP4PelkProxy* const proxy = [] {
        win::HMODULE module = win::LoadLibrary((qs::test::BinDir() + "/VTRANS.dll").c_str());
        auto init = module ? reinterpret_cast<PFNINITTRANSLATOR>(win::GetProcAddress(module, "InitTranslator"))
                           : nullptr;
        auto uninit = module ? reinterpret_cast<PFNUNINITTRANSLATOR>(win::GetProcAddress(module, "UninitTranslator"))
                             : nullptr;
        if (!init || !uninit) std::abort();
        tagRTRANSINFO info{};
        void* context = nullptr;
        init(nullptr, &info, &context);
        uninit(&context);
        if (!context) std::abort();
        return static_cast<CP4PelkProxy*>(context);
    }();
    return *proxy;
}

}  // namespace vtrans_test
