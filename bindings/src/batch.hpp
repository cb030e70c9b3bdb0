// The batch runners of SarfCodec: texts already copied out of Python are processed on a worker
// pool with the interpreter lock released; results come back in input order.
// REQUIRES for each runner: the interpreter lock is held on entry; it is released for the whole
// run (pool building included) and held again on return. No Python object is touched meanwhile.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "codec.hpp"
#include "pool.hpp"

namespace quarnelith::py {

template <typename T>
using BatchResult = std::expected<std::vector<T>, PoolError>;

BatchResult<std::string> run_encode_batch(std::optional<uint64_t> num_threads,
                                          const SarfCodec& codec,
                                          const std::vector<std::string>& texts);
BatchResult<std::string> run_decode_batch(std::optional<uint64_t> num_threads,
                                          const SarfCodec& codec,
                                          const std::vector<std::string>& texts);
BatchResult<RoundtripResult> run_roundtrip_batch(std::optional<uint64_t> num_threads,
                                                 const SarfCodec& codec,
                                                 const std::vector<std::string>& texts);

}  // namespace quarnelith::py
