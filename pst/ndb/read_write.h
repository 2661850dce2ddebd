// The open PST file: its read handle (PstReader), the verified HEADER with its ROOT, the density
// list, the two B-tree page caches and the file lock that serialises every read of the file.
//
// Ownership: a PstFile is shared (std::shared_ptr) by everything opened from it and closes when
// the last holder lets go. The reader and the page caches are reachable only through a
// FileGuard, which holds the file lock; a FileGuard must not outlive its PstFile.
// The archive is only ever read. The file also holds a second, write-only handle on it, opened
// on the existing file only (never created or truncated) and never written to.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "pst/ndb/block_id.h"
#include "pst/ndb/btree.h"
#include "pst/ndb/crypt_method.h"
#include "pst/ndb/format.h"
#include "pst/ndb/ndb_error.h"
#include "pst/ndb/page.h"
#include "pst/result.h"

namespace pst {

// Positioned reads of the archive (or of bytes in memory, for tests and fuzzing). Every read
// asks for an exact count; fewer bytes left is "failed to fill whole buffer".
class PstReader {
 public:
  static Result<PstReader> open(const std::filesystem::path& path);
  static PstReader from_bytes(std::vector<std::uint8_t> bytes);
  static PstReader from_shared(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

  PstReader(PstReader&& other) noexcept;
  PstReader& operator=(PstReader&& other) noexcept;
  PstReader(const PstReader&) = delete;
  PstReader& operator=(const PstReader&) = delete;
  ~PstReader();

  // The file's length when it was opened; bounds how much data one tree may claim.
  std::uint64_t size() const { return size_; }

  Result<void> seek(std::uint64_t offset);
  // Reads exactly out.size() bytes at the current position and moves past them.
  Result<void> read_exact(std::span<std::uint8_t> out);
  // Reads exactly out.size() bytes at offset; the position ends after them.
  Result<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  PstReader() = default;
  int fd_ = -1;
  std::shared_ptr<const std::vector<std::uint8_t>> memory_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

struct PstRoot {
  std::uint32_t reserved = 0;
  std::uint64_t file_eof_index = 0;   // ibFileEof
  std::uint64_t last_amap_index = 0;  // ibAMapLast
  std::uint64_t amap_free = 0;        // cbAMapFree
  std::uint64_t pmap_free = 0;        // cbPMapFree
  BlockRef node_btree;                // BREFNBT
  BlockRef block_btree;               // BREFBBT
  std::uint8_t amap_valid = 0;        // fAMapValid: 0, 1 or 2 (3 and above read as 0)
  std::uint8_t reserved_byte = 0;
  std::uint16_t reserved_word = 0;
};

struct PstHeader {
  PstFormat format = PstFormat::Unicode;
  std::uint32_t partial_crc = 0;  // dwCRCPartial
  std::uint32_t full_crc = 0;     // dwCRCFull (Unicode only)
  std::uint16_t version = 0;      // wVer
  std::uint16_t client_version = 0;
  std::uint32_t reserved1 = 0;
  std::uint32_t reserved2 = 0;
  std::uint64_t unused_block = 0;  // bidUnused (Unicode only)
  std::uint64_t next_page = 0;     // bidNextP
  std::uint64_t next_block = 0;    // bidNextB
  std::uint32_t unique = 0;        // dwUnique
  std::array<std::uint32_t, 32> nids{};
  std::uint64_t unused_qword = 0;  // qwUnused (Unicode only)
  PstRoot root;
  std::array<std::uint8_t, 128> free_map{};       // rgbFM
  std::array<std::uint8_t, 128> free_page_map{};  // rgbFP
  NdbCryptMethod crypt_method = NdbCryptMethod::None;
  std::array<std::uint8_t, 36> trailing{};  // rgbReserved2, bReserved, rgbReserved3
};

struct DensityList {
  bool backfill_complete = false;
  std::uint32_t current_page = 0;
  std::vector<std::uint32_t> entries;  // raw DLISTPAGEENT values
  PageTrailer trailer;
};

// Reads the HEADER of the given form from offset 0, forward only, checking each field in file
// order. The first failed check is the result.
Result<PstHeader> read_header(PstFormat format, PstReader& reader);
// The ROOT from the form's root_size bytes; it raises no error of its own.
PstRoot read_root(PstFormat format, std::span<const std::uint8_t> bytes);
BlockRef read_block_ref(PstFormat format, std::span<const std::uint8_t> bytes);
// Reads and checks the density list page at 0x4200.
Result<DensityList> read_density_list(PstFormat format, PstReader& reader);

inline constexpr std::uint64_t kDensityListOffset = 0x4200;

enum class FileLockError {
  // An earlier holder ended abnormally (an exception left its scope while it held the lock).
  Poisoned,
  // The calling thread already holds the lock; taking it again would deadlock.
  Nested,
};
std::string_view file_lock_error_text(FileLockError error);

class PstFile;
struct BlockAccess;

// Holds the file lock; the only way to the reader and the page caches.
class FileGuard {
 public:
  FileGuard(FileGuard&& other) noexcept;
  FileGuard& operator=(FileGuard&&) = delete;
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  ~FileGuard();

  const PstFile& file() const { return *file_; }
  PstFormat format() const;
  NdbCryptMethod crypt_method() const;
  PstReader& reader();
  BTreePageCache& node_page_cache();
  BTreePageCache& block_page_cache();

  // The root pages at the ROOT's BREFNBT and BREFBBT, read from the file each time.
  Result<BTreePage> read_node_btree_root();
  Result<BTreePage> read_block_btree_root();

  // What block, data-tree and sub-node reads need, with the given block B-tree root.
  BlockAccess block_access(const BTreePage& block_root);

 private:
  friend class PstFile;
  explicit FileGuard(PstFile* file);
  PstFile* file_;
  int exceptions_at_entry_;
};

class PstFile {
 public:
  // Opens the archive at path: a Unicode attempt, then an ANSI attempt; the ANSI attempt's
  // error is the result when both fail.
  static Result<std::shared_ptr<PstFile>> open(const std::filesystem::path& path);
  // The same attempts over bytes in memory, without a write handle (tests and fuzzing).
  static Result<std::shared_ptr<PstFile>> open_bytes(std::vector<std::uint8_t> bytes);

  PstFile(const PstFile&) = delete;
  PstFile& operator=(const PstFile&) = delete;
  ~PstFile();

  PstFormat format() const { return header_.format; }
  const PstHeader& header() const { return header_; }
  NdbCryptMethod crypt_method() const { return header_.crypt_method; }
  // The density list, or the error that reading it gave; the file opens either way.
  const Result<DensityList>& density_list() const { return density_list_; }
  // Whether the write-only handle could be opened.
  bool has_write_handle() const { return write_fd_ >= 0; }

  // Takes the file lock. Never waits for the calling thread itself: a nested take fails with
  // Nested instead of deadlocking.
  Result<FileGuard, FileLockError> lock();

 private:
  friend class FileGuard;
  PstFile(PstReader reader, int write_fd, PstHeader header, Result<DensityList> density_list);
  static Result<std::shared_ptr<PstFile>> open_attempt(PstFormat format, PstReader reader,
                                                       int write_fd);

  PstHeader header_;
  Result<DensityList> density_list_;
  PstReader reader_;
  int write_fd_;
  BTreePageCache node_page_cache_;
  BTreePageCache block_page_cache_;
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  bool poisoned_ = false;
};

}  // namespace pst
