/*
 * Passes debug text to an installed sink or, when there is none, to stderr if the machine setting
 * asks for it.
 */
#include "win/debug.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "plat/root.h"

namespace {

std::mutex g_sinkMutex;
std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

namespace win {

void OutputDebugString(LPCSTR text) {
    if (text == nullptr) return;
    {
        // The sink runs under this lock, so it must not call OutputDebugString or
        // SetDebugOutputSink itself.
        std::lock_guard lock(g_sinkMutex);
        if (Sink()) {
            Sink()(text);
            return;
        }
    }
    // The setting is read again only when the machine settings change.
    static std::atomic<unsigned> seenVersion{~0u};
    static std::atomic<bool> toStderr{false};
    const unsigned version = plat::MachineSettingsVersion();
    // The exchange lets one caller per version change read the setting again; the others use the
    // stored flag.
    if (seenVersion.exchange(version) != version) toStderr = plat::MachineSetting("DebugOutput") == "stderr";
    if (toStderr) std::fputs(text, stderr);
}

}  // namespace win

namespace plat {

void SetDebugOutputSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(g_sinkMutex);
    Sink() = std::move(sink);
}

}  // namespace plat
