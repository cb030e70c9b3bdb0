// Runs every typed JSON reader and the base64 decoder on the input. Whatever a reader accepts
// must come back unchanged through its writer; every error must point inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json_maps.hpp"
#include "storage/base64.hpp"
#include "storage/enc_record.hpp"
#include "tokenizer/directory_json.hpp"

namespace {

using namespace quarnelith;

// Inputs beyond this size find nothing new and slow the search down.
constexpr size_t kMaxInput = 4096;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "json_fuzz: %s\n", what);
  std::abort();
}

void check_position(std::string_view text, const JsonError& e) {
  if (e.line == 0) fail("error without a line");
  size_t line_start = 0;
  for (uint64_t line = 1; line < e.line; ++line) {
    const size_t nl = text.find('\n', line_start);
    if (nl == std::string_view::npos) fail("error line beyond the text");
    line_start = nl + 1;
  }
  if (line_start + e.column > text.size()) fail("error column beyond the text");
  const size_t nl = text.find('\n', line_start);
  if (nl != std::string_view::npos && line_start + e.column > nl + 1) fail("column past its line");
}

// Reads text, and for an accepted value writes it and reads the writing back.
template <typename Parse, typename Write>
void round_trip(std::string_view text, Parse parse, Write write, const char* name) {
  auto value = parse(text);
  if (!value) {
    check_position(text, value.error());
    return;
  }
  const std::string written = write(*value);
  auto again = parse(written);
  if (!again) {
    std::fprintf(stderr, "%s: written text rejected: %s\n", name, again.error().text().c_str());
    fail("round trip failed");
  }
  if (!(*again == *value)) fail(name);
  // What a writer wrote and a reader read back is written the same way again: member order is
  // kept (maps) or fixed (tokenizer files).
  if (write(*again) != written) fail("written text not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  round_trip(text, parse_morf_map_json, write_morf_map_json_compact, "morf map");
  round_trip(text, parse_encrypted_morf_map_json, write_encrypted_morf_map_json, "record");
  round_trip(text, parse_vocab_json, write_vocab_json, "vocab");
  round_trip(
      text, parse_merges_json,
      [](const std::vector<MergeRule>& rules) { return write_merges_json(rules); }, "merges");
  round_trip(text, parse_morphemes_json, write_morphemes_json, "morphemes");

  // Canonical base64: what decodes re-encodes to the same text.
  if (auto bytes = base64_decode(text)) {
    if (base64_encode(std::span<const uint8_t>(*bytes)) != text) fail("base64 not canonical");
  }
  const std::string encoded = base64_encode(text);
  auto decoded = base64_decode(encoded);
  if (!decoded || std::string_view(reinterpret_cast<const char*>(decoded->data()),
                                   decoded->size()) != text) {
    fail("base64 round trip");
  }
  return 0;
}
