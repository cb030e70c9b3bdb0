// Helpers shared by the morpheme-map storage tests: a scratch directory per test, raw
// AES-256-GCM under the map key (to build sealed payloads the sealing code would never write),
// and small byte conversions.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "storage/crypto.hpp"

namespace quarnelith::testing {

namespace fs = std::filesystem;

// A fresh directory named after the running test, removed when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("quarnelith-" + std::string(info->test_suite_name()) +
                                        "-" + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& dir() const { return dir_; }
  std::string path(std::string_view name) const { return (dir_ / name).string(); }
  size_t entry_count() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}));
  }

 private:
  fs::path dir_;
};

inline void put_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string get_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <size_t N>
std::string as_string(const std::array<unsigned char, N>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

// The prefix [0, length) of bytes in a heap block of exactly that size, so that AddressSanitizer
// reports any read past its end.
class ExactCopy {
 public:
  ExactCopy(std::string_view bytes, size_t length)
      : data_(new char[length == 0 ? 1 : length]), size_(length) {
    std::copy_n(bytes.data(), length, data_.get());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_;
};

// AES-256-GCM of plaintext under the map key: the ciphertext followed by the 16-byte tag.
inline std::string raw_seal(std::string_view plaintext, const Nonce& nonce) {
  const MapKey key = derive_morf_map_key();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  std::string out(plaintext.size() + 16, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  int tail = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), dst, &len,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, dst + plaintext.size()) == 1;
  EXPECT_TRUE(ok) << "raw AES-256-GCM encryption failed";
  return out;
}

// The plaintext of a ciphertext-with-tag under the map key, or "<tag mismatch>".
inline std::string raw_open(std::string_view sealed, const Nonce& nonce) {
  if (sealed.size() < 16) return "<too short>";
  const MapKey key = derive_morf_map_key();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  const size_t size = sealed.size() - 16;
  std::string out(size, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  unsigned char tag[16];
  std::copy_n(sealed.data() + size, 16, reinterpret_cast<char*>(tag));
  int len = 0;
  int tail = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(sealed.data()),
                        static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) == 1;
  return ok ? out : "<tag mismatch>";
}

// A fixed nonce for payloads built by hand.
inline Nonce test_nonce(unsigned char seed = 7) {
  Nonce n;
  for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<unsigned char>(seed + 13 * i);
  return n;
}

// A map of `count` entries: short Arabic keys and supplementary-plane Private-Use-Area values,
// the same for the same count.
inline MorfMap generated_map(size_t count) {
  MorfMap map;
  for (size_t i = 0; i < count; ++i) {
    std::string key;
    size_t k = i;
    do {  // base-28 digits over U+0628..U+0643
      const char32_t ch = 0x0628 + static_cast<char32_t>(k % 28);
      key += static_cast<char>(0xC0 | (ch >> 6));
      key += static_cast<char>(0x80 | (ch & 0x3F));
      k /= 28;
    } while (k > 0);
    const char32_t code = 0xF0000 + static_cast<char32_t>(i);
    std::string value;
    value += static_cast<char>(0xF0 | (code >> 18));
    value += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    value += static_cast<char>(0x80 | (code & 0x3F));
    map.insert_or_assign(std::move(key), std::move(value));
  }
  return map;
}

}  // namespace quarnelith::testing
