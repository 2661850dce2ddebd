/*
 * Parses and searches the node and block B-trees. parse_btree_page checks a 512-byte page's header
 * bytes, trailer and CRC in a fixed order, then decodes its entries as intermediate BTENTRYs or as
 * leaf NBTENTRYs or BBTENTRYs. A lookup starts at a root page the caller supplies. find_entry
 * walks down one child per level, choosing the child by binary search on intermediate keys and
 * finding the entry by a linear scan of the leaf. Each child page on the path is taken from the
 * tree's BTreePageCache or read from the file, then put back once the deeper call returns,
 * whatever its result.
 */
#include "pst/ndb/btree.h"

#include <array>

#include "pst/byte_cursor.h"
#include "pst/crc.h"
#include "pst/ndb/read_write.h"

namespace pst {
namespace {

using Kind = NdbError::Kind;

// The cursor advances past each field, so the reads follow the on-disk order: key, child bid, then
// the child's byte index, each id_size bytes wide.
BTreeEntry parse_btentry(const FormTraits& t, ByteCursor& c) {
  BTreeEntry e;
  e.key = c.uint(t.id_size);
  e.child.block = BlockId(c.uint(t.id_size));
  e.child.index = c.uint(t.id_size);
  return e;
}

// The nid is stored id_size bytes wide but must fit in 32 bits. A Unicode entry with any of its
// upper four bytes set fails, for example 0x1000002E0.
Result<NodeBTreeEntry, NdbError> parse_nbtentry(const FormTraits& t, ByteCursor& c) {
  NodeBTreeEntry e;
  std::uint64_t nid = c.uint(t.id_size);
  if (nid > 0xFFFFFFFFu) return NdbError(Kind::InvalidNodeBTreeEntryNodeId, nid);
  e.node = NodeId(static_cast<std::uint32_t>(nid));
  e.data = BlockId(c.uint(t.id_size));
  std::uint64_t sub = c.uint(t.id_size);
  // A bidSub of 0 or 1 both mean there is no sub-node tree, so the optional stays empty.
  if (sub > 1) e.sub_node = BlockId(sub);
  std::uint32_t parent = c.u32();
  if (parent != 0) e.parent = NodeId(parent);
  // Only the Unicode form ends with dwPadding; for ANSI the field stays 0.
  if (t.format == PstFormat::Unicode) e.padding = c.u32();
  return e;
}

// The bid keeps bit 0 exactly as stored; only find_block_btree_entry clears that bit, and only
// when comparing.
BlockBTreeEntry parse_bbtentry(const FormTraits& t, ByteCursor& c) {
  BlockBTreeEntry e;
  e.block.block = BlockId(c.uint(t.id_size));
  e.block.index = c.uint(t.id_size);
  e.size = c.u16();
  e.ref_count = c.u16();
  if (t.format == PstFormat::Unicode) e.padding = c.u32();
  return e;
}

// Reads the whole page at byte offset `offset`, so a short read fails before any parsing. Parse
// errors are wrapped into the reader's error type.
Result<BTreePage> read_page(PstFormat format, PstReader& reader, std::uint64_t offset,
                            bool node_tree) {
  std::array<std::uint8_t, kPageSize> page;
  PST_TRY_VOID(reader.read_exact_at(offset, page));
  auto parsed = parse_btree_page(format, node_tree, page);
  if (!parsed) return wrap_ndb_error(std::move(parsed).error());
  return std::move(parsed).value();
}

std::uint64_t entry_key(const BTreeEntry& e) { return e.key; }

// The number of intermediate entries whose key is <= key (entries are in ascending order).
std::size_t count_not_greater(const std::vector<BTreeEntry>& entries, std::uint64_t key) {
  std::size_t n = entries.size();
  if (n == 0) return 0;
  std::size_t b = 0;
  // Invariant: every entry before b is <= key, and every entry from b + n on is greater. Example:
  // with keys 0x100, 0x200, 0x300 and key 0x250, h=1 moves b to 1, then entries[2] is greater so b
  // stays, and the final check returns 2. A key below 0x100 returns 0.
  while (n > 1) {
    std::size_t h = n / 2;
    if (entry_key(entries[b + h]) <= key) b += h;
    n -= h;
  }
  return entry_key(entries[b]) <= key ? b + 1 : b;
}

template <class Entry, class Match>
Result<Entry> find_entry(PstFormat format, const BTreePage& page, PstReader& reader,
                         std::uint64_t key, BTreePageCache& cache, bool node_tree, int depth,
                         Match match) {
  // The leaf is scanned in stored order and the first entry that `match` accepts is returned, so
  // of two equal keys the earlier wins. If the leaf holds entries of the other kind, the list
  // pointer is null and the leaf counts as empty.
  if (page.is_leaf()) {
    const std::vector<Entry>* entries;
    if constexpr (std::is_same_v<Entry, NodeBTreeEntry>) {
      entries = page.node_entries();
    } else {
      entries = page.block_entries();
    }
    if (entries) {
      for (const Entry& e : *entries) {
        if (match(e)) return e;
      }
    }
    return wrap_ndb_error(NdbError(Kind::BTreePageNotFound, key));
  }
  const auto& inner = *page.intermediate();
  // Each intermediate entry holds the lowest key under its child, so the lookup descends into the
  // last entry whose key is <= the searched key. A count of 0 means the key is below every key on
  // this page.
  std::size_t count = count_not_greater(inner.entries, key);
  if (count == 0) return wrap_ndb_error(NdbError(Kind::BTreePageNotFound, key));
  // Depth is 0 at the root. An intermediate page at depth 8 would need a tenth page, so a chain of
  // child references that loops back ends here with an error instead of recursing forever.
  if (depth + 1 >= kMaxBTreeDepth) {
    return wrap_ndb_error(NdbError(Kind::InvalidBTreePageLevel, inner.level));
  }
  const BlockRef& child = inner.entries[count - 1].child;
  // Pages are cached by the bid the parent lists; child.index is the byte offset, used only to
  // read the page on a miss. Because a taken page leaves its slot empty, a page met twice on one
  // path is read again rather than shared.
  std::unique_ptr<BTreePage> child_page = cache.take(child.block);
  if (!child_page) {
    PST_TRY(BTreePage read, read_page(format, reader, child.index, node_tree));
    child_page = std::make_unique<BTreePage>(std::move(read));
  }
  auto result =
      find_entry<Entry>(format, *child_page, reader, key, cache, node_tree, depth + 1, match);
  // The page goes back whether or not the search succeeded, so a failed lookup still keeps its
  // path cached. If the read above fails, the function has already returned and there is nothing
  // to put back.
  cache.put(child.block, std::move(child_page));
  return result;
}

}  // namespace

std::uint8_t BTreePage::level() const {
  const Intermediate* inner = intermediate();
  return inner ? inner->level : 0;
}

// A missing id and a slot emptied by an earlier take both give null; only an actual hand-over
// lowers held_.
std::unique_ptr<BTreePage> BTreePageCache::take(BlockId id) {
  auto it = pages_.find(id);
  if (it == pages_.end() || !it->second) return nullptr;
  --held_;
  return std::move(it->second);
}

// A null page is ignored. A page already under the same id is replaced and destroyed, and held_
// rises only when the slot was empty, so size() counts filled slots.
void BTreePageCache::put(BlockId id, std::unique_ptr<BTreePage> page) {
  if (!page) return;
  std::unique_ptr<BTreePage>& slot = pages_[id];
  if (!slot) ++held_;
  slot = std::move(page);
}

Result<BTreePage, NdbError> parse_btree_page(PstFormat format, bool node_tree,
                                             std::span<const std::uint8_t> page) {
  const FormTraits& t = traits_of(format);
  if (page.size() != kPageSize) return NdbError(Kind::InvalidBTreeEntryCount, 0);
  // cEnt, cEntMax, cbEnt and cLevel are the four bytes right after the entry area; the Unicode
  // dwPadding follows them.
  ByteCursor meta(page, t.btree_entry_area);
  std::uint8_t count = meta.u8();
  std::uint8_t max = meta.u8();
  std::uint8_t entry_size = meta.u8();
  std::uint8_t level = meta.u8();
  bool leaf = level == 0;
  // Intermediate pages hold BTENTRYs in either tree; a leaf holds NBTENTRYs or BBTENTRYs according
  // to node_tree.
  std::size_t min_size = !leaf ? t.btentry_size : (node_tree ? t.nbtentry_size : t.bbtentry_size);

  // The first failing check is the one reported. The division runs only after the cbEnt check has
  // passed. Examples: a Unicode node leaf allows 488 / 32 = 15 entries, an ANSI block leaf 496 /
  // 12 = 41.
  if (count > max) return NdbError(Kind::InvalidBTreeEntryCount, count);
  if (entry_size < min_size) return NdbError(Kind::InvalidBTreeEntrySize, entry_size);
  if (max > t.btree_entry_area / entry_size) return NdbError(Kind::InvalidBTreeEntryMaxCount, max);
  if (level > 8) return NdbError(Kind::InvalidBTreePageLevel, level);
  if (format == PstFormat::Unicode) {
    std::uint32_t padding = meta.u32();
    if (padding != 0) return NdbError(Kind::InvalidBTreePagePadding, padding);
  }
  // The trailer, including agreement between ptype and ptypeRepeat, is checked before the CRC.
  // Intermediate pages of either tree accept either B-tree type.
  auto trailer = read_page_trailer(format, page.subspan(t.page_crc_size));
  if (!trailer) return std::move(trailer).error();
  if (trailer->type != PageType::BlockBTree && trailer->type != PageType::NodeBTree) {
    return NdbError(Kind::UnexpectedPageType, trailer->type);
  }
  // The CRC starts from 0 and covers every byte before the trailer.
  std::uint32_t crc = compute_crc(0, page.first(t.page_crc_size));
  if (crc != trailer->crc) return NdbError(Kind::InvalidPageCrc, crc);

  // count <= max <= area / entry_size, so every entry lies inside the entry area.
  auto slot = [&](std::size_t i) {
    // Entry i starts at i * entry_size, so when cbEnt is wider than the parsed entry, the tail of
    // each slot is skipped.
    return ByteCursor(page.first(t.btree_entry_area), i * entry_size);
  };
  BTreePage::Entries entries;
  if (!leaf) {
    BTreePage::Intermediate inner{level, {}};
    inner.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      ByteCursor c = slot(i);
      inner.entries.push_back(parse_btentry(t, c));
    }
    entries = std::move(inner);
  } else if (node_tree) {
    std::vector<NodeBTreeEntry> list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      ByteCursor c = slot(i);
      auto e = parse_nbtentry(t, c);
      if (!e) return std::move(e).error();
      list.push_back(*e);
    }
    entries = std::move(list);
  } else {
    std::vector<BlockBTreeEntry> list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      ByteCursor c = slot(i);
      list.push_back(parse_bbtentry(t, c));
    }
    entries = std::move(list);
  }
  // The leaf's type is checked only after its entries are parsed, so a bad NBTENTRY nid is
  // reported before a wrong leaf type.
  if (leaf) {
    PageType expected = node_tree ? PageType::NodeBTree : PageType::BlockBTree;
    if (trailer->type != expected) return NdbError(Kind::UnexpectedPageType, trailer->type);
  }
  return BTreePage(std::move(entries), max, entry_size, *trailer);
}

Result<BTreePage> read_node_btree_page(PstFormat format, PstReader& reader, std::uint64_t offset) {
  return read_page(format, reader, offset, true);
}

Result<BTreePage> read_block_btree_page(PstFormat format, PstReader& reader, std::uint64_t offset) {
  return read_page(format, reader, offset, false);
}

Result<NodeBTreeEntry> find_node_btree_entry(PstFormat format, const BTreePage& root,
                                             PstReader& reader, NodeId node,
                                             BTreePageCache& cache) {
  return find_entry<NodeBTreeEntry>(format, root, reader, node.value(), cache, true, 0,
                                    [&](const NodeBTreeEntry& e) { return e.node == node; });
}

Result<BlockBTreeEntry> find_block_btree_entry(PstFormat format, const BTreePage& root,
                                               PstReader& reader, BlockId block,
                                               BTreePageCache& cache) {
  // The descent uses the raw key, but leaf bids are compared with bit 0 cleared. An entry stored
  // with bit 0 set is therefore found, and returned with that bit still set.
  return find_entry<BlockBTreeEntry>(
      format, root, reader, block.value(), cache, false, 0,
      [&](const BlockBTreeEntry& e) { return e.block.block.without_reserved_bit() == block; });
}

}  // namespace pst
