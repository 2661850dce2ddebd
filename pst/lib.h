// The PST reader's public surface. Everything reads; nothing writes the archive. Every
// operation reports failure as a pst::IoError: a failure of the file passes through unchanged,
// a refused structure is a layer error (NdbError, ...) wrapped with kind InvalidData.
//
// Reading a node (the layers above do this under one FileGuard per operation):
//   auto file = pst::PstFile::open(path);                 // HEADER, ROOT, density list
//   auto guard = (*file)->lock();                          // the file lock
//   auto nodes = guard->read_node_btree_root();            // or a root page kept by the store
//   auto blocks = guard->read_block_btree_root();
//   auto entry = pst::find_node_btree_entry(guard->format(), *nodes, guard->reader(),
//                                           pst::NodeId(0x21), guard->node_page_cache());
//   pst::BlockAccess access = guard->block_access(*blocks);
//   auto data = pst::read_data_tree(access, entry->data.without_reserved_bit());
#pragma once

#include "pst/io_error.h"
#include "pst/ndb/block.h"
#include "pst/ndb/btree.h"
#include "pst/ndb/data_tree.h"
#include "pst/ndb/ndb_error.h"
#include "pst/ndb/node_id.h"
#include "pst/ndb/read_write.h"
#include "pst/ndb/sub_node.h"
#include "pst/result.h"
