/*
 * Builds a complete archive in memory from pieces the caller adds. Each add_* call encodes its
 * bytes if needed, takes an id from a counter shared by data and internal blocks, and appends the
 * block to a list kept in call order; add_node records node entries the same way. build() then
 * lays the blocks from 0x4400 with their trailers and CRCs, sorts the blocks by id and the nodes
 * by nid into B-tree leaf entries, and packs both trees bottom-up into 512-byte pages. Last it
 * fills the density list page and the header with the root references and seals both. All
 * additions must come before build(), and block_offset, the root getters and pages() only report
 * the latest build. The static seal_* methods recompute the same CRCs, so tests can patch bytes
 * and make them consistent again.
 */
#include "tests/support/pst_writer/pst_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

// The byte tables are the reader's own: they are guarded by their invariant test, and a second
// copy here would only be checked against the first.
#include "pst/ndb/encoding.h"

namespace pst_test {
namespace {

// Appends the low `width` bytes of value, least significant first, and drops the higher ones:
// 0x1234 with width 2 gives 34 12.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Overwrites bytes in place through operator[], so `out` must already reach at + width; it never
// grows the vector.
void set_le(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Rounds up to a multiple of 64: 0 gives 0, 1 and 64 give 64, 65 gives 128.
std::size_t round64(std::size_t n) { return (n + 63) / 64 * 64; }

}  // namespace

std::uint32_t pst_crc(std::span<const std::uint8_t> bytes) {
  // Starts from 0 and ends with no final XOR, so the result differs from zlib's crc32 for the same
  // bytes. An empty span gives 0.
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // Each byte is XORed into the low bits and shifted out one bit at a time; whenever the bit
    // shifted out is 1, the polynomial is folded in.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

std::vector<std::uint8_t> encode_block(std::span<const std::uint8_t> plain, Crypt crypt,
                                       std::uint64_t bid) {
  // With Crypt::None this copy is returned unchanged.
  std::vector<std::uint8_t> out(plain.begin(), plain.end());
  if (crypt == Crypt::Permute) {
    // Each byte goes through the same table whatever the block id is, so equal plaintext always
    // encodes to equal bytes.
    for (auto& b : out) b = pst::kCryptR[b];
  } else if (crypt == Crypt::Cyclic) {
    // The key comes from the block id with its two low flag bits cleared. The same plaintext
    // therefore encodes differently under different ids, and a block must be encoded with the id
    // it is finally stored under.
    std::uint32_t key = static_cast<std::uint32_t>(bid) & ~3u;
    // Folds the key's high half into its low half: key 0x00010008 gives w = 0x0008 ^ 0x0001 =
    // 0x0009.
    std::uint16_t w = static_cast<std::uint16_t>(key ^ (key >> 16));
    for (auto& b : out) {
      // The low byte of w is added before the first table and subtracted after the last, and the
      // high byte sits around the middle table. Because w rises by one per byte, each byte's
      // position in the block changes its result.
      std::uint8_t lo = w & 0xFF, hi = w >> 8;
      std::uint8_t x = pst::kCryptR[static_cast<std::uint8_t>(b + lo)];
      x = pst::kCryptS[static_cast<std::uint8_t>(x + hi)];
      b = static_cast<std::uint8_t>(pst::kCryptI[static_cast<std::uint8_t>(x - hi)] - lo);
      ++w;
    }
  }
  return out;
}

// wide_ is cached because id widths, block limits, entry sizes and page offsets all depend on the
// form.
PstWriter::PstWriter(Form form, Crypt crypt)
    : form_(form), crypt_(crypt), wide_(form == Form::Unicode) {}

// Each is 8192 minus the block trailer (16 bytes Unicode, 12 ANSI), so a full block plus its
// trailer fills exactly 8192 bytes after round64.
std::size_t PstWriter::max_block_data() const { return wide_ ? 8176 : 8180; }

void PstWriter::put_id(std::vector<std::uint8_t>& out, std::uint64_t value) const {
  // Used for block ids, nids and file offsets in on-disk entries; ANSI keeps only the low 4 bytes.
  put_le(out, value, wide_ ? 8 : 4);
}

std::uint64_t PstWriter::allocate_bid(bool internal) {
  // next_bid_ starts at 4 and steps by 4, which leaves the two low bits free; bit 1 marks an
  // internal block. For example a data block gets 4, an internal block next gets 8|2 = 10, and the
  // next data block gets 12.
  std::uint64_t bid = next_bid_ | (internal ? 2 : 0);
  next_bid_ += 4;
  return bid;
}

std::uint64_t PstWriter::store(std::uint64_t bid, std::uint64_t trailer_bid,
                               std::vector<std::uint8_t> bytes) {
  // Blocks reach the file in this call order; only the block B-tree is sorted by id.
  blocks_.push_back({bid, trailer_bid, std::move(bytes)});
  return bid;
}

std::uint64_t PstWriter::add_data_block(std::span<const std::uint8_t> plain) {
  // Empty and oversized data are rejected, so a data block always holds 1 to max_block_data()
  // bytes.
  if (plain.empty() || plain.size() > max_block_data()) {
    throw std::invalid_argument("data block size out of range");
  }
  std::uint64_t bid = allocate_bid(false);
  // Encoded with its own id as the key; the trailer carries the same id.
  return store(bid, bid, encode_block(plain, crypt_, bid));
}

// Internal blocks are stored as plain bytes, never encoded. total_size must be the sum of the data
// beneath, because it is written unchecked, and the child count goes into 2 bytes.
std::uint64_t PstWriter::add_internal_block(std::uint8_t level,
                                            const std::vector<std::uint64_t>& children,
                                            std::uint32_t total_size) {
  // btype 0x01, cLevel, cEnt (2), lcbTotal (4), then the child ids.
  std::vector<std::uint8_t> bytes{0x01, level};
  put_le(bytes, children.size(), 2);
  put_le(bytes, total_size, 4);
  for (std::uint64_t child : children) put_id(bytes, child);
  std::uint64_t bid = allocate_bid(true);
  return store(bid, bid, std::move(bytes));
}

std::uint64_t PstWriter::add_data_tree(std::span<const std::uint8_t> bytes, std::size_t block_size,
                                       std::size_t xblock_fanout) {
  if (block_size == 0) block_size = max_block_data();
  // The default fanout is what fits after the 8-byte header: (8176 - 8) / 8 = 1021 ids Unicode,
  // (8180 - 8) / 4 = 2043 ANSI.
  std::size_t fanout = xblock_fanout ? xblock_fanout : (wide_ ? 1021 : 2043);
  std::vector<std::uint64_t> leaves;
  std::vector<std::uint32_t> sizes;
  // With the default Unicode block size, 20000 bytes become leaves of 8176, 8176 and 3648 bytes,
  // which then go under one XBLOCK.
  for (std::size_t at = 0; at < bytes.size(); at += block_size) {
    std::size_t n = std::min(block_size, bytes.size() - at);
    leaves.push_back(add_data_block(bytes.subspan(at, n)));
    sizes.push_back(static_cast<std::uint32_t>(n));
  }
  // A single leaf is returned as is with no XBLOCK above it. Empty input makes no leaves and falls
  // through to an XBLOCK with zero entries.
  if (leaves.size() == 1) return leaves[0];
  if (leaves.size() <= fanout) {
    return add_internal_block(1, leaves, static_cast<std::uint32_t>(bytes.size()));
  }
  // Leaves are split into XBLOCKs of `fanout` each under one XXBLOCK: with fanout 2 and 5 leaves
  // that gives XBLOCKs of 2, 2 and 1. No level above 2 is built.
  std::vector<std::uint64_t> xblocks;
  for (std::size_t at = 0; at < leaves.size(); at += fanout) {
    std::size_t n = std::min(fanout, leaves.size() - at);
    std::uint32_t total = 0;
    // Each XBLOCK's lcbTotal covers only its own leaves, summed from the sizes recorded per leaf.
    for (std::size_t i = at; i < at + n; ++i) total += sizes[i];
    xblocks.push_back(add_internal_block(
        1, std::vector<std::uint64_t>(leaves.begin() + at, leaves.begin() + at + n), total));
  }
  return add_internal_block(2, xblocks, static_cast<std::uint32_t>(bytes.size()));
}

std::uint64_t PstWriter::add_data_tree_blocks(
    const std::vector<std::vector<std::uint8_t>>& chunks) {
  // Keeps the caller's chunk boundaries and puts all leaves under one XBLOCK with no fanout split.
  // An empty chunk throws in add_data_block, and an empty list gives an XBLOCK with no entries.
  std::vector<std::uint64_t> leaves;
  std::uint32_t total = 0;
  for (const auto& chunk : chunks) {
    leaves.push_back(add_data_block(chunk));
    total += static_cast<std::uint32_t>(chunk.size());
  }
  if (leaves.size() == 1) return leaves[0];
  return add_internal_block(1, leaves, total);
}

std::uint64_t PstWriter::add_sub_node_leaf(const std::vector<SubNode>& entries) {
  // btype 0x02, cLevel 0, cEnt (2), Unicode dwPadding (4); SLENTRY: nid, bidData, bidSub.
  std::vector<std::uint8_t> bytes{0x02, 0x00};
  // Entries are written in the given order; a reader expects them sorted by nid, which
  // add_sub_node_tree does before calling this.
  put_le(bytes, entries.size(), 2);
  // The 4 padding bytes bring the Unicode header to 8 bytes, ahead of 24-byte entries.
  if (wide_) put_le(bytes, 0, 4);
  for (const SubNode& e : entries) {
    put_id(bytes, e.nid);
    put_id(bytes, e.data_bid);
    put_id(bytes, e.sub_bid);
  }
  std::uint64_t bid = allocate_bid(true);
  return store(bid, bid, std::move(bytes));
}

std::uint64_t PstWriter::add_sub_node_intermediate(
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& children) {
  // btype 0x02, cLevel 1, cEnt (2), Unicode dwPadding (4); SIENTRY: nid, bid.
  std::vector<std::uint8_t> bytes{0x02, 0x01};
  // Each pair is the lowest nid of an SLBLOCK and that block's id.
  put_le(bytes, children.size(), 2);
  if (wide_) put_le(bytes, 0, 4);
  for (const auto& [nid, bid] : children) {
    put_id(bytes, nid);
    put_id(bytes, bid);
  }
  std::uint64_t bid = allocate_bid(true);
  return store(bid, bid, std::move(bytes));
}

std::uint64_t PstWriter::add_sub_node_tree(std::vector<SubNode> entries, std::size_t per_block) {
  // Sorting here means callers may list the sub-nodes in any order.
  std::sort(entries.begin(), entries.end(),
            [](const SubNode& a, const SubNode& b) { return a.nid < b.nid; });
  // Defaults are what fits in one block: Unicode (8176 - 8) / 24 = 340 entries, ANSI (8180 - 4) /
  // 12 = 681.
  if (per_block == 0) per_block = wide_ ? 340 : 681;
  // Up to per_block entries need no SIBLOCK; an empty list gives an empty SLBLOCK.
  if (entries.size() <= per_block) return add_sub_node_leaf(entries);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> children;
  for (std::size_t at = 0; at < entries.size(); at += per_block) {
    std::size_t n = std::min(per_block, entries.size() - at);
    std::vector<SubNode> part(entries.begin() + at, entries.begin() + at + n);
    // Because the entries are sorted, the first nid of each part is its lowest and serves as that
    // SLBLOCK's key. Only these two levels are ever built.
    children.emplace_back(part.front().nid, add_sub_node_leaf(part));
  }
  return add_sub_node_intermediate(children);
}

std::uint64_t PstWriter::add_raw_block(std::uint64_t bid, std::vector<std::uint8_t> stored,
                                       std::uint64_t trailer_bid) {
  // Takes no id from the counter and does no encoding; the caller picks bid, and trailer_bid may
  // differ from it.
  return store(bid, trailer_bid, std::move(stored));
}

void PstWriter::add_node(std::uint32_t nid, std::uint64_t data_bid, std::uint64_t sub_bid,
                         std::uint32_t parent) {
  // Kept in call order; build() sorts by nid with a stable sort, so entries with equal nids stay
  // in call order.
  nodes_.push_back({nid, data_bid, sub_bid, parent});
}

void PstWriter::set_btree_fanout(std::size_t leaf, std::size_t intermediate) {
  // 0 for either means as many entries as fit on a page.
  leaf_fanout_ = leaf;
  intermediate_fanout_ = intermediate;
}

// Writes one tree bottom-up into pages appended to the file; returns the root page's offset.
std::uint64_t PstWriter::build_tree(std::vector<std::uint8_t>& file, bool node_tree,
                                    const std::vector<std::vector<std::uint8_t>>& leaf_entries,
                                    const std::vector<std::uint64_t>& keys,
                                    std::uint64_t& next_page) {
  // area is the entry area before cEnt; crc_size is both the byte count the page CRC covers and
  // where the page trailer starts.
  const std::size_t area = wide_ ? 488 : 496;
  const std::size_t crc_size = wide_ ? 496 : 500;
  const std::uint8_t ptype = node_tree ? 0x81 : 0x80;

  struct Child {
    std::uint64_t key, bid, offset;
  };
  auto write_page = [&](const std::vector<std::vector<std::uint8_t>>& entries,
                        std::size_t entry_size, int level) -> Child {
    // The page is appended at the current end, so the caller must already have aligned the file to
    // 512 bytes.
    std::uint64_t offset = file.size();
    file.resize(offset + 512, 0);
    std::uint8_t* page = file.data() + offset;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::copy(entries[i].begin(), entries[i].end(), page + i * entry_size);
    }
    // cEnt, cEntMax, cbEnt, cLevel after the entry area; Unicode dwPadding stays 0.
    page[area] = static_cast<std::uint8_t>(entries.size());
    // cEntMax comes from the entry size, not from a forced fanout, so a page limited to 3 entries
    // still reports its full room: 488 / 32 = 15 for Unicode node leaves.
    page[area + 1] = static_cast<std::uint8_t>(area / entry_size);
    page[area + 2] = static_cast<std::uint8_t>(entry_size);
    page[area + 3] = static_cast<std::uint8_t>(level);
    // Page ids come from one counter shared by both trees and step by 4.
    std::uint64_t bid = next_page;
    next_page += 4;
    page[crc_size] = ptype;
    page[crc_size + 1] = ptype;
    // Unicode trailer: ptype, ptypeRepeat, wSig, dwCRC (+4), bid (+8); ANSI: bid (+4), dwCRC (+8).
    if (wide_) {
      set_le(file, offset + crc_size + 8, bid, 8);
    } else {
      set_le(file, offset + crc_size + 4, bid, 4);
    }
    // Sealed after the entries, metadata and trailer id are in place; the CRC covers only the
    // first crc_size bytes.
    seal_page(file, form_, offset);
    pages_.push_back({offset, node_tree, level});
    // The key stays 0 here; callers fill it from the page's first entry.
    return {0, bid, offset};
  };

  // Leaf entry sizes: node entries take 8+8+8+4+4 = 32 bytes Unicode and 4+4+4+4 = 16 ANSI; block
  // entries take 8+8+2+2+4 = 24 Unicode and 4+4+2+2 = 12 ANSI.
  std::size_t leaf_size = node_tree ? (wide_ ? 32 : 16) : (wide_ ? 24 : 12);
  // Only the node tree takes the slot override; because the page was zero-filled, any space after
  // an entry in a larger slot stays zero.
  if (node_tree && node_leaf_slot_) leaf_size = node_leaf_slot_;
  const std::size_t inner_size = wide_ ? 24 : 12;
  // With no forced fanout, Unicode holds 488 / 32 = 15 node leaf entries, 488 / 24 = 20 block leaf
  // entries and 20 intermediate entries per page.
  std::size_t leaf_cap = leaf_fanout_ ? leaf_fanout_ : area / leaf_size;
  std::size_t inner_cap = intermediate_fanout_ ? intermediate_fanout_ : area / inner_size;

  std::vector<Child> level_pages;
  // The `at == 0` test writes one page even when there are no entries, so an empty tree still has
  // an empty leaf page as its root.
  for (std::size_t at = 0; at == 0 || at < leaf_entries.size(); at += leaf_cap) {
    std::size_t n = std::min(leaf_cap, leaf_entries.size() - at);
    std::vector<std::vector<std::uint8_t>> part(leaf_entries.begin() + at,
                                                leaf_entries.begin() + at + n);
    Child c = write_page(part, leaf_size, 0);
    // A page's key is its first entry's key, so `keys` must run parallel to leaf_entries and be in
    // ascending order.
    c.key = n ? keys[at] : 0;
    level_pages.push_back(c);
    if (leaf_entries.empty()) break;
  }
  int level = 0;
  // Each pass groups the pages below into parents of inner_cap entries one level up, until one
  // root is left. For example 45 Unicode node entries fill three leaf pages, which sit under one
  // level-1 page.
  while (level_pages.size() > 1) {
    ++level;
    std::vector<Child> upper;
    for (std::size_t at = 0; at < level_pages.size(); at += inner_cap) {
      std::size_t n = std::min(inner_cap, level_pages.size() - at);
      std::vector<std::vector<std::uint8_t>> part;
      for (std::size_t i = at; i < at + n; ++i) {
        std::vector<std::uint8_t> e;  // BTENTRY: btkey, BREF (bid, ib)
        put_id(e, level_pages[i].key);
        put_id(e, level_pages[i].bid);
        put_id(e, level_pages[i].offset);
        part.push_back(std::move(e));
      }
      Child c = write_page(part, inner_size, level);
      c.key = level_pages[at].key;
      upper.push_back(c);
    }
    level_pages = std::move(upper);
  }
  // The root is always the last page written, which lets build() read its id as next_page - 4.
  return level_pages[0].offset;
}

// The file: HEADER at 0, density list page at 0x4200, the blocks from 0x4400 in the order they
// were added, then the node and block B-tree pages on 512-byte boundaries.
std::vector<std::uint8_t> PstWriter::build() {
  std::vector<std::uint8_t> file(0x4400, 0);
  // Both are cleared so a repeated build() does not keep stale results.
  block_offsets_.clear();
  pages_.clear();

  // Blocks from 0x4400 on, each rounded up to 64 bytes with its trailer at the end:
  // Unicode cb (2), wSig (2), dwCRC (4), bid (8); ANSI cb (2), wSig (2), bid (4), dwCRC (4).
  const std::size_t trailer = wide_ ? 16 : 12;
  std::vector<std::vector<std::uint8_t>> bbt_entries;
  std::vector<std::uint64_t> bbt_keys;
  // Pointers are taken before the layout loop; blocks_ is not changed during build(), so they stay
  // valid for the sort.
  std::vector<const StoredBlock*> sorted;
  for (const auto& b : blocks_) sorted.push_back(&b);
  for (const StoredBlock& b : blocks_) {
    std::uint64_t offset = file.size();
    // A Unicode block with 200 bytes takes round64(200 + 16) = 256 bytes, with its trailer at
    // bytes 240 to 255.
    std::size_t total = round64(b.bytes.size() + trailer);
    file.resize(offset + total, 0);
    std::copy(b.bytes.begin(), b.bytes.end(), file.begin() + offset);
    std::size_t t = offset + total - trailer;
    set_le(file, t, b.bytes.size(), 2);
    if (wide_) {
      set_le(file, t + 8, b.trailer_bid, 8);
    } else {
      set_le(file, t + 4, b.trailer_bid, 4);
    }
    // The block CRC covers only the cb stored bytes, not the zero padding or the trailer.
    seal_block(file, form_, offset, b.bytes.size());
    // If two stored blocks share an id, as add_raw_block allows, the later offset replaces the
    // earlier here, and both B-tree entries then point to it.
    block_offsets_[b.bid] = offset;
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const StoredBlock* a, const StoredBlock* b) { return a->bid < b->bid; });
  for (const StoredBlock* b : sorted) {
    std::vector<std::uint8_t> e;  // BBTENTRY: BREF (bid, ib), cb (2), cRef (2), Unicode dwPadding
    put_id(e, b->bid);
    put_id(e, block_offsets_[b->bid]);
    put_le(e, b->bytes.size(), 2);
    // Every block gets a reference count of 2.
    put_le(e, 2, 2);
    if (wide_) put_le(e, 0, 4);
    bbt_entries.push_back(std::move(e));
    bbt_keys.push_back(b->bid);
  }

  std::vector<NodeRecord> nodes = nodes_;
  // Sorting by nid gives the ascending keys that build_tree's page keys rely on.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const NodeRecord& a, const NodeRecord& b) { return a.nid < b.nid; });
  std::vector<std::vector<std::uint8_t>> nbt_entries;
  std::vector<std::uint64_t> nbt_keys;
  for (const NodeRecord& n : nodes) {
    std::vector<std::uint8_t>
        e;  // NBTENTRY: nid, bidData, bidSub, nidParent (4), Unicode dwPadding
    put_id(e, n.nid);
    put_id(e, n.data_bid);
    put_id(e, n.sub_bid);
    put_le(e, n.parent, 4);
    if (wide_) put_le(e, 0, 4);
    nbt_entries.push_back(std::move(e));
    nbt_keys.push_back(n.nid);
  }

  // Pads the blocks to a 512-byte boundary so that every B-tree page starts aligned.
  file.resize((file.size() + 511) / 512 * 512, 0);
  // Page ids start from next_page_bid_ (1), so pages get 1, 5, 9, and so on.
  std::uint64_t next_page = next_page_bid_;
  nbt_root_ = build_tree(file, true, nbt_entries, nbt_keys, next_page);
  // Read back as next_page - 4 because build_tree writes the root last.
  std::uint64_t nbt_root_bid = next_page - 4;
  bbt_root_ = build_tree(file, false, bbt_entries, bbt_keys, next_page);
  std::uint64_t bbt_root_bid = next_page - 4;

  // Density list page at 0x4200: bFlags, cEntDList, wPadding, ulCurrentPage, one entry; the
  // trailer (ptype 0x86) follows the entry area and 12 bytes of padding.
  {
    const std::size_t at = 0x4200, crc_size = wide_ ? 496 : 500;
    file[at] = 0x01;
    file[at + 1] = 1;
    set_le(file, at + 4, 0, 4);
    set_le(file, at + 8, 0x00000001, 4);
    file[at + crc_size] = 0x86;
    file[at + crc_size + 1] = 0x86;
    seal_page(file, form_, at);
  }

  // HEADER and ROOT.
  std::uint8_t* h = file.data();
  h[0] = '!', h[1] = 'B', h[2] = 'D', h[3] = 'N';
  set_le(file, 8, 0x4D53, 2);            // wMagicClient
  set_le(file, 10, wide_ ? 23 : 14, 2);  // wVer
  set_le(file, 12, 19, 2);               // wVerClient
  h[14] = 1;                             // bPlatformCreate
  h[15] = 1;                             // bPlatformAccess
  // Taken after both trees are written; nothing is appended later, since the density list and
  // header lie inside the first 0x4400 bytes.
  const std::uint64_t eof = file.size();
  if (wide_) {
    set_le(file, 32, next_page, 8);   // bidNextP
    set_le(file, 40, 0x5EED1234, 4);  // dwUnique
    // ROOT at 180: dwReserved, ibFileEof, ibAMapLast, cbAMapFree, cbPMapFree, BREFNBT,
    // BREFBBT, fAMapValid, bReserved, wReserved.
    set_le(file, 184, eof, 8);
    set_le(file, 192, 0x4400, 8);
    set_le(file, 216, nbt_root_bid, 8);
    set_le(file, 224, nbt_root_, 8);
    set_le(file, 232, bbt_root_bid, 8);
    set_le(file, 240, bbt_root_, 8);
    h[248] = 2;                         // fAMapValid
    std::fill(h + 256, h + 512, 0xFF);  // rgbFM, rgbFP
    h[512] = 0x80;                      // bSentinel
    // The Crypt enum's underlying value goes in as the encoding byte, so None, Permute and Cyclic
    // give 0, 1 and 2.
    h[513] = static_cast<std::uint8_t>(crypt_);
    set_le(file, 516, next_bid_, 8);  // bidNextB
  } else {
    set_le(file, 24, next_bid_, 4);   // bidNextB
    set_le(file, 28, next_page, 4);   // bidNextP
    set_le(file, 32, 0x5EED1234, 4);  // dwUnique
    // ROOT at 164, the same fields with 4-byte indexes.
    set_le(file, 168, eof, 4);
    set_le(file, 172, 0x4400, 4);
    set_le(file, 184, nbt_root_bid, 4);
    set_le(file, 188, nbt_root_, 4);
    set_le(file, 192, bbt_root_bid, 4);
    set_le(file, 196, bbt_root_, 4);
    h[200] = 2;
    std::fill(h + 204, h + 460, 0xFF);
    h[460] = 0x80;
    h[461] = static_cast<std::uint8_t>(crypt_);
  }
  // Sealed last, because its CRCs cover the header fields written above.
  seal_header(file, form_);
  return file;
}

void PstWriter::write(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes = build();
  // trunc replaces any existing file at the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so both cases end in this exception.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void PstWriter::seal_header(std::vector<std::uint8_t>& file, Form form) {
  // dwCRCPartial at 4 covers offsets 8..478; Unicode dwCRCFull at 524 covers 8..523.
  set_le(file, 4, pst_crc(std::span(file).subspan(8, 471)), 4);
  if (form == Form::Unicode) set_le(file, 524, pst_crc(std::span(file).subspan(8, 516)), 4);
}

void PstWriter::seal_page(std::vector<std::uint8_t>& file, Form form, std::uint64_t offset) {
  const std::size_t crc_size = form == Form::Unicode ? 496 : 500;
  // Unicode covers 496 bytes and stores the CRC at 500, after ptype, ptypeRepeat and wSig; ANSI
  // covers 500 bytes and stores it at 508, after the trailer's bid.
  const std::size_t crc_at = form == Form::Unicode ? 500 : 508;
  set_le(file, offset + crc_at, pst_crc(std::span(file).subspan(offset, crc_size)), 4);
}

void PstWriter::seal_block(std::vector<std::uint8_t>& file, Form form, std::uint64_t offset,
                           std::size_t cb) {
  const std::size_t trailer = form == Form::Unicode ? 16 : 12;
  // cb must match the size used when the block was laid out, because the trailer's place is found
  // from round64(cb + trailer).
  const std::size_t end = offset + round64(cb + trailer);
  // Unicode puts the CRC 4 bytes into its 16-byte trailer (end - 12); ANSI puts it in the last 4
  // bytes.
  const std::size_t crc_at = form == Form::Unicode ? end - 12 : end - 4;
  set_le(file, crc_at, pst_crc(std::span(file).subspan(offset, cb)), 4);
}

}  // namespace pst_test
