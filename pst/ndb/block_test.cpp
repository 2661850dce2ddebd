#include "pst/ndb/block.h"

#include <gtest/gtest.h>

#include "pst/ndb/encoding.h"
#include "pst/ndb/read_write.h"
#include "pst/ndb/sub_node.h"
#include "tests/support/pst_writer/pst_writer.h"

namespace pst {
namespace {

using pst_test::Crypt;
using pst_test::Form;
using pst_test::PstWriter;

PstFormat format_of(Form form) {
  return form == Form::Unicode ? PstFormat::Unicode : PstFormat::Ansi;
}

std::string hex(std::uint64_t v, int width = 0) {
  char b[24];
  std::snprintf(b, sizeof b, "%0*llX", width, static_cast<unsigned long long>(v));
  return b;
}

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads the block written under bid straight from the file bytes, with the entry the block
// B-tree would give (or the given cb instead of the stored one).
struct Fixture {
  PstWriter writer;
  std::vector<std::uint8_t> bytes;

  Result<Block> read(std::uint64_t bid, std::size_t cb, Crypt crypt = Crypt::None) {
    PstReader reader = PstReader::from_bytes(bytes);
    BlockBTreeEntry entry;
    entry.block = {BlockId(bid), writer.block_offset(bid)};
    entry.size = static_cast<std::uint16_t>(cb);
    return read_block(format_of(writer.form()), reader, static_cast<NdbCryptMethod>(crypt), entry);
  }
};

std::string error_text(const Result<Block>& r) { return r ? "ok" : r.error().text(); }

class Blocks : public ::testing::TestWithParam<Form> {
 protected:
  Form form() const { return GetParam(); }
  bool wide() const { return form() == Form::Unicode; }
  std::size_t max_cb() const { return wide() ? 8176 : 8180; }
  int id_width() const { return wide() ? 8 : 4; }
};

TEST_P(Blocks, DataBlockIsReadAsItsRoundedSizeWithTheTrailerAtTheEnd) {
  Fixture f{PstWriter(form()), {}};
  std::vector<std::uint8_t> data(100);
  for (int i = 0; i < 100; ++i) data[i] = static_cast<std::uint8_t>(i);
  std::uint64_t bid = f.writer.add_data_block(data);
  f.bytes = f.writer.build();
  auto block = f.read(bid, 100);
  ASSERT_TRUE(block) << error_text(block);
  const auto& d = std::get<DataBlock>(*block);
  EXPECT_EQ(std::vector<std::uint8_t>(d.data().begin(), d.data().end()), data);
  EXPECT_EQ(d.trailer().size, 100);
  EXPECT_EQ(d.trailer().block.value(), bid);
  // Exactly 128 bytes are needed: cutting the file one byte short of them fails.
  auto whole = f.bytes;
  f.bytes.resize(f.writer.block_offset(bid) + 127);
  EXPECT_EQ(error_text(f.read(bid, 100)), "failed to fill whole buffer");
  f.bytes.assign(whole.begin(), whole.begin() + f.writer.block_offset(bid) + 128);
  EXPECT_EQ(error_text(f.read(bid, 100)), "ok");
}

TEST_P(Blocks, LargestBlockFitsAndOneMoreByteIsRefusedBeforeReading) {
  Fixture f{PstWriter(form()), {}};
  std::uint64_t bid = f.writer.add_data_block(std::vector<std::uint8_t>(max_cb(), 9));
  f.bytes = f.writer.build();
  ASSERT_TRUE(f.read(bid, max_cb()));
  // The entry points past the end of the file: only the size check can answer.
  PstReader reader = PstReader::from_bytes(f.bytes);
  BlockBTreeEntry entry{
      {BlockId(bid), f.bytes.size() + 100000}, static_cast<std::uint16_t>(max_cb() + 1), 1, 0};
  auto block = read_block(format_of(form()), reader, NdbCryptMethod::None, entry);
  EXPECT_EQ(error_text(block), "Invalid BLOCKTRAILER cb: 0x" + hex(max_cb() + 1));
}

TEST_P(Blocks, DataBlockChecksOfTheTrailer) {
  Fixture f{PstWriter(form()), {}};
  std::vector<std::uint8_t> data(100, 0x42);
  std::uint64_t good = f.writer.add_data_block(data);
  std::uint64_t marked = f.writer.add_raw_block(f.writer.next_block_id(false), data, 0x1006);
  f.bytes = f.writer.build();
  // Entry cb 99 rounds to the same 128 bytes, so the trailer (cb 100) is found and differs.
  EXPECT_EQ(error_text(f.read(good, 99)), "Invalid BLOCKTRAILER cb: 0x64");
  EXPECT_EQ(error_text(f.read(marked, 100)), "Invalid BLOCKTRAILER bid: 0x1006");
  // A trailer cb of 0 is outside 1..max whatever the entry says.
  std::size_t trailer = f.writer.block_offset(good) + 128 - (wide() ? 16 : 12);
  f.bytes[trailer] = 0;
  f.bytes[trailer + 1] = 0;
  EXPECT_EQ(error_text(f.read(good, 100)), "Invalid BLOCKTRAILER cb: 0x0");
}

TEST_P(Blocks, CrcCoversTheStoredBytesAndReportsTheComputedValue) {
  Fixture f{PstWriter(form(), Crypt::Permute), {}};
  std::vector<std::uint8_t> data(300, 0x11);
  std::uint64_t bid = f.writer.add_data_block(data);
  f.bytes = f.writer.build();
  ASSERT_TRUE(f.read(bid, 300, Crypt::Permute));
  f.bytes[f.writer.block_offset(bid) + 5] ^= 0x80;
  auto stored = std::span(f.bytes).subspan(f.writer.block_offset(bid), 300);
  EXPECT_EQ(error_text(f.read(bid, 300, Crypt::Permute)),
            "Invalid BLOCKTRAILER dwCRC: 0x" + hex(pst_test::pst_crc(stored), 8));
}

TEST_P(Blocks, EncodingsDecodeTheStoredBytes) {
  std::vector<std::uint8_t> stored(256);
  for (int i = 0; i < 256; ++i) stored[i] = static_cast<std::uint8_t>(i);
  for (Crypt crypt : {Crypt::None, Crypt::Permute, Crypt::Cyclic}) {
    Fixture f{PstWriter(form(), crypt), {}};
    std::uint64_t bid = f.writer.next_block_id(false) | 0x10000;  // key bits above the low two
    f.writer.add_raw_block(bid, stored, bid);
    f.bytes = f.writer.build();
    auto block = f.read(bid, 256, crypt);
    ASSERT_TRUE(block) << error_text(block);
    const auto& d = std::get<DataBlock>(*block);
    std::vector<std::uint8_t> got(d.data().begin(), d.data().end());
    EXPECT_EQ(d.crypt_method(), static_cast<NdbCryptMethod>(crypt));
    if (crypt == Crypt::None) {
      EXPECT_EQ(got, stored);
    }
    if (crypt == Crypt::Permute) {
      for (int i = 0; i < 256; ++i) EXPECT_EQ(got[i], kCryptI[i]);
    }
    if (crypt == Crypt::Cyclic) {
      EXPECT_NE(got, stored);
      decode_cyclic(got, static_cast<std::uint32_t>(bid) & ~3u);
      EXPECT_EQ(got, stored);
    }
  }
}

TEST_P(Blocks, InternalBlockIsReadUndecoded) {
  Fixture f{PstWriter(form(), Crypt::Cyclic), {}};
  std::uint64_t a = f.writer.add_data_block(std::vector<std::uint8_t>(10, 1));
  std::uint64_t b = f.writer.add_data_block(std::vector<std::uint8_t>(20, 2));
  std::uint64_t x = f.writer.add_internal_block(1, {a, b}, 30);
  f.bytes = f.writer.build();
  auto block = f.read(x, 8 + 2 * id_width(), Crypt::Cyclic);
  ASSERT_TRUE(block) << error_text(block);
  const auto& inner = std::get<InternalBlock>(*block);
  EXPECT_EQ(inner.level, 1);
  EXPECT_EQ(inner.entry_count, 2);
  EXPECT_EQ(inner.total_size, 30u);
  EXPECT_EQ(inner.children, (std::vector<BlockId>{BlockId(a), BlockId(b)}));
}

struct InternalCase {
  const char* name;
  std::vector<std::uint8_t> stored;  // the block's cb bytes
  std::uint64_t trailer_bid_bits;    // or-ed into a fresh internal id
  bool clear_internal_bit;
  std::string error;
};

TEST_P(Blocks, InternalBlockChecks) {
  auto header = [&](std::uint8_t type, std::uint16_t count) {
    std::vector<std::uint8_t> v{type, 1};
    put(v, count, 2);
    put(v, 0, 4);
    return v;
  };
  auto with_ids = [&](std::vector<std::uint8_t> v, int n) {
    for (int i = 0; i < n; ++i) put(v, 4 * (i + 1), id_width());
    return v;
  };
  std::vector<InternalCase> cases = {
      {"btype of a sub-node block", with_ids(header(0x02, 1), 1), 0, false,
       "Invalid internal block btype: 0x02"},
      {"cb below the header", {0x01, 1, 0, 0}, 0, false, "Invalid BLOCKTRAILER cb: 0x4"},
      // Room for two ids, three claimed.
      {"entries beyond cb", with_ids(header(0x01, 3), 2), 0, false,
       "Invalid internal block cEnt: 0x3"},
      {"two ids in room for two", with_ids(header(0x01, 2), 2), 0, false, "ok"},
      {"trailer bid of a data block", with_ids(header(0x01, 1), 1), 0, true,
       "Invalid BLOCKTRAILER bid: 0x"},
      // cb larger than header and entries: the trailer is looked for beyond the bytes read.
      {"cb beyond the entries", with_ids(header(0x01, 1), 4), 0, false,
       "failed to fill whole buffer"},
      {"cEnt far beyond 16 bits of entries", with_ids(header(0x01, 0xFFFF), 2), 0, false,
       "Invalid internal block cEnt: 0xFFFF"},
  };
  for (const auto& c : cases) {
    Fixture f{PstWriter(form()), {}};
    std::uint64_t bid = f.writer.next_block_id(true);
    std::uint64_t trailer_bid = c.clear_internal_bit ? bid & ~std::uint64_t{2} : bid;
    f.writer.add_raw_block(bid, c.stored, trailer_bid);
    f.bytes = f.writer.build();
    std::string got = error_text(f.read(bid, c.stored.size()));
    if (c.clear_internal_bit) {
      EXPECT_EQ(got, c.error + hex(trailer_bid)) << c.name;
    } else {
      EXPECT_EQ(got, c.error) << c.name;
    }
  }
}

TEST_P(Blocks, InternalBlockCrcMismatch) {
  Fixture f{PstWriter(form()), {}};
  std::uint64_t a = f.writer.add_data_block(std::vector<std::uint8_t>(10, 1));
  std::uint64_t x = f.writer.add_internal_block(1, {a}, 10);
  f.bytes = f.writer.build();
  f.bytes[f.writer.block_offset(x) + 4] = 0x77;  // lcbTotal
  auto stored = std::span(f.bytes).subspan(f.writer.block_offset(x), 8 + id_width());
  EXPECT_EQ(error_text(f.read(x, 8 + id_width())),
            "Invalid BLOCKTRAILER dwCRC: 0x" + hex(pst_test::pst_crc(stored), 8));
}

INSTANTIATE_TEST_SUITE_P(BothForms, Blocks, ::testing::Values(Form::Unicode, Form::Ansi));

TEST(Blocks, UnicodeInternalBlockTrailerSitsAfterTheEntriesAlignment) {
  // cb 24 with two ids: 8 + 16 + 16 = 40 falls 24 short of 64, so the trailer is at 48.
  PstWriter w(Form::Unicode);
  std::uint64_t a = w.add_data_block(std::vector<std::uint8_t>(1, 1));
  std::uint64_t b = w.add_data_block(std::vector<std::uint8_t>(1, 2));
  std::uint64_t x = w.add_internal_block(1, {a, b}, 2);
  auto bytes = w.build();
  std::size_t at = w.block_offset(x);
  EXPECT_EQ(bytes[at + 48], 24);  // trailer cb
  PstReader reader = PstReader::from_bytes(bytes);
  BlockBTreeEntry entry{{BlockId(x), at}, 24, 1, 0};
  EXPECT_TRUE(read_block(PstFormat::Unicode, reader, NdbCryptMethod::None, entry));
}

// Blocks laid out here byte by byte from the file format's tables rather than by the fixture
// writer, with a distinct value in every trailer and entry field, so that a field read from the
// wrong place shows even where the writer would share the mistake.
struct HandBlock {
  std::vector<std::uint8_t> file;
  BlockBTreeEntry entry;
};

// cb bytes of content at offset 64, padded to a multiple of 64 with the trailer at `trailer_at`
// (from the block's start): Unicode cb, wSig, dwCRC, bid (8); ANSI cb, wSig, bid (4), dwCRC.
HandBlock hand_block(Form form, std::uint64_t bid, std::vector<std::uint8_t> content,
                     std::size_t trailer_at) {
  const bool wide = form == Form::Unicode;
  const std::size_t trailer = wide ? 16 : 12;
  const std::size_t cb = content.size();
  HandBlock b;
  b.file.assign(64, 0xEE);
  b.file.insert(b.file.end(), content.begin(), content.end());
  b.file.resize(64 + (trailer_at + trailer + 63) / 64 * 64, 0);
  std::vector<std::uint8_t> t;
  put(t, cb, 2);
  put(t, 0x7A7B, 2);
  std::uint32_t crc = pst_test::pst_crc(content);
  if (wide) {
    put(t, crc, 4);
    put(t, bid, 8);
  } else {
    put(t, bid, 4);
    put(t, crc, 4);
  }
  std::copy(t.begin(), t.end(), b.file.begin() + 64 + trailer_at);
  b.entry.block = {BlockId(bid), 64};
  b.entry.size = static_cast<std::uint16_t>(cb);
  return b;
}

TEST(HandBuiltBlocks, TrailerAndEntryFieldsComeFromTheirPlacesInBothForms) {
  for (Form form : {Form::Unicode, Form::Ansi}) {
    const bool wide = form == Form::Unicode;
    const int id = wide ? 8 : 4;
    const std::size_t trailer = wide ? 16 : 12;
    const std::uint64_t high = wide ? 0x0102030400000000 : 0;
    SCOPED_TRACE(wide ? "Unicode" : "Ansi");

    // Data block, cb 100: read as 128 bytes, the trailer in the last 16 or 12 of them.
    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    HandBlock d = hand_block(form, high | 0x1234, data, 128 - trailer);
    PstReader reader = PstReader::from_bytes(d.file);
    auto read = read_block(format_of(form), reader, NdbCryptMethod::None, d.entry);
    ASSERT_TRUE(read) << read.error().text();
    const DataBlock& db = std::get<DataBlock>(*read);
    EXPECT_EQ(std::vector<std::uint8_t>(db.data().begin(), db.data().end()), data);
    EXPECT_EQ(db.trailer().size, 100);
    EXPECT_EQ(db.trailer().signature, 0x7A7B);
    EXPECT_EQ(db.trailer().block, BlockId(high | 0x1234));

    // XBLOCK with two children: btype, cLevel, cEnt (2), lcbTotal (4), then the ids.
    std::vector<std::uint8_t> x{0x01, 0x01};
    put(x, 2, 2);
    put(x, 0x00ABCDEF, 4);
    put(x, high | 0x1000, id);
    put(x, high | 0x2004, id);
    std::size_t used = 8 + 2 * id + trailer;
    HandBlock ib = hand_block(form, high | 0x1236, x, x.size() + (used + 63) / 64 * 64 - used);
    reader = PstReader::from_bytes(ib.file);
    read = read_block(format_of(form), reader, NdbCryptMethod::Permute, ib.entry);
    ASSERT_TRUE(read) << read.error().text();
    const InternalBlock& xb = std::get<InternalBlock>(*read);
    EXPECT_EQ(xb.level, 1);
    EXPECT_EQ(xb.entry_count, 2);
    EXPECT_EQ(xb.total_size, 0x00ABCDEFu);
    EXPECT_EQ(xb.children, (std::vector<BlockId>{BlockId(high | 0x1000), BlockId(high | 0x2004)}));
    EXPECT_EQ(xb.trailer.signature, 0x7A7B);

    // SLBLOCK with one entry: btype, cLevel, cEnt (2), Unicode dwPadding (4); nid, bidData,
    // bidSub. The Unicode nid's high half is not part of the id.
    std::vector<std::uint8_t> sl{0x02, 0x00};
    put(sl, 1, 2);
    if (wide) put(sl, 0, 4);
    put(sl, high | 0x692, id);
    put(sl, high | 0x3008, id);
    put(sl, high | 0x400A, id);
    const std::size_t header = wide ? 8 : 4;
    used = header + 3 * id + trailer;
    HandBlock s = hand_block(form, high | 0x123A, sl, sl.size() + (used + 63) / 64 * 64 - used);
    reader = PstReader::from_bytes(s.file);
    auto leaf = read_sub_node_block(format_of(form), reader, s.entry);
    ASSERT_TRUE(leaf) << leaf.error().text();
    ASSERT_EQ(leaf->leaf_entries.size(), 1u);
    EXPECT_EQ(leaf->leaf_entries[0].node, NodeId(0x692));
    EXPECT_EQ(leaf->leaf_entries[0].data, BlockId(high | 0x3008));
    EXPECT_EQ(leaf->leaf_entries[0].sub_node, BlockId(high | 0x400A));

    // SIBLOCK with one entry: nid, bid.
    std::vector<std::uint8_t> si{0x02, 0x01};
    put(si, 1, 2);
    if (wide) put(si, 0, 4);
    put(si, 0x671, id);
    put(si, high | 0x500E, id);
    used = header + 2 * id + trailer;
    HandBlock i = hand_block(form, high | 0x123E, si, si.size() + (used + 63) / 64 * 64 - used);
    reader = PstReader::from_bytes(i.file);
    auto inner = read_sub_node_block(format_of(form), reader, i.entry);
    ASSERT_TRUE(inner) << inner.error().text();
    ASSERT_EQ(inner->intermediate_entries.size(), 1u);
    EXPECT_EQ(inner->intermediate_entries[0].node, NodeId(0x671));
    EXPECT_EQ(inner->intermediate_entries[0].child, BlockId(high | 0x500E));
  }
}

}  // namespace
}  // namespace pst
