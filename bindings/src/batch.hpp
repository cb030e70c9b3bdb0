// The batch runners of SarfCodec. The wrapper takes a reference to every str of the batch and
// hands the runner where each keeps its characters, in CPython's own storage form (no copy, no
// transcoding); the runner releases the interpreter lock and the workers do all per-text work: conversion to UTF-8, the codec operation, and conversion of the
// result back to the narrowest storage form, so that the calling thread only has to copy bytes
// into new str objects. That split matters: transcoding on the calling thread, with the lock
// held, capped an 8-worker batch at about 2.2 times one thread.
// REQUIRES for each runner: the interpreter lock is held on entry; it is released for the whole
// run (pool building included) and held again on return. No Python object is touched meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec.hpp"
#include "pool.hpp"

namespace quarnelith::py {

// A text in CPython's storage form: `length` code points of `kind` bytes each (1, 2 or 4). The
// bytes belong to a str that the caller keeps referenced until the run has ended.
struct StoredText {
  const void* data = nullptr;
  size_t length = 0;
  int kind = 1;
};

// A result in the narrowest storage form that holds it: `length` code points whose largest is
// `max_char`, each as wide as that requires (1 byte below U+0100, 2 below U+10000, else 4).
struct StoredResult {
  std::string data;
  size_t length = 0;
  uint32_t max_char = 0;
};

struct StoredRoundtrip {
  StoredResult normalized;
  StoredResult decoded;
  bool is_consistent = false;
};

// Why a run produced no results: no worker pool could be built, or a text holds a surrogate
// (which has no UTF-8 form); the first such text in input order is named.
struct BatchFailure {
  PoolError pool_error;            // set when no pool could be built
  std::optional<size_t> surrogate; // else the index of the first text holding a surrogate
};

template <typename T>
using BatchResult = std::expected<std::vector<T>, BatchFailure>;

BatchResult<StoredResult> run_encode_batch(std::optional<uint64_t> num_threads,
                                           const SarfCodec& codec,
                                           std::span<const StoredText> texts);
BatchResult<StoredResult> run_decode_batch(std::optional<uint64_t> num_threads,
                                           const SarfCodec& codec,
                                           std::span<const StoredText> texts);
BatchResult<StoredRoundtrip> run_roundtrip_batch(std::optional<uint64_t> num_threads,
                                                 const SarfCodec& codec,
                                                 std::span<const StoredText> texts);

}  // namespace quarnelith::py
