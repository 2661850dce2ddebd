// Reading a whole archive through the node-database layer against a plain sequential read of the
// same file. The archive (about 100 MB, permute-encoded, Unicode) is generated once per run into
// a temporary folder by the test PST writer; both benchmarks report MB/s of the file's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "pst/crc.h"
#include "pst/lib.h"
#include "pst/ndb/encoding.h"
#include "tests/support/pst_writer/pst_writer.h"

namespace {

struct Archive {
  std::filesystem::path dir;
  std::filesystem::path path;
  std::vector<std::uint32_t> nodes;
  std::uint64_t size = 0;
  std::uint64_t data_bytes = 0;

  Archive() {
    char name[] = "/tmp/pst-read-bench-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir = name;
    path = dir / "bench.pst";
    pst_test::PstWriter w(pst_test::Form::Unicode, pst_test::Crypt::Permute);
    std::mt19937 rng(42);
    auto random_bytes = [&](std::size_t n) {
      std::vector<std::uint8_t> v(n);
      for (auto& b : v) b = static_cast<std::uint8_t>(rng());
      return v;
    };
    std::uint32_t index = 0x100;
    auto add = [&](std::size_t n) {
      std::uint32_t nid = index++ << 5 | 0x04;
      w.add_node(nid, w.add_data_tree(random_bytes(n)));
      nodes.push_back(nid);
      data_bytes += n;
    };
    // Two values large enough for an XXBLOCK, then many messages of one to ten blocks.
    add(10u << 20);
    add(10u << 20);
    std::uniform_int_distribution<std::size_t> message_size(200, 80000);
    while (data_bytes < 100u << 20) add(message_size(rng));
    w.write(path);
    size = std::filesystem::file_size(path);
  }
  ~Archive() { std::filesystem::remove_all(dir); }
};

const Archive& archive() {
  static Archive a;
  return a;
}

void BM_SequentialFileRead(benchmark::State& state) {
  const Archive& a = archive();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    int fd = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t total = 0;
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      total += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.size));
}

// The work no reader of this format can skip: one CRC and one decoding pass over every byte,
// in block-sized pieces of a file already in memory. The floor for the two walks below.
void BM_CrcAndDecodeFloor(benchmark::State& state) {
  const Archive& a = archive();
  std::vector<std::uint8_t> file(a.size);
  int fd = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (::pread(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) std::abort();
  ::close(fd);
  std::vector<std::uint8_t> block(8176);
  for (auto _ : state) {
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at + block.size() <= file.size(); at += 8192) {
      std::memcpy(block.data(), file.data() + at, block.size());
      crc ^= pst::compute_crc(0, block);
      pst::decode_permute(block);
    }
    benchmark::DoNotOptimize(crc);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.size));
}

// Opens the archive and reads every node's data as its list of blocks.
void BM_ReadEveryNodeDataTree(benchmark::State& state) {
  const Archive& a = archive();
  for (auto _ : state) {
    auto file = pst::PstFile::open(a.path);
    if (!file) state.SkipWithError(file.error().text().c_str());
    auto guard = (*file)->lock();
    auto nodes = guard->read_node_btree_root();
    auto blocks = guard->read_block_btree_root();
    pst::BlockAccess access = guard->block_access(*blocks);
    std::uint64_t total = 0;
    for (std::uint32_t nid : a.nodes) {
      auto entry = pst::find_node_btree_entry(guard->format(), *nodes, guard->reader(),
                                              pst::NodeId(nid), guard->node_page_cache());
      auto data = pst::read_data_tree(access, entry->data.without_reserved_bit());
      if (!data) state.SkipWithError(data.error().text().c_str());
      for (const auto& block : *data) total += block.size();
    }
    if (total != a.data_bytes) state.SkipWithError("wrong byte count");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.size));
}

// The same walk through the streaming reader, as sub-node values are read.
void BM_ReadEveryNodeStream(benchmark::State& state) {
  const Archive& a = archive();
  std::vector<std::uint8_t> buffer(64 << 10);
  for (auto _ : state) {
    auto file = pst::PstFile::open(a.path);
    auto guard = (*file)->lock();
    auto nodes = guard->read_node_btree_root();
    auto blocks = guard->read_block_btree_root();
    pst::BlockAccess access = guard->block_access(*blocks);
    std::uint64_t total = 0;
    pst::BlockCache cache;
    for (std::uint32_t nid : a.nodes) {
      auto entry = pst::find_node_btree_entry(guard->format(), *nodes, guard->reader(),
                                              pst::NodeId(nid), guard->node_page_cache());
      auto root = access.read(entry->data);
      auto reader = pst::open_data_tree_reader(*root, access, cache);
      for (;;) {
        auto n = reader->read(buffer);
        if (!n || *n == 0) break;
        total += *n;
      }
    }
    if (total != a.data_bytes) state.SkipWithError("wrong byte count");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.size));
}

BENCHMARK(BM_SequentialFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrcAndDecodeFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEveryNodeDataTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEveryNodeStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
