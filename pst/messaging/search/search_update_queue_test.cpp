/*
 * Tests for the search update queue. Each case builds a store whose queue node holds given bytes
 * and parent offset, opens it and compares the decoded descriptors with expected ones: reading
 * from the offset, refusing misaligned offsets and sizes, stopping at an unreadable descriptor,
 * clearing the fourth word of a message move, and a missing node. read_sud is also tested on its
 * own over raw bytes.
 */
#include "pst/messaging/search/search_update_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "pst/messaging/messaging_test_support.h"

namespace pst {
namespace {

using namespace messaging_test;
using pst_test::Bytes;
using pst_test::Form;
using pst_test::StoreBuilder;

// Encodes one descriptor little-endian: flags, type, then the four words, 20 bytes in all.
Bytes sud(std::uint16_t flags, std::uint16_t type, std::array<std::uint32_t, 4> data) {
  Bytes out = {static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8),
               static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8)};
  for (std::uint32_t word : data) {
    Bytes le = pst_test::le32(word);
    out.insert(out.end(), le.begin(), le.end());
  }
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// nullopt builds no queue node at all; parent is written as the node's parent field, the offset of
// the first descriptor.
Result<std::shared_ptr<PstSearchUpdateQueue>> queue_of(Form form, std::optional<Bytes> data,
                                                       std::uint32_t parent = 0) {
  pst_test::StoreSpec spec;
  spec.search_update_queue = data.has_value();
  StoreBuilder builder(form, pst_test::Crypt::Permute, spec);
  if (data) builder.set_search_update_queue(*data, parent);
  auto store = open_built(builder);
  if (!store) return IoError(IoErrorKind::Other, "store did not open");
  return store->search_update_queue();
}

const SearchUpdateDescriptor kFirst{1, 2, {10, 11, 12, 13}};
const SearchUpdateDescriptor kSecond{3, 6, {20, 21, 22, 23}};

TEST(SearchUpdateQueue, ReadsDescriptorsFromTheParentOffset) {
  // kFirst and kSecond are the decoded forms of these two descriptors.
  const Bytes two = join({sud(1, 2, {10, 11, 12, 13}), sud(3, 6, {20, 21, 22, 23})});
  struct Case {
    std::uint32_t parent;
    std::vector<SearchUpdateDescriptor> expected;
  };
  for (Form form : {Form::Unicode, Form::Ansi}) {
    // Offset 20 skips the first descriptor; 40 equals the 40-byte size, so nothing is left to
    // read.
    for (const Case& c : {Case{0, {kFirst, kSecond}}, Case{20, {kSecond}}, Case{40, {}}}) {
      SCOPED_TRACE(c.parent);
      auto queue = queue_of(form, two, c.parent);
      ASSERT_TRUE(queue.ok()) << error_text(queue);
      EXPECT_EQ(queue.value()->updates(), c.expected);
    }
  }
}

TEST(SearchUpdateQueue, RefusesMisalignedOffsetsAndSizes) {
  // 10 is not a multiple of 20.
  EXPECT_EQ(error_text(queue_of(Form::Unicode, Bytes(40), 10)),
            "Invalid SUD queue offset: 0x0000000A");
  // The offset is checked even when the node has no data.
  EXPECT_EQ(error_text(queue_of(Form::Ansi, Bytes{}, 10)), "Invalid SUD queue offset: 0x0000000A");
  // 30 bytes is not a whole number of 20-byte descriptors.
  EXPECT_EQ(error_text(queue_of(Form::Unicode, Bytes(30))), "Invalid SUD queue size: 30");
}

TEST(SearchUpdateQueue, UnreadableDescriptorEndsTheList) {
  // Type 16 in the middle is above 15, so it and the valid descriptor after it are dropped.
  auto queue = queue_of(Form::Unicode, join({sud(1, 2, {10, 11, 12, 13}), sud(0, 16, {1, 2, 3, 4}),
                                             sud(3, 6, {20, 21, 22, 23})}));
  ASSERT_TRUE(queue.ok()) << error_text(queue);
  EXPECT_EQ(queue.value()->updates(), std::vector<SearchUpdateDescriptor>{kFirst});
}

TEST(SearchUpdateQueue, MessageMoveKeepsThreeWordsAndNullTypeIsKept) {
  // Type 4 has its fourth word zeroed; type 0 is kept with all four words.
  auto queue = queue_of(Form::Ansi, join({sud(0, 4, {5, 6, 7, 8}), sud(0, 0, {1, 2, 3, 4})}));
  ASSERT_TRUE(queue.ok()) << error_text(queue);
  EXPECT_EQ(queue.value()->updates(),
            (std::vector<SearchUpdateDescriptor>{{0, 4, {5, 6, 7, 0}}, {0, 0, {1, 2, 3, 4}}}));
}

TEST(SearchUpdateQueue, NoDataIsAnEmptyQueueAndNoNodeIsTheLookupFailure) {
  auto empty = queue_of(Form::Unicode, Bytes{});
  ASSERT_TRUE(empty.ok()) << error_text(empty);
  EXPECT_TRUE(empty.value()->updates().empty());
  // The node lookup's own error comes through unwrapped.
  EXPECT_EQ(error_text(queue_of(Form::Unicode, std::nullopt)), "BTENTRY not found: 0x1E1");
}

TEST(ReadSud, RefusesTypesAboveFifteenAndShortData) {
  Bytes bad = sud(0, 16, {0, 0, 0, 0});
  ByteCursor cursor(bad);
  EXPECT_EQ(error_text(read_sud(cursor)), "Invalid SUD wSUDType: 0x0010");
  // Ten zero bytes pass the four-byte header with type 0 but cannot supply the 16 data bytes, so
  // the second end-of-file check fails.
  Bytes short_sud(10);
  ByteCursor short_cursor(short_sud);
  auto result = read_sud(short_cursor);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), IoErrorKind::UnexpectedEof);
}

}  // namespace
}  // namespace pst
