// Genomic set-up: the inverse phase (omega A22-inverse, tau G-inverse) and the GimA22i phase with
// its diagonal check and reports.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/lines.hpp"
#include "dense/dense.hpp"
#include "genomic/diagnostics.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/matrix_utils.hpp"
#include "genomic/setup.hpp"
#include "genomic/setup_apy.hpp"
#include "genomic/setup_internal.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

using namespace setup_detail;

namespace {

std::span<const std::int32_t> removed_codes(const setup_context& c) {
  const auto& r = c.g.gen_removed;
  return {r.data(), static_cast<std::size_t>(r.size())};
}

// X times w with its message, identity rows of removed animals and statistics (msg > 0); nothing
// when w is exactly 1.
void scale_by(const setup_context& c, sparse::densem& X, double w, const char* text, const matrix_option& mo) {
  const genomic_options& o = c.o;
  if (w == 1.0) return;
  rt::write_line(6, "");
  rt::write(6, "(a,f10.3)", text, w);
  const std::int64_t n = X.x.rows();
  for (std::int64_t j = 1; j <= n; ++j) {
    double* x = X.x.col(j);
    for (std::int64_t i = 0; i < X.x.rows(); ++i) x[i] *= w;
  }
  RemoveFromGenotyped(X, removed_codes(c));
  if (o.msg > 0) print_matrix_stats(X, mo);
}

void closing_block(const sparse::densem& X, const char* rule, const char* title, const matrix_option& mo) {
  rt::write_line(6, "");
  rt::write_line(6, rule);
  rt::write_line(6, title);
  rt::write_line(6, rule);
  print_matrix_stats(X, mo);
}

// An inverse (or GimA22i) read from file, or with read_orig_matrix from origfile with original
// identifiers. plain and orig are the two reading lines.
void read_inverse(const setup_context& c, sparse::densem& X, const matrix_option& mo, const char* plain,
                  const char* orig) {
  const genomic_options& o = c.o;
  const genotyped_animals ids = animals_of(c);
  if (o.ped.read_orig_matrix) {
    rt::write_line(6, orig + quoted(common::trim_right(mo.origfile)));
    if (o.binaries_files) read_matrix_origid(X, mo.origfile, true, o.ped.readOrigId, ids);
    else read_matrix_origid_text(X, mo.origfile, ids, o.binaries_files);
    require_diagonal(c, X, mo.origfile);
  } else {
    rt::write_line(6, plain + quoted(common::trim_right(mo.file_name)));
    read_matrix(c, X, mo.file_name);
  }
}

// With original identifiers: binary as set in the new layout, text in the old one.
matrix_file_flags orig_flags(const genomic_options& o) {
  return {.lbin = o.new_format && o.binaries_files, .origID = true};
}

// The texts that tell the A22 inverse and the G inverse apart.
struct inverse_texts {
  const char* creating;
  const char* adjusting;
  const char* rule;
  const char* final_title;
  const char* saving;
  const char* saving_orig;
  const char* print_title;
  const char* reading;
  const char* reading_orig;
  bool blank_before_save;
};

// X = w inv(src) by the method of mo.which with its reports, saves and check (save_orig: the save
// with original identifiers is asked for).
// With apy the inverse is the APY inverse of src (the G inverse of APY type 1), saved without its
// zero elements in the new layout.
void make_inverse(const setup_context& c, sparse::densem& X, const sparse::densem& src, const matrix_option& mo,
                  double w, const inverse_texts& t, bool save_orig, bool apy = false) {
  const genomic_options& o = c.o;
  if (apy) {
    apy_full_ginv(c, src, X);
  } else {
    rt::write_line(6, t.creating);
    create_inverse(X, src, mo.which, o);
  }
  if (o.msg > 0) print_matrix_stats(X, mo);
  scale_by(c, X, w, t.adjusting, mo);
  closing_block(X, t.rule, t.final_title, mo);
  if (mo.save) {
    if (t.blank_before_save) rt::write_line(6, "");
    rt::write_line(6, t.saving + quoted(common::trim_right(mo.file_name)));
    const bool skip = apy && o.new_format;
    if (skip) rt::write_line(6, " Skip nonzero elements for APY-G-inverse ");
    write_matrix(c, X, mo.file_name, {.lbin = o.binaries_files, .skipZeros = skip});
  }
  if (save_orig) {
    rt::write_line(6, t.saving_orig + quoted(common::trim_right(mo.origfile)));
    write_matrix(c, X, mo.origfile, orig_flags(o));
  }
  if (o.msg > 100) dense::print_mat(X.x, t.print_title, "(100(f7.2,x))");
  if (mo.test) check_inverse(src, X, mo);
}

// X read from its file, then scaled by w: no save and no check.
void read_scaled_inverse(const setup_context& c, sparse::densem& X, const matrix_option& mo, double w,
                         const inverse_texts& t) {
  read_inverse(c, X, mo, t.reading, t.reading_orig);
  if (c.o.msg > 0) print_matrix_stats(X, mo);
  scale_by(c, X, w, t.adjusting, mo);
  closing_block(X, t.rule, t.final_title, mo);
}

constexpr inverse_texts a22i_texts{" Creating A22-inverse ",
                                   " Adjusting A22-inverse : Omega * A22-inverse ",
                                   " ----------------------",
                                   "  Final A22 Inv Matrix ",
                                   " Saving A22-inverse in file: ",
                                   " Saving A22-inverse with OriginalID in file: ",
                                   "A22 Inverse",
                                   " Reading A22-inverse from file: ",
                                   " Reading A22-inverse with OrigID from file: ",
                                   false};
constexpr inverse_texts gi_texts{" Creating G-inverse ",
                                 " Adjusting G-inverse : Tau * G-inverse ",
                                 " --------------------------",
                                 "  Final Genomic Inv Matrix ",
                                 " Saving G-inverse in file: ",
                                 " Saving G-inverse with OriginalID in file: ",
                                 "G Inverse",
                                 " Reading G-inverse from file: ",
                                 " Reading G-inverse with OrigID from file: ",
                                 true};

void a22_inverse(const setup_context& c, const sparse::densem& A22, sparse::densem& A22i) {
  const genomic_options& o = c.o;
  if (o.A22i.make) {
    rt::write_line(6, "");
    make_inverse(c, A22i, A22, o.A22i, o.TauOmega[1], a22i_texts, o.saveA22InverseOrig);
  } else if (o.A22i.read) {
    read_scaled_inverse(c, A22i, o.A22i, o.TauOmega[1], a22i_texts);
  }
}

void g_inverse(const setup_context& c, const sparse::densem& G, sparse::densem& Gi) {
  const genomic_options& o = c.o;
  if (o.Gi.make) {
    rt::write_line(6, "");
    make_inverse(c, Gi, G, o.Gi, o.TauOmega[0], gi_texts, o.saveGInverseOrig, o.apy_full);
  } else if (o.Gi.read) {
    read_scaled_inverse(c, Gi, o.Gi, o.TauOmega[0], gi_texts);
  } else if (o.ApyGi.make || o.ApyGi.read) {
    apy_block_ginv(c);
  }
}

// Lists the genotyped animals whose diagonal of Gi is below that of A22i (a NaN is not below) in
// "Check_Diagonal_GimA22i"; only the diagonal both matrices have is compared.
void check_diagonals(const setup_context& c, const sparse::densem& Gi, const sparse::densem& A22i) {
  const genomic_options& o = c.o;
  rt::write(6, "(/,a,/)", " Check for diagonal of Inverse Genomic - Inverse of pedigree relationship matrix");
  const std::int64_t n = std::min(Gi.x.rows(), A22i.x.rows());
  std::int64_t count = 0;
  for (std::int64_t i = 1; i <= n; ++i) count += Gi.x(i, i) < A22i.x(i, i);
  if (count == 0) return;
  const auto& genId = c.g.genId;
  const int u = rt::free_unit();
  rt::open(u, "Check_Diagonal_GimA22i", {rt::Status::replace});
  rt::write(6, "(a,i0)", " Number of genotypes with G^ii < A22^ii: ", count);
  rt::write_line(6, " Genotype number, renumber id and Gi-A22i print in file: " + quoted("Check_Diagonal_GimA22i"));
  const char* text = " ** G Inverser lower A22 InverseDiagonal of genotype ";
  for (std::int64_t i = 1; i <= n; ++i) {
    const double gi = Gi.x(i, i), ai = A22i.x(i, i);
    if (!(gi < ai)) continue;
    const std::int32_t p = genId(i);
    if (o.ped.readOrigId) rt::write(u, "(a,2(i0,1x),a,1x,f10.5,a)", text, i, p, orig_id(c.ped, p), gi - ai);
    else rt::write(u, "(a,2(i0,1x),f10.5,a)", text, i, p, gi - ai);
  }
  rt::close(u);
}

} // namespace

inverse_phase_out inverse_phase(const inverse_phase_in& in) {
  inverse_phase_out out;
  a22_inverse(in.c, in.A22, out.A22i);
  g_inverse(in.c, in.G, out.Gi);
  return out;
}

gima22i_phase_out gima22i_phase(const gima22i_phase_in& in) {
  const setup_context& c = in.c;
  const genomic_options& o = c.o;
  const auto& genId = c.g.genId;
  gima22i_phase_out out;
  sparse::densem& GimA22i = out.GimA22i;
  if (o.GimA22i.make) {
    check_diagonals(c, in.Gi, in.A22i);
    if (o.msg > 0) {
      rt::write_line(6, "");
      rt::write_line(6, " Creating GimA22i ");
    }
    make_gma22_densem(in.Gi, in.A22i, GimA22i, o.msg);
    if (o.GimA22i.save) {
      rt::write(6, "(3a)", " Saving GimA22i in file: ", quoted(common::trim_right(o.GimA22i.file_name)), "");
      write_matrix(c, GimA22i, o.GimA22i.file_name, {.lbin = o.binaries_files});
    }
    if (o.saveGimA22iOrig) {
      rt::write_line(6, " Saving GimA22i with OriginalID in file: " + quoted(common::trim_right(o.GimA22i.origfile)));
      write_matrix(c, GimA22i, o.GimA22i.origfile, orig_flags(o));
    }
    if (o.saveGimA22iRen) {
      // Pedigree numbers exist only in the new layout's text form; it is written in either layout,
      // so that the saving line never announces a file that is not there.
      rt::write_line(6, " Saving GimA22i with renum ID in file: " + quoted("GimA22i_ren.txt"));
      printGmA22_densem(GimA22i, "GimA22i_ren.txt", "internal", {.pedID = true}, animals_of(c));
    }
    if (o.saveDiagGimA22iRen) {
      const int u = rt::free_unit();
      rt::open(u, "DiagGimA22i_ren.txt", {rt::Status::replace});
      rt::write_line(6, "Diagonals of GimA22i printed in file " + quoted("DiagGimA22i_ren.txt"));
      for (std::int64_t i = 1; i <= GimA22i.x.rows(); ++i) rt::write(u, "(i0,1x,f0.12)", genId(i), GimA22i.x(i, i));
      rt::close(u);
    }
  } else if (o.GimA22i.read) {
    read_inverse(c, GimA22i, o.GimA22i, " Reading GimA22i from file: ", " Reading GimA22i OrigID from file: ");
  }
  if (o.GimA22i.make || o.GimA22i.read) {
    rt::write_line(6, "");
    rt::write(6, "(a)", " ------------------------------");
    rt::write(6, "(a)", "  Final G Inv - A22 Inv Matrix ");
    rt::write(6, "(a)", " ------------------------------");
    print_matrix_stats(GimA22i, o.GimA22i);
  }
  return out;
}

} // namespace genomic
