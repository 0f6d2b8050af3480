// Private to the UI service sources.
#pragma once

#include "plat/ui.h"

namespace plat::ui::detail {

// Dialog::DoModal and Dialog::Create: the script, the back end, the record.
int RunModal(Dialog& dialog, win::HWND owner);
bool ShowModeless(Dialog& dialog, win::HWND owner);
// Records a dialog as it ends.
void RecordDialog(const Dialog& dialog, CallKind kind);

}  // namespace plat::ui::detail
