// APY special scaling: the lines printed and the blocks left for each setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apy_fixture.hpp"
#include "genomic/apy/apy_blocks.hpp"

using testsupport::capture_stdout;
using testsupport::token_line;

namespace {

// Gpp(i, j) = 10 i + j, Gpy(i, j) = -(10 i + j), Gyy(j) = j.
genomic::apy filled(std::int32_t np, std::int32_t ny) {
  // The values show their position and block: Gpp(2, 3) is 23 and Gpy(2, 3) would be -23, so a
  // factor applied to the wrong element or block is noticed.
  genomic::apy a = apytest::block_record(np, ny);
  for (std::int64_t j = 1; j <= np; ++j)
    for (std::int64_t i = 1; i <= np; ++i) a.Gpp(i, j) = 10.0 * i + j;
  for (std::int64_t j = 1; j <= ny; ++j) {
    for (std::int64_t i = 1; i <= np; ++i) a.Gpy(i, j) = -(10.0 * i + j);
    a.Gyy(j) = static_cast<double>(j);
  }
  return a;
}

TEST(ApySpecialScaling, LinesAndBlocks) {
  const struct {
    std::string what;
    std::int32_t np;
    bool diag;
    double wpp, wpy, wyy;
    std::string tokens;  // the printed lines as tokens
  } cases[] = {
      {"defaults", 3, false, 1, 1, 1, ""},
      {"Gpy factor 0", 3, false, 1, 0, 1, "Special scaling: Gpy wtau_Gpy= 0.0000000000000000"},
      {"Gyy factor", 3, false, 1, 1, 0.5, "Special scaling: Gyy wtau_Gyy= 0.50000000000000000"},
      {"diagonal of one core animal", 1, true, 1, 1, 1, "Special scaling: extract diagonals only"},
      {"diagonal twice", 3, true, 2, 1, 1,
       "Special scaling: extract diagonals only Special scaling: Gpp wtau_Gpp= 2.0000000000000000"},
  };
  for (const auto& c : cases) {
    genomic::apy a = filled(c.np, 2);
    // The expected values are computed from this copy, because the call scales the blocks of a in
    // place.
    const genomic::apy before = a;
    a.diag_Gpp = c.diag;
    a.wtau_Gpp = c.wpp;
    a.wtau_Gpy = c.wpy;
    a.wtau_Gyy = c.wyy;
    auto o = capture_stdout([&] { genomic::apy_special_scaling(a); });
    // A factor of 1 is expected to print nothing, so the default case has no tokens.
    EXPECT_EQ(token_line(o.out), c.tokens) << c.what;
    // The diagonal setting clears the off-diagonal of Gpp and is combined with the factor. In the
    // last case Gpp(2, 2) = 22 becomes 44, while Gpp(2, 1) = 21 becomes 0.
    for (std::int64_t j = 1; j <= c.np; ++j)
      for (std::int64_t i = 1; i <= c.np; ++i)
        EXPECT_EQ(a.Gpp(i, j), c.diag && i != j ? 0.0 : c.wpp * before.Gpp(i, j)) << c.what;
    // Gpy is compared in storage order. With factor 0 the products are negative zeros, which
    // compare equal to 0.
    for (std::int64_t k = 0; k < before.Gpy.size(); ++k) EXPECT_EQ(a.Gpy.data()[k], c.wpy * before.Gpy.data()[k]);
    for (std::int64_t j = 1; j <= 2; ++j) EXPECT_EQ(a.Gyy(j), c.wyy * before.Gyy(j)) << c.what;
  }

  // A factor for a block that is not allocated prints nothing.
  genomic::apy a = filled(2, 2);
  a.Gpy.clear();
  // On an allocated block this factor would print a Gpy line and scale it.
  a.wtau_Gpy = 3;
  EXPECT_EQ(capture_stdout([&] { genomic::apy_special_scaling(a); }).out, "");
}

} // namespace
