/*
 * Tests the worker pool library: parsing thread-count strings, choosing a default pool size from
 * two environment variables and the CPU count, detecting a cgroup CPU quota, and running indexed
 * batches on fixed, per-call and process-wide pools. ScopedEnv and FakeRoot set up environment and
 * filesystem state that lasts only for a scope. expect_each_index_once is the shared check that a
 * runner calls each index exactly once and fills the matching slot. Tests that start threads pass
 * a hook that takes the pool size and a thread index and returns an errno. Returning nonzero fails
 * that thread's start, which lets a test count starts or force a build to fail.
 */
#include "pool/pool.hpp"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quarnelith {
namespace {

using std::nullopt;
using std::optional;

// Sets or unsets one environment variable for a scope, restoring the old value.
class ScopedEnv {
 public:
  // The old value is saved before any change, so the destructor puts back exactly what was there.
  // A variable that was unset leaves old_ empty and is unset again on destruction. A null value
  // unsets the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      // name_ is only a pointer, so the caller's string must outlive this object; every use here
      // passes a string literal.
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // The old value is held as a std::string copy because a later setenv may overwrite the storage
  // that getenv pointed to.
  optional<std::string> old_;
};

// The accepted form is an optional single '+' followed by ASCII decimal digits, with a value that
// fits in 64 bits. Whitespace, '-', a hex prefix and non-ASCII digits are all rejected.
// "18446744073709551615" is UINT64_MAX, so one more overflows.
TEST(PoolSize, ParseThreadCount) {
  struct Case {
    std::string_view value;
    optional<uint64_t> expected;
  };
  const Case cases[] = {
      {"4", 4},
      {"+4", 4},
      {"0", 0},
      {"+0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", nullopt},  // overflows 64 bits
      {"99999999999999999999", nullopt},
      {"", nullopt},
      {"+", nullopt},
      {"++4", nullopt},
      {"-1", nullopt},
      {"-0", nullopt},
      {" 4", nullopt},
      {"4 ", nullopt},
      {"4\n", nullopt},
      {"4a", nullopt},
      {"abc", nullopt},
      {"0x10", nullopt},
      {"\xd9\xa3", nullopt},  // ARABIC-INDIC DIGIT THREE
      {"\xff", nullopt},      // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_thread_count(c.value), c.expected) << "value: '" << c.value << "'";
  }
}

// These cases fix the order of the rules. A valid first variable wins, and 0 there means the CPU
// count. An invalid or unset first variable falls through to the second, where 0 or text also
// means the CPU count. The result is clamped to 1..kMaxPoolThreads. Example with 8 CPUs: "abc" and
// "5" give 5, and "0" and "5" give 8.
TEST(PoolSize, DefaultSizeRules) {
  struct Case {
    optional<std::string_view> num_threads;  // RAYON_NUM_THREADS
    optional<std::string_view> num_cpus;     // RAYON_RS_NUM_CPUS
    size_t cpu_count;
    size_t expected;
  };
  const Case cases[] = {
      {nullopt, nullopt, 8, 8},
      {"3", nullopt, 8, 3},
      {"3", "5", 8, 3},
      {"+4", nullopt, 8, 4},
      {"0", "5", 8, 8},  // 0 is the CPU count, and the second variable is not consulted
      {"abc", "5", 8, 5},
      {"-2", "5", 8, 5},
      {"", "5", 8, 5},
      {"\xff", "6", 8, 6},
      {"18446744073709551616", "5", 8, 5},
      {nullopt, "6", 8, 6},
      {nullopt, "+6", 8, 6},
      {nullopt, "0", 8, 8},
      {nullopt, "six", 8, 8},
      {"100000", nullopt, 8, kMaxPoolThreads},
      {"18446744073709551615", nullopt, 8, kMaxPoolThreads},
      {nullopt, "70000", 8, kMaxPoolThreads},
      {nullopt, nullopt, 100000, kMaxPoolThreads},
      {nullopt, nullopt, 0, 1},
      {"0", nullopt, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_pool_size({c.num_threads, c.num_cpus}, c.cpu_count), c.expected)
        << "RAYON_NUM_THREADS=" << c.num_threads.value_or("<unset>")
        << " RAYON_RS_NUM_CPUS=" << c.num_cpus.value_or("<unset>") << " cpus=" << c.cpu_count;
  }
}

// The no-argument overload must read the real process environment. cpus is read first so that the
// "0" case can be compared with the real CPU count under the cap.
TEST(PoolSize, DefaultSizeReadsTheEnvironment) {
  size_t cpus = available_cpu_count();
  EXPECT_GE(cpus, 1u);
  {
    ScopedEnv threads("RAYON_NUM_THREADS", "3");
    ScopedEnv num_cpus("RAYON_RS_NUM_CPUS", "5");
    EXPECT_EQ(default_pool_size(), 3u);
    // Requesting 0 threads means the default size, here 3. With 100 tasks, all three workers
    // start, so workers() equals size().
    auto pool = build_call_pool(0, 100);
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ((*pool)->size(), 3u);
    EXPECT_EQ((*pool)->workers(), 3u);
  }
  {
    ScopedEnv threads("RAYON_NUM_THREADS", "0");
    ScopedEnv num_cpus("RAYON_RS_NUM_CPUS", "5");
    EXPECT_EQ(default_pool_size(), std::min(cpus, kMaxPoolThreads));
  }
  {
    ScopedEnv threads("RAYON_NUM_THREADS", nullptr);
    ScopedEnv num_cpus("RAYON_RS_NUM_CPUS", "5");
    EXPECT_EQ(default_pool_size(), 5u);
  }
}

// A throw-away directory holding a fake /proc/self and cgroup tree.
class FakeRoot {
 public:
  // The pid and a per-process counter keep apart the directories of concurrent test processes and
  // of successive FakeRoots. remove_all clears anything left by an earlier run that had the same
  // pid.
  FakeRoot() {
    dir_ = std::filesystem::temp_directory_path() /
           ("pool_test_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~FakeRoot() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(dir_, ec);
  }
  void write(const std::string& rel, const std::string& text) {
    auto path = dir_ / rel;
    std::filesystem::create_directories(path.parent_path());
    // The temporary ofstream flushes and closes at the end of the statement, so the file is
    // complete before the code under test reads it.
    std::ofstream(path) << text;
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
};

// Lines follow the kernel's mountinfo format: ids, device, the root within the filesystem, the
// mount point, options, then the filesystem type after "-". The hybrid layout mounts v1
// cpu,cpuacct and cpuset controllers beside a cgroup2 mount.
constexpr const char* kV2Mounts =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
constexpr const char* kHybridMounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "34 32 0:31 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// Each case writes /proc/self/cgroup, /proc/self/mountinfo and controller files under a fresh
// FakeRoot, then asks for the CPU limit. As the cases fix it, the limit is quota divided by
// period, rounded down, with a minimum of 1. The smallest value among the group and its ancestors
// wins. "max", -1, a zero period and missing files all give nullopt. Example: 250000/100000 on /a
// and max on /a/b gives 2.
TEST(PoolSize, CgroupQuota) {
  struct Case {
    const char* name;
    std::string cgroup;     // /proc/self/cgroup
    std::string mountinfo;  // /proc/self/mountinfo
    std::vector<std::pair<std::string, std::string>> files;
    optional<size_t> expected;
  };
  // These are paths relative to the fake root where kV2Mounts and kHybridMounts mount the cgroup2
  // and cpu,cpuacct hierarchies.
  const std::string v2 = "sys/fs/cgroup/";
  const std::string v1 = "sys/fs/cgroup/cpu,cpuacct/";
  // When the mount's root is /a, group /a/b is found at b below the mount point. A group outside
  // that root, such as /other, has no file the code can reach.
  const Case cases[] = {
      {"v2 quota on the process's group", "0::/a/b\n", kV2Mounts,
       {{v2 + "a/b/cpu.max", "300000 100000\n"}}, 3},
      {"v2 smallest ancestor wins, rounded down", "0::/a/b\n", kV2Mounts,
       {{v2 + "a/cpu.max", "250000 100000\n"}, {v2 + "a/b/cpu.max", "max 100000\n"}}, 2},
      {"v2 below one CPU still gives one", "0::/a\n", kV2Mounts,
       {{v2 + "a/cpu.max", "50000 100000\n"}}, 1},
      {"v2 unlimited", "0::/a\n", kV2Mounts, {{v2 + "a/cpu.max", "max 100000\n"}}, nullopt},
      {"v2 zero period sets nothing", "0::/a\n", kV2Mounts, {{v2 + "a/cpu.max", "5 0\n"}},
       nullopt},
      {"v2 group not below the mount's root", "0::/other\n",
       "30 23 0:26 /a /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{v2 + "cpu.max", "100000 100000\n"}}, nullopt},
      {"v2 mount of a sub-tree", "0::/a/b\n",
       "30 23 0:26 /a /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{v2 + "b/cpu.max", "400000 100000\n"}}, 4},
      {"v1 cpu controller in a hybrid system", "2:cpu,cpuacct:/c\n1:cpuset:/\n0::/\n",
       kHybridMounts,
       {{v1 + "c/cpu.cfs_quota_us", "200000\n"}, {v1 + "c/cpu.cfs_period_us", "100000\n"}}, 2},
      {"v1 no quota is -1", "2:cpu,cpuacct:/\n0::/\n", kHybridMounts,
       {{v1 + "cpu.cfs_quota_us", "-1\n"}, {v1 + "cpu.cfs_period_us", "100000\n"}}, nullopt},
      {"v1 ancestor quota", "2:cpu,cpuacct:/c/d\n", kHybridMounts,
       {{v1 + "cpu.cfs_quota_us", "-1\n"},
        {v1 + "cpu.cfs_period_us", "100000\n"},
        {v1 + "c/cpu.cfs_quota_us", "700000\n"},
        {v1 + "c/cpu.cfs_period_us", "100000\n"},
        {v1 + "c/d/cpu.cfs_quota_us", "-1\n"},
        {v1 + "c/d/cpu.cfs_period_us", "100000\n"}},
       7},
      {"no cpu hierarchy mounted", "2:cpu:/c\n", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n", {},
       nullopt},
      {"files missing", "0::/a\n", kV2Mounts, {}, nullopt},
  };
  for (const auto& c : cases) {
    FakeRoot root;
    root.write("proc/self/cgroup", c.cgroup);
    root.write("proc/self/mountinfo", c.mountinfo);
    for (const auto& [rel, text] : c.files) root.write(rel, text);
    EXPECT_EQ(detail::cgroup_cpu_quota(root.dir()), c.expected) << c.name;
  }
  // A root that holds no files at all also yields nullopt rather than an error.
  EXPECT_EQ(detail::cgroup_cpu_quota("/nonexistent-root"), nullopt);
}

// Runs `run` for a batch of n and checks that every index ran once and its slot holds its result.
using IndexFn = std::function<void(size_t)>;

// Each index bumps its own atomic counter and writes a value derived from i into its own slot. A
// skipped or repeated call then shows as a count other than 1, and a call that reaches the wrong
// slot shows as a wrong value. Counters are atomic because the callback may run on several
// threads. out needs no atomics, since each slot is written only by its own index.
void expect_each_index_once(size_t n, const std::function<void(size_t, const IndexFn&)>& run,
                            const std::string& label) {
  std::vector<std::atomic<int>> calls(n);
  std::vector<uint64_t> out(n, 0);
  run(n, [&](size_t i) {
    calls[i].fetch_add(1, std::memory_order_relaxed);
    out[i] = uint64_t{i} * 2654435761u + 1;
  });
  for (size_t i = 0; i < n; ++i) {
    // ASSERT stops at the first bad index, so a broken run reports one failure instead of
    // thousands.
    ASSERT_EQ(calls[i].load(), 1) << label << " n=" << n << " index " << i;
    ASSERT_EQ(out[i], uint64_t{i} * 2654435761u + 1) << label << " n=" << n << " index " << i;
  }
}

// The sizes cover the empty batch, values one either side of 8 and 64, and large counts, so
// batches split unevenly across every pool size used.
constexpr size_t kBatchSizes[] = {0, 1, 2, 3, 7, 8, 9, 16, 63, 64, 65, 1000, 10007};

// Pools of several fixed sizes each run every batch size, and size() must report the requested
// count.
TEST(WorkerPool, RunsEveryIndexOnceInOrder) {
  for (size_t size : {1, 2, 3, 8}) {
    auto pool = WorkerPool::build(size);
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ((*pool)->size(), size);
    for (size_t n : kBatchSizes) {
      expect_each_index_once(
          n, [&](size_t count, const auto& fn) { (*pool)->run_indexed(count, fn); },
          "pool of " + std::to_string(size));
    }
  }
}

// Covers the process-wide pool (no count), 0 (a per-call pool of the default size) and small
// explicit counts.
TEST(RunIndexed, EveryIndexOnceForEveryThreadCount) {
  for (optional<uint64_t> threads : {optional<uint64_t>{}, optional<uint64_t>{0},
                                     optional<uint64_t>{1}, optional<uint64_t>{2},
                                     optional<uint64_t>{5}}) {
    std::string label = threads ? "num_threads=" + std::to_string(*threads) : "process pool";
    for (size_t n : kBatchSizes) {
      expect_each_index_once(
          n,
          [&](size_t count, const auto& fn) {
            auto done = run_indexed(count, fn, threads);
            // A failed ASSERT here only returns from the lambda; the counts are still checked
            // afterwards.
            ASSERT_TRUE(done) << done.error();
          },
          label);
    }
  }
}

TEST(RunIndexed, WhichThreadRuns) {
  struct Case {
    optional<uint64_t> num_threads;
    size_t n;
    bool on_caller;  // every index runs on the calling thread, else none does
  };
  const Case cases[] = {
      {nullopt, 1, true},  // a single item is not handed to the process-wide pool
      {nullopt, 2, false},  {nullopt, 100, false},
      {1, 1, false},  // a per-call pool runs the whole job on its workers
      {3, 100, false},
  };
  // Thread ids are collected under a mutex because callbacks may run concurrently, and each id is
  // then compared with the caller's.
  const auto caller = std::this_thread::get_id();
  for (const auto& c : cases) {
    std::mutex mu;
    std::vector<std::thread::id> ids;
    auto done = run_indexed(c.n, [&](size_t) {
      std::lock_guard lock(mu);
      ids.push_back(std::this_thread::get_id());
    }, c.num_threads);
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(ids.size(), c.n);
    for (auto id : ids) {
      EXPECT_EQ(id == caller, c.on_caller)
          << "n=" << c.n << " num_threads="
          << (c.num_threads ? std::to_string(*c.num_threads) : "none");
    }
  }
  // An empty batch calls nothing, also when it builds a pool.
  for (optional<uint64_t> threads : {optional<uint64_t>{}, optional<uint64_t>{2}}) {
    bool called = false;
    // Even building a two-thread pool for zero items must report success.
    ASSERT_TRUE(run_indexed(0, [&](size_t) { called = true; }, threads));
    EXPECT_FALSE(called);
  }
}

// The first phase is a barrier: kThreads items each wait until all have arrived, which completes
// only if kThreads workers run together. The second phase runs 2000 short items that track the
// peak number running at once and the distinct threads used. Neither may exceed kThreads.
TEST(RunIndexed, PoolOfNRunsNAtOnceAndNoMore) {
  constexpr size_t kThreads = 4;
  std::mutex mu;
  std::condition_variable cv;

  // Each item waits until all are running, which needs kThreads workers at once.
  size_t arrived = 0;
  bool timed_out = false;
  auto barrier = run_indexed(kThreads, [&](size_t) {
    std::unique_lock lock(mu);
    ++arrived;
    // Each arrival wakes the earlier arrivals to recheck the count. The predicate form of wait_for
    // also absorbs spurious wakeups.
    cv.notify_all();
    // The timeout only keeps a broken pool from hanging the test.
    if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return arrived == kThreads; })) {
      timed_out = true;
    }
  }, kThreads);
  ASSERT_TRUE(barrier) << barrier.error();
  EXPECT_FALSE(timed_out) << "fewer than " << kThreads << " workers ran at once";

  size_t running = 0, most_running = 0;
  std::set<std::thread::id> ids;
  auto done = run_indexed(2000, [&](size_t) {
    {
      std::lock_guard lock(mu);
      ids.insert(std::this_thread::get_id());
      most_running = std::max(most_running, ++running);
    }
    // Yielding widens the window in which items overlap, so a pool that runs more than kThreads at
    // once is more likely to show it.
    std::this_thread::yield();
    std::lock_guard lock(mu);
    --running;
  }, kThreads);
  ASSERT_TRUE(done) << done.error();
  EXPECT_LE(most_running, kThreads);
  // Distinct threads are bounded too, so a pool that swapped in new threads over time fails even
  // if they never overlapped.
  EXPECT_LE(ids.size(), kThreads);
}

// The hook records the size on each pool's first start and fails index 2 of any pool larger than
// 3. build_call_pool must first try the request capped at kMaxPoolThreads, then fall back to the
// default size 3. Example: a request of 100000 tries kMaxPoolThreads, then 3.
TEST(RunIndexed, FallsBackToTheDefaultSize) {
  ScopedEnv threads("RAYON_NUM_THREADS", "3");
  std::vector<size_t> sizes_tried;
  // Pools above 3 workers fail at their third thread, after two have started.
  auto refuse_big = [&](size_t size, size_t index) {
    if (index == 0) sizes_tried.push_back(size);
    return size > 3 && index == 2 ? EAGAIN : 0;
  };
  for (uint64_t requested : {uint64_t{5}, uint64_t{100000}, UINT64_MAX}) {
    sizes_tried.clear();
    auto pool = build_call_pool(requested, 1000, refuse_big);
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ((*pool)->size(), 3u) << "requested " << requested;
    // The first size tried is the request clamped to the cap.
    size_t capped = std::min<uint64_t>(requested, kMaxPoolThreads);
    EXPECT_EQ(sizes_tried, (std::vector<size_t>{capped, 3})) << "requested " << requested;
    expect_each_index_once(
        1000, [&](size_t count, const auto& fn) { (*pool)->run_indexed(count, fn); },
        "fallback pool");
  }
}

// Pool size follows the sizing rules, but only as many workers start as there are tasks, with at
// least one. Example: 1000000 threads with 10 tasks gives size kMaxPoolThreads and 10 workers, and
// 0 with 2 tasks gives size 3 and 2 workers.
TEST(RunIndexed, PerCallPoolStartsNoMoreWorkersThanTasks) {
  ScopedEnv threads("RAYON_NUM_THREADS", "3");
  struct Case {
    uint64_t num_threads;
    size_t tasks;
    size_t size;     // the pool's size, as the sizing rules give it
    size_t started;  // workers started
  };
  const Case cases[] = {
      {1000000, 10, kMaxPoolThreads, 10},
      {4, 100, 4, 4},
      {0, 2, 3, 2},   // the default size, 3
      {5, 0, 5, 1},   // an empty batch still builds and drops a pool of one worker
  };
  for (const Case& c : cases) {
    std::atomic<size_t> started{0};
    // The hook counts every start and lets each one succeed, so workers() and the counter must
    // agree.
    auto pool = build_call_pool(c.num_threads, c.tasks, [&](size_t, size_t) {
      started.fetch_add(1);
      return 0;
    });
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ((*pool)->size(), c.size) << "num_threads " << c.num_threads;
    EXPECT_EQ((*pool)->workers(), c.started) << "num_threads " << c.num_threads;
    EXPECT_EQ(started.load(), c.started) << "num_threads " << c.num_threads;
    expect_each_index_once(
        c.tasks, [&](size_t count, const auto& fn) { (*pool)->run_indexed(count, fn); },
        "num_threads " + std::to_string(c.num_threads));
  }
}

// Every start fails, so the fallback fails too. The message names the default size 3, not the
// requested 8, followed by the error text and number.
TEST(RunIndexed, ReportsWhenNoPoolCanBeBuilt) {
  ScopedEnv threads("RAYON_NUM_THREADS", "3");
  auto refuse_all = [](size_t, size_t) { return EAGAIN; };
  auto pool = build_call_pool(8, 8, refuse_all);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error(),
            "could not build a worker pool of 3 threads: Resource temporarily unavailable (os "
            "error 11)");

  // Failing after some threads have started leaves nothing half-built to report success.
  auto late = WorkerPool::build(6, [](size_t, size_t index) { return index == 4 ? ENOMEM : 0; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(),
            "could not build a worker pool of 6 threads: Cannot allocate memory (os error 12)");
}

// A failed build is not cached, so the next get builds again. Eight threads then call get at once:
// all must receive the same pointer. The final get with no hook must return that cached pool.
TEST(LazyPool, BuildsOnceAndRetriesAfterFailure) {
  ScopedEnv threads("RAYON_NUM_THREADS", "3");
  detail::LazyPool lazy;
  auto failed = lazy.get([](size_t, size_t) { return EAGAIN; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "could not build a worker pool of 3 threads: Resource temporarily unavailable (os "
            "error 11)");

  // Concurrent first use: one build, and every caller gets that pool.
  std::atomic<int> starts{0};
  auto count_starts = [&](size_t, size_t) {
    starts.fetch_add(1);
    return 0;
  };
  constexpr int kCallers = 8;
  std::vector<WorkerPool*> got(kCallers, nullptr);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      auto pool = lazy.get(count_starts);
      if (pool) got[t] = *pool;
    });
  }
  for (auto& th : callers) th.join();
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[0]->size(), 3u);
  for (WorkerPool* p : got) EXPECT_EQ(p, got[0]);
  // Three starts means exactly one pool of three workers was built; two builds would give six.
  EXPECT_EQ(starts.load(), 3);
  EXPECT_EQ(*lazy.get(), got[0]);
}

// Four threads each fetch process_pool() and push 25 batches through it at the same time. n
// differs per caller and round, so batches of different lengths overlap. Every caller must see the
// same pool, and every round must fill all its slots.
TEST(RunIndexed, ConcurrentBatchesShareTheProcessPool) {
  constexpr int kCallers = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> callers;
  std::vector<WorkerPool*> pools(kCallers, nullptr);
  std::vector<int> good_rounds(kCallers, 0);
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      auto pool = process_pool();
      if (pool) pools[t] = *pool;
      for (int round = 0; round < kRounds; ++round) {
        size_t n = 500 + 97 * static_cast<size_t>(t) + static_cast<size_t>(round);
        std::vector<size_t> out(n, 0);
        auto done = run_indexed(n, [&](size_t i) { out[i] = i * 3 + static_cast<size_t>(t); },
                                nullopt);
        bool ok = done.has_value();
        for (size_t i = 0; ok && i < n; ++i) ok = out[i] == i * 3 + static_cast<size_t>(t);
        // Results are tallied per caller and checked after join, so every failure is reported from
        // the main thread.
        good_rounds[t] += ok;
      }
    });
  }
  for (auto& th : callers) th.join();
  for (int t = 0; t < kCallers; ++t) {
    EXPECT_EQ(good_rounds[t], kRounds) << "caller " << t;
    EXPECT_NE(pools[t], nullptr);
    EXPECT_EQ(pools[t], pools[0]);
  }
}

// Index 17 throws, and run_indexed must rethrow it on the caller. Only an upper bound on calls is
// checked, since items after the throw may be skipped. The pool must then still serve a full
// batch.
TEST(WorkerPool, ExceptionFromFnReachesTheCaller) {
  auto pool = WorkerPool::build(4);
  ASSERT_TRUE(pool) << pool.error();
  std::atomic<int> calls{0};
  EXPECT_THROW((*pool)->run_indexed(10000, [&](size_t i) {
    calls.fetch_add(1);
    if (i == 17) throw std::runtime_error("boom");
  }), std::runtime_error);
  EXPECT_LE(calls.load(), 10000);
  // The pool keeps serving batches afterwards.
  expect_each_index_once(
      500, [&](size_t count, const auto& fn) { (*pool)->run_indexed(count, fn); },
      "after exception");
}

// Two workers each run an outer item that calls run_indexed on the same pool. A pool whose workers
// block on work that only they could run would hang here. Each of the 40 slots, outer*5+inner,
// must be hit once.
TEST(WorkerPool, NestedCallOnTheSamePoolDoesNotDeadlock) {
  auto pool = WorkerPool::build(2);
  ASSERT_TRUE(pool) << pool.error();
  std::vector<std::atomic<int>> calls(8 * 5);
  (*pool)->run_indexed(8, [&](size_t outer) {
    (*pool)->run_indexed(5, [&](size_t inner) { calls[outer * 5 + inner].fetch_add(1); });
  });
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
}

}  // namespace
}  // namespace quarnelith
