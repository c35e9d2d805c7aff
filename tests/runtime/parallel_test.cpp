// Parallel loops: thread counts, slices, the choice of the exception handed back.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "../support/run.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"

namespace {

struct ThreadsFixture : ::testing::Test {
  void TearDown() override { rt::reset_modules(); }
};
using Parallel = ThreadsFixture;

// Every index once, slices contiguous and in thread order, teams no larger than asked.
TEST_F(Parallel, SlicesCoverTheRangeInOrder) {
  struct Case { int threads; std::int64_t lo, hi, grain; int team; };
  const Case cases[] = {
      {1, 0, 100, 1, 1}, {2, 0, 100, 1, 2}, {3, 5, 105, 1, 3}, {8, 0, 100, 1, 8},
      {8, 0, 3, 1, 3},    // fewer elements than threads
      {8, 0, 100, 40, 2}, // slices of at least grain elements
      {8, 0, 0, 1, 0},    // nothing to do
  };
  for (const Case& c : cases) {
    rt::threads().threads = c.threads;
    std::vector<int> hits(static_cast<std::size_t>(c.hi), 0);
    std::vector<std::int64_t> first(8, -1), last(8, -1);
    std::atomic<int> slices{0};
    rt::parallel_for(c.lo, c.hi, [&](std::int64_t b, std::int64_t e, int t) {
      ++slices;
      first[static_cast<std::size_t>(t)] = b;
      last[static_cast<std::size_t>(t)] = e;
      for (std::int64_t i = b; i < e; ++i) ++hits[static_cast<std::size_t>(i)];
    }, c.grain);
    EXPECT_EQ(slices.load(), c.team) << c.threads << " " << c.hi;
    for (std::int64_t i = c.lo; i < c.hi; ++i) EXPECT_EQ(hits[static_cast<std::size_t>(i)], 1) << i;
    std::int64_t at = c.lo;
    for (int t = 0; t < c.team; ++t) {
      EXPECT_EQ(first[static_cast<std::size_t>(t)], at) << "slice " << t;
      at = last[static_cast<std::size_t>(t)];
    }
    EXPECT_EQ(at, c.team ? c.hi : c.lo);
  }
}

// Without a setting the team follows OpenMP's count (OMP_NUM_THREADS, omp_set_num_threads); the
// setting overrides it; inside a team there is no second one.
TEST_F(Parallel, TeamSizeFollowsOpenMPThenTheSetting) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(3);
  EXPECT_EQ(rt::parallel_threads(), 3);
  rt::threads().threads = 5;
  EXPECT_EQ(rt::parallel_threads(), 5);
  std::atomic<int> inner{0}, workers{0};
  rt::parallel_team(0, [&](int t, int nt) {
    EXPECT_EQ(nt, 5);
    EXPECT_EQ(rt::on_worker(), t != 0);
    if (t != 0) ++workers;
    inner += rt::parallel_threads();
  });
  EXPECT_EQ(inner.load(), 5);
  EXPECT_EQ(workers.load(), 4);
  EXPECT_FALSE(rt::on_worker());
  omp_set_num_threads(saved);
}

// A step takes one thread per work_per_thread of work, within the setting; the grain of a loop
// pays for a thread; a setting of 0 gives small steps every thread (tests of the parallel paths).
TEST_F(Parallel, TeamsAreSizedByTheirWork) {
  rt::threads().threads = 8;
  const double w = rt::default_work_per_thread;
  struct Case { double work; int threads; };
  for (const Case c : {Case{0, 1}, Case{w, 1}, Case{2 * w - 1, 1}, Case{2 * w, 2}, Case{5.5 * w, 5}, Case{1e6 * w, 8}})
    EXPECT_EQ(rt::threads_for(c.work), c.threads) << c.work;
  EXPECT_EQ(rt::grain_for(w / 4), 4);
  EXPECT_EQ(rt::grain_for(2 * w), 1);
  std::atomic<int> slices{0};
  rt::parallel_for(0, 40, [&](std::int64_t, std::int64_t, int) { ++slices; }, rt::grain_for(w / 10));
  EXPECT_EQ(slices.load(), 4);  // ten elements pay for a thread
  rt::threads().work_per_thread = 0;
  EXPECT_EQ(rt::threads_for(1), 8);
  EXPECT_EQ(rt::grain_for(1), 1);
  rt::threads().reset();
  EXPECT_EQ(rt::threads().work_per_thread, w);
}

// Programs start with threads that wait passively, unless the environment says how they wait
// (OpenMP's own report of its settings shows it).
TEST(Startup, ThreadsWaitPassivelyUnlessTheEnvironmentSays) {
  struct Case { const char* policy; const char* spin; const char* shown; };
  // Passive waiting shows as a spin count of 0 (OpenMP's own default spins before it sleeps).
  const Case cases[] = {{"", "", "GOMP_SPINCOUNT = '0'"},
                        {"active", "", "OMP_WAIT_POLICY = 'ACTIVE'"},
                        {"", "100000", "GOMP_SPINCOUNT = '100000'"}};
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    const auto r = testsupport::run(LIMIT_LAUNCHER, {"0", "60", EXIT_PROBE, "normal"}, dir.path(), "",
                                    {std::string("OMP_WAIT_POLICY=") + c.policy, std::string("GOMP_SPINCOUNT=") + c.spin,
                                     "OMP_DISPLAY_ENV=verbose"});
    EXPECT_EQ(r.status, 0) << c.policy << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << c.policy << "/" << c.spin << "\n" << r.err;
    EXPECT_EQ(r.out, "  end of normal\n");
  }
}

// The exception of the lowest thread comes back, after every thread ran its body.
// The room that reserve_present makes (pages present, on a team) is what the fill after it uses.
TEST_F(Parallel, ReservedRoomServesTheFill) {
  rt::threads().threads = 3;
  rt::threads().work_per_thread = 0;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1000}, std::size_t{3} << 20}) {
    std::vector<double> v;
    rt::reserve_present(v, n);
    EXPECT_TRUE(v.empty());
    ASSERT_GE(v.capacity(), n);
    const double* room = v.data();
    v.assign(n, 2.5);
    EXPECT_EQ(v.data(), room) << n;
    EXPECT_EQ(std::count(v.begin(), v.end(), 2.5), static_cast<std::ptrdiff_t>(n));
  }
}

TEST_F(Parallel, LowestThreadsExceptionIsRethrown) {
  rt::threads().threads = 4;
  std::atomic<int> ran{0};
  try {
    rt::parallel_team(4, [&](int t, int) {
      ++ran;
      if (t == 3) throw std::runtime_error("three");
      if (t == 1) throw std::runtime_error("one");
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "one");
  }
  EXPECT_EQ(ran.load(), 4);
  // A stop without text keeps its status.
  try {
    rt::parallel_team(4, [&](int t, int) {
      if (t == 2) throw rt::Stop{rt::exit_normal};
    });
    FAIL() << "no stop";
  } catch (const rt::Stop& s) {
    EXPECT_EQ(s.status, rt::exit_normal);
    EXPECT_TRUE(s.message.empty());
  }
}

// Chunks: every chunk runs once, whatever the team, first() on the calling thread before it takes
// chunks. Batches: one team runs many batches of chunks (each once, the next batch only after the
// last one ended); the stop of the lowest chunk comes back from run(), with its status, and later
// batches still run.
TEST_F(Parallel, ChunksAndBatchesRunEveryChunkOnce) {
  for (int threads : {1, 2, 5}) {
    rt::threads().threads = threads;
    std::vector<std::atomic<int>> hits(300);
    bool first_on_caller = false;
    rt::parallel_chunks(300, [&](std::int64_t c) { ++hits[static_cast<std::size_t>(c)]; },
                        [&] { first_on_caller = !rt::on_worker(); });
    EXPECT_TRUE(first_on_caller);
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << threads;

    std::vector<int> sums;
    rt::parallel_batches([&](rt::batches& b) {
      EXPECT_EQ(b.threads(), threads);
      for (int batch = 0; batch < 200; ++batch) {
        const std::int64_t n = batch % 7 == 0 ? 0 : 1 + batch % 40;
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
        std::atomic<int> sum{0};
        b.run(n, [&](std::int64_t c) {
          ++seen[static_cast<std::size_t>(c)];
          sum += static_cast<int>(c);
        });
        for (auto& x : seen) ASSERT_EQ(x.load(), 1) << threads << " " << batch;
        sums.push_back(sum.load());
      }
      // Stops from chunks: the one of the lowest chunk, its status and text.
      try {
        b.run(64, [&](std::int64_t c) {
          if (c == 50) throw rt::Stop{rt::exit_stop, "fifty"};
          if (c == 9) throw rt::Stop{rt::exit_io, "nine"};
        });
        FAIL() << "no stop";
      } catch (const rt::Stop& s) {
        EXPECT_EQ(s.status, rt::exit_io);
      }
      // A stop of first(): the calling thread runs no chunk after it (on a team of one, none
      // runs), and the team goes on.
      std::atomic<int> after{0};
      EXPECT_THROW(b.run(1000, [&](std::int64_t) { ++after; }, [] { throw std::runtime_error("first"); }),
                   std::runtime_error);
      if (threads == 1) {
        EXPECT_EQ(after.load(), 0);
      }
      std::atomic<int> again{0};
      b.run(10, [&](std::int64_t) { ++again; });
      EXPECT_EQ(again.load(), 10);
    });
    ASSERT_EQ(sums.size(), 200u);
    for (int batch = 0; batch < 200; ++batch) {
      const int n = batch % 7 == 0 ? 0 : 1 + batch % 40;
      EXPECT_EQ(sums[static_cast<std::size_t>(batch)], n * (n - 1) / 2);
    }
  }
}

// Tasks: a tree of tasks, each parent added by the last of its children to end, runs every task
// once and a parent after all its children, whatever the team; a task that throws ends the run
// with its exception on the calling thread.
TEST_F(Parallel, TasksRunOnceAndAfterWhatTheyWaitFor) {
  // Task k (1 .. 511) has children 2k and 2k+1 (the leaves 256 .. 511 are added by the seed).
  constexpr int tasks = 511;
  for (int threads : {1, 3, 8}) {
    rt::threads().threads = threads;
    std::vector<std::atomic<int>> runs(tasks + 1), waiting(tasks + 1);
    std::vector<std::atomic<bool>> ended(tasks + 1);
    for (int k = 1; k <= tasks; ++k) waiting[k] = k < 256 ? 2 : 0;
    std::atomic<int> early{0};
    rt::parallel_tasks(
        0, [&](rt::task_queue& q) { for (int k = 256; k <= tasks; ++k) q.push(k, double(k % 7)); },
        [&](std::int64_t id, int t, rt::task_queue& q) {
          EXPECT_LT(t, threads);
          const int k = static_cast<int>(id);
          ++runs[k];
          if (k < 256 && !(ended[2 * k] && ended[2 * k + 1])) ++early;
          ended[k] = true;
          if (k > 1 && --waiting[k / 2] == 0) q.push(k / 2, 0.0);
        });
    EXPECT_EQ(early.load(), 0) << threads;
    for (int k = 1; k <= tasks; ++k) ASSERT_EQ(runs[k].load(), 1) << threads << " " << k;
  }
  for (int threads : {1, 4}) {
    rt::threads().threads = threads;
    std::atomic<int> after{0};
    try {
      rt::parallel_tasks(
          0, [](rt::task_queue& q) { q.push(0, 1.0); },
          [&](std::int64_t id, int, rt::task_queue& q) {
            if (id == 0) {
              q.push(1, 0.0);
              throw rt::Stop{rt::exit_io, "task"};
            }
            ++after;
          });
      FAIL() << "no stop";
    } catch (const rt::Stop& s) {
      EXPECT_EQ(s.status, rt::exit_io);
    }
    // On one thread the task added by the one that failed never starts.
    if (threads == 1) {
      EXPECT_EQ(after.load(), 0);
    }
  }
}

} // namespace
