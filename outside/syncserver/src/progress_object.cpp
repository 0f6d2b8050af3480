// The client's handle on the server's progress window (progress_object.h).
#include "progress_object.h"

#include <memory>
#include <utility>

namespace quensync {
namespace {

// Writes the client's wishes into the shared ServerState, which builds and destroys the window
// itself.
class Progress final : public Object<ISyncProgress> {
public:
    explicit Progress(std::shared_ptr<ServerState> s) : s_(std::move(s)) {}
    HRESULT put_ExportAnimation(BSTR path) override { return Keep(1, path); }
    HRESULT put_ImportAnimation(BSTR path) override { return Keep(2, path); }
    HRESULT put_SyncAnimation(BSTR path) override { return Keep(3, path); }
    HRESULT put_AnimationKind(LONG kind) override {
        // The kind indexes the animation array, whose slot 0 is not used.
        if (kind < 1 || kind > 3) return Fail(win::E_INVALIDARG, "No such animation.");
        s_->animationKind = kind;
        return win::S_OK;
    }
    HRESULT Show(LONG, LONG) override {
        // Only records the wish while the engine shows its own window; EngineProgress brings this
        // one up once that ends.
        s_->WantProgress(true);
        return win::S_OK;
    }
    HRESULT Hide() override {
        s_->WantProgress(false);
        return win::S_OK;
    }
    HRESULT put_StatusText(BSTR text) override {
        // Kept even with no window up, because ShowProgress puts this text into the status line it
        // creates.
        s_->statusText = plat::TextFromBstr(text);
        if (s_->progress) s_->progress->SetItemText(kStatusLine, s_->statusText);
        return win::S_OK;
    }

private:
    // A path set while the window is up takes effect the next time the window is built.
    HRESULT Keep(int kind, BSTR path) {
        s_->animation[kind] = plat::TextFromBstr(path);
        return win::S_OK;
    }
    std::shared_ptr<ServerState> s_;
};

}  // namespace

ISyncProgress* NewProgress(std::shared_ptr<ServerState> s) { return new Progress(std::move(s)); }

}  // namespace quensync
