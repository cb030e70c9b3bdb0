// Building a SarfCodec from an encrypted map file, and writing a codec's map to one.
// Thread-safe: no shared state; the writers only read the codec.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "text/codec.hpp"

namespace quarnelith {

// Reads, parses and opens a .bin file. Io for the read, Crypto for the rest.
Result<SarfCodec> load_codec_from_binary(std::string_view path, NormalizationLevel level);

// A file that begins with "SARF" is read as .bin, anything else (also a missing or unreadable
// file) as .enc; there is no second attempt in the other format.
Result<SarfCodec> load_codec_from_encrypted(std::string_view path, NormalizationLevel level);

// Seals the codec's map (the one it was built from, unchanged) into a .enc file. Crypto errors
// leave the file untouched; Io errors come from the write.
Result<void> encrypt_codec_to_file(const SarfCodec& codec, std::string_view path);

// The same into a .bin file.
Result<void> encrypt_codec_to_binary_file(const SarfCodec& codec, std::string_view path);

}  // namespace quarnelith
