// APY special scaling: the diagonal-only core block and the factors of the three blocks, applied
// to the APY inverse after tau.
#include <algorithm>

#include "genomic/apy/apy_blocks.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

template <class Block>
void scale_block(Block& x, double f, const char* line) {
  if (f == 1.0 || x.empty()) return;
  rt::print(line, f);
  for (double& v : x) v *= f;
}

} // namespace

void apy_special_scaling(apy& a) {
  if (a.diag_Gpp) {
    rt::print("Special scaling: extract diagonals only");
    // Within the block as allocated.
    const std::int64_t np = std::min<std::int64_t>({a.np, a.Gpp.rows(), a.Gpp.cols()});
    for (std::int64_t c = 1; c <= np; ++c)
      for (std::int64_t r = 1; r <= np; ++r)
        if (r != c) a.Gpp(r, c) = 0.0;
  }
  scale_block(a.Gpp, a.wtau_Gpp, "Special scaling: Gpp wtau_Gpp=");
  scale_block(a.Gpy, a.wtau_Gpy, "Special scaling: Gpy wtau_Gpy=");
  scale_block(a.Gyy, a.wtau_Gyy, "Special scaling: Gyy wtau_Gyy=");
}

} // namespace genomic
