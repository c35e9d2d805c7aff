// Whole-process benchmark of Karvel's set-up: the data file read into memory (on the threads),
// then the first pass (every record checked, its w x x' added to the hash table of its interval in
// record order) with the conversion to compressed rows. Prints the wall seconds and MB/s of each
// and the peak memory. Standard input as Karvel's: the parameter file's name, the number of rounds
// and the burn-in, the storing interval.
//   karvel_bench [threads] < answers
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "../programs/karvel/karvel.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

int main(int argc, char** argv) {
  return rt::run_program(argc, argv, [] {
    const auto& a = rt::args();
    if (!a.empty()) rt::threads().threads = std::stoi(a[0]);
    karvel::start_run();
    const double t0 = rt::wall_seconds();
    karvel::read_data();
    const double t1 = rt::wall_seconds();
    karvel::prepare_chain();
    const double t2 = rt::wall_seconds();
    karvel::build_equations();
    const double t3 = rt::wall_seconds();
    const double mb = static_cast<double>(std::filesystem::file_size(karvel::state().datafile)) / 1.0e6;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    rt::write(6, "(a,i0,a,f0.1,a,i0,a)", "karvel set-up: ", karvel::state().nrec, " records, ", mb, " MB of data on ",
              rt::parallel_threads(), " threads");
    rt::write(6, "(a,f0.3,a,f0.1,a)", "  data file into memory: ", t1 - t0, " s (", mb / (t1 - t0), " MB/s)");
    rt::write(6, "(a,f0.3,a,f0.1,a)", "  first pass and compressed rows: ", t3 - t2, " s (", mb / (t3 - t2), " MB/s)");
    rt::write(6, "(a,f0.3,a,f0.1,a)", "  both: ", (t1 - t0) + (t3 - t2), " s (", mb / ((t1 - t0) + (t3 - t2)), " MB/s)");
    rt::write(6, "(a,i0,a)", "  peak memory: ", static_cast<std::int64_t>(u.ru_maxrss / 1024), " MB");
  });
}
