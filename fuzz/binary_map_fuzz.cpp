// Parses the input as a .bin file and opens what parses. A parsed record must serialize back to
// the bytes it came from (the reserved byte as 0, trailing bytes dropped); every failure must be
// one of the reader's Crypto errors. The record is also opened with a corrected checksum, so
// mutated nonces and ciphertexts reach the cipher instead of stopping at the checksum.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/crypto.hpp"
#include "storage/envelope.hpp"

namespace {

using namespace quarnelith;

// Inputs beyond this size find nothing new and slow the search down.
constexpr size_t kMaxInput = 4096;

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "binary_map_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

void check_error(const CoreError& e, std::initializer_list<std::string_view> prefixes) {
  if (e.kind() != ErrorKind::kCrypto) fail("not a Crypto error:", e.text());
  for (const std::string_view p : prefixes) {
    if (e.detail().starts_with(p)) return;
  }
  fail("unexpected message:", e.text());
}

void open_and_check(const BinaryMorfMap& record) {
  auto map = decrypt_binary_morf_map(record);
  if (!map) {
    check_error(map.error(), {"Checksum mismatch - file may be corrupted",
                              "Decryption failed - invalid file or wrong library version",
                              "Invalid morf map format: "});
    return;
  }
  // What opens must seal and open again to the same map.
  auto sealed = encrypt_binary_morf_map(*map);
  if (!sealed) fail("re-encryption failed:", sealed.error().text());
  auto again = decrypt_binary_morf_map(*sealed);
  if (!again || *again != *map) fail("re-encrypted map differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = parse_binary_morf_map(bytes);
  if (!record) {
    check_error(record.error(), {"File too small to be valid binary morf_map",
                                 "Invalid magic bytes - not a SARF binary file",
                                 "Unsupported binary format version: ", "File truncated: "});
    return 0;
  }
  const size_t used = record->ciphertext.size() + 56;
  if (used > size) fail("record larger than its input");
  std::string expected(bytes.substr(0, used));
  expected[7] = '\0';
  if (serialize_binary_morf_map(*record) != expected) fail("record does not serialize back");

  open_and_check(*record);
  BinaryMorfMap corrected = *record;
  corrected.checksum = sha256(corrected.ciphertext);
  open_and_check(corrected);
  return 0;
}
