// Whole-process benchmark of the pedigree inbreeding: reads a renumbered pedigree with GET_PED and
// computes the inbreeding by Meuwissen and Luo, printing the seconds of each step and the mean F.
//   ped_bench <renumbered pedigree> [threads]
#include <string>

#include "genomic/options.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

int main(int argc, char** argv) {
  return rt::run_program(argc, argv, [] {
    const auto& a = rt::args();
    if (a.empty()) rt::stop("usage: ped_bench <renumbered pedigree> [threads]");
    if (a.size() > 1) rt::threads().threads = std::stoi(a[1]);
    const double t0 = rt::wall_seconds();
    pedigree::GET_PED(a[0], 30);
    const double t1 = rt::wall_seconds();
    auto& pa = pedigree::ped_arrays();
    const std::size_t n = static_cast<std::size_t>(pa.n);
    pedigree::inbreeding_ml(std::span<const std::int32_t>(pa.ped.col(2), n), std::span<const std::int32_t>(pa.ped.col(3), n));
    const double t2 = rt::wall_seconds();
    double sum = 0.0;
    for (std::size_t i = 1; i <= n; ++i) sum += pa.f(static_cast<std::int64_t>(i));
    rt::write(6, "(a,f0.2,a,f0.2,a,i0,a,f0.12)", "read ", t1 - t0, " s, inbreeding ", t2 - t1, " s on ",
              rt::parallel_threads(), " threads, mean F ", sum / static_cast<double>(n));
  });
}
