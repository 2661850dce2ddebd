/*
 * Decides which WebKit context-menu entries stay and prunes a menu in place. is_editing_action
 * answers for a single stock action. keep_editing_entries removes every other entry, then drops
 * separators left at either end or next to each other.
 */
#include "src/shell/context_menu.h"

#include <vector>

namespace quillmarsh::shell {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    // Offered only when the developer tools are on (debug builds).
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    // Any stock action not listed above is removed, custom entries included.
    default:
      return false;
  }
}

bool keep_editing_entries(WebKitContextMenu* menu) {
  // Removing entries changes the menu's own item list, so the items are copied first and the copy
  // is walked.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(i->data));
  }
  // A separator stays only when an editing entry came before it and another follows.
  WebKitContextMenuItem* pending_separator = nullptr;
  bool kept_any = false;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      // For [sep, COPY, sep, RELOAD, sep, sep, PASTE, sep, GO_BACK]: the first separator goes
      // because nothing is kept yet, and the one after COPY waits. RELOAD is removed without
      // clearing the wait, and the next two separators go. PASTE clears the wait, and the
      // separator still waiting at the end is removed after the loop. That leaves [COPY, sep,
      // PASTE].
      if (pending_separator || !kept_any) {
        webkit_context_menu_remove(menu, item);
      } else {
        pending_separator = item;
      }
    } else if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      kept_any = true;
      pending_separator = nullptr;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  if (pending_separator) webkit_context_menu_remove(menu, pending_separator);
  return kept_any;
}

}  // namespace quillmarsh::shell
