// Austrel's run: settings and their checks, the default map and the map order, the matrix file
// "xx_ija", the equation numbering and the search of the SNP effect.
#include "austrel.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/filecheck.hpp"
#include "common/lines.hpp"
#include "common/options.hpp"
#include "common/parfile.hpp"
#include "common/print_model.hpp"
#include "common/strict.hpp"
#include "genomic/option_reader.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "genotypes/genotypes.hpp"
#include "runtime/modules.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace austrel {

namespace {

// Prints the lines between two empty lines, then stops.
[[noreturn]] void refuse(const std::vector<std::string>& lines) {
  rt::write_line(6, "");
  for (const auto& l : lines) rt::print(l);
  rt::write_line(6, "");
  // Control does not come back from here, so when several refusals apply only the first one tested
  // is printed.
  rt::stop();
}

// The options that the windows, the moving average and the divisor of the variances divide or
// count by.
void check_option_values(const genomic::genomic_options& o) {
  // The bounds of the window and moving-average options count only when the option is switched on;
  // a value left over from an option that was not given is not judged.
  if (o.windows_variance_on && o.windows_variance < 1)
    rt::fail("OPTION windows_variance: a window needs 1 SNP or more, not " + std::to_string(o.windows_variance));
  if (o.SNP_moving_average_on && o.SNP_moving_average < 1)
    rt::fail("OPTION SNP_moving_average: the average needs 1 SNP or more, not " +
             std::to_string(o.SNP_moving_average));
  if (o.windows_variance_mbp_on && o.windows_variance_mbp <= 0)
    rt::fail("OPTION windows_variance_mbp: a window must span more than 0 base pairs, not " +
             std::to_string(o.windows_variance_mbp));
  // The divisor has no switch of its own, so its value is tested in every run, with or without
  // windows.
  if (o.whichqtldiv < 1 || o.whichqtldiv > 4)
    rt::fail("OPTION whichqtldiv: the divisor is 1, 2, 3 or 4, not " + std::to_string(o.whichqtldiv));
}

// The option combinations Austrel cannot run with.
void refuse_combinations(const genomic::genomic_options& o) {
  // These four lines are the remedy shared by all three refusals below; each puts its own first
  // line in front of them.
  const std::vector<std::string> read_gi{"create and save G inverse with Lindrel",
                                         "with OPTION SaveGInverse in Lindrel parameter file",
                                         "and then read G inverse with Austrel",
                                         "with OPTION ReadGInverse in Austrel parameter file"};
  if (o.G.make && o.qc.weightedG_on) {
    std::vector<std::string> l{"In order to run Austrel with weights for G (ZDZ'):"};
    l.insert(l.end(), read_gi.begin(), read_gi.end());
    refuse(l);
  }
  if (o.GimA22i.read) {
    std::vector<std::string> l{"Austrel can not run with OPTION ReadGimA22i"};
    l.insert(l.end(), read_gi.begin(), read_gi.end());
    refuse(l);
  }
  // The APY inverse in blocks has no dense G inverse to multiply by.
  if (o.apy_blocks) refuse({"Austrel can not run with OPTION Apy 2 (G inverse in blocks):", read_gi[0],
                            read_gi[1], read_gi[2], read_gi[3]});
}

// Without a map file: row s of the map is rank s, chromosome 1, position 1.
void default_map(const genomic::genomic_options& o, genotypes::chrinfo_map& map, std::int32_t nsnp) {
  // Only a warning: the run goes on in file order, which matters just for results that depend on
  // neighbouring SNPs.
  if (o.SNP_moving_average_on || o.windows_variance_on || o.windows_variance_mbp_on) {
    rt::write_line(6, "");
    rt::print("***********************************************************");
    rt::print("* ATENTION:                                               *");
    rt::print("*            Map file is not provided &                   *");
    rt::print("*            Moving Average for SNP effects               *");
    rt::print("*            or Windows Variance was required             *");
    rt::print("*    The map order will be as given in the SNP_file !!!!  *");
    rt::print("***********************************************************");
    rt::write_line(6, "");
  }
  // Whatever the map held before is dropped. Every cell then starts at 1 and the loop overwrites
  // column 1 alone, so all SNPs share one chromosome and no chromosome change can cut a window.
  map.reset();
  map.map.allocate(nsnp, 3, 1);
  for (std::int32_t s = 1; s <= nsnp; ++s) map.map(s, 1) = s;
}

// map_order(rank of s) = s. Stops unless column 1 of the map numbers the SNPs 1..nsnp once each.
void build_map_order(const genotypes::chrinfo_map& map, std::int32_t nsnp, const std::string& file) {
  // The row count is compared first, since a permutation of another length would still not fit the
  // genotypes. Both tests must precede the loop below, which uses column 1 as an index and relies
  // on each rank occurring once to fill every place.
  if (map.map.rows() != nsnp || !genotypes::map_is_permutation(map)) {
    rt::fail("Map file " + file + ": column 1 must hold each SNP number from 1 to " + std::to_string(nsnp) +
             " once");
  }
  rt::Array<std::int32_t>& order = state().map_order;
  order.allocate(nsnp, 1, 0);
  // This inverts column 1. With ranks 3, 1, 2 for SNPs 1, 2, 3 it sets order(3) = 1, order(1) = 2
  // and order(2) = 3, so map_order reads 2, 3, 1.
  for (std::int32_t s = 1; s <= nsnp; ++s) order(map.map(s, 1)) = s;
}

[[noreturn]] void bad_xx(const std::string& file, const std::string& what) {
  rt::fail("Matrix file " + file + ": " + what);
}

} // namespace

austrel_module& module() { return rt::module_instance<austrel_module>(); }
austrel_settings& settings() { return module().settings; }
austrel_state& state() { return module().run; }

std::int64_t equation_number(std::int32_t e, std::int64_t l, std::int32_t t) {
  austrel_state& s = state();
  // Once filled, the numbering is kept until the state is reset or austrel_main builds it again; a
  // model read in between does not change it by itself.
  if (s.equations.empty()) s.equations = common::effect_equations(common::parfile());
  return s.equations.equation(e, l, t);
}

std::int32_t find_snp_effect() {
  const common::parfile_model& m = common::parfile();
  for (std::int32_t e = 1; e <= m.neff; ++e) {
    const std::int32_t t = m.rnd_type(e);
    // The range test relies on the additive types having consecutive codes. An effect of type 1
    // followed by one of type 3 returns 2 without printing anything, and effects after the first
    // match are not looked at.
    if (t >= common::rnd_add_animal && t <= common::rnd_add_sire) return e;
    if (t == common::rnd_fixed || t == common::rnd_diagonal || t == common::rnd_par_domin ||
        t == common::rnd_add_an_usym)
      continue;
    // An unknown type is reported but does not end the search, so a later effect can still be
    // returned.
    rt::print("unimplemented random type", t);
  }
  rt::fail("Genetic additive with SNP was not found !!!");
}

void read_xx_ija(const std::string& file, sparse::IJA& x) {
  common::check_file(file);
  const int u = rt::free_unit();
  rt::open(u, file, {rt::Status::old, rt::Form::unformatted, rt::Action::read});
  std::vector<std::byte> rec;
  if (rt::read_record(u, rec) != rt::ReadStatus::ok || rec.size() < 2 * sizeof(std::int32_t))
    rt::io_fail("file " + file + ": the first record does not hold the order and the number of elements");
  std::int32_t n = 0, nel = 0;
  std::memcpy(&n, rec.data(), sizeof n);
  std::memcpy(&nel, rec.data() + sizeof n, sizeof nel);
  // Signs are tested before the conversion to size_t below, where a negative count would turn into
  // a huge one.
  if (n < 0 || nel < 0)
    bad_xx(file, "order " + std::to_string(n) + " and " + std::to_string(nel) + " elements: neither may be negative");
  const std::size_t nia = static_cast<std::size_t>(n) + 1, nja = static_cast<std::size_t>(nel);
  // The sizes are counted in size_t so that large matrices do not overflow 32 bits. For n = 3 and
  // nel = 4 the record needs (4 + 4) * 4 + 4 * 8 = 64 bytes; a longer record is accepted and its
  // tail ignored.
  const std::size_t need = (nia + nja) * sizeof(std::int32_t) + nja * sizeof(double);
  if (rt::read_record(u, rec) != rt::ReadStatus::ok || rec.size() < need)
    rt::io_fail("file " + file + ": the second record is shorter than " + std::to_string(n + 1) +
                " row pointers, " + std::to_string(nel) + " columns and " + std::to_string(nel) + " values");
  rt::close(u);
  // x is replaced only after both records have proved long enough, and starts from an empty matrix
  // so that nothing of its former content remains.
  x = sparse::IJA{};
  x.n = n;
  x.nnz = nel;
  x.ia.allocate(static_cast<std::int64_t>(nia));
  x.ja.allocate(nel);
  x.a.allocate(nel);
  const std::byte* p = rec.data();
  std::memcpy(x.ia.data(), p, nia * sizeof(std::int32_t));
  p += nia * sizeof(std::int32_t);
  // The values follow the columns without padding, so they may start off an 8-byte boundary: with
  // n = 2 and nel = 4 they begin at byte 28. Copying bytes copes with that, where reading doubles
  // in place would not. With nel 0 there is nothing to copy.
  if (nja > 0) {
    std::memcpy(x.ja.data(), p, nja * sizeof(std::int32_t));
    std::memcpy(x.a.data(), p + nja * sizeof(std::int32_t), nja * sizeof(double));
  }
  rec = {};
  // Row pointers and columns index the arrays and the equations: checked before any use.
  if (x.ia(1) != 1) bad_xx(file, "row pointer 1 is " + std::to_string(x.ia(1)) + ", not 1");
  // Equal neighbours are allowed and mean an empty row. For n = 3 and nel = 4 the pointers 1, 3,
  // 3, 5 give row 1 elements 1 and 2, row 2 none, and row 3 elements 3 and 4.
  for (std::int32_t i = 1; i <= n; ++i)
    if (x.ia(i + 1) < x.ia(i) || x.ia(i + 1) > nel + 1)
      bad_xx(file, "row pointer " + std::to_string(i + 1) + " is " + std::to_string(x.ia(i + 1)) +
                       ": pointers must rise from 1 to " + std::to_string(nel + 1));
  // Together with the first pointer being 1, this puts every element in exactly one row. The check
  // of the values below walks by rows and would otherwise pass over elements behind the last one.
  if (x.ia(n + 1) != nel + 1)
    bad_xx(file, "the last row pointer is " + std::to_string(x.ia(n + 1)) + ", not " + std::to_string(nel + 1));
  for (std::int32_t k = 1; k <= nel; ++k)
    if (x.ja(k) < 1 || x.ja(k) > n)
      bad_xx(file, "column " + std::to_string(x.ja(k)) + " of element " + std::to_string(k) + " is outside 1.." +
                       std::to_string(n));
  // The values as strictly as the solutions: a NaN or an infinity is an input that does not read.
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t k = x.ia(i); k < x.ia(i + 1); ++k)
      if (!std::isfinite(x.a(k)))
        common::require_finite(x.a(k), "Value of element " + std::to_string(k) + " (row " + std::to_string(i) +
                                           ", column " + std::to_string(x.ja(k)) + ")",
                               "file " + file);
}

void austrel_main() {
  austrel_settings& set = settings();
  austrel_state& s = state();
  // The parameter file comes first because the model, the equation numbering and the option
  // lookups below all draw on it.
  common::read_parfile();
  const common::parfile_model& m = common::parfile();
  rt::write_line(6, "");
  common::print_model("Austrel 1.39");

  s.equations = common::effect_equations(m);
  s.solution_vector.allocate(s.equations.neq, 1, 0.0);

  // This is a reference to the shared options of the genomic library, not a copy, so what is set
  // here is what the set-up and the later steps see.
  genomic::genomic_options& o = genomic::options();
  o.H_method = 0;
  // The centred genotypes are needed again after the set-up, for the checks and the SNP effects
  // below.
  genomic::setup_data().keep_genotypes = true;

  set.check_arg = genomic::require_snp_file_option();
  int n = 0;
  std::vector<float> values(2);
  std::vector<std::string> words(2);
  common::getoption("solutions_Austrel", n, std::span<float>(values).first(1), std::span<std::string>(words).first(1));
  // Three cases follow from n: 0 is an option line without a name and stops the run, a positive n
  // replaces the file name, and a negative n leaves the default "solutions".
  if (n == 0) rt::fail("OPTION solutions_Austrel needs the name of the solutions file");
  if (n > 0) {
    set.solutions_file = std::string(common::trim_right(words[0]));
    rt::print("* \"solutions\" file name: " + set.solutions_file);
  }

  genomic::register_genomic_options();
  // Keys are checked after the genomic options are registered and before their values are read, so
  // an unknown key stops the run ahead of any complaint about a value.
  if (set.check_arg) common::check_options(common::valid_options().keys);
  genomic::read_genomic_options();
  check_option_values(o);
  // Set after the options are read, so that nothing read there can undo these two.
  o.read_snp_file = true;
  o.qc.keep_snp_weights = true;
  // Placed before the set-up, so that an impossible combination stops the run before the genomic
  // matrices are prepared.
  refuse_combinations(o);
  // weightedG builds no G here: with G read, the weights reach only the SNP effects.
  if (o.qc.weightedG_on && o.G.read && !o.Gi.read)
    rt::print("* weightedG without ReadGInverse: G is used as read from \"" +
              std::string(common::trim_right(o.G.file_name)) + "\" (it must be ZDZ' of the weights in \"" +
              o.qc.weightedG + "\"); the weights scale the SNP effects");

  // The inputs read after the set-up, which writes files of its own first: none of them may land on
  // these. "sum2pq" is one unless the set-up writes it.
  rt::protect_input(set.solutions_file);
  // The file is read only with variance_ase, so only then is it an input to protect.
  if (o.variance_ase) rt::protect_input("xx_ija");
  if (!genomic::setup_writes_sum2pq(o)) rt::protect_input("sum2pq");

  run_snp_setup();
  genotypes::genotype_state& g = genotypes::state();
  const genomic::setup_state& sd = genomic::setup_data();
  // The SNP effects multiply M' by Gi and by the animals' solutions, so the rows of M, the order
  // of Gi and its stored rows must all equal the number of genotyped animals.
  if (g.M.kind != genotypes::genotype_matrix::holds::centred || g.M.values.rows() != sd.ngen ||
      sd.Gi.n != sd.ngen || sd.Gi.x.rows() != sd.ngen) {
    rt::fail("G inverse or genotypes of the genotyped animals not available");
  }
  // The SNP count comes from the genotypes, not from the map, and the map is then tested against
  // it.
  const std::int32_t nsnp = static_cast<std::int32_t>(g.M.values.cols());

  // The order matters: the map must exist before build_map_order inverts it, and the window table
  // is built from both the map and map_order.
  if (!o.qc.chrinfo_on) default_map(o, g.chrinfo, nsnp);
  if (o.variance_ase) read_xx_ija("xx_ija", s.xx_matrix);
  build_map_order(g.chrinfo, nsnp, o.qc.chrinfo);
  // Either window option needs the table. The SNP count is passed even when only the base-pair
  // option is on; build_windows takes the span for that one from the options.
  if (o.windows_variance_on || o.windows_variance_mbp_on) build_windows(o.windows_variance, o.windows_variance_type);

  // The divisor and the solutions must both be in place before snp_effects, which scales the SNP
  // effects by the one and computes them from the other.
  read_sum2pq();
  read_solutions();
  snp_effects();

  // The script steps come last because they refer to data files that snp_effects writes.
  write_gnuplot_solutions_script();
  write_r_manhattan_script("Solution");
  // The window data file is produced only with a window option, hence the same condition as for
  // building the table.
  if (o.windows_variance_on || o.windows_variance_mbp_on) {
    write_gnuplot_variance_script();
    write_r_manhattan_script("Variance");
  }
}

} // namespace austrel
