// Whole-process benchmark of the pedigree inbreeding: reads a renumbered pedigree with GET_PED and
// computes the inbreeding by Meuwissen and Luo, printing the seconds of each step and the mean F.
// With --mf K the same pedigree gets K metafounders in front (each founder's unknown parents become
// two of them, by the animal's number) and a gamma of 0.4 off and 0.8 on the diagonal, and the
// metafounder module computes F.
//   ped_bench <renumbered pedigree> [threads] [--mf K]
#include <filesystem>
#include <fstream>
#include <string>

#include "genomic/options.hpp"
#include "pedigree/arrays.hpp"
#include "pedigree/metafounders.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace {

void report(const char* what, double read, double inb, double sum, std::int64_t n) {
  rt::write(6, "(a,a,f0.2,a,f0.2,a,i0,a,f0.12)", what, ": read ", read, " s, inbreeding ", inb, " s on ",
            rt::parallel_threads(), " threads, mean F ", sum / static_cast<double>(n));
}

} // namespace

int main(int argc, char** argv) {
  return rt::run_program(argc, argv, [] {
    const auto& a = rt::args();
    if (a.empty()) rt::stop("usage: ped_bench <renumbered pedigree> [threads] [--mf K]");
    if (a.size() > 1) rt::threads().threads = std::stoi(a[1]);
    const int nmf = a.size() > 3 && a[2] == "--mf" ? std::stoi(a[3]) : 0;
    const double t0 = rt::wall_seconds();
    pedigree::GET_PED(a[0], 30, pedigree::pedigree_settings{});
    auto& pa = pedigree::ped_arrays();
    const std::size_t n = static_cast<std::size_t>(pa.n);
    if (nmf == 0) {
      const double t1 = rt::wall_seconds();
      pedigree::inbreeding_ml(std::span<const std::int32_t>(pa.ped.col(2), n), std::span<const std::int32_t>(pa.ped.col(3), n), 0);
      const double t2 = rt::wall_seconds();
      double sum = 0.0;
      for (std::size_t i = 1; i <= n; ++i) sum += pa.f(static_cast<std::int64_t>(i));
      report("inbreeding_ml", t1 - t0, t2 - t1, sum, pa.n);
      return;
    }
    // The metafounder pedigree and gamma next to the pedigree file.
    const std::string mfped = a[0] + ".mf", gamma = a[0] + ".gamma";
    {
      std::ofstream o(mfped), g(gamma);
      std::string buf;
      for (int k = 1; k <= nmf; ++k) buf += std::to_string(k) + " 0 0\n";
      for (std::size_t i = 1; i <= n; ++i) {
        const auto id = static_cast<std::int64_t>(i);
        std::int64_t s = pa.ped(id, 2), d = pa.ped(id, 3);
        s = s ? s + nmf : 1 + id % nmf;
        d = d ? d + nmf : 1 + (id + 1) % nmf;
        buf += std::to_string(id + nmf) + ' ' + std::to_string(s) + ' ' + std::to_string(d) + '\n';
        if (buf.size() > (1u << 20)) {
          o << buf;
          buf.clear();
        }
      }
      o << buf;
      for (int i = 1; i <= nmf; ++i)
        for (int j = i; j <= nmf; ++j) g << i << ' ' << j << ' ' << (i == j ? 0.8 : 0.4) << '\n';
    }
    auto& m = pedigree::mf_state();
    m.ped_unit = 31;
    m.gamma_file = gamma;
    rt::open(31, mfped, {rt::Status::old, rt::Form::formatted, rt::Action::read});
    const double t1 = rt::wall_seconds();
    pedigree::read_ped_mf();
    const double t2 = rt::wall_seconds();
    pedigree::metafounder_relationships();
    const double t3 = rt::wall_seconds();
    double sum = 0.0;
    for (std::int64_t i = 1; i <= m.n; ++i) sum += m.F(i);
    report("metafounders", t2 - t1, t3 - t2, sum, m.n);
    rt::close(31);
    std::filesystem::remove(mfped);
    std::filesystem::remove(gamma);
  });
}
