/*
 * Opens a PST archive from a path or from bytes in memory, verifies its HEADER in the Unicode or
 * ANSI form, and reads the density list. PstReader serves exact-length positioned reads from
 * either a file descriptor or a shared byte vector. read_header drives it forward from offset 0,
 * and read_density_list from the page at 0x4200. PstFile::open tries the Unicode form first and,
 * on any failure, reopens the path for an ANSI attempt. Callers then take PstFile::lock; the
 * FileGuard it returns is the only route to the reader and the page caches, and it poisons the
 * file for good if an exception leaves its scope.
 */
#include "pst/ndb/read_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "pst/byte_cursor.h"
#include "pst/crc.h"
#include "pst/ndb/block.h"

namespace pst {
namespace {

constexpr std::uint32_t kHeaderMagic = 0x4E444221;  // "!BDN"
constexpr std::uint16_t kHeaderMagicClient = 0x4D53;
// wVer decides the form: 23 is Unicode, and 14 or 15 is ANSI. Each form's reader names the other
// form's version in its own error, so a wrong attempt can be told apart from a damaged file.
constexpr std::uint16_t kUnicodeVersion = 23;
constexpr std::uint16_t kAnsiVersionLow = 14;
constexpr std::uint16_t kAnsiVersionHigh = 15;
constexpr std::uint16_t kClientVersion = 19;
constexpr std::uint8_t kPlatform = 1;
constexpr std::uint8_t kSentinel = 0x80;
// dwCRCPartial covers the 471 bytes from offset 8 in both forms; dwCRCFull (Unicode) the 516.
constexpr std::size_t kPartialCrcSize = 471;
// 8 + 516 = 524 is where the Unicode dwCRCFull is read, just after the bytes it covers.
constexpr std::size_t kFullCrcSize = 516;

// Wraps a header or page fault in the IoError that every Result here carries; value is the field
// as read and is printed in the error text.
IoError ndb(NdbError::Kind kind, std::uint64_t value = 0) {
  return wrap_ndb_error(NdbError(kind, value));
}

// A negative descriptor means there is no handle (a failed write open, or a reader over memory),
// so it is skipped.
void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, ByteCursor& c) {
  auto bytes = c.bytes(N);
  // When the cursor has fewer than N bytes left, out keeps its earlier contents; the caller's
  // c.ok() check then reports the short read.
  if (bytes.size() == N) std::memcpy(out.data(), bytes.data(), N);
}

// Checks shared by both forms once wVer has been accepted: wVerClient, bPlatformCreate and
// bPlatformAccess follow wVer at offsets 12, 14 and 15.
Result<void> check_client_and_platform(ByteCursor& c, PstHeader& h) {
  // The cursor must sit at body offset 4 (file offset 12), directly after wVer.
  h.client_version = c.u16();
  if (h.client_version != kClientVersion) {
    return ndb(NdbError::Kind::InvalidNdbHeaderClientVersion, h.client_version);
  }
  std::uint8_t create = c.u8();
  if (create != kPlatform) return ndb(NdbError::Kind::InvalidNdbHeaderPlatformCreate, create);
  std::uint8_t access = c.u8();
  if (access != kPlatform) return ndb(NdbError::Kind::InvalidNdbHeaderPlatformAccess, access);
  return {};
}

// bSentinel, bCryptMethod, rgbReserved: the same three checks in both forms.
Result<void> check_sentinel_crypt_reserved(ByteCursor& c, PstHeader& h) {
  std::uint8_t sentinel = c.u8();
  if (sentinel != kSentinel) return ndb(NdbError::Kind::InvalidNdbHeaderSentinelValue, sentinel);
  std::uint8_t crypt = c.u8();
  // Only 0, 1 and 2 reach the cast; any larger byte is refused first.
  if (crypt > 2) return ndb(NdbError::Kind::InvalidNdbCryptMethod, crypt);
  h.crypt_method = static_cast<NdbCryptMethod>(crypt);
  std::uint16_t reserved = c.u16();
  if (reserved != 0) return ndb(NdbError::Kind::InvalidNdbHeaderReservedValue, reserved);
  return {};
}

// Reads the next four bytes at the reader's position as a little-endian value; a file that ends
// sooner fails here with unexpected EOF.
Result<std::uint32_t> read_u32(PstReader& reader) {
  std::array<std::uint8_t, 4> b{};
  PST_TRY_VOID(reader.read_exact(b));
  return static_cast<std::uint32_t>(load_le(b, 0, 4));
}

// The Unicode header is read in two steps: first 471 bytes covered by the partial CRC, then the
// rest up to dwCRCFull. wVer is checked between the two steps, so an ANSI file is refused by its
// version rather than by a full-CRC mismatch.
Result<PstHeader> read_unicode_header(PstReader& reader) {
  PstHeader h;
  h.format = PstFormat::Unicode;
  PST_TRY(std::uint32_t magic, read_u32(reader));
  if (magic != kHeaderMagic) return ndb(NdbError::Kind::InvalidNdbHeaderMagicValue, magic);
  PST_TRY(h.partial_crc, read_u32(reader));

  // body[i] is file offset 8 + i.
  std::array<std::uint8_t, kFullCrcSize> body{};
  // Reads file offsets 8..478 only; the partial CRC must pass before any field in them is trusted.
  PST_TRY_VOID(reader.read_exact(std::span(body).first(kPartialCrcSize)));
  if (compute_crc(0, std::span(body).first(kPartialCrcSize)) != h.partial_crc) {
    return ndb(NdbError::Kind::InvalidNdbHeaderPartialCrc, h.partial_crc);
  }
  // The cursor is built over the whole 516-byte array, so it keeps its place across the second
  // read below.
  ByteCursor c(body);
  std::uint16_t magic_client = c.u16();
  if (magic_client != kHeaderMagicClient) {
    return ndb(NdbError::Kind::InvalidNdbHeaderMagicClientValue, magic_client);
  }
  h.version = c.u16();
  if (h.version == kAnsiVersionLow || h.version == kAnsiVersionHigh) {
    // The reported value is always 15, whether wVer was 14 or 15.
    return ndb(NdbError::Kind::AnsiPstVersion, kAnsiVersionHigh);
  }
  if (h.version != kUnicodeVersion) return ndb(NdbError::Kind::InvalidNdbVersion, h.version);

  // Fills body[471..515], which is file offsets 479..523; the reader's position then rests at 524,
  // where dwCRCFull is read next.
  PST_TRY_VOID(reader.read_exact(std::span(body).subspan(kPartialCrcSize)));
  PST_TRY(h.full_crc, read_u32(reader));
  // The full CRC covers all 516 bytes, so a change anywhere in offsets 479..523 fails here even
  // though the partial CRC matched.
  if (compute_crc(0, body) != h.full_crc) {
    return ndb(NdbError::Kind::InvalidNdbHeaderFullCrc, h.full_crc);
  }

  PST_TRY_VOID(check_client_and_platform(c, h));
  h.reserved1 = c.u32();
  h.reserved2 = c.u32();
  h.unused_block = c.u64();
  h.next_page = c.u64();
  h.unique = c.u32();
  for (auto& nid : h.nids) nid = c.u32();
  h.unused_qword = c.u64();
  // The ROOT starts at file offset 180.
  h.root = read_root(PstFormat::Unicode, c.bytes(kUnicodeTraits.root_size));
  // dwAlign sits at file offset 252, right after the 72-byte Unicode ROOT, and must be zero.
  std::uint32_t align = c.u32();
  if (align != 0) return ndb(NdbError::Kind::InvalidNdbHeaderAlignValue, align);
  copy_into(h.free_map, c);
  copy_into(h.free_page_map, c);
  PST_TRY_VOID(check_sentinel_crypt_reserved(c, h));
  h.next_block = c.u64();
  // Any cursor read that ran short becomes the same unexpected-EOF error a short file gives.
  if (!c.ok()) return IoError::unexpected_eof();

  // The 36 trailing bytes (file offsets 528..563) lie outside both CRCs and are kept without
  // checks.
  PST_TRY_VOID(reader.read_exact(h.trailing));
  return h;
}

// The ANSI header is read in one piece: after the magic and partial CRC, the whole rest of the 512
// bytes is read at once. A file shorter than 512 bytes therefore fails before wMagicClient is
// checked. This form has no full CRC.
Result<PstHeader> read_ansi_header(PstReader& reader) {
  PstHeader h;
  h.format = PstFormat::Ansi;
  PST_TRY(std::uint32_t magic, read_u32(reader));
  if (magic != kHeaderMagic) return ndb(NdbError::Kind::InvalidNdbHeaderMagicValue, magic);
  PST_TRY(h.partial_crc, read_u32(reader));

  // body[i] is file offset 8 + i; the rest of the 512 bytes.
  std::array<std::uint8_t, 504> body{};
  PST_TRY_VOID(reader.read_exact(body));
  if (compute_crc(0, std::span(body).first(kPartialCrcSize)) != h.partial_crc) {
    return ndb(NdbError::Kind::InvalidNdbHeaderPartialCrc, h.partial_crc);
  }
  ByteCursor c(body);
  std::uint16_t magic_client = c.u16();
  if (magic_client != kHeaderMagicClient) {
    return ndb(NdbError::Kind::InvalidNdbHeaderMagicClientValue, magic_client);
  }
  h.version = c.u16();
  // Naming the Unicode version here lets open() report it when a Unicode file with a damaged
  // header falls through to this attempt.
  if (h.version == kUnicodeVersion) {
    return ndb(NdbError::Kind::UnicodePstVersion, kUnicodeVersion);
  }
  if (h.version != kAnsiVersionLow && h.version != kAnsiVersionHigh) {
    return ndb(NdbError::Kind::InvalidNdbVersion, h.version);
  }
  PST_TRY_VOID(check_client_and_platform(c, h));
  h.reserved1 = c.u32();
  h.reserved2 = c.u32();
  // ANSI ids are 4 bytes wide and are widened into the 64-bit fields. In this form bidNextB comes
  // before bidNextP, while the Unicode form keeps bidNextB after bCryptMethod.
  h.next_block = c.u32();
  h.next_page = c.u32();
  h.unique = c.u32();
  for (auto& nid : h.nids) nid = c.u32();
  h.root = read_root(PstFormat::Ansi, c.bytes(kAnsiTraits.root_size));
  copy_into(h.free_map, c);
  copy_into(h.free_page_map, c);
  PST_TRY_VOID(check_sentinel_crypt_reserved(c, h));
  // ullReserved and dwReserved (file offsets 464..475) must both be zero; a single error covers
  // either one.
  std::uint64_t reserved_qword = c.u64();
  std::uint32_t reserved_dword = c.u32();
  if (reserved_qword != 0 || reserved_dword != 0) {
    return ndb(NdbError::Kind::InvalidNdbHeaderAnsiReservedBytes);
  }
  // The last 36 bytes (offsets 476..511) fill trailing, as in the Unicode form.
  copy_into(h.trailing, c);
  if (!c.ok()) return IoError::unexpected_eof();
  return h;
}

}  // namespace

// ---- PstReader ----

Result<PstReader> PstReader::open(const std::filesystem::path& path) {
  // O_NONBLOCK only matters for special files: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return IoError::from_errno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it.
    int error = errno;
    ::close(fd);
    return IoError::from_errno(error);
  }
  PstReader reader;
  reader.fd_ = fd;
  // size_ is fixed at open time; reads through the descriptor are not bounded by it.
  reader.size_ = static_cast<std::uint64_t>(st.st_size);
  return reader;
}

PstReader PstReader::from_bytes(std::vector<std::uint8_t> bytes) {
  // The moved vector gets a shared owner, and from then on the reader behaves exactly as one made
  // by from_shared.
  return from_shared(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

PstReader PstReader::from_shared(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  PstReader reader;
  // size_ is taken before memory_ is moved from bytes, because bytes is null after the move.
  reader.size_ = bytes->size();
  reader.memory_ = std::move(bytes);
  return reader;
}

PstReader::PstReader(PstReader&& other) noexcept
    : fd_(other.fd_),
      memory_(std::move(other.memory_)),
      size_(other.size_),
      position_(other.position_) {
  // The moved-from reader gives up its descriptor, so only one destructor closes it.
  other.fd_ = -1;
}

PstReader& PstReader::operator=(PstReader&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken. The self-move check keeps a reader
    // from closing its own live handle.
    close_fd(fd_);
    fd_ = other.fd_;
    memory_ = std::move(other.memory_);
    size_ = other.size_;
    position_ = other.position_;
    other.fd_ = -1;
  }
  return *this;
}

PstReader::~PstReader() { close_fd(fd_); }

Result<void> PstReader::seek(std::uint64_t offset) {
  // Only records the offset. A seek past the end succeeds here, and the next read is the one that
  // fails.
  position_ = offset;
  return {};
}

Result<void> PstReader::read_exact(std::span<std::uint8_t> out) {
  return read_exact_at(position_, out);
}

Result<void> PstReader::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (memory_) {
    const auto& bytes = *memory_;
    // Written as two comparisons so that offset + out.size() is never computed and cannot wrap;
    // for example, with 600 bytes and offset 0x4200 the first test fails.
    if (offset > bytes.size() || out.size() > bytes.size() - offset) {
      return IoError::unexpected_eof();
    }
    // memcpy is skipped for an empty span, whose data() may be null.
    if (!out.empty()) std::memcpy(out.data(), bytes.data() + offset, out.size());
    // The position moves only on success; each failure path returns before it is changed.
    position_ = offset + out.size();
    return {};
  }
  std::size_t done = 0;
  while (done < out.size()) {
    // pread takes a signed off_t, so an offset above INT64_MAX is reported as past the end instead
    // of being cast to a negative value.
    if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) return IoError::unexpected_eof();
    ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A call interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    // Zero bytes means the file ended before out was full.
    if (n == 0) return IoError::unexpected_eof();
    done += static_cast<std::size_t>(n);
  }
  position_ = offset + out.size();
  return {};
}

// ---- HEADER, ROOT, density list ----

BlockRef read_block_ref(PstFormat format, std::span<const std::uint8_t> bytes) {
  const FormTraits& t = traits_of(format);
  ByteCursor c(bytes);
  BlockRef ref;
  // id_size sets the width of both fields: 8 bytes in the Unicode layout and 4 in the ANSI one, as
  // the offset tables in the tests place them.
  ref.block = BlockId(c.uint(t.id_size));
  ref.index = c.uint(t.id_size);
  return ref;
}

PstRoot read_root(PstFormat format, std::span<const std::uint8_t> bytes) {
  const FormTraits& t = traits_of(format);
  ByteCursor c(bytes);
  PstRoot root;
  root.reserved = c.u32();
  root.file_eof_index = c.uint(t.id_size);
  root.last_amap_index = c.uint(t.id_size);
  root.amap_free = c.uint(t.id_size);
  root.pmap_free = c.uint(t.id_size);
  root.node_btree = read_block_ref(format, c.bytes(t.block_ref_size));
  root.block_btree = read_block_ref(format, c.bytes(t.block_ref_size));
  std::uint8_t amap_valid = c.u8();
  // Values beyond the three known states are read as "not valid" rather than refused.
  root.amap_valid = amap_valid <= 2 ? amap_valid : 0;
  root.reserved_byte = c.u8();
  root.reserved_word = c.u16();
  return root;
}

Result<PstHeader> read_header(PstFormat format, PstReader& reader) {
  // Any format other than Unicode is read as the ANSI form.
  return format == PstFormat::Unicode ? read_unicode_header(reader) : read_ansi_header(reader);
}

Result<DensityList> read_density_list(PstFormat format, PstReader& reader) {
  const FormTraits& t = traits_of(format);
  // The page is one array: body is the CRC-covered part and trailer_bytes is the rest, so each
  // read fills its own part in place.
  std::array<std::uint8_t, kPageSize> page{};
  auto body = std::span(page).first(t.page_crc_size);
  auto trailer_bytes = std::span(page).subspan(t.page_crc_size);
  // The list is read from 0x4200 in both forms.
  PST_TRY_VOID(reader.seek(kDensityListOffset));
  PST_TRY_VOID(reader.read_exact(body));

  // DLISTPAGE: bFlags (1), cEntDList (1), wPadding (2), ulCurrentPage (4), rgDListPageEnt,
  // then 12 bytes of rgPadding just before the trailer.
  DensityList list;
  ByteCursor c(body);
  list.backfill_complete = (c.u8() & 1) != 0;
  std::uint8_t count = c.u8();
  // The limit keeps the entries clear of the 12 padding bytes. With a 496-byte Unicode body, 8 + 4
  // × 119 = 484 and 484 + 12 = 496; a 500-byte ANSI body allows 120 entries.
  if (count > t.density_list_max_entries) {
    return ndb(NdbError::Kind::InvalidDensityListEntryCount, count);
  }
  // The two bytes after cEntDList must be zero, and they report the same padding error as
  // rgPadding.
  if (c.u16() != 0) return ndb(NdbError::Kind::InvalidDensityListPadding);
  list.current_page = c.u32();
  list.entries.reserve(count);
  for (std::uint8_t i = 0; i < count; ++i) list.entries.push_back(c.u32());
  constexpr std::size_t kPaddingSize = 12;
  // The padding is taken from the body's last 12 bytes whatever the count, so bytes between the
  // last entry and those 12 are not looked at.
  for (std::uint8_t b : body.last(kPaddingSize)) {
    if (b != 0) return ndb(NdbError::Kind::InvalidDensityListPadding);
  }

  // read_exact continues from the end of the body, which is where the trailer starts.
  PST_TRY_VOID(reader.read_exact(trailer_bytes));
  auto trailer = read_page_trailer(format, trailer_bytes);
  // A trailer that read_page_trailer refuses is reported as it is, before the page-type and CRC
  // checks.
  if (!trailer) return wrap_ndb_error(std::move(trailer).error());
  if (trailer->type != PageType::DensityList) {
    return wrap_ndb_error(NdbError(NdbError::Kind::UnexpectedPageType, trailer->type));
  }
  std::uint32_t crc = compute_crc(0, body);
  // The error carries the CRC computed here, not the stored one.
  if (crc != trailer->crc) return ndb(NdbError::Kind::InvalidPageCrc, crc);
  list.trailer = *trailer;
  return list;
}

std::string_view file_lock_error_text(FileLockError error) {
  return error == FileLockError::Poisoned ? "PST file lock is poisoned"
                                          : "PST file lock is already held by this thread";
}

// ---- FileGuard ----

FileGuard::FileGuard(PstFile* file)
    : file_(file), exceptions_at_entry_(std::uncaught_exceptions()) {}

FileGuard::FileGuard(FileGuard&& other) noexcept
    : file_(other.file_), exceptions_at_entry_(other.exceptions_at_entry_) {
  // The moved-from guard gets a null file_, so its destructor neither unlocks nor poisons the
  // file.
  other.file_ = nullptr;
}

FileGuard::~FileGuard() {
  if (!file_) return;
  // Leaving by an exception means the reads under the lock stopped half way; later holders
  // must not trust the caches or the reader's position.
  if (std::uncaught_exceptions() > exceptions_at_entry_) file_->poisoned_ = true;
  // owner_ is cleared before unlocking. If it were cleared afterwards, it could wipe the id stored
  // by a thread that had just taken the lock.
  file_->owner_.store(std::thread::id());
  file_->mutex_.unlock();
}

PstFormat FileGuard::format() const { return file_->format(); }
NdbCryptMethod FileGuard::crypt_method() const { return file_->crypt_method(); }
PstReader& FileGuard::reader() { return file_->reader_; }
BTreePageCache& FileGuard::node_page_cache() { return file_->node_page_cache_; }
BTreePageCache& FileGuard::block_page_cache() { return file_->block_page_cache_; }

Result<BTreePage> FileGuard::read_node_btree_root() {
  return read_node_btree_page(format(), reader(), file_->header_.root.node_btree.index);
}

Result<BTreePage> FileGuard::read_block_btree_root() {
  return read_block_btree_page(format(), reader(), file_->header_.root.block_btree.index);
}

BlockAccess FileGuard::block_access(const BTreePage& block_root) {
  return BlockAccess{reader(), format(), crypt_method(), block_root, block_page_cache()};
}

// ---- PstFile ----

PstFile::PstFile(PstReader reader, int write_fd, PstHeader header, Result<DensityList> density_list)
    : header_(std::move(header)),
      density_list_(std::move(density_list)),
      reader_(std::move(reader)),
      write_fd_(write_fd) {}

// The write handle never holds buffered data, so there is nothing to flush before closing it.
PstFile::~PstFile() { close_fd(write_fd_); }

Result<std::shared_ptr<PstFile>> PstFile::open_attempt(PstFormat format, PstReader reader,
                                                       int write_fd) {
  auto header = read_header(format, reader);
  if (!header) {
    // open_attempt owns write_fd from the moment it is called: on failure the descriptor is closed
    // here, and on success it passes to the PstFile, whose destructor closes it.
    close_fd(write_fd);
    return std::move(header).error();
  }
  // A damaged density list does not stop the file from opening; it is kept as the error.
  auto density = read_density_list(format, reader);
  // new is used instead of make_shared because the constructor is private.
  return std::shared_ptr<PstFile>(
      new PstFile(std::move(reader), write_fd, std::move(*header), std::move(density)));
}

Result<std::shared_ptr<PstFile>> PstFile::open(const std::filesystem::path& path) {
  auto open_write = [&] {
    // An existing file only: no O_CREAT, no O_TRUNC. Failure (a read-only archive) is fine.
    // O_NONBLOCK as for the read handle, so a FIFO fails instead of waiting for a reader.
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  };
  // If the reader cannot be opened or the Unicode attempt fails, control falls through to a fresh
  // reader for the ANSI attempt, since the first reader was moved into the failed attempt.
  if (auto reader = PstReader::open(path)) {
    auto file = open_attempt(PstFormat::Unicode, std::move(*reader), open_write());
    if (file) return file;
  }
  // An error opening the path here is the result. For a missing file this is reached without any
  // write open being tried.
  PST_TRY(PstReader reader, PstReader::open(path));
  return open_attempt(PstFormat::Ansi, std::move(reader), open_write());
}

Result<std::shared_ptr<PstFile>> PstFile::open_bytes(std::vector<std::uint8_t> bytes) {
  // Both attempts read the same shared buffer, each through its own reader starting at offset 0.
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  auto file = open_attempt(PstFormat::Unicode, PstReader::from_shared(shared), -1);
  if (file) return file;
  return open_attempt(PstFormat::Ansi, PstReader::from_shared(shared), -1);
}

Result<FileGuard, FileLockError> PstFile::lock() {
  // This check comes before mutex_.lock() because locking a std::mutex the thread already holds is
  // undefined and in practice blocks forever. owner_ is atomic because other threads read it
  // without holding the mutex.
  if (owner_.load() == std::this_thread::get_id()) return FileLockError::Nested;
  mutex_.lock();
  // Checked with the mutex held, so the flag set by a failing guard's destructor is seen. No shown
  // code clears poisoned_, so every later call fails the same way.
  if (poisoned_) {
    mutex_.unlock();
    return FileLockError::Poisoned;
  }
  // owner_ is set only once the lock is held and the file is not poisoned.
  owner_.store(std::this_thread::get_id());
  // The guard records the uncaught-exception count here, so only exceptions thrown after this
  // point poison the file.
  return FileGuard(this);
}

}  // namespace pst
