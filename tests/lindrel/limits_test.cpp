// Lindrel under an address-space limit (ulimit -v set in the child before it starts): the BLAS's
// thread pool is sized to the space, a space too small for one thread ends the run with status 3
// and a message, and no run spins (the launcher's alarm would end it with status 142). Programs
// built with the sanitizers cannot run under such a limit: the test then has nothing to check.
#include <gtest/gtest.h>

#include <string>

#include "../support/run.hpp"
#include "example.hpp"

using namespace testsupport;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

TEST(LindrelLimits, StartsOrStopsWithStatusThreeUnderAnAddressSpaceLimit) {
  if (sanitized) GTEST_SKIP() << "the sanitizers need an unlimited address space";
  TempDir d;
  d.write("par", lindreltest::example_parameters(d, 400, 80, 600) + "OPTION saveHinv\n");

  struct Case { const char* mb; const char* threads; int status; };
  const Case cases[] = {{"150", "", 3}, {"150", "4", 3}, {"500", "4", 0}, {"500", "", 0}, {"2048", "", 0}};
  std::string hinv;
  for (const Case& c : cases) {
    const std::string what = std::string(c.mb) + " MB, threads '" + c.threads + "'";
    const auto r = run(LIMIT_LAUNCHER, {c.mb, "120", program_path("lindrel")}, d.path(), "par\n",
                       {std::string("OMP_NUM_THREADS=") + c.threads, "OPENBLAS_NUM_THREADS="});
    ASSERT_EQ(r.status, c.status) << what << "\n" << r.err;
    if (c.status == 3) {
      EXPECT_NE(r.err.find("ulimit -v"), std::string::npos) << what << "\n" << r.err;
      continue;
    }
    EXPECT_NE(r.out.find("Setup Genomic Done"), std::string::npos) << what;
    // The same file whatever the pool the space allowed.
    if (hinv.empty()) hinv = d.read("Hinv.txt");
    EXPECT_EQ(d.read("Hinv.txt"), hinv) << what;
  }
  EXPECT_FALSE(hinv.empty());
}

} // namespace
