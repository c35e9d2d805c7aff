// Memory report of the genomic set-up: sizes of the module matrices and arrays in gigabytes.
#include <string>
#include <vector>

#include "genomic/memory_report.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

constexpr double per_kb = 1.0 / 1024.0;

// Running byte sizes of a group of arrays, added as the arrays are given.
struct group_size {
  // Summed in gigabytes, not in bytes. The bytes argument of add defaults to the size of the
  // element type and is given explicitly where that size would not describe the data, as for text.
  double gb = 0.0;
  void add(std::int64_t elements, std::int64_t element_bytes) { gb += gigabytes(elements, 1, element_bytes); }
  template <class T> void add(const rt::Array<T>& a, std::int64_t bytes = sizeof(T)) { add(a.size(), bytes); }
  template <class T> void add(const rt::Matrix<T>& a, std::int64_t bytes = sizeof(T)) {
    gb += gigabytes(a.rows(), a.cols(), bytes);
  }
  template <class T> void add(std::span<const T> a, std::int64_t bytes = sizeof(T)) {
    add(static_cast<std::int64_t>(a.size()), bytes);
  }
  template <class T> void add(const std::vector<T>& a) { add(static_cast<std::int64_t>(a.size()), sizeof(T)); }
};

void dense_line(std::string_view label, const sparse::densem* x, double& total) {
  // The pointer is tested before the matrix is touched, and the extents are passed as 0 when there
  // is nothing to measure, so a null pointer takes the "not allocated" path.
  const bool allocated = x && !x->x.empty();
  dense_memory_line(label, allocated ? x->x.rows() : 0, allocated ? x->x.cols() : 0, allocated, total);
}

void sparse_line(std::string_view label, const sparse::IJA* x, double& total) {
  if (!x || x->a.empty()) {
    rt::write(6, "(a,a)", label, "not allocated");
    return;
  }
  // The two index arrays count 4 bytes an entry and the values 8. With 101 entries in ia and 1000
  // in ja and a this is 4 * 1101 + 8 * 1000 = 12,404 bytes. The element count printed is that of a
  // alone.
  const double gb = gigabytes(x->ia.size() + x->ja.size(), 1, 4) + gigabytes(x->a.size(), 1, 8);
  total += gb;
  rt::write(6, "(a,f10.3,a,i12,a)", label, gb, " GB ", x->a.size(), " elements");
}

void group_line(std::string_view label, double gb, double& total) {
  total += gb;
  rt::write(6, "(a,f10.3,a)", label, gb, " GB ");
}

} // namespace

double gigabytes(std::int64_t rows, std::int64_t cols, std::int64_t element_bytes) {
  // The product is formed in integers and converted once, then divided by 1024 three times: 1000 x
  // 1000 doubles are 8,000,000 bytes, printed as 0.007 with three decimals.
  return static_cast<double>(rows * cols * element_bytes) * per_kb * per_kb * per_kb;
}

memory_sources module_memory_sources() {
  // The record holds addresses, not copies, so the report shows what the modules hold when it is
  // printed. The dense pointers and the list of non-genotyped animals keep their empty defaults
  // until the caller sets them.
  memory_sources s;
  s.a22i = &pedigree::a22i_state();
  s.apy_record = &apy_data();
  s.pedigree = &pedigree::ped_arrays();
  s.genotypes = &genotypes::state();
  s.options = &options();
  return s;
}

void dense_memory_line(std::string_view label, std::int64_t rows, std::int64_t cols, bool allocated, double& total) {
  if (!allocated) {
    rt::write(6, "(a,a)", label, "not allocated");
    return;
  }
  const double gb = gigabytes(rows, cols, 8);
  total += gb;
  rt::write(6, "(a,f10.3,a,i12,a)", label, gb, " GB ", rows * cols, " elements");
}

void print_memory_usage(const memory_sources& src) {
  double total = 0.0;
  dense_line("   dense A:       ", nullptr, total);  // a module matrix no step of the set-up fills
  dense_line("   dense A22:     ", src.A22, total);
  dense_line("   dense GmA22:   ", src.GmA22, total);
  dense_line("   dense Xeye:    ", src.Xeye, total);
  dense_line("   dense Gpcg:    ", src.Gpcg, total);
  dense_line("   dense Gi:      ", src.Gi, total);
  dense_line("   dense A22i:    ", src.A22i, total);
  dense_line("   dense GimA22i: ", src.GimA22i, total);
  const pedigree::a22i_components* c = src.a22i;
  sparse_line("   sparse Ai11f:  ", c ? &c->Ai11f : nullptr, total);
  sparse_line("   sparse Ai21:   ", c ? &c->Ai21 : nullptr, total);
  sparse_line("   sparse Ai22:   ", c ? &c->Ai22 : nullptr, total);

  // Type 1 keeps no separate blocks for this report, so it takes the same "not allocated" line as
  // a missing record.
  if (src.apy_record && src.apy_record->type >= 2) {
    const apy& a = *src.apy_record;
    group_line("   Apy Gpp:       ", gigabytes(a.Gpp.rows(), a.Gpp.cols(), 8), total);
    group_line("   Apy Gpy:       ", gigabytes(a.Gpy.rows(), a.Gpy.cols(), 8), total);
    group_line("   Apy Gyy:       ", gigabytes(a.Gyy.size(), 1, 8), total);
    group_line("   Apy Mp:        ", gigabytes(a.Mp.rows(), a.Mp.cols(), 4), total);
    // These two sums live in this block alone. The groups of the same names further down start
    // again from zero, so the APY arrays are not counted a second time under the misc lines.
    group_size real, integer;
    real.add(a.freq);
    real.add(a.animal_scale);
    real.add(a.animal_weight);
    real.add(a.diag_gi);
    integer.add(a.perm);
    integer.add(a.iperm);
    group_line("   Apy misc real: ", real.gb, total);
    group_line("   Apy misc int:  ", integer.gb, total);
  } else {
    rt::write(6, "(a,a)", "   Apy:           ", "not allocated");
  }

  group_size integer, real, text;
  if (src.pedigree) {
    const pedigree::pedigree_arrays& p = *src.pedigree;
    integer.add(p.ped);
    integer.add(p.yob);
    integer.add(p.parent_role);
    real.add(p.f);
    // Text is charged by its nominal width, orig_id_len bytes an identifier, and not by the size
    // of the string object that sizeof would give.
    text.add(p.OrigID, static_cast<std::int64_t>(pedigree::orig_id_len));
  }
  if (src.genotypes) {
    const genotypes::genotype_state& g = *src.genotypes;
    integer.add(g.genId);
    integer.add(g.gen_removed);
    // M as it is held: one byte a code before centring, a double after.
    real.add(g.M.codes);
    real.add(g.M.values);
    real.add(g.snp_freq);
    real.add(g.snp_weight);
    integer.add(g.chrinfo.map);
    // The span is written out because the overload for a vector takes no byte count and would
    // charge the size of a string object for each name.
    text.add(std::span<const std::string>(g.chrinfo.snp_names), 50);
  }
  if (c) {
    integer.add(c->iperm);
    real.add(c->A22iD);
  }
  if (src.options) {
    integer.add(src.options->qc.excludeCHR);
    integer.add(src.options->qc.includeCHR);
    integer.add(src.options->qc.excludeSample);
  }
  integer.add(src.non_genotyped);
  group_line("   misc int:      ", integer.gb, total);
  group_line("   misc real:     ", real.gb, total);
  group_line("   misc char:     ", text.gb, total);
  group_line("   misc type:     ", 0.0, total);  // module arrays that no step of the set-up allocates

  rt::write(6, "(/a,f10.3,a)", " * Total usage    ", total, " GB");
}

} // namespace genomic
