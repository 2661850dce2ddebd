// Writes the seed corpus of ltp_fuzz into the directory given: property and table contexts
// as bare heap blocks, single held values, and whole archives of both forms that hold a
// property context (node 0x21) and a table context (node 0x12D).
#include "tests/support/pst_writer/ltp_seeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const auto& [name, bytes] : pst_test::ltp_fuzz_seeds()) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ++n;
  }
  std::printf("%d seeds\n", n);
  return 0;
}
