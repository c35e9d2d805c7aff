// The exact diagonal of the A22 inverse in blocks with the vendor build's BLAS (the products of the
// wide supernodes; the pedigree tests run the loop build's): against the own forward half solves on
// a random pedigree, for sizes that make several panels, rows below the nodes and several blocks,
// with the same values to the bit on one thread and on a team.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../pedigree/pedigrees.hpp"
#include "../support/capture.hpp"
#include "pedigree/a22i.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"

namespace {

TEST(A22iBlocks, VendorProductsEqualTheOwnSolves) {
  rt::reset_modules();
  const pedtest::Random r =
      pedtest::random_pedigree(31, 600, 90, {.founders = 15, .window = 40, .sib_every = 7, .unknown_one_in = 6});
  pedtest::load(r.ped, r.genId);
  pedigree::a22i_components c;
  pedigree::a22i_build_settings s;
  s.diagonal = false;
  const auto built = testsupport::capture_stdout([&] { pedigree::make_a22i_components(4, r.genId, c, s); });
  ASSERT_FALSE(built.stopped) << built.out;
  std::vector<double> want(90);
  pedigree::a22i_diag_exact(want, c);
  for (const pedigree::a22i_block_sizes z : {pedigree::a22i_block_sizes{.wide_min = 2, .panel_cols = 3, .vectors = 7},
                                             pedigree::a22i_block_sizes{.wide_min = 4, .panel_cols = 5, .vectors = 64}}) {
    const std::string what = "panels of " + std::to_string(z.panel_cols);
    std::vector<double> one(90), team(90);
    rt::threads().threads = 1;
    pedigree::a22i_diag_exact_package(one, c, z);
    rt::threads().threads = 3;
    rt::threads().work_per_thread = 0;
    pedigree::a22i_diag_exact_package(team, c, z);
    rt::threads().reset();
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(one[i], want[i], 1e-10) << what << " animal " << i + 1;
    EXPECT_EQ(team, one) << what;
  }
  rt::reset_modules();
}

} // namespace
