// The web view's own context menu, reduced to the entries that edit text: cut, copy, paste,
// select all, spelling and input methods where WebKit offers them. Navigation (back,
// forward, stop, reload) and the entries that open or download links and media would take
// the window away from the application or write into the user's folders.
#pragma once

#include <webkit2/webkit2.h>

namespace quillmarsh::shell {

// Whether an entry of this stock action stays in the menu.
bool is_editing_action(WebKitContextMenuAction action);

// Removes every entry that is not an editing one, and the separators left at either end or
// next to each other. Returns whether anything is left to show.
bool keep_editing_entries(WebKitContextMenu* menu);

}  // namespace quillmarsh::shell
