/*
 * Builds the named seeds for the lists/tables/properties fuzz target. Each seed is a mode byte
 * followed by length-prefixed heap blocks, a raw value payload or a whole generated archive.
 * sample_pc and sample_tc fix one property context and one table context, varying their index
 * depth, row-index width and row-matrix placement, and the file seeds lay both as nodes of an
 * archive in each form.
 */
#include "tests/support/pst_writer/ltp_seeds.h"

#include "tests/support/pst_writer/ltp_writer.h"

namespace pst_test {
namespace {

enum Mode : std::uint8_t { kPc = 0, kTcUnicode = 1, kTcAnsi = 2, kValue = 3, kFile = 4 };

// Lengths are 16-bit little-endian, so each block must stay under 65536 bytes; blocks of 10 and 6
// bytes give 1 + 2 + 10 + 2 + 6 = 21 bytes.
Bytes encode_blocks(Mode mode, const std::vector<Bytes>& blocks) {
  Bytes out{mode};
  for (const Bytes& block : blocks) {
    put_u16(out, static_cast<std::uint16_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// Levels 0 puts all twelve records in one leaf. From 1 up, leaves take three records each, making
// four, with one root item above them (levels 1) or two index items and a root (levels 2); every
// item after the first opens a new heap block.
PropertyContextBuilder sample_pc(std::uint8_t levels) {
  PropertyContextBuilder pc;
  pc.shape() = {.key_size = 2,
                .ent_size = 6,
                .index_levels = levels,
                .per_item = 3,
                .new_block_per_item = levels > 0};
  // Count 2, then offsets 12 and 14 counted from the item start, just past this 12-byte header, so
  // the values are "ab" and "c".
  Bytes multi;
  put_u32(multi, 2);
  put_u32(multi, 12);
  put_u32(multi, 14);
  multi.insert(multi.end(), {'a', 'b', 'c'});
  Bytes guid(16, 0x42);
  // Each entry is a type code and a 4-byte value: inline, a heap item's HID, or sub-node 0x8041,
  // whose 300 bytes the caller lays from sub_nodes().
  pc.add_raw(0x0E01, 0x0002, 7)
      .add_raw(0x0E02, 0x0003, 8)
      .add_raw(0x0E03, 0x000B, 1)
      .add_heap(0x0E04, 0x0014, Bytes(8, 1))
      .add_heap(0x0E05, 0x001F, Bytes{'h', 0, 'i', 0})
      .add_heap(0x0E06, 0x001E, Bytes{'h', 'i'})
      .add_heap(0x0E07, 0x0048, guid)
      .add_heap(0x0E08, 0x1102, multi)
      .add_heap(0x0E09, 0x101F, multi)
      .add_heap(0x0E0A, 0x1048, Bytes{1, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9})
      .add_heap(0x0E0B, 0x1003, Bytes{1, 0, 0, 0, 2, 0, 0, 0})
      .add_sub_node(0x0E0C, 0x0102, 0x8041, Bytes(300, 0x33));
  return pc;
}

// After the row id and version columns, the six columns sort by width into indices 2 (8-byte), 3
// to 5 (4-byte), 6 (2-byte) and 7 (1-byte), so each row is 32 bytes.
TableContextBuilder sample_tc(bool unicode, bool rows_in_sub_node) {
  TableContextBuilder tc(unicode);
  tc.auto_layout({{0x0003, 0x3001},
                  {0x001F, 0x3002},
                  {0x0014, 0x3003},
                  {0x0002, 0x3004},
                  {0x000B, 0x3005},
                  {0x0102, 0x3006}});
  tc.index_shape().index_levels = 1;
  tc.index_shape().per_item = 2;
  // Two 32-byte rows per block plus 5 slack bytes give matrix blocks of 69, 69 and 37 bytes.
  if (rows_in_sub_node) tc.rows_in_sub_node(0x8022, 2, 5);
  for (std::uint32_t r = 0; r < 5; ++r) {
    tc.add_row(0x100 + r, r);
    // Laid out by size: 8-byte, then 4-byte, 2-byte and 1-byte cells.
    tc.set(2, 1ull << r).set(3, r).set(4, tc.add_heap_item(Bytes{'x', 0})).set(6, r).set(7, r % 2);
    // Only row 2 sets column 5, naming the sub-node that the file seeds lay with 20 bytes; the
    // other rows leave that existence bit clear.
    if (r == 2) tc.set(5, 0x8041);
  }
  return tc;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> ltp_fuzz_seeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  for (std::uint8_t levels : {0, 1, 2}) {
    auto pc = sample_pc(levels);
    seeds.emplace_back("ltp-pc-" + std::to_string(levels), encode_blocks(kPc, pc.build()));
  }
  for (bool unicode : {true, false}) {
    auto tc = sample_tc(unicode, false);
    seeds.emplace_back(unicode ? "ltp-tc-unicode" : "ltp-tc-ansi",
                       encode_blocks(unicode ? kTcUnicode : kTcAnsi, tc.build()));
  }
  seeds.emplace_back("ltp-value-multibinary",
                     Bytes{kValue, 27, 2, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 'a', 'b', 'c'});
  seeds.emplace_back("ltp-value-multiguid", Bytes{kValue, 26, 1, 0, 0,  0,  1,  2,  3,  4,  5,
                                                  6,      7,  8, 9, 10, 11, 12, 13, 14, 15, 16});
  for (Form form : {Form::Unicode, Form::Ansi}) {
    PstWriter writer(form, Crypt::Permute);
    auto pc = sample_pc(1);
    lay_node(writer, 0x21, pc.build(), pc.sub_nodes());
    auto tc = sample_tc(form == Form::Unicode, true);
    // build() must run before row_blocks(), since build() fills the blocks passed to lay_node
    // below.
    const auto heap = tc.build();
    lay_node(writer, 0x12D, heap, {{0x8041, Bytes(20, 0x44)}}, 0,
             {{tc.rows_node_id(), tc.row_blocks()}});
    Bytes file{kFile};
    const Bytes built = writer.build();
    file.insert(file.end(), built.begin(), built.end());
    seeds.emplace_back(form == Form::Unicode ? "ltp-file-unicode" : "ltp-file-ansi",
                       std::move(file));
  }
  return seeds;
}

}  // namespace pst_test
