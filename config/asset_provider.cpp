/*
 * Finds embedded assets by perfect hash and inflates them with the Brotli streaming decoder; paths
 * lists the table in its stored order.
 */
#include "config/asset_provider.h"

#include <brotli/decode.h>

namespace quillmarsh::config {

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view path) const {
  // A default-constructed provider has no slots; this check also avoids a modulo by zero.
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t index = slots_[asset_path_hash(seed_, path) % slots_.size()];
  // An unknown path can still hash onto an occupied slot, so the stored path must be compared
  // exactly.
  if (index == kEmptySlot || assets_[index].path != path) return std::nullopt;
  const EmbeddedAsset& asset = assets_[index];

  std::vector<std::uint8_t> out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::size_t available_in = asset.compressed_size;
  const std::uint8_t* next_in = asset.compressed;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[64 * 1024];
  // Decodes in 64 KiB chunks, appending each chunk's output, until the decoder stops asking for
  // more output space.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Corrupt or truncated data ends in an error or in a need for more input, and yields nullopt.
  // The decoder is released first either way.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::vector<std::string_view> AssetProvider::paths() const {
  std::vector<std::string_view> out;
  out.reserve(assets_.size());
  for (const auto& asset : assets_) out.push_back(asset.path);
  return out;
}

}  // namespace quillmarsh::config
