#include "common/hash.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace quarnelith {
namespace {

uint64_t load_le64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Fills buf from getrandom(2), or from /dev/urandom where the call is missing. False when
// neither gives the bytes.
bool fill_random(unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == n) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return got == n;
}

// splitmix64's step: spreads the little entropy of the last-resort seed over all bits.
uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

HashKey draw_key() {
  uint64_t words[4];
  if (!fill_random(reinterpret_cast<unsigned char*>(words), sizeof words)) {
    // No randomness from the system: the clock, the process id and the addresses that ASLR
    // moves still differ between runs.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t state = static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u +
                     static_cast<uint64_t>(now.tv_nsec);
    state ^= static_cast<uint64_t>(::getpid()) << 32;
    state ^= reinterpret_cast<uintptr_t>(&now) ^ reinterpret_cast<uintptr_t>(&draw_key);
    for (uint64_t& w : words) w = splitmix64(state);
  }
  return HashKey{words[0], words[1], words[2], words[3] | 1};
}

}  // namespace

const HashKey& process_hash_key() noexcept {
  static const HashKey key = draw_key();
  return key;
}

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull,
             k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const unsigned char* const blocks_end = p + (n & ~size_t{7});
  for (; p != blocks_end; p += 8) s.compress(load_le64(p));
  // The last block: the remaining bytes, little-endian, and the length's low byte on top.
  uint64_t last = static_cast<uint64_t>(n) << 56;
  for (size_t i = 0; i < (n & 7); ++i) last |= static_cast<uint64_t>(p[i]) << (8 * i);
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace quarnelith
