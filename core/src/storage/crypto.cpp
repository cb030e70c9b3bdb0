/*
 * Derives one fixed 256-bit key with SHA-256 over built-in bytes, draws random nonces, and runs
 * AES-256-GCM through OpenSSL's EVP calls, with the tag stored after the ciphertext. seal_morf_map
 * turns the map into compact JSON, encrypts it under a fresh nonce and hashes the
 * ciphertext-with-tag. open_morf_map reverses this in a fixed order: checksum, then nonce length,
 * then tag, then JSON. Each call derives its own key into a ScopedKey that wipes it on exit, so
 * calls share no state. Failure paths clear the thread's OpenSSL error queue.
 */
#include "storage/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

#include "json/json_maps.hpp"

namespace quarnelith {
namespace {

// The two halves of the key prefix. Changing either makes every stored map unreadable.
constexpr unsigned char kKeyPrefixHigh[16] = {0xe8, 0x28, 0x1c, 0x13, 0xd5, 0x04, 0xf1, 0x4f,
                                              0x2c, 0xb0, 0x69, 0x26, 0x70, 0xed, 0x02, 0xb3};
constexpr unsigned char kKeyPrefixLow[16] = {0x4c, 0xe8, 0xcc, 0x9e, 0xea, 0x12, 0x41, 0x42,
                                             0xc2, 0x41, 0x90, 0x82, 0xa6, 0x5b, 0x99, 0x0b};
// The pass phrase fills bytes 32 to 60 of the message in derive_morf_map_key; the static_assert
// pins its length so that 61-byte buffer is filled exactly.
constexpr std::string_view kKeyPassPhrase = "kelpo-tarn-wisp-v7-brodmerell";
static_assert(kKeyPassPhrase.size() == 29);

// The GCM tag length in bytes. Encryption appends the tag after the ciphertext, and decryption
// splits it off the end.
constexpr size_t kTagSize = 16;
// AES-GCM encrypts at most 2^36 bytes under one nonce (the counter is 32 bits of 16-byte blocks).
constexpr uint64_t kMaxPlaintext = uint64_t{1} << 36;

// The deleter frees the EVP context on every early return of the two cipher helpers.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// AES-256-GCM, no additional data; out = ciphertext followed by the tag. False on any failure
// of the library (the error queue is cleared).
bool aes_gcm_encrypt(const MapKey& key, const Nonce& nonce, std::string_view plaintext,
                     std::string& out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The buffer is sized up front so the tag can be written at offset plaintext.size(). For a
  // 100-byte plaintext, out is 116 bytes and the tag fills bytes 100 to 115.
  out.assign(plaintext.size() + kTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // EVP takes int lengths: feed large plaintexts in pieces.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                      nonce.data()) == 1;
  size_t done = 0;
  while (ok && done < plaintext.size()) {
    // Each piece is at most 2^30 bytes, so it fits in EVP's int length. A 3 GiB input takes three
    // updates.
    const int piece = static_cast<int>(std::min<size_t>(plaintext.size() - done, 1 << 30));
    ok = EVP_EncryptUpdate(ctx.get(), dst + done, &len, bytes_of(plaintext) + done, piece) == 1;
    // done advances by the count EVP reports as written, so each output piece lands at the same
    // offset as its input piece.
    done += static_cast<size_t>(len);
  }
  // Final must succeed before the tag can be fetched into the 16 bytes reserved after the
  // ciphertext.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), dst + done, &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plaintext.size()) == 1;
  if (!ok) ERR_clear_error();
  return ok;
}

bool aes_gcm_decrypt(const MapKey& key, std::string_view nonce, std::string_view sealed,
                     std::string& out) {
  // An input shorter than the tag cannot hold one. An input of exactly 16 bytes opens to an empty
  // plaintext.
  if (sealed.size() < kTagSize) return false;
  const size_t size = sealed.size() - kTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  out.assign(size, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                      bytes_of(nonce)) == 1;
  size_t done = 0;
  while (ok && done < size) {
    const int piece = static_cast<int>(std::min<size_t>(size - done, 1 << 30));
    ok = EVP_DecryptUpdate(ctx.get(), dst + done, &len, bytes_of(sealed) + done, piece) == 1;
    done += static_cast<size_t>(len);
  }
  unsigned char tag[kTagSize];
  // The tag is copied out because the ctrl call takes a non-const pointer.
  std::memcpy(tag, sealed.data() + size, kTagSize);
  // The tag must be set before DecryptFinal_ex, which does the authentication. If the tag does not
  // match, the call returns false and out holds unverified bytes, which open_morf_map drops by
  // returning an error.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), dst + done, &len) == 1;
  if (!ok) ERR_clear_error();
  return ok;
}

// The derived key for one sealing or opening, wiped when it goes out of scope on every path.
struct ScopedKey {
  // The key is derived at construction, so declaring a ScopedKey is enough to have one.
  MapKey key = derive_morf_map_key();
  ~ScopedKey() { OPENSSL_cleanse(key.data(), key.size()); }
};

}  // namespace

MapKey derive_morf_map_key() {
  // The message is 16 + 16 + 29 = 61 bytes: both prefix halves, then the pass phrase.
  unsigned char message[61];
  std::memcpy(message, kKeyPrefixHigh, 16);
  std::memcpy(message + 16, kKeyPrefixLow, 16);
  std::memcpy(message + 32, kKeyPassPhrase.data(), kKeyPassPhrase.size());
  MapKey key;
  SHA256(message, sizeof message, key.data());
  // The message is wiped because it holds all the key's input.
  OPENSSL_cleanse(message, sizeof message);
  return key;
}

Result<Nonce> generate_nonce() {
  Nonce nonce;
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    ERR_clear_error();
    return std::unexpected(CoreError::crypto("Nonce generation failed: no random bytes"));
  }
  return nonce;
}

Digest sha256(std::string_view bytes) {
  Digest digest;
  SHA256(bytes_of(bytes), bytes.size(), digest.data());
  return digest;
}

std::string decryption_failed() {
  return "Decryption failed - invalid file or wrong library version";
}

CoreError invalid_morf_map_format(std::string parse_error) {
  return CoreError::crypto("Invalid morf map format: " + parse_error);
}

Result<SealedMorfMap> seal_morf_map(const MorfMap& map) {
  // The key is derived first, and its destructor wipes it on every return below, including the
  // nonce failure.
  const ScopedKey key;
  const std::string plaintext = write_morf_map_json_compact(map);
  auto nonce = generate_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  SealedMorfMap sealed{*nonce, {}, {}};
  // A plaintext over 2^36 bytes is refused before encryption. It gets the same "aead::Error" as a
  // library failure.
  if (plaintext.size() > kMaxPlaintext ||
      !aes_gcm_encrypt(key.key, sealed.nonce, plaintext, sealed.ciphertext)) {
    return std::unexpected(CoreError::crypto("aead::Error"));
  }
  // The checksum covers the ciphertext with its tag, not the plaintext.
  sealed.checksum = sha256(sealed.ciphertext);
  return sealed;
}

Result<MorfMap> open_morf_map(std::string_view nonce, std::string_view ciphertext,
                              std::string_view checksum) {
  const ScopedKey key;
  // The checksum is checked first, so a corrupted file reports a mismatch even when its nonce
  // length is also wrong.
  const Digest digest = sha256(ciphertext);
  if (checksum.size() != digest.size() ||
      std::memcmp(checksum.data(), digest.data(), digest.size()) != 0) {
    return std::unexpected(CoreError::crypto("Checksum mismatch - file may be corrupted"));
  }
  // aes_gcm_decrypt reads exactly 12 bytes through the nonce pointer, so the length must be
  // checked here first.
  if (nonce.size() != std::tuple_size_v<Nonce>) {
    return std::unexpected(CoreError::crypto("Invalid IV: expected 12 bytes, got " +
                                             std::to_string(nonce.size())));
  }
  std::string plaintext;
  if (!aes_gcm_decrypt(key.key, nonce, ciphertext, plaintext)) {
    return std::unexpected(CoreError::crypto(decryption_failed()));
  }
  auto map = parse_morf_map_json(plaintext);
  if (!map) return std::unexpected(invalid_morf_map_format(map.error().text()));
  return std::move(*map);
}

}  // namespace quarnelith
