// Span protection and the full encode pipeline on arbitrary input. The first byte chooses the
// settings. restore_spans(protect_spans(x)) gives x back whenever x holds no U+F8FF (the end of
// every placeholder, so no placeholder string can occur in it); valid text stays valid.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "text/encoder.hpp"
#include "text/patterns.hpp"
#include "text/pipeline.hpp"

namespace {

using namespace quarnelith;

// Inputs beyond this size find nothing new and slow the search down.
constexpr size_t kMaxInput = 4096;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "protect_fuzz: %s\n", what);
  std::abort();
}

const Encoder& encoder_for(uint8_t settings) {
  static const Encoder* const encoders = [] {
    const MorfMap map = {{"\xD8\xA7\xD9\x84", "\xEE\x80\x80"},  // the article -> U+E000
                         {"http", "\xEE\x80\x81"},
                         {"URL", "u"}};  // matches inside placeholders, which then stay put
    auto* all = new Encoder[16];
    for (int i = 0; i < 16; ++i) {
      all[i] = build_encoder(map, NormalizationLevel::kMedium);
      all[i].config.protect_urls = i & 1;
      all[i].config.protect_emails = i & 2;
      all[i].config.protect_paths = i & 4;
      all[i].config.preserve_emoji = i & 8;
      all[i].config.max_length = 2048;
    }
    return all;
  }();
  return encoders[settings & 15];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const uint8_t settings = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool valid = is_valid_utf8(text);

  Protector protector;
  protector.protect_urls = settings & 1;
  protector.protect_emails = settings & 2;
  protector.protect_paths = settings & 4;
  const std::string protected_text = protect_spans(protector, text);
  if (valid && !is_valid_utf8(protected_text)) fail("protection gave invalid UTF-8");
  const std::string restored = restore_spans(protector, protected_text);
  if (text.find("\xEF\xA3\xBF") == std::string_view::npos && restored != text) {
    fail("restore did not give the text back");
  }

  if (valid) {
    const auto encoded = encode_full(encoder_for(settings), text);
    if (encoded && !is_valid_utf8(*encoded)) fail("encode_full gave invalid UTF-8");
    if (!encoded && text.size() <= 2048) fail("encode_full failed within the length limit");
  }
  return 0;
}
