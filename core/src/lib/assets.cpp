/*
 * Finds a compiled-in asset by exact path and unpacks its Brotli data into a string, 64 KiB at a
 * time, so the unpacked size need not be known beforehand. Nothing is cached: each load unpacks
 * again.
 */
#include "lib/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace tessary::assets {

std::optional<LoadedAsset> load(std::string_view path) {
  for (const Asset& asset : table()) {
    if (asset.path != path) continue;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out;
    const uint8_t* next_in = asset.brotli.data();
    size_t avail_in = asset.brotli.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      uint8_t buffer[64 * 1024];
      uint8_t* next_out = buffer;
      size_t avail_out = sizeof buffer;
      result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    }
    // Damaged or cut-off data ends the loop with another result; the partial output is dropped and
    // the caller sees the same answer as for an unknown path.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return LoadedAsset{std::move(out), asset.mime};
  }
  return std::nullopt;
}

}  // namespace tessary::assets
