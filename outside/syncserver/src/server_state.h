// What one server object holds for the client: its names, its parent
// window, the mapping files it named, and the server's own progress window.
// Invariant: the progress window is up only while the client wants it and
// no run shows the engine's own progress window (that one then stands for
// the run). Used on the client's thread only.
#pragma once

#include <memory>
#include <string>

#include "plat/ui.h"
#include "win/types.h"

namespace quensync {

// The server's progress window and its controls.
constexpr int kProgressDialog = 2000;
constexpr int kStatusLine = 100, kAnimation = 101;

struct ServerState {
    std::string clientName, language, displayName = "Quen Sync";
    win::HWND owner = nullptr;
    std::string mapConstPath, mapRulesPath;
    std::string animation[4];  // by kind: 1 export, 2 import, 3 synchronise
    int animationKind = 3;
    std::string statusText;
    std::unique_ptr<plat::ui::Dialog> progress;
    bool shutDown = false;
    // The client asked for the progress window; while the engine's run
    // shows a progress window of its own, that one stands for the run and
    // the server's waits hidden.
    bool progressWanted = false, engineShowsProgress = false;

    void WantProgress(bool want) {
        progressWanted = want;
        if (want && !engineShowsProgress)
            ShowProgress();
        else
            HideProgress();
    }
    void EngineProgress(bool shown) {
        engineShowsProgress = shown;
        WantProgress(progressWanted);
    }

    void ShowProgress() {
        if (progress) return;
        plat::ui::DialogTemplate t;
        t.id = kProgressDialog;
        t.caption = displayName;
        t.cx = 220;
        t.cy = 80;
        t.controls.push_back({plat::ui::ControlKind::Animation, kAnimation, "", {10, 8, 200, 40}});
        t.controls.push_back({plat::ui::ControlKind::Static, kStatusLine, statusText, {10, 55, 200, 12}});
        progress = std::make_unique<plat::ui::Dialog>(t);
        if (!progress->Create(owner)) {
            progress.reset();
            return;
        }
        const std::string& file = animation[animationKind >= 1 && animationKind <= 3 ? animationKind : 3];
        if (!file.empty() && progress->OpenAnimation(kAnimation, file)) progress->PlayAnimation(kAnimation);
    }
    void HideProgress() {
        if (!progress) return;
        progress->Destroy();
        progress.reset();
    }
};

}  // namespace quensync
