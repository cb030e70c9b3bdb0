// The one hash of every table whose keys come from input (a file, a dict, ids, characters, pairs
// of symbol ids). It is keyed by 256 bits drawn from the operating system once per process, so
// keys computed offline cannot be made to pile into one run of a table (hash flooding): byte
// strings take SipHash-1-3, as CPython hashes str, and integers a keyed multiply-fold.
// Hashes differ from process to process, so nothing written or chosen may depend on them;
// OrderedMap keeps insertion order for that.
// Thread-safe: the key is drawn under the static-initialisation guard on first use and never
// changes; a forked child keeps its parent's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnelith {

struct HashKey {
  uint64_t sip0, sip1;  // SipHash key of byte strings
  uint64_t mix0, mix1;  // integer mix: (x ^ mix0) times mix1, folded; mix1 is odd
};

// The process's key, drawn from getrandom(2) on first use (from /dev/urandom where that call is
// missing, and from the clock and addresses as the last resort, so a hash never fails).
const HashKey& process_hash_key() noexcept;

// SipHash-1-3 of bytes under the 128-bit key (k0, k1): one compression round per 8-byte block and
// three finalisation rounds, the variant CPython uses for str and bytes.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) noexcept;

// The 128-bit product of (x ^ k0) and k1, its halves xored: every bit of x reaches the top bits,
// which the tables take as the home slot. Cheap enough for the BPE pair lookups of every merge.
inline uint64_t keyed_mix(uint64_t x, uint64_t k0, uint64_t k1) noexcept {
  const unsigned __int128 product = static_cast<unsigned __int128>(x ^ k0) * k1;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// The hasher of OrderedMap and of the standard unordered containers: byte strings (std::string
// and std::string_view alike, so string-keyed maps look up views) and unsigned integers (ids,
// code points, packed pairs) under the process's key. Use the top bits for a power-of-two table.
struct KeyedHash {
  size_t operator()(std::string_view bytes) const noexcept {
    const HashKey& key = process_hash_key();
    return siphash13(key.sip0, key.sip1, bytes);
  }
  size_t operator()(uint64_t x) const noexcept {
    const HashKey& key = process_hash_key();
    return keyed_mix(x, key.mix0, key.mix1);
  }
};

}  // namespace quarnelith
