// Everything a reader of whole archives needs, in one include: open_store and the store,
// entry ids, folders, messages with their tables, the named-property map and the search
// update queue.
//
//   auto store = pst::open_store(path);                       // Unicode, then ANSI
//   auto root = pst::ipm_sub_tree_entry_id((*store)->properties());
//   auto folder = (*store)->open_folder(*root);
//   for (const pst::TableRow& row : (*folder)->contents_table()->rows()) {
//     auto id = pst::entry_id_for_node((*store)->properties(), pst::NodeId(row.id));
//     auto message = (*store)->open_message(*id);
//   }
#pragma once

#include "pst/ltp/prop_context.h"
#include "pst/ltp/table_context.h"
#include "pst/messaging/entry_id.h"
#include "pst/messaging/folder.h"
#include "pst/messaging/message.h"
#include "pst/messaging/messaging_error.h"
#include "pst/messaging/named_prop.h"
#include "pst/messaging/search/search_update_queue.h"
#include "pst/messaging/store.h"
