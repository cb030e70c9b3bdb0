#include "pool/pool.hpp"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace quarnelith {

namespace detail {

struct Batch;

// What a pool's workers share with the pool object; the last owner frees it, which may be a
// worker ending after the pool object is gone.
struct PoolState {
  std::mutex mu;
  std::condition_variable work_cv;  // a batch was added, or stop was set
  std::vector<Batch*> batches;      // guarded by mu: batches with indexes not yet handed out
  bool stop = false;                // guarded by mu
};

// One run_indexed call; lives on its caller's stack until `finished`.
struct Batch {
  Batch(const std::function<void(size_t)>& f, size_t count, size_t piece)
      : fn(f), n(count), chunk(piece) {}

  const std::function<void(size_t)>& fn;
  const size_t n;
  const size_t chunk;                 // indexes per piece, at least 1
  std::atomic<size_t> next{0};        // first index not yet handed out; >= n when all are
  size_t active = 0;                  // guarded by mu: workers inside this batch
  bool finished = false;              // guarded by mu: no worker will touch the batch again
  std::exception_ptr error;           // guarded by mu: first exception thrown by fn
  std::condition_variable done;       // signals `finished`
};

}  // namespace detail

namespace {

using detail::Batch;
using detail::PoolState;

// The pool whose worker this thread is, so a nested call on it does not wait for itself.
thread_local const PoolState* tls_worker_of = nullptr;

// Runs pieces of `batch` until none is left. Returns the exception fn threw, if any; after one,
// the remaining indexes are withdrawn so other workers stop too.
std::exception_ptr drain(Batch& batch) {
  try {
    for (;;) {
      size_t begin = batch.next.fetch_add(batch.chunk, std::memory_order_relaxed);
      if (begin >= batch.n) return nullptr;
      size_t end = std::min(batch.n, begin + batch.chunk);
      for (size_t i = begin; i < end; ++i) batch.fn(i);
    }
  } catch (...) {
    batch.next.store(batch.n, std::memory_order_relaxed);
    return std::current_exception();  // rethrown on the caller's thread
  }
}

void worker_main(std::shared_ptr<PoolState> state) {
  tls_worker_of = state.get();
  std::unique_lock lock(state->mu);
  for (;;) {
    state->work_cv.wait(lock, [&] { return state->stop || !state->batches.empty(); });
    if (state->batches.empty()) return;  // told to stop, and idle
    // The batch with the fewest workers, so concurrent batches share the pool.
    Batch* batch = *std::ranges::min_element(state->batches, {}, &Batch::active);
    ++batch->active;
    lock.unlock();
    std::exception_ptr error = drain(*batch);
    lock.lock();
    if (error && !batch->error) batch->error = error;
    // drain returned, so every index of the batch has been handed out.
    std::erase(state->batches, batch);
    if (--batch->active == 0 && !batch->finished) {
      batch->finished = true;
      batch->done.notify_one();  // under mu: the caller cannot free the batch before we let go
    }
  }
}

void tell_workers_to_stop(PoolState& state) {
  {
    std::lock_guard lock(state.mu);
    state.stop = true;
  }
  state.work_cv.notify_all();
}

std::string build_error(size_t size, int err) {
  return "could not build a worker pool of " + std::to_string(size) +
         " threads: " + os_error_text(err);
}

// ---- CPU count ----

size_t affinity_cpu_count() {
  // Grow the set until the kernel's mask fits; EINVAL means it was too small.
  for (size_t cpus = 1024; cpus <= (size_t{1} << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return 0;
    size_t bytes = CPU_ALLOC_SIZE(cpus);
    int rc = sched_getaffinity(0, bytes, set);
    int err = errno;
    size_t count = rc == 0 ? static_cast<size_t>(CPU_COUNT_S(bytes, set)) : 0;
    CPU_FREE(set);
    if (rc == 0) return count;
    if (err != EINVAL) return 0;
  }
  return 0;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape_mount_path(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    if (field[i] == '\\' && field.size() - i >= 4 && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

struct CgroupMount {
  std::string root;         // the cgroup path mounted there, e.g. "/"
  std::string mount_point;  // e.g. "/sys/fs/cgroup/cpu"
};

// The first mount of a cgroup2 hierarchy (v2) or of a v1 hierarchy with the cpu controller.
std::optional<CgroupMount> find_cgroup_mount(std::string_view mountinfo, bool v2) {
  for (std::string_view line : split(mountinfo, '\n')) {
    size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    auto fields = split(line.substr(0, dash), ' ');
    auto tail = split(line.substr(dash + 3), ' ');
    if (fields.size() < 5 || tail.size() < 3) continue;
    if (v2) {
      if (tail[0] != "cgroup2") continue;
    } else {
      auto options = split(tail[2], ',');
      if (tail[0] != "cgroup" || std::ranges::find(options, "cpu") == options.end()) continue;
    }
    return CgroupMount{unescape_mount_path(fields[3]), unescape_mount_path(fields[4])};
  }
  return std::nullopt;
}

// CPUs a quota allows, rounded down; nullopt for a zero period, which sets no limit.
std::optional<size_t> level_quota(uint64_t limit, uint64_t period) {
  if (period == 0) return std::nullopt;
  return static_cast<size_t>(limit / period);
}

// One directory's quota: v2 cpu.max is "max 100000" (no limit) or "150000 100000".
std::optional<size_t> read_level_quota(const std::filesystem::path& dir, bool v2) {
  if (v2) {
    auto text = read_small_file(dir / "cpu.max");
    if (!text) return std::nullopt;
    auto parts = split(first_line(*text), ' ');
    if (parts.size() < 2) return std::nullopt;
    auto limit = parse_thread_count(parts[0]);
    auto period = parse_thread_count(parts[1]);
    if (!limit || !period) return std::nullopt;
    return level_quota(*limit, *period);
  }
  auto quota_text = read_small_file(dir / "cpu.cfs_quota_us");
  auto period_text = read_small_file(dir / "cpu.cfs_period_us");
  if (!quota_text || !period_text) return std::nullopt;
  auto limit = parse_thread_count(first_line(*quota_text));  // -1 means no quota
  auto period = parse_thread_count(first_line(*period_text));
  if (!limit || !period) return std::nullopt;
  return level_quota(*limit, *period);
}

// The smallest quota from the process's cgroup up to the mount's root, for one cgroup version.
std::optional<size_t> hierarchy_quota(const std::filesystem::path& root,
                                      std::string_view cgroup_path, std::string_view mountinfo,
                                      bool v2) {
  auto mount = find_cgroup_mount(mountinfo, v2);
  if (!mount) return std::nullopt;
  // The process's path is relative to the hierarchy's root; the mount shows mount->root of it.
  std::string_view rel = cgroup_path;
  std::string_view mount_root = mount->root;
  while (mount_root.ends_with('/')) mount_root.remove_suffix(1);
  if (!rel.starts_with(mount_root)) return std::nullopt;
  rel.remove_prefix(mount_root.size());
  if (!rel.empty() && rel.front() != '/') return std::nullopt;  // "/ab" is not under "/a"

  std::vector<std::string_view> components;
  for (std::string_view part : split(rel, '/'))
    if (!part.empty()) components.push_back(part);

  std::filesystem::path dir = root / std::filesystem::path(mount->mount_point).relative_path();
  std::vector<std::filesystem::path> levels{dir};
  for (std::string_view part : components) levels.push_back(levels.back() / part);

  std::optional<size_t> quota;
  for (const auto& level : levels) {
    auto q = read_level_quota(level, v2);
    if (q) quota = quota ? std::min(*quota, *q) : *q;
  }
  return quota;
}

}  // namespace

// ---- Pool size ----

std::optional<uint64_t> parse_thread_count(std::string_view value) noexcept {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

size_t default_pool_size(const PoolEnvironment& env, size_t cpu_count) noexcept {
  uint64_t size = cpu_count;
  std::optional<uint64_t> threads, cpus;
  if (env.rayon_num_threads && (threads = parse_thread_count(*env.rayon_num_threads))) {
    if (*threads > 0) size = *threads;
  } else if (env.rayon_rs_num_cpus && (cpus = parse_thread_count(*env.rayon_rs_num_cpus)) &&
             *cpus > 0) {
    size = *cpus;
  }
  return static_cast<size_t>(std::clamp<uint64_t>(size, 1, kMaxPoolThreads));
}

size_t default_pool_size() {
  auto var = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
  };
  return default_pool_size({var("RAYON_NUM_THREADS"), var("RAYON_RS_NUM_CPUS")},
                           available_cpu_count());
}

size_t available_cpu_count() {
  size_t count = affinity_cpu_count();
  if (count == 0) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0) return 1;
    count = static_cast<size_t>(online);
  }
  if (auto quota = detail::cgroup_cpu_quota("/")) count = std::min(count, *quota);
  return count;
}

namespace detail {

std::optional<size_t> cgroup_cpu_quota(const std::filesystem::path& root) {
  auto cgroups = read_small_file(root / "proc/self/cgroup");
  auto mountinfo = read_small_file(root / "proc/self/mountinfo");
  if (!cgroups || !mountinfo) return std::nullopt;

  // Lines are "id:controllers:path"; "0::path" is the v2 hierarchy. A hybrid system has both.
  std::optional<size_t> quota;
  for (std::string_view line : split(*cgroups, '\n')) {
    size_t first = line.find(':');
    size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    std::optional<size_t> q;
    if (id == "0" && controllers.empty()) {
      q = hierarchy_quota(root, path, *mountinfo, /*v2=*/true);
    } else {
      auto names = split(controllers, ',');
      if (std::ranges::find(names, "cpu") == names.end()) continue;
      q = hierarchy_quota(root, path, *mountinfo, /*v2=*/false);
    }
    if (q) quota = quota ? std::min(*quota, *q) : *q;
  }
  if (quota) return std::max<size_t>(*quota, 1);  // a quota below one CPU still runs one thread
  return std::nullopt;
}

std::expected<WorkerPool*, PoolError> LazyPool::get(const ThreadStartHook& hook) {
  if (WorkerPool* pool = pool_.load(std::memory_order_acquire)) return pool;
  std::lock_guard lock(mu_);
  if (WorkerPool* pool = pool_.load(std::memory_order_relaxed)) return pool;
  auto built = WorkerPool::build(default_pool_size(), hook);
  if (!built) return std::unexpected(std::move(built.error()));
  owned_ = std::move(*built);
  pool_.store(owned_.get(), std::memory_order_release);
  return owned_.get();
}

}  // namespace detail

// ---- Pools ----

std::expected<std::unique_ptr<WorkerPool>, PoolError> WorkerPool::build(
    size_t size, const ThreadStartHook& hook, size_t max_tasks) {
  size = std::clamp<size_t>(size, 1, kMaxPoolThreads);
  const size_t workers = std::clamp<size_t>(max_tasks, 1, size);
  auto state = std::make_shared<PoolState>();
  for (size_t i = 0; i < workers; ++i) {
    int err = hook ? hook(size, i) : 0;
    if (err == 0) {
      try {
        std::thread(worker_main, state).detach();
      } catch (const std::system_error& e) {
        err = e.code().value() != 0 ? e.code().value() : EAGAIN;
      } catch (...) {
        tell_workers_to_stop(*state);  // e.g. std::bad_alloc: no worker may stay behind
        throw;
      }
    }
    if (err != 0) {
      tell_workers_to_stop(*state);
      return std::unexpected(build_error(size, err));
    }
  }
  return std::unique_ptr<WorkerPool>(new WorkerPool(std::move(state), size, workers));
}

WorkerPool::~WorkerPool() { tell_workers_to_stop(*state_); }

void WorkerPool::run_indexed(size_t n, const std::function<void(size_t)>& fn) const {
  if (n == 0) return;
  if (tls_worker_of == state_.get()) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  // About eight pieces per worker: small enough that a worker finishing early finds more work
  // when text lengths vary, large enough that the shared counter is touched rarely.
  size_t chunk = std::max<size_t>(1, n / (workers_ * 8));
  Batch batch(fn, n, chunk);
  size_t pieces = (n + chunk - 1) / chunk;

  std::unique_lock lock(state_->mu);
  state_->batches.push_back(&batch);
  if (pieces >= workers_) {
    state_->work_cv.notify_all();
  } else {
    for (size_t i = 0; i < pieces; ++i) state_->work_cv.notify_one();
  }
  batch.done.wait(lock, [&] { return batch.finished; });
  if (batch.error) {
    lock.unlock();
    std::rethrow_exception(batch.error);
  }
}

std::expected<std::unique_ptr<WorkerPool>, PoolError> build_call_pool(
    uint64_t num_threads, size_t tasks, const ThreadStartHook& hook) {
  if (num_threads != 0) {
    size_t size = static_cast<size_t>(std::min<uint64_t>(num_threads, kMaxPoolThreads));
    auto pool = WorkerPool::build(size, hook, tasks);
    if (pool) return pool;
  }
  return WorkerPool::build(default_pool_size(), hook, tasks);
}

namespace {

// The process-wide pool. Never destroyed: its workers wait on it until the process ends, past
// static destructors.
std::atomic<detail::LazyPool*> g_process_pool{nullptr};

// In a child made by fork(): the inherited pool has no threads there, and its mutexes may have
// been held by threads that were not copied, so it must not be touched, not even to free it.
// Forgetting it makes the child's first batch build a pool of its own.
void forget_process_pool_in_child() { g_process_pool.store(nullptr, std::memory_order_relaxed); }

}  // namespace

std::expected<WorkerPool*, PoolError> process_pool() {
  // Without the handler a forked child would wait for ever on the inherited pool, so a failed
  // registration (ENOMEM) refuses the pool in an orderly way instead.
  static const int registered = pthread_atfork(nullptr, nullptr, forget_process_pool_in_child);
  if (registered != 0) return std::unexpected(build_error(default_pool_size(), registered));
  detail::LazyPool* lazy = g_process_pool.load(std::memory_order_acquire);
  if (lazy == nullptr) {
    auto* fresh = new detail::LazyPool;
    if (g_process_pool.compare_exchange_strong(lazy, fresh, std::memory_order_acq_rel)) {
      lazy = fresh;
    } else {
      delete fresh;  // another thread installed one first
    }
  }
  return lazy->get();
}

std::expected<void, PoolError> run_indexed(size_t n, const std::function<void(size_t)>& fn,
                                           std::optional<uint64_t> num_threads) {
  if (num_threads) {
    auto pool = build_call_pool(*num_threads, n);
    if (!pool) return std::unexpected(std::move(pool.error()));
    (*pool)->run_indexed(n, fn);
    return {};
  }
  auto pool = process_pool();
  if (!pool) return std::unexpected(std::move(pool.error()));
  if (n <= 1) {
    if (n == 1) fn(0);
    return {};
  }
  (*pool)->run_indexed(n, fn);
  return {};
}

}  // namespace quarnelith
