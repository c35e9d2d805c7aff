// Genomic set-up: the entry, the genotyped animals of the cross-reference file, the APY split and
// the end of the set-up.
#include "genomic/setup.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "common/db_hash.hpp"
#include "common/filecheck.hpp"
#include "common/lines.hpp"
#include "dense/dense.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/memory_report.hpp"
#include "genomic/module.hpp"
#include "genomic/options.hpp"
#include "genomic/options_table.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

// Prepares the genomic matrices for one effect and keeps them in one process-wide state, which
// this accessor hands out. Control enters at setup_genomic and passes to run_setup, which reads
// the pedigree, opens the two input files and numbers the genotyped animals through read_xref.
// Column 4 of the pedigree then links an animal to its genotype number, and genId holds the
// reverse link. The phases follow in a fixed order, because each works on matrices that earlier
// ones stored in the state. The context handed to them is a set of references plus copied counts
// and units, so the copies must be renewed once the files have been read.
setup_state& setup_data() { return module().setup; }

namespace {

void print_banner(std::int32_t effect) {
  const std::string rule = " *" + std::string(62, '-') + "*";
  const std::string blank = " *" + std::string(62, ' ') + "*";
  // The padding is counted for a version of five characters: 17 blanks, 30 of text, 5 and 10
  // blanks make the 62 between the stars of the rule. The effect line comes to 62 as well, as 55 +
  // 3 + 4, so a longer version text needs fewer blanks here.
  std::string version = " *                 Genomic Library: Dist Version ";
  version += genomic_version;
  version += "          *";
  rt::write_line(6, "");
  rt::write_line(6, rule);
  rt::write_line(6, version);
  rt::write_line(6, blank);
  rt::write_line(6, blank);
  rt::write(6, "(a,i3,a)", " *  Modified relationship matrix (H) created for effect: ", effect, "    *");
  rt::write_line(6, rule);
  rt::write_line(6, "");
}

// The carriage return is in the set so that an empty line of a file with CRLF line ends counts as
// blank; an empty string does too.
bool blank_line(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

// The first field of a line (separated by blanks, commas or TABs) as a 32-bit integer, as a
// list-directed read of one integer takes it.
bool first_integer(std::string_view line, std::int32_t& v) {
  const auto b = line.find_first_not_of(" \t");
  if (b == std::string_view::npos) return false;
  // For "  +12,5" the field runs from position 2 up to the comma at 5, giving "+12" and then 12. A
  // line that begins with a comma gives an empty field and is refused below.
  auto e = line.find_first_of(" ,\t\r", b);
  if (e == std::string_view::npos) e = line.size();
  std::string_view f = line.substr(b, e - b);
  // std::from_chars takes a minus sign but no plus sign, so a leading plus has to go first.
  if (!f.empty() && f.front() == '+') f.remove_prefix(1);
  if (f.empty()) return false;
  const auto r = std::from_chars(f.data(), f.data() + f.size(), v);
  // The whole field must be used up: "12a" and "3.0" stop early and are refused, and a value
  // beyond 32 bits comes back as an error code.
  return r.ec == std::errc() && r.ptr == f.data() + f.size();
}

void open_input(int unit, const std::string& name) {
  rt::open(unit, name, {rt::Status::old, rt::Form::formatted, rt::Action::read});
}

} // namespace

setup_context module_context() {
  setup_state& s = setup_data();
  setup_context c{options(), pedigree::ped_arrays(), genotypes::state(), apy_data(), gmatrix_data(),
                  common::db_state().origid};
  c.snp_unit = s.snp_unit;
  c.xref_unit = s.xref_unit;
  c.ngen = s.ngen;
  // The span looks at the storage nongen has at this moment. Allocating nongen again makes it
  // stale, which is why run_setup takes a new one after its allocation.
  c.nongen = std::span<const std::int32_t>(s.nongen.data(), static_cast<std::size_t>(s.nongen.size()));
  return c;
}

genotyped_animals animals_of(const setup_context& c) {
  const pedigree::pedigree_arrays& pa = c.ped;
  const genotypes::genotype_state& g = c.g;
  genotyped_animals a;
  a.genId = std::span<const std::int32_t>(g.genId.data(), static_cast<std::size_t>(g.genId.size()));
  // Without a loaded pedigree of at least four columns the three spans stay empty, so users of the
  // result must look at their size before indexing.
  if (pa.n > 0 && pa.ped.cols() >= 4) {
    const auto n = static_cast<std::size_t>(pa.n);
    a.gen_number = std::span<const std::int32_t>(pa.ped.col(4), n);
    a.sire = std::span<const std::int32_t>(pa.ped.col(2), n);
    a.dam = std::span<const std::int32_t>(pa.ped.col(3), n);
  }
  // OrigID runs 0..maxID: pedigree animal p is at index p.
  if (pa.OrigID.size() > 1)
    a.OrigID = std::span<const std::string>(pa.OrigID.data() + 1, static_cast<std::size_t>(pa.OrigID.size() - 1));
  a.origid_table = &c.origid;
  return a;
}

void stop_unqualified_genotypes() {
  const std::string stars = " " + std::string(74, '*');
  rt::write(6, "(a)", stars);
  rt::write(6, "(a)", " ERROR: Animals with unqualified genotypes were found.");
  rt::write(6, "(a)", "   On noA22directinv mode, all genotyped animals must be qualified.");
  rt::write(6, "(a)", "   To generate \"clean\" data, add OPTION saveCleanSNPs to a parameter file.");
  rt::write(6, "(a)", "   Please run the program again after preparing the new data file,");
  rt::write(6, "(a)", "   or just turn off quality-control with \"no_quality_control\" option.");
  rt::write(6, "(a)", stars);
  rt::stop();
}

std::int64_t removed_genotypes(const rt::Array<std::int32_t>& gen_removed) {
  return std::count_if(gen_removed.begin(), gen_removed.end(), [](std::int32_t v) { return v != 0; });
}

std::int32_t read_xref(int unit, pedigree::pedigree_arrays& pa) {
  const std::string name = rt::name_of(unit);
  // Zero stands for "not genotyped" and also drives the repeat test below, so numbers left from an
  // earlier read must be cleared before the first line.
  for (std::int32_t p = 1; p <= pa.n; ++p) pa.ped(p, 4) = 0;
  rt::rewind(unit);
  std::int32_t count = 0, duplicates = 0;
  std::int64_t line_no = 0, blank_at = 0;
  std::string line;
  while (rt::read_line(unit, line) == rt::ReadStatus::ok) {
    ++line_no;
    if (blank_line(line)) {
      if (blank_at == 0) blank_at = line_no;
      continue;
    }
    // A later reader of the file (APY condition, clean copies) takes every line: a gap would shift
    // them against the count.
    if (blank_at != 0)
      rt::io_fail("cross-reference file " + name + ": line " + std::to_string(blank_at) +
                  " is blank and more lines follow");
    std::int32_t p = 0;
    if (!first_integer(line, p))
      rt::io_fail("cross-reference file " + name + ": line " + std::to_string(line_no) +
                  " does not start with an animal number");
    // As gaps are refused, count equals the line number here, which keeps genotype numbers in step
    // with the lines of the file.
    ++count;
    if (p < 1 || p > pa.n) {
      rt::write_line(6, " cross-reference file " + name + ": line " + std::to_string(line_no) + ": animal " +
                            std::to_string(p) + " outside the pedigree (1.." + std::to_string(pa.n) + ")");
      rt::stop();
    }
    if (pa.ped(p, 4) != 0) {
      rt::write(6, "(a,i0,a,2(i0,1x))", " Genotype repeated - level: ", p, " - # of genotypes: ", count,
                pa.ped(p, 4));
      ++duplicates;
    } else {
      pa.ped(p, 4) = count;
    }
  }
  rt::write(6, "(a,i0)", " Number of Genotyped Animals: ", count);
  // Failing only after the loop lets every repeat be printed first. A normal return thus means
  // count different animals, numbered 1 to count without holes, which the sizes and genId in
  // run_setup depend on.
  if (duplicates > 0) {
    rt::fail("duplicated genotypes", duplicates);
  }
  return count;
}

void apy_split(int unit, std::int32_t ngen, bool blocks, std::int32_t msg, apy& a) {
  a.nGen = ngen;
  a.is_proven.allocate(ngen, 1, 1);
  a.perm.allocate(ngen, 1, 0);
  a.iperm.allocate(ngen, 1, 0);
  // Integer division turns the message level into a switch: 0 up to level 100, 1 from 101 to 201.
  const int verbosity = msg / 101;
  apy_read_condition(unit, a, verbosity);
  if (a.group == "y" || a.group == "p") {
    std::string cond = a.group == "y" ? "non-core." : "core.";
    cond += a.op;
    cond += '.';
    rt::write(6, "(a,a,i0,a,i0)", " Algorithm P&Y (APY) condition = ", cond, a.threshold, "; position=", a.pos);
  }
  rt::write(6, "(a,i10)", "   core/proven animals    =", a.np);
  rt::write(6, "(a,i10)", "   non-core/young animals =", a.ny);
  if (a.np <= 0 || a.ny <= 0) {
    rt::fail("ERROR: No core (or noncore) animals found.");
  }
  apy_set_perm(a, verbosity);
  // Gyy gets one value per non-core animal, not a square block. With np = 1000 and ny = 9000 the
  // three take 1,000,000, 9,000,000 and 9000 values.
  if (blocks) {
    a.Gpp.allocate(a.np, a.np, 0.0);
    a.Gpy.allocate(a.np, a.ny, 0.0);
    a.Gyy.allocate(a.ny, 1, 0.0);
  }
}

namespace {

// The set-up for effect on the records of c, pedigree on pedigree_unit; what it makes goes to s.
void run_setup(std::int32_t effect, int pedigree_unit, setup_context c, setup_state& s) {
  // The context came by value, but its records are references, so changes made through o, g and pa
  // reach the caller's records.
  genomic_options& o = c.o;
  genotypes::genotype_state& g = c.g;
  pedigree::pedigree_arrays& pa = c.ped;

  print_banner(effect);
  // The reader rewinds the unit first; a pedigree not numbered parents first needs the A22 method
  // that renumbers.
  if (pedigree::GET_PED(std::nullopt, pedigree_unit, o.ped)) o.A22.which = 4;
  // Printed after the pedigree is read, so that the table shows the A22 method that reading may
  // have changed.
  if (o.msg > 0) print_options_table(o);

  common::check_file(o.qc.SNP_file);
  common::check_file(o.xref_file);
  s.snp_unit = rt::free_unit();
  open_input(s.snp_unit, std::string(common::trim_right(o.qc.SNP_file)));
  s.xref_unit = rt::free_unit();
  open_input(s.xref_unit, std::string(common::trim_right(o.xref_file)));

  s.ngen = read_xref(s.xref_unit, pa);
  // Cannot go negative, since read_xref accepts only distinct animals inside 1..n.
  s.n_nongen = pa.n - s.ngen;
  g.genId.allocate(s.ngen, 1, 0);
  g.gen_removed.allocate(s.ngen, 1, 0);
  s.nongen.allocate(s.n_nongen, 1, 0);
  // The context was built before these values existed. Without this renewal the phases would work
  // with the counts, units and span of the state before this run.
  c.snp_unit = s.snp_unit;
  c.xref_unit = s.xref_unit;
  c.ngen = s.ngen;
  c.nongen = std::span<const std::int32_t>(s.nongen.data(), static_cast<std::size_t>(s.nongen.size()));
  if (o.H_method == 5) {
    rt::print("Creation of I matrix for H Method 5 ");
    sparse::init_densem(s.Xeye, s.ngen);
    s.Xeye.x = dense::identity_r8(s.Xeye.x);
  }
  // This return comes before the lists are filled: genId and nongen have their sizes but hold
  // zeros, and both files remain open.
  if (!o.genomic) {
    rt::print("setting G-A22 = 0 for compatibility with naive approach");
    return;
  }
  // Turns column 4 around. With 5 animals and a cross-reference file listing 4 and then 2, genId
  // becomes 4, 2 and nongen becomes 1, 3, 5, increasing because p is.
  std::int64_t k = 0;
  for (std::int32_t p = 1; p <= pa.n; ++p) {
    const std::int32_t gn = pa.ped(p, 4);
    if (gn != 0) g.genId(gn) = p;
    else s.nongen(++k) = p;
  }
  if (o.apy_on) apy_split(s.xref_unit, s.ngen, o.apy_blocks, o.msg, c.a);

  // The phases in their order: each takes what the ones before it made.
  s.A22 = a22_phase(c).A22;
  s.qc = snp_phase(c).qc;
  // Tested as soon as the genotypes are screened, before any work on G or the inverses.
  if (o.noA22directinv > 0 && removed_genotypes(g.gen_removed) > 0) stop_unqualified_genotypes();
  // A22 goes in as a modifiable reference and the phase may change it, so the inverses must be
  // made after this call.
  g_phase_out made = g_phase({c, s.qc, s.A22});
  s.G = std::move(made.G);
  s.GmA22 = std::move(made.GmA22);
  s.G_made = made.G_made;
  s.G_read = made.G_read;
  inverse_phase_out inverses = inverse_phase({c, s.A22, s.G});
  s.A22i = std::move(inverses.A22i);
  s.Gi = std::move(inverses.Gi);
  s.GimA22i = gima22i_phase({c, s.Gi, s.A22i}).GimA22i;
  // Must precede the diagonal report, which can fall back on these components.
  if (o.H_method == 7) pedigree::a22i_state() = a22i_components_phase(c, s.A22i);
  if (o.saveDiagA22iRen) a22i_diag_report(c, s.A22i, pedigree::a22i_state());

  // End of the set-up.
  if (!s.keep_genotypes) g.M.reset();
  s.qc.freq_scale.clear();
  s.qc.animal_scale.clear();
  s.qc.inv_2pq.clear();
  // The copy has to be taken before the next statement releases G.
  if (o.H_method >= 4 && o.H_method <= 6) sparse::copy_densem(s.Gpcg, s.G);
  sparse::reset_densem(s.G);
  if (o.msg > 0) {
    rt::write_line(6, "");
    rt::write_line(6, " ------------------------------");
    rt::write_line(6, "  Current Memory Usage ");
    rt::write_line(6, " ------------------------------");
    memory_sources src;
    src.a22i = &pedigree::a22i_state();
    src.apy_record = &c.a;
    src.pedigree = &pa;
    src.genotypes = &g;
    src.options = &o;
    src.A22 = &s.A22;
    src.GmA22 = &s.GmA22;
    src.Xeye = &s.Xeye;
    src.Gpcg = &s.Gpcg;
    src.Gi = &s.Gi;
    src.A22i = &s.A22i;
    src.GimA22i = &s.GimA22i;
    src.non_genotyped = c.nongen;
    print_memory_usage(src);
  }
  rt::write_line(6, "");
  rt::write_line(6, "*------------------------*");
  rt::write_line(6, "* Setup Genomic Done !!! *");
  rt::write_line(6, "*------------------------*");
  rt::write_line(6, "");
}

} // namespace

void setup_genomic(std::int32_t effect, int pedigree_unit) {
  // Nothing is reset first: fields that a run does not reach, as when the genomic option is off,
  // keep what an earlier run left there.
  run_setup(effect, pedigree_unit, module_context(), setup_data());
}

} // namespace genomic
