// ClipPanel: clips the page a browser shows into a page folder for the
// device's pocket store.
#include "app.h"
#include "win/com.h"

int main() {
    const bool com = win::SUCCEEDED(win::CoInitialize(nullptr));
    int code;
    {
        clip::CClipPanelApp app;
        code = app.Run();
    }
    if (com) win::CoUninitialize();
    return code;
}
