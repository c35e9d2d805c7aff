// Austrel's analysis inputs: the set-up of the SNP effect, the window table and its
// "windows_segments" file, the divisor of G ("sum2pq") and the solutions file.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "austrel.hpp"
#include "common/equations.hpp"
#include "common/filecheck.hpp"
#include "common/parfile.hpp"
#include "common/strict.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "genotypes/genotypes.hpp"
#include "runtime/fields.hpp"
#include "runtime/numbers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace austrel {

// keep_genotypes has to be set before the set-up runs, because snp_effects reads M long after it.
void run_snp_setup() {
  const std::int32_t e = find_snp_effect();
  genomic::setup_data().keep_genotypes = true;
  genomic::setup_genomic(e, common::rnd_file_unit0 + e);
}

// Number of SNPs in the window that starts at each rank, 0 where none starts. The result is
// indexed by rank along the map and not by SNP number; map_order leads from one to the other. With
// neither kind of window on, all counts are 0.
rt::Array<std::int32_t> window_table(const rt::Matrix<std::int32_t>& map, const rt::Array<std::int32_t>& map_order,
                                     bool mbp_on, std::int32_t span, bool n_on, std::int32_t n, std::int32_t type) {
  const std::int64_t nsnp = map_order.size();
  rt::Array<std::int32_t> nwin(nsnp, 1, 0);
  auto chr = [&](std::int64_t rank) { return map(map_order(rank), 2); };
  // Widened to 64 bits so that a position plus the span cannot overflow: 2100000000 + 100000000 is
  // beyond a 32-bit integer.
  auto pos = [&](std::int64_t rank) { return static_cast<std::int64_t>(map(map_order(rank), 3)); };
  if (mbp_on) {
    if (type == 1) {
      // A window at every rank; one that meets another chromosome before its span is full gets 0.
      for (std::int64_t i = 1; i <= nsnp; ++i) {
        const std::int32_t c = chr(i);
        const std::int64_t end = pos(i) + span;
        std::int32_t count = 0;
        for (std::int64_t j = i; j <= nsnp; ++j) {
          if (chr(j) != c) {
            count = 0;
            break;
          }
          // The end is exclusive: with a span of 500, a window from position 100 takes 150 but not
          // 600.
          if (pos(j) >= end) break;
          ++count;
        }
        nwin(i) = count;
      }
    } else if (type == 2) {
      std::int64_t i = 1;
      // Windows follow one another without overlap, each starting where the last one stopped. The
      // span must be above 0: the SNP at s then always counts, and i moves on in every round.
      do {
        const std::int64_t s = i;
        const std::int32_t c = chr(s);
        const std::int64_t end = pos(s) + span;
        std::int32_t count = 0;
        while (i <= nsnp) {
          if (chr(i) != c) {
            // The SNPs passed so far belong to no window, as i is not set back; the next window
            // starts at the first SNP of the new chromosome.
            count = 0;
            break;
          }
          if (pos(i) >= end) break;
          ++i;
          ++count;
        }
        nwin(s) = count;
      } while (i < nsnp);
    } else {
      rt::print("wrong windows variance type", type);
    }
  }
  if (n_on) {
    // Clears what the Mb branch made: with both kinds on, the windows by number of SNPs are the
    // ones used.
    nwin.fill(0);
    if (type == 1) {
      for (std::int64_t i = 1; i <= nsnp; ++i) {
        const std::int64_t last = std::min<std::int64_t>(i + n - 1, nsnp);
        std::int32_t count = 0;
        // Unlike the Mb windows, one cut by the end of its chromosome keeps its shorter count:
        // with n = 5, the last three SNPs of a chromosome get 3, 2 and 1.
        for (std::int64_t j = i; j <= last && chr(j) == chr(i); ++j) ++count;
        nwin(i) = count;
      }
    } else if (type == 2) {
      std::int64_t i = 1;
      do {
        const std::int64_t s = i, last = std::min<std::int64_t>(s + n - 1, nsnp);
        std::int32_t count = 0;
        // A chromosome of 12 SNPs with n = 5 gives windows of 5, 5 and 2 at its ranks 1, 6 and 11;
        // n must be at least 1 for i to move on.
        while (i <= last && chr(i) == chr(s)) {
          ++i;
          ++count;
        }
        nwin(s) = count;
      } while (i < nsnp);
    } else {
      rt::print("wrong windows variance type", type);
    }
  }
  return nwin;
}

// Fills the window table in the shared state, which the window variances and the choice of
// segments read later, so it has to run before snp_effects. The map order must already be set.
void build_windows(std::int32_t n, std::int32_t type) {
  austrel_state& s = state();
  const genomic::genomic_options& o = genomic::options();
  const rt::Matrix<std::int32_t>& map = genotypes::state().chrinfo.map;
  s.nwin = window_table(map, s.map_order, o.windows_variance_mbp_on, o.windows_variance_mbp, o.windows_variance_on,
                        n, type);
  const std::int64_t nsnp = s.nwin.size();
  const int u = rt::free_unit();
  rt::open(u, "windows_segments", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  for (std::int64_t i = 1; i <= nsnp; ++i) {
    if (s.nwin(i) == 0) continue;
    // Both ends count: a window of 5 SNPs from rank 6 ends at rank 10.
    const std::int64_t last = std::min<std::int64_t>(i + s.nwin(i) - 1, nsnp);
    const std::int32_t a = s.map_order(i), b = s.map_order(last);
    // The first label has the start in whole Mb, cut and not rounded (12345678 gives 12); the
    // other two have the exact start and end.
    rt::write(u, "(a,3i10,1x,3(i0,a,i0,1x))", "window", s.nwin(i), i, last, map(a, 2), "_", map(a, 3) / 1000000,
              map(a, 2), "_", map(a, 3), map(b, 2), "_", map(b, 3));
  }
  rt::close(u);
}

// Takes the first field of the first line that has one; blank lines before it are passed over and
// whatever follows is ignored. A missing file, an empty one, an unreadable number or one not above
// 0 ends the run.
double read_divisor(const std::string& file) {
  if (!std::filesystem::exists(file)) {
    rt::write(6, "(a,a,a)", " Error in open ", "\"", file + "\" file not exist");
    rt::write(6, "(/,a)", " Error sum2pq not found, run Lindrel");
    rt::io_fail("missing file: " + file);
  }
  const int u = rt::free_unit();
  rt::open(u, file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::string_view line, word;
  // word is a view of the text just read, so reading stops as soon as it is set, and the unit is
  // closed only after its last use.
  while (word.empty() && rt::read_line_view(u, line) == rt::ReadStatus::ok)
    rt::for_each_field(line, rt::separators::free_format, [&](std::string_view f) {
      if (word.empty()) word = f;
    });
  if (word.empty()) {
    rt::print("Error sum2pq not found, run Lindrel");
    rt::io_fail("no value in " + common::where_in(file, 0));
  }
  double k = 0;
  if (!rt::parse_real(word, k) || !std::isfinite(k)) {
    rt::print("Error sum2pq not found, run Lindrel");
    // The strict reader gets the same word again, with its place in the file for the message.
    k = common::read_real(word, common::where_on(u));
  }
  rt::close(u);
  // Every SNP effect is divided by it.
  if (!(k > 0)) {
    rt::fail("Divisor of G in file " + file + " must be above 0; it is", k);
  }
  return k;
}

void read_sum2pq() { genomic::gmatrix_data().sum2pq = read_divisor("sum2pq"); }

void read_solutions_file(const std::string& file, const common::parfile_model& m, const common::effect_equations& eq,
                         rt::Array<double>& sol, std::vector<bool>* listed) {
  common::check_file(file);
  common::solutions_reading how;
  how.no_header = "end of file before the first line: " + common::where_in(file, 1);
  how.cut_short = "the last record ends with the file: ";
  // Prints the failed test with the value and its limit first, then stops with the place in the
  // file.
  how.outside = [](const common::solution_record&, std::string_view test, std::int64_t value, std::int64_t limit,
                   const std::string& where) {
    rt::print("Wrong solutions file. Error " + std::string(test), value, limit);
    rt::fail(where);
  };
  common::read_solutions_file(file, m, eq, std::span<double>(sol.data(), static_cast<std::size_t>(sol.size())), how,
                              listed);
  rt::write(6, "(3a)", "Solutions read from file: ", "\"", file + "\"");
}

// Reads the solutions and then makes sure that none needed is missing, since one left out would
// otherwise pass for a real value. The genotyped animals must be set up before this, as the check
// goes through their list.
void read_solutions() {
  austrel_state& s = state();
  const common::parfile_model& m = common::parfile();
  // Built only when still empty, so equations set up earlier are used again.
  if (s.equations.empty()) s.equations = common::effect_equations(m);
  std::vector<bool> listed;
  const std::string& file = settings().solutions_file;
  read_solutions_file(file, m, s.equations, s.solution_vector, &listed);
  // The values the SNP effects are made of: every genotyped animal of every trait and effect of the
  // SNP effect's group that is analysed (a genotyped animal beyond an effect's levels stops later).
  const genomic::genomic_options& o = genomic::options();
  const rt::Array<std::int32_t>& genId = genotypes::state().genId;
  const std::int32_t e = find_snp_effect();
  for (std::int32_t f = e; f < e + m.rnd_group(e); ++f)
    for (std::int32_t t = 1; t <= m.ntrait; ++t) {
      // The same choice of trait and effect as in snp_effects, so a file without the solutions of
      // a combination that is not analysed is accepted.
      if (o.austrel_trt_eff_on && (f != o.austrel_trt_eff[1] || t != o.austrel_trt_eff[0])) continue;
      for (std::int64_t i = 1; i <= genId.size(); ++i) {
        const std::int32_t l = genId(i);
        // The range of the level is tested first, because only then is its equation number a valid
        // index into listed.
        if (l < 1 || l > m.nlev(f) || listed[static_cast<std::size_t>(equation_number(f, l, t))]) continue;
        rt::io_fail("file " + file + " is short: no solution of trait " + std::to_string(t) +
                    ", effect " + std::to_string(f) + ", level " + std::to_string(l) + " (genotyped animal " +
                    std::to_string(i) + ")");
      }
    }
}

} // namespace austrel
