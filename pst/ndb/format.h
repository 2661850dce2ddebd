// The two forms of the PST format and every size that differs between them. The readers are
// written once and take their widths and offsets from FormTraits, so an ANSI file and a
// Unicode file go through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pst {

enum class PstFormat : std::uint8_t { Unicode, Ansi };

std::string_view pst_format_name(PstFormat format);

struct FormTraits {
  PstFormat format;
  // Width of a block id and of a byte index in the file.
  std::size_t id_size;
  // BREF: bid, then ib.
  std::size_t block_ref_size;
  // HEADER bytes read, and the ROOT inside it.
  std::size_t header_size;
  std::size_t root_size;
  // A 512-byte page ends in its trailer; the CRC covers everything before it.
  std::size_t page_trailer_size;
  std::size_t page_crc_size;
  // BTPAGE: rgentries, then cEnt, cEntMax, cbEnt, cLevel (and dwPadding in the Unicode form).
  std::size_t btree_entry_area;
  // Smallest cbEnt of each entry kind.
  std::size_t btentry_size;
  std::size_t nbtentry_size;
  std::size_t bbtentry_size;
  // Density list: entry count limit.
  std::size_t density_list_max_entries;
  // BLOCKTRAILER, and the largest cb that keeps a block within 8192 bytes.
  std::size_t block_trailer_size;
  std::size_t max_block_data_size;
  // Header of an SLBLOCK/SIBLOCK (btype, cLevel, cEnt, and dwPadding in the Unicode form),
  // and its two entry kinds.
  std::size_t sub_node_header_size;
  std::size_t slentry_size;
  std::size_t sientry_size;
};

inline constexpr std::size_t kPageSize = 512;
inline constexpr std::size_t kMaxBlockSize = 8192;
inline constexpr std::size_t kBlockAlignment = 64;
// Internal data-tree block header: btype (1), cLevel (1), cEnt (2), lcbTotal (4).
inline constexpr std::size_t kInternalBlockHeaderSize = 8;

inline constexpr FormTraits kUnicodeTraits{
    .format = PstFormat::Unicode,
    .id_size = 8,
    .block_ref_size = 16,
    .header_size = 564,
    .root_size = 72,
    .page_trailer_size = 16,
    .page_crc_size = 496,
    .btree_entry_area = 488,
    .btentry_size = 24,
    .nbtentry_size = 32,
    .bbtentry_size = 24,
    .density_list_max_entries = 119,
    .block_trailer_size = 16,
    .max_block_data_size = 8176,
    .sub_node_header_size = 8,
    .slentry_size = 24,
    .sientry_size = 16,
};

inline constexpr FormTraits kAnsiTraits{
    .format = PstFormat::Ansi,
    .id_size = 4,
    .block_ref_size = 8,
    .header_size = 512,
    .root_size = 40,
    .page_trailer_size = 12,
    .page_crc_size = 500,
    .btree_entry_area = 496,
    .btentry_size = 12,
    .nbtentry_size = 16,
    .bbtentry_size = 12,
    .density_list_max_entries = 120,
    .block_trailer_size = 12,
    .max_block_data_size = 8180,
    .sub_node_header_size = 4,
    .slentry_size = 12,
    .sientry_size = 8,
};

constexpr const FormTraits& traits_of(PstFormat format) {
  return format == PstFormat::Unicode ? kUnicodeTraits : kAnsiTraits;
}

}  // namespace pst
