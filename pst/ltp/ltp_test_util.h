// Helpers shared by the tests of this layer: heap blocks from writer output, and checks
// of the error a result carries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pst/ltp/heap.h"
#include "pst/ltp/ltp_error.h"
#include "pst/ndb/block.h"
#include "pst/ndb/read_write.h"
#include "pst/result.h"
#include "tests/support/pst_writer/ltp_writer.h"

namespace pst_test {

using pst::DataBlock;
using pst::HeapOnNode;
using pst::IoErrorKind;
using pst::ltp_error_of;
using pst::LtpError;
using pst::LtpErrorKind;

inline std::vector<DataBlock> to_data_blocks(const std::vector<std::vector<std::uint8_t>>& raw) {
  std::vector<DataBlock> blocks;
  for (const auto& bytes : raw)
    blocks.emplace_back(bytes, pst::BlockTrailer{}, pst::NdbCryptMethod::None);
  return blocks;
}

inline HeapOnNode heap_of(const std::vector<std::vector<std::uint8_t>>& raw) {
  auto heap = HeapOnNode::from_blocks(to_data_blocks(raw));
  EXPECT_TRUE(heap.ok()) << heap.error().text();
  return std::move(heap).value();
}

// The error of a failed result: kind InvalidData with this LtpError variant and text.
template <class R>
void expect_ltp(const R& result, LtpErrorKind kind, const std::string& text) {
  ASSERT_FALSE(result.ok()) << "expected " << text;
  const LtpError* error = ltp_error_of(result.error());
  ASSERT_NE(error, nullptr) << result.error().text();
  EXPECT_EQ(error->kind(), kind) << result.error().text();
  EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(result.error().text(), text);
}

template <class R>
void expect_eof(const R& result) {
  ASSERT_FALSE(result.ok()) << "expected an unexpected end of file";
  EXPECT_EQ(result.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(result.error().text(), "failed to fill whole buffer");
}

// An archive with one laid node, opened from memory.
struct OpenedNode {
  std::shared_ptr<pst::PstFile> file;
  pst::BlockId data;
  std::optional<pst::BlockId> sub_node_tree;
};

inline OpenedNode open_laid(PstWriter& writer, const LaidNode& laid) {
  auto file = pst::PstFile::open_bytes(writer.build());
  EXPECT_TRUE(file.ok()) << file.error().text();
  OpenedNode out{std::move(file).value(), pst::BlockId(laid.data_bid), std::nullopt};
  if (laid.sub_bid != 0) out.sub_node_tree = pst::BlockId(laid.sub_bid);
  return out;
}

}  // namespace pst_test
