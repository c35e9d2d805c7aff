// The BLAS library each dense build links: the vendor build's runs on the OpenMP threads, the loop
// build's is single-threaded, so that no program starts a BLAS thread pool of its own.
#include <gtest/gtest.h>

#include "dense/wrappers.hpp"

extern "C" int openblas_get_parallel(); // 0 sequential, 1 its own threads, 2 OpenMP

namespace {

TEST(BlasThreads, EachBuildLinksItsVariant) {
  EXPECT_EQ(openblas_get_parallel(), dense::vendor_build() ? 2 : 0);
}

} // namespace
