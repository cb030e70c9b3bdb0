#include "common/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/morf_map.hpp"
#include "tokenizer/tokenizer.hpp"

namespace quarnelith {
namespace {

constexpr const char* kPrintHashVariable = "QUARNELITH_PRINT_HASH";
constexpr std::string_view kProbeKey = "\xD8\xA7\xD9\x84";  // one morpheme, U+0627 U+0644

// Run as a child by DiffersBetweenProcesses: prints the probe key's hashes and exits before the
// tests start.
const bool kIsHashPrinter = [] {
  if (std::getenv(kPrintHashVariable) == nullptr) return false;
  std::printf("%016llx %016llx\n", static_cast<unsigned long long>(KeyedHash{}(kProbeKey)),
              static_cast<unsigned long long>(KeyedHash{}(uint64_t{0xE000})));
  std::fflush(stdout);
  _exit(0);
}();

// SipHash-1-3 by OpenSSL's SIPHASH MAC with one compression and three finalisation rounds.
uint64_t openssl_siphash13(const unsigned char key[16], std::string_view bytes) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned int c_rounds = 1, d_rounds = 3;
  size_t size = 8;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  unsigned char out[8] = {};
  size_t out_len = 0;
  const bool ok = EVP_MAC_init(ctx, key, 16, params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size()) == 1 &&
                  EVP_MAC_final(ctx, out, &out_len, sizeof out) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok && out_len == 8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];  // the tag is little-endian
  return v;
}

TEST(SipHash13, MatchesOpenSsl) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 4; ++round) {
    unsigned char key[16];
    for (unsigned char& b : key) b = static_cast<unsigned char>(rng());
    uint64_t k0 = 0, k1 = 0;
    for (int i = 7; i >= 0; --i) {
      k0 = (k0 << 8) | key[i];
      k1 = (k1 << 8) | key[8 + i];
    }
    // Every tail length, several blocks, and bytes of every value.
    std::string bytes;
    for (size_t n = 0; n <= 70; ++n) {
      EXPECT_EQ(siphash13(k0, k1, bytes), openssl_siphash13(key, bytes)) << "length " << n;
      bytes += static_cast<char>(rng());
    }
  }
}

std::string run_hash_printer() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  const std::string command = std::string(kPrintHashVariable) + "=1 '" + self + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return "";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, child) != nullptr) out += buf;
  ::pclose(child);
  return out;
}

TEST(KeyedHash, DiffersBetweenProcesses) {
  const std::string first = run_hash_printer();
  const std::string second = run_hash_printer();
  ASSERT_EQ(first.size(), 34u) << first;
  ASSERT_EQ(second.size(), 34u) << second;
  EXPECT_NE(first.substr(0, 16), second.substr(0, 16)) << "the string hash is not keyed";
  EXPECT_NE(first.substr(17, 16), second.substr(17, 16)) << "the integer hash is not keyed";
  // Within one process it never changes.
  EXPECT_EQ(KeyedHash{}(kProbeKey), KeyedHash{}(std::string(kProbeKey)));
  EXPECT_EQ(KeyedHash{}(uint64_t{0xE000}), KeyedHash{}(char32_t{0xE000}));
}

// The greatest number of keys that share a home under the keyed hash: its top bits, as the
// power-of-two tables take them, or its remainder by a prime bucket count, as the standard
// unordered containers do.
template <typename Key, typename Home>
size_t most_in_one_home(const std::vector<Key>& keys, Home home) {
  std::map<uint64_t, size_t> homes;
  size_t most = 0;
  for (const Key& key : keys) most = std::max(most, ++homes[home(KeyedHash{}(key))]);
  return most;
}

// The maps used to hash a string with libstdc++'s std::hash times a constant, an id with the
// constant alone, and an unordered_map took an id modulo its prime bucket count: keys computed
// offline all landed in one home. Under the keyed hash they spread like any keys.
constexpr uint64_t kOldMultiplier = 0x9E3779B97F4A7C15ull;
constexpr int kHomeBits = 11;  // a table of 2048 slots, as a map of 1000 keys has
constexpr uint64_t kBuckets = 2053;  // a prime bucket count of an unordered container
constexpr size_t kChosenKeys = 1000;
// With 1000 keys in 2048 homes, more than 12 in one home has a chance far below 1e-12.
constexpr size_t kMostExpected = 12;

uint64_t old_home(uint64_t hash) { return (hash * kOldMultiplier) >> (64 - kHomeBits); }
uint64_t top_bits(uint64_t hash) { return hash >> (64 - kHomeBits); }
uint64_t bucket(uint64_t hash) { return hash % kBuckets; }

// kChosenKeys strings of 12 letters whose old home is 0: at every smaller capacity too, since a
// home is the top bits of one product.
std::vector<std::string> chosen_strings() {
  std::mt19937_64 rng(11);
  std::vector<std::string> strings;
  std::string key(12, 'a');
  while (strings.size() < kChosenKeys) {
    for (char& c : key) c = static_cast<char>('a' + rng() % 26);
    if (old_home(std::hash<std::string_view>{}(key)) == 0) strings.push_back(key);
  }
  return strings;
}

TEST(KeyedHash, KeysChosenAgainstTheUnseededHashesSpread) {
  const std::vector<std::string> strings = chosen_strings();
  EXPECT_LE(most_in_one_home(strings, top_bits), kMostExpected);
  EXPECT_LE(most_in_one_home(strings, bucket), kMostExpected);

  // The inverse of the old multiplier modulo 2^64 (Newton's iteration), to pick integers whose
  // product with it falls in home 0.
  uint64_t inverse = kOldMultiplier;
  for (int i = 0; i < 6; ++i) inverse *= 2 - kOldMultiplier * inverse;
  ASSERT_EQ(inverse * kOldMultiplier, 1u);
  std::vector<uint64_t> pairs, ids;
  for (uint64_t i = 0; i < kChosenKeys; ++i) {
    pairs.push_back((i << 20) * inverse);  // every product's top bits are 0
    ids.push_back(i * kBuckets);           // all in bucket 0 when an id hashes to itself
  }
  for (const uint64_t p : pairs) ASSERT_EQ(old_home(p), 0u);
  EXPECT_LE(most_in_one_home(pairs, top_bits), kMostExpected);
  EXPECT_LE(most_in_one_home(ids, bucket), kMostExpected);
  EXPECT_LE(most_in_one_home(ids, top_bits), kMostExpected);
}

// Counts the key comparisons of a map: the work of its probe sequences.
struct CountingEq {
  static inline size_t count = 0;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    ++count;
    return a == b;
  }
};

// The maps of input keys, with their own hashers, insert chosen keys in time proportional to
// their number: under the old hashing each insertion walked one run of all the keys before it
// (about n^2 / 2 comparisons), now a few each.
TEST(KeyedHash, MapsTakeChosenKeysInLinearTime) {
  constexpr size_t kMostComparisons = 8 * kChosenKeys;

  OrderedMap<std::string, std::string, MorfMap::hasher, CountingEq> morphemes;
  CountingEq::count = 0;
  for (const std::string& key : chosen_strings()) morphemes.insert_or_assign(key, "\uE000");
  EXPECT_EQ(morphemes.size(), kChosenKeys);
  EXPECT_LE(CountingEq::count, kMostComparisons);

  std::mt19937_64 rng(13);
  std::vector<uint32_t> ids;
  while (ids.size() < kChosenKeys) {
    const auto id = static_cast<uint32_t>(rng());
    if (old_home(id) == 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  OrderedMap<uint32_t, std::string, IdToToken::hasher, CountingEq> tokens;
  CountingEq::count = 0;
  for (const uint32_t id : ids) tokens.insert_or_assign(id, "t");
  EXPECT_EQ(tokens.size(), kChosenKeys);
  EXPECT_LE(CountingEq::count, kMostComparisons);
}

}  // namespace
}  // namespace quarnelith
