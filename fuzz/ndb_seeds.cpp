// Writes the seed corpus of ndb_fuzz into the directory given: small valid archives of both
// forms and all three encodings, with B-trees of several levels, XBLOCK/XXBLOCK data trees and
// SLBLOCK/SIBLOCK sub-node trees. Each seed starts with the harness's mode byte.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/pst_writer/pst_writer.h"

using pst_test::Crypt;
using pst_test::Form;
using pst_test::PstWriter;

namespace {

// Each seed is the harness's mode byte followed by the whole archive. Mode 0 reads the archive as
// written. Mode 1 sets bit 0, so the harness repairs CRCs first, and its upper bits select
// encoding 0.
void save(const std::filesystem::path& dir, const std::string& name, std::uint8_t mode,
          const std::vector<std::uint8_t>& file) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.put(static_cast<char>(mode));
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// Filler whose bytes step by 7 from seed and wrap at 256, so blocks differ from one another and
// from zeros; for seed 2 the bytes run 2, 9, 16, 23 and on.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  // Missing parent directories are created as well; an existing directory is kept, and trunc in
  // save overwrites any seed already there with the same name.
  std::filesystem::create_directories(dir);
  int n = 0;
  for (Form form : {Form::Unicode, Form::Ansi}) {
    for (Crypt crypt : {Crypt::None, Crypt::Permute, Crypt::Cyclic}) {
      // A fresh writer for each form and encoding pair, so all six archives hold the same nodes,
      // differing only in layout and encoding.
      PstWriter w(form, crypt);
      w.set_btree_fanout(3, 2);
      w.add_node(0x21, w.add_data_block(bytes(60, 1)));
      w.add_node(0x61, w.add_data_tree(bytes(700, 2), 200));      // XBLOCK
      w.add_node(0x122, w.add_data_tree(bytes(900, 3), 100, 3));  // XXBLOCK
      std::uint64_t leaf = w.add_sub_node_tree(
          {{0x692, w.add_data_block(bytes(40, 4))}, {0x671, w.add_data_tree(bytes(300, 5), 120)}});
      w.add_node(0x204, w.add_data_block(bytes(30, 6)), leaf);
      std::vector<pst_test::SubNode> many;
      for (std::uint32_t i = 1; i <= 6; ++i)
        many.push_back({i << 5 | 0x12, w.add_data_block(bytes(20, 7))});
      w.add_node(0x224, w.add_data_block(bytes(30, 8)), w.add_sub_node_tree(many, 2));  // SIBLOCK
      w.add_node(0x244, w.add_internal_block(1, {}, 0));
      auto file = w.build();
      // Names read like unicode-0 or ansi-2: the form, then the numeric value of the encoding
      // enumerator.
      std::string name = std::string(form == Form::Unicode ? "unicode" : "ansi") + "-" +
                         std::to_string(static_cast<int>(crypt));
      save(dir, name + "-raw", 0, file);
      save(dir, name + "-repair", 1, file);
      n += 2;
    }
  }
  // Two forms times three encodings times two modes, so n ends at 12.
  std::printf("%d seeds in %s\n", n, dir.c_str());
  return 0;
}
