/*
 * Tests keep_editing_entries on menus built from stock actions. Each case lists the entries
 * offered and the entries that must remain. The returned flag must be true exactly when something
 * remains.
 */
#include "src/shell/context_menu.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmarsh::shell {
namespace {

// Marks a separator in the case lists; filtered turns it into a separator item when building the
// menu and back into this value when reading the result.
constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// The menu's entries after filtering, separators as NO_ACTION.
std::vector<WebKitContextMenuAction> filtered(const std::vector<WebKitContextMenuAction>& entries,
                                              bool* shown) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : entries) {
    // Items built from stock actions carry the stock action and separator flag that the filter
    // reads.
    webkit_context_menu_append(menu, action == kSeparator
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  *shown = keep_editing_entries(menu);
  std::vector<WebKitContextMenuAction> left;
  // Reads the menu back after filtering, so the result shows what the menu really holds, not only
  // what the function returned.
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    left.push_back(webkit_context_menu_item_is_separator(item)
                       ? kSeparator
                       : webkit_context_menu_item_get_stock_action(item));
  }
  g_object_unref(menu);
  return left;
}

TEST(ContextMenu, KeepsTheEditingEntriesAndTidiesTheSeparators) {
  struct Case {
    const char* why;
    std::vector<WebKitContextMenuAction> entries;
    std::vector<WebKitContextMenuAction> expected;
  };
  // The cases cover five menus: one with nothing to keep, one already tidy that must pass
  // unchanged, link entries beside a single copy, separators that must collapse once the entries
  // between them are gone, and image and media entries only.
  const Case cases[] = {
      {"navigation only",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {"editable text",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI}},
      {"a link in a selection",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_COPY},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"separators around removed entries collapse",
       {kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        kSeparator, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
      {"images and media",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY},
       {}},
  };
  for (const Case& c : cases) {
    bool shown = false;
    EXPECT_EQ(filtered(c.entries, &shown), c.expected) << c.why;
    // The flag must match the result: false for each case whose expected list is empty, true
    // otherwise.
    EXPECT_EQ(shown, !c.expected.empty()) << c.why;
  }
}

}  // namespace
}  // namespace quillmarsh::shell
