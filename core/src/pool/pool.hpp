// Worker pools for the batch runners: the default pool size (environment, affinity set, cgroup
// quota), pools of a fixed number of worker threads, the process-wide pool, and run_indexed, a
// parallel map that runs fn(i) once for every i in [0, n) while its caller blocks.
// Thread-safety: every function may be called from any thread; one pool serves any number of
// concurrent run_indexed calls. Nothing here throws or touches Python: a worker thread that cannot
// be started is reported as an error text. The process-wide pool is never destroyed.
//
//   auto done = run_indexed(texts.size(), [&](size_t i) { out[i] = encode(texts[i]); }, {});
//   if (!done) report(done.error());   // no index ran
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarnelith {

// Most workers of any pool; a larger request gets this many.
inline constexpr size_t kMaxPoolThreads = 65535;

// The text of a pool that could not be built, e.g.
// "could not build a worker pool of 8 threads: Resource temporarily unavailable (os error 11)".
using PoolError = std::string;

// ---- Pool size ----

// An unsigned decimal count: one optional leading '+', then one or more ASCII digits, and no
// overflow of 64 bits. Anything else (blank, sign '-', other characters) gives nullopt.
std::optional<uint64_t> parse_thread_count(std::string_view value) noexcept;

// The two variables that set the default size; nullopt when unset.
struct PoolEnvironment {
  std::optional<std::string_view> rayon_num_threads;  // RAYON_NUM_THREADS
  std::optional<std::string_view> rayon_rs_num_cpus;  // RAYON_RS_NUM_CPUS
};

// The default size: RAYON_NUM_THREADS when it parses (0 meaning cpu_count, RAYON_RS_NUM_CPUS then
// ignored), else RAYON_RS_NUM_CPUS when it parses to a value above 0, else cpu_count; at least 1
// and at most kMaxPoolThreads.
size_t default_pool_size(const PoolEnvironment& env, size_t cpu_count) noexcept;

// The same, from the process's environment now and available_cpu_count().
size_t default_pool_size();

// The CPUs of the process's affinity set (the online CPUs when it cannot be read), lowered to a
// cgroup CPU quota where one is set; 1 when the platform cannot tell.
size_t available_cpu_count();

// ---- Pools ----

// Called before worker `worker_index` of a pool of `pool_size` is started; a nonzero errno value
// makes that start fail as if the system had refused the thread. For tests; empty in production.
using ThreadStartHook = std::function<int(size_t pool_size, size_t worker_index)>;

namespace detail {
struct PoolState;
}

// A fixed set of worker threads. Workers pick up run_indexed calls and share their indexes.
// Not copyable or movable: callers hold it by unique_ptr.
class WorkerPool {
 public:
  // A pool of `size` (0 counts as 1, more than kMaxPoolThreads as kMaxPoolThreads) that starts
  // min(size, max_tasks) workers, at least one: a pool built for one batch of n indexes never
  // runs more than n at once, so further threads would only be started and stopped again. When
  // a thread cannot be started, the workers already started are told to stop and the error
  // names the pool's size and the OS error.
  static std::expected<std::unique_ptr<WorkerPool>, PoolError> build(
      size_t size, const ThreadStartHook& hook = {}, size_t max_tasks = SIZE_MAX);

  // Tells the workers to stop; each ends by itself once idle. Does not wait for them.
  // REQUIRES: no run_indexed call on this pool is in progress.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t size() const { return size_; }
  // The workers started: min(size(), max_tasks), at least one.
  size_t workers() const { return workers_; }

  // Runs fn(i) exactly once for every i in [0, n) on the workers, handing out the indexes in
  // pieces to whichever worker is idle; returns when all have run. The caller only waits, so at
  // most workers() indexes run at once. A call made from fn on this same pool runs its indexes on
  // the calling worker. If fn throws, indexes not yet started are skipped and the first exception
  // is rethrown here once no worker is still in fn.
  void run_indexed(size_t n, const std::function<void(size_t)>& fn) const;

 private:
  WorkerPool(std::shared_ptr<detail::PoolState> state, size_t size, size_t workers)
      : state_(std::move(state)), size_(size), workers_(workers) {}

  std::shared_ptr<detail::PoolState> state_;  // shared with the workers, which may outlive us
  size_t size_;
  size_t workers_;
};

// A per-call pool for a batch of `tasks` indexes: of `num_threads` (0: the default size). When
// that pool cannot be built, one of the default size instead; when that fails too, its error.
// Either starts at most `tasks` workers (one for an empty batch).
std::expected<std::unique_ptr<WorkerPool>, PoolError> build_call_pool(
    uint64_t num_threads, size_t tasks, const ThreadStartHook& hook = {});

// The process-wide pool of the default size, built by the first call (concurrent first calls
// build it once). A failed build is reported and tried again by the next call. Never destroyed.
// A child made by fork() inherits the pool object but none of its threads: there the first
// call builds a new pool, and the inherited one is left untouched.
std::expected<WorkerPool*, PoolError> process_pool();

// The batch entry point. With num_threads, runs on a new per-call pool (build_call_pool) that is
// dropped on return, even for n == 0. Without it, runs on the process-wide pool, building it
// first even for n == 0; n of 0 or 1 then runs on the calling thread. On error no index has run.
// Results land in input order when fn writes slot i. REQUIRES: fn is safe to call concurrently.
std::expected<void, PoolError> run_indexed(size_t n, const std::function<void(size_t)>& fn,
                                           std::optional<uint64_t> num_threads);

namespace detail {

// The smallest quota / period (rounded down, at least 1) of the process's cgroup and its
// ancestors, from cgroup v2 cpu.max and v1 cpu.cfs_quota_us / cpu.cfs_period_us; nullopt when
// no quota is set. `root` prefixes every path read (/proc/self/..., the cgroup mounts).
std::optional<size_t> cgroup_cpu_quota(const std::filesystem::path& root);

// A pool of the default size built by the first successful get(); process_pool() is one of these.
class LazyPool {
 public:
  std::expected<WorkerPool*, PoolError> get(const ThreadStartHook& hook = {});

 private:
  std::mutex mu_;                         // serialises building
  std::atomic<WorkerPool*> pool_{nullptr};  // set once, after the pool is complete
  std::unique_ptr<WorkerPool> owned_;     // guarded by mu_
};

}  // namespace detail
}  // namespace quarnelith
