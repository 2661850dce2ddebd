// The search update queue (node 0x1E1): the list of 20-byte search update descriptors
// (SUD) that the store keeps for its search folders. Read anew by every
// PstStore::search_update_queue call; the queue holds no reference to the store.
//
// SUD, little-endian: wFlags (2), wSUDType (2, 0 to 15), SUDData (16, four u32 words).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pst/byte_cursor.h"
#include "pst/messaging/store.h"
#include "pst/result.h"

namespace pst {

inline constexpr std::size_t kSearchUpdateDescriptorSize = 20;
inline constexpr std::uint16_t kMaxSearchUpdateType = 15;
// For this type only the first three data words are meaningful.
inline constexpr std::uint16_t kSearchUpdateMessageMove = 4;

struct SearchUpdateDescriptor {
  std::uint16_t sud_flags = 0;
  std::uint16_t sud_type = 0;
  std::array<std::uint32_t, 4> sud_data{};

  friend bool operator==(const SearchUpdateDescriptor&, const SearchUpdateDescriptor&) = default;
};

class PstSearchUpdateQueue {
 public:
  explicit PstSearchUpdateQueue(std::vector<SearchUpdateDescriptor> updates)
      : updates_(std::move(updates)) {}
  PstSearchUpdateQueue(const PstSearchUpdateQueue&) = delete;
  PstSearchUpdateQueue& operator=(const PstSearchUpdateQueue&) = delete;
  virtual ~PstSearchUpdateQueue() = default;

  // In queue order.
  virtual const std::vector<SearchUpdateDescriptor>& updates() const { return updates_; }

 private:
  std::vector<SearchUpdateDescriptor> updates_;
};

// One descriptor; a wSUDType above 15 is InvalidSearchUpdateType, short data an unexpected
// end of file.
Result<SearchUpdateDescriptor> read_sud(ByteCursor& cursor);

Result<std::shared_ptr<PstSearchUpdateQueue>> read_search_update_queue(
    std::shared_ptr<PstStore> store);

}  // namespace pst
