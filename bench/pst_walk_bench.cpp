// Walking a whole generated store as the import does: every folder, every message with all
// its properties, recipient and attachment rows and every cell of those rows. The archive
// (Unicode, permute-encoded, 5,000 messages over 40 folders) is generated once per run into a
// temporary folder by the store writer; the benchmark reports messages per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pst/messaging/open_store.h"
#include "tests/support/pst_writer/store_writer.h"

namespace {

constexpr int kMessages = 5000;
constexpr int kFolders = 40;

struct Archive {
  std::filesystem::path dir;
  std::filesystem::path path;

  Archive() {
    char name[] = "/tmp/pst-walk-bench-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir = name;
    path = dir / "walk.pst";
    pst_test::StoreBuilder b(pst_test::Form::Unicode, pst_test::Crypt::Permute);
    std::mt19937 rng(42);
    // The first folder is the mail root, and each new folder goes under a randomly chosen earlier
    // one. With the fixed seed, every run builds the same uneven tree.
    std::vector<std::uint32_t> folders = {b.mail_root()};
    for (int i = 1; i < kFolders; ++i) {
      folders.push_back(
          b.add_folder(folders[rng() % folders.size()], "Folder " + std::to_string(i)));
    }
    for (int n = 0; n < kMessages; ++n) {
      pst_test::MessageSpec m;
      m.subject = "Message number " + std::to_string(n);
      // Bodies of 200 to 6199 bytes.
      m.body = std::string(200 + rng() % 6000, 'x');
      m.sender_name = "Sender";
      m.sender_email = "sender@example.com";
      m.delivery_time = 133000000000000000ull + n;
      // Zero to three recipients per message.
      for (unsigned r = rng() % 4; r > 0; --r)
        m.recipients.push_back({"Someone", "someone@example.com"});
      // About one message in four gets an attachment of 0 to 19999 bytes.
      if (rng() % 4 == 0)
        m.attachments.push_back({"file.bin", std::vector<std::uint8_t>(rng() % 20000)});
      b.add_message(folders[rng() % folders.size()], m);
    }
    b.write(path);
  }
  ~Archive() { std::filesystem::remove_all(dir); }
};

// Built on first use and removed when the program exits, so every iteration walks the same file.
const Archive& archive() {
  static Archive a;
  return a;
}

// Skips a missing table, any row whose columns fail to decode and any empty cell. DoNotOptimize
// keeps each cell read from being optimized away.
void read_cells(const std::shared_ptr<pst::TableContext>& table) {
  if (!table) return;
  for (const pst::TableRow& row : table->rows()) {
    auto cells = pst::row_columns(row, table->info());
    if (!cells) continue;
    for (std::size_t i = 0; i < cells->size(); ++i) {
      if ((*cells)[i]) {
        benchmark::DoNotOptimize(
            table->read_column(*(*cells)[i], table->info().columns[i].prop_type));
      }
    }
  }
}

// Depth-first: first the folder's messages and their recipient and attachment cells, then each
// subfolder recursively. It returns the messages counted and aborts if any folder or message fails
// to open.
std::size_t walk(pst::PstStore& store, const pst::EntryId& id) {
  auto folder = store.open_folder(id);
  if (!folder) std::abort();
  std::size_t messages = 0;
  if (auto contents = (*folder)->contents_table()) {
    for (const pst::TableRow& row : contents->rows()) {
      auto message =
          store.open_message(*pst::entry_id_for_node(store.properties(), pst::NodeId(row.id)));
      if (!message) std::abort();
      read_cells((*message)->recipient_table());
      read_cells((*message)->attachment_table());
      ++messages;
    }
  }
  if (auto hierarchy = (*folder)->hierarchy_table()) {
    for (const pst::TableRow& row : hierarchy->rows()) {
      messages += walk(store, *pst::entry_id_for_node(store.properties(), pst::NodeId(row.id)));
    }
  }
  return messages;
}

void BM_WalkWholeStore(benchmark::State& state) {
  const Archive& a = archive();
  std::size_t messages = 0;
  for (auto _ : state) {
    auto store = pst::open_store(a.path);
    if (!store) std::abort();
    // Starts at the IPM subtree. The message count adds up over iterations, and kIsRate divides it
    // by the elapsed time to give messages per second.
    messages += walk(**store, *pst::ipm_sub_tree_entry_id((*store)->properties()));
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
// Rates use wall time, which includes file I/O waits.
BENCHMARK(BM_WalkWholeStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
