// The web UI's files, stored Brotli-compressed in constant tables inside the executable
// and found through a perfect hash of their path. The tables are generated at build time
// from dist/ by embed_assets; nothing is read from disk at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::config {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-abc123.js"
  const std::uint8_t* compressed;
  std::size_t compressed_size;
};

// FNV-1a over the seed's four bytes followed by the path, then a final avalanche: FNV's low
// bits alone depend only on the inputs' low bits, so no seed would separate some paths in a
// small table. embed_assets searches for a seed under which every path of the build lands
// in a slot of its own.
constexpr std::uint32_t asset_path_hash(std::uint32_t seed, std::string_view path) {
  std::uint32_t hash = 2166136261u;
  for (int i = 0; i < 4; ++i) {
    hash = (hash ^ ((seed >> (8 * i)) & 0xFFu)) * 16777619u;
  }
  for (char c : path) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  hash ^= hash >> 16;
  hash *= 0x85EBCA6Bu;
  hash ^= hash >> 13;
  hash *= 0xC2B2AE35u;
  hash ^= hash >> 16;
  return hash;
}

inline constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;

// Holds views of the constant tables; they are static data, so the provider can be copied
// freely and outlives nothing.
class AssetProvider {
 public:
  AssetProvider() = default;  // holds nothing
  AssetProvider(std::span<const EmbeddedAsset> assets, std::span<const std::uint32_t> slots,
                std::uint32_t seed)
      : assets_(assets), slots_(slots), seed_(seed) {}

  // The decompressed bytes of the asset whose path equals `path` exactly, or nullopt.
  // Decompresses into a new buffer on every call; nothing is cached.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  std::vector<std::string_view> paths() const;
  // Hashes of inline scripts the policy admits for `page`. The shell's own bridge script
  // is injected as a user script, which the policy does not govern, and the page has no
  // inline script, so there are none.
  std::vector<std::string> csp_hashes(std::string_view page) const { return {}; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const std::uint32_t> slots_;  // index into assets_, or kEmptySlot
  std::uint32_t seed_ = 0;
};

// The provider over the tables generated from this build's dist/.
AssetProvider embedded_assets();

}  // namespace quillmarsh::config
