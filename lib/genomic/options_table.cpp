// Options table of the genomic matrices: the per-matrix blocks, the other settings of G, the
// weights of the single-step inverse; and the genomic thread counts.
#include "genomic/options_table.hpp"

#include <string>
#include <string_view>

#include "genomic/module.hpp"
#include "runtime/units.hpp"

namespace genomic {

namespace {

// A fixed-length text field as stored: at most the field's length, trailing blanks dropped.
std::string_view trimmed(std::string_view s) {
  s = s.substr(0, option_text_len);
  auto e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

// The same field in its full length, blank-padded.
std::string padded(std::string_view s) {
  std::string r(s.substr(0, option_text_len));
  r.resize(option_text_len, ' ');
  return r;
}

} // namespace

void print_matrix_option(const matrix_option& m) {
  std::string_view status = "None";
  if (m.make) status = "Make";
  if (m.read) status = "Read";
  std::string digit = " ";
  if (status != "None") digit = m.which >= 0 && m.which <= 9 ? std::to_string(m.which) : "*";
  rt::print("");
  rt::print(trimmed(m.description));
  rt::print("  Make/Read   Which  Save Test File       StorageType");
  // The row is one text so that each flag takes exactly its two columns (a blank and T or F) and
  // the letters stand under "Save" and "Test" and the file name under "File".
  std::string row = "     ";
  row.append(status).append("        ").append(digit).append("    ");
  row.append(m.save ? " T" : " F").append("   ").append(m.test ? " T" : " F").append("  ");
  row.append(trimmed(m.file_name)).append("  ").append(trimmed(m.storage_type));
  rt::print(row);
}

void print_options_table(const genomic_options& o) {
  rt::print("");
  rt::print("Current OPTIONS ");
  for (const auto* m : {&o.G, &o.A22, &o.Gi, &o.A22i, &o.GmA22, &o.GimA22i}) print_matrix_option(*m);
  rt::print("");
  rt::write(6, "(a)", " Other options");
  rt::write(6, "(a,a)", "    Allele Frequency file:    ", padded(o.qc.FreqFile));
  rt::write(6, "(a,i0)", "    Center Allele Frequency:  ", o.qc.whichfreq);
  rt::write(6, "(a,i0)", "    Scale  Allele Frequency:  ", o.qc.whichfreqScale);
  rt::write(6, "(a,i0)", "    Scale  Method:            ", o.whichScale);
  rt::write(6, "(a,l7)", "    Regression G on A:        ", o.RegGonA);
  rt::write(6, "(a,i0)", "    Tuned G Method:          ", o.tunedG);
  rt::write(6, "(a)", " ");
  rt::write(6, "(a)", "    Creation of GimA22i ");
  rt::write(6, "(a)", "       tau inv(alpha G + beta A22 + gamma I + delta) - omega inv(A22)");
  rt::write(6, "(a,2f8.3)", "             alpha,beta     ", o.AlphaBeta[0], o.AlphaBeta[1]);
  rt::write(6, "(a,2f8.3)", "             gamma,delta    ", o.GammaDelta[0], o.GammaDelta[1]);
  rt::write(6, "(a,2f8.3)", "             tau,omega      ", o.TauOmega[0], o.TauOmega[1]);
  rt::print("");
}

thread_settings& genomic_threads() { return module().threads; }

void set_nthreads_lindrel(std::int32_t n) { genomic_threads().nthreads_lindrel = n > 0 ? n : 1; }
void set_nthreads_iod(std::int32_t n) { genomic_threads().nthreads_iod = n > 0 ? n : 1; }

} // namespace genomic
