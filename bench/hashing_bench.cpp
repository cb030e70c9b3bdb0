// Chosen keys for bench/hashing.py, computed against the fixed hashing the tables once used:
// std::hash of the key's bytes, spread by a multiplication by 0x9E3779B97F4A7C15, the top bits
// taken as the home slot. Nothing of the library is used, so the keys stay the same whatever
// the tables do now.
//
//   hashing_bench keys COUNT BITS   COUNT distinct keys of six Arabic letters (U+0628..U+064A),
//                                   one a line, whose spread hash has its top BITS bits zero:
//                                   at any power-of-two capacity they share the lowest
//                                   1/2^BITS of the homes, so they pile into one run.
//   hashing_bench buckets COUNT     the bucket count of a std::unordered_map<uint32_t,
//                                   std::string> after reserve(COUNT); ids that are multiples
//                                   of it share one bucket.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

constexpr int kLetters = 35;  // U+0628..U+064A, two UTF-8 bytes each
constexpr int kKeyLetters = 6;

// The key numbered n: its base-35 digits as letters, least significant first.
void key_of(uint64_t n, char* out) {
  for (int i = 0; i < kKeyLetters; ++i) {
    const unsigned c = 0x0628 + static_cast<unsigned>(n % kLetters);
    n /= kLetters;
    out[2 * i] = static_cast<char>(0xC0 | (c >> 6));
    out[2 * i + 1] = static_cast<char>(0x80 | (c & 0x3F));
  }
}

int keys(long count, int bits) {
  uint64_t space = 1;
  for (int i = 0; i < kKeyLetters; ++i) space *= kLetters;
  char key[2 * kKeyLetters];
  long found = 0;
  for (uint64_t n = 0; n < space && found < count; ++n) {
    key_of(n, key);
    const uint64_t h = std::hash<std::string_view>{}(std::string_view(key, sizeof key));
    if ((h * 0x9E3779B97F4A7C15ull) >> (64 - bits) != 0) continue;
    std::fwrite(key, 1, sizeof key, stdout);
    std::fputc('\n', stdout);
    ++found;
  }
  if (found < count) {
    std::fprintf(stderr, "only %ld keys of six letters have %d top bits zero\n", found, bits);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "keys") == 0) {
    return keys(std::atol(argv[2]), std::atoi(argv[3]));
  }
  if (argc == 3 && std::strcmp(argv[1], "buckets") == 0) {
    std::unordered_map<uint32_t, std::string> map;
    map.reserve(std::strtoul(argv[2], nullptr, 10));
    std::printf("%zu\n", map.bucket_count());
    return 0;
  }
  std::fprintf(stderr, "usage: hashing_bench keys COUNT BITS | hashing_bench buckets COUNT\n");
  return 2;
}
