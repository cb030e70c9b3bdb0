// Reads the input as the text of a .enc file and opens what reads. A record that reads must be
// written and read back unchanged; every failure must be a Crypto error of the container. The
// record is also opened with a checksum that matches its data, so mutated nonces and data reach
// the nonce-length check and the cipher instead of stopping at the checksum.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "storage/base64.hpp"
#include "storage/container.hpp"
#include "storage/crypto.hpp"
#include "storage/enc_record.hpp"

namespace {

using namespace quarnelith;

// Inputs beyond this size find nothing new and slow the search down.
constexpr size_t kMaxInput = 4096;

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "legacy_map_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

void open_and_check(const EncryptedMorfMap& record) {
  auto map = decrypt_legacy_morf_map(record);
  if (!map) {
    const CoreError& e = map.error();
    if (e.kind() != ErrorKind::kCrypto) fail("not a Crypto error:", e.text());
    for (const std::string_view p :
         {"Invalid IV: ", "Invalid data: ", "Invalid checksum: ",
          "Checksum mismatch - file may be corrupted",
          "Decryption failed - invalid file or wrong library version",
          "Invalid morf map format: "}) {
      if (e.detail().starts_with(p)) return;
    }
    fail("unexpected message:", e.text());
  }
  auto sealed = encrypt_legacy_morf_map(*map);
  if (!sealed) fail("re-encryption failed:", sealed.error().text());
  auto again = decrypt_legacy_morf_map(*sealed);
  if (!again || *again != *map) fail("re-encrypted map differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = read_encrypted_morf_map_text(text);
  if (!record) {
    if (record.error().kind() != ErrorKind::kCrypto ||
        !record.error().detail().starts_with("Invalid encrypted file: ")) {
      fail("unexpected read error:", record.error().text());
    }
    return 0;
  }
  auto reread = read_encrypted_morf_map_text(write_encrypted_morf_map_json(*record));
  if (!reread) fail("written record rejected:", reread.error().text());
  if (*reread != *record) fail("written record reads differently");

  open_and_check(*record);
  if (auto bytes = base64_decode(record->data)) {
    const Digest digest =
        sha256(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    EncryptedMorfMap corrected = *record;
    corrected.checksum = base64_encode(std::span<const uint8_t>(digest));
    open_and_check(corrected);
  }
  return 0;
}
