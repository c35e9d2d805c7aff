// Miravet: reads allele frequencies and SNP effects, then streams the genotype file and writes the
// predictions of every animal.
#include "miravet.hpp"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/filecheck.hpp"
#include "common/strict.hpp"
#include "runtime/rt.hpp"

namespace miravet {

namespace {

constexpr float factor = 0.9746794f; // the square root of 0.95 in single precision

// Layout of a genotype line, taken from the first line of the file.
struct Layout {
  std::int64_t idlen = 0; // L: the identifier field, up to the genotypes
  std::int64_t n = -1;    // number of genotype columns (or value fields); -1: no line could be read
  std::int64_t width = 0; // width of a real value's field; 0 for integer codes
  bool real = false;      // the line holds a decimal point: real values, w columns each, Fw.2
};

Layout find_layout(const std::string& line) {
  Layout g;
  const std::int64_t len = static_cast<std::int64_t>(line.size());
  const std::size_t dot = line.find('.');
  if (dot == std::string::npos) {
    // Integer codes: the identifier ends at the last blank within the first 50 columns.
    std::int64_t last = 0;
    for (std::int64_t i = 1; i <= std::min<std::int64_t>(50, len); ++i)
      if (line[i - 1] == ' ') last = i;
    g.idlen = last;
    std::int64_t k = 0;
    while (last + k < len && line[last + k] != ' ') ++k;
    g.n = k;
    return g;
  }
  // Real values: fields of width w from the first point to the next.
  rt::print("");
  rt::print("*--------------------------------------------------------------------*");
  rt::print("* CAUTION Real values for SNP content were found - Under Testing !!! *");
  rt::print("*--------------------------------------------------------------------*");
  rt::write_line(6, " Default assumption len of decimal part: 2  (Fx.2)");
  std::int64_t d = 0;
  for (std::int64_t i = 1; i <= std::min<std::int64_t>(50, len); ++i)
    if (line[i - 1] == '.') { d = i; break; }
  if (d == 0) d = static_cast<std::int64_t>(dot) + 1;
  const std::size_t next = line.find('.', static_cast<std::size_t>(d));
  const std::int64_t w = next == std::string::npos ? 0 : static_cast<std::int64_t>(next) + 1 - d;
  rt::write_line(6, " First \"dot\" and total len " + std::to_string(d) + " " + std::to_string(w));
  rt::print("");
  g.real = true;
  g.width = w;
  g.idlen = std::max<std::int64_t>(d - w + 2, 0);
  const std::size_t lastdot = line.rfind('.');
  const std::int64_t lastpos = static_cast<std::int64_t>(lastdot) + 1 - g.idlen;
  g.n = w > 0 ? (lastpos + 2) / w : 0;
  return g;
}

// Stops on the allele frequency number j (0-based) of the frequency block that starts after line
// first of the file on unit: an input failure naming its word, the file and its line (found by
// counting the free-format fields again; the block's read took them across lines).
[[noreturn]] void frequency_outside(int unit, std::int64_t first, std::int64_t j) {
  const std::string name = rt::name_of(unit);
  rt::rewind(unit);
  std::string line;
  for (std::int64_t k = 0; k < first; ++k) rt::read_line(unit, line);
  std::int64_t count = 0, at = first;
  while (rt::read_line(unit, line) == rt::ReadStatus::ok) {
    ++at;
    std::string word;
    rt::for_each_field(line, rt::separators::free_format, [&](std::string_view f) {
      if (count++ == j) word = f;
    });
    if (count > j)
      rt::io_fail("Allele frequency \"" + word + "\" is outside 0 to 1: " + common::where_in(name, at));
  }
  rt::io_fail("Allele frequency outside 0 to 1: " + common::where_in(name, 0));
}

} // namespace

void miravet_main() {
  rt::print("Miravet 1.02");
  rt::print("Predicts EBVs from genotypes based on results from single-step evaluation");
  rt::print("name of genotype file? ");
  std::string gname;
  if (rt::read_line(5, gname) != rt::ReadStatus::ok) gname.clear();
  // The name is held whole; an empty one would open the unit's default file.
  while (!gname.empty() && (gname.back() == ' ' || gname.back() == '\r')) gname.pop_back();
  while (!gname.empty() && gname.front() == ' ') gname.erase(0, 1);
  if (gname.empty()) rt::io_fail("no file name given");
  common::require_name_length(gname, "Genotype file");
  const int ugen = 11, upred = 12, uout = 13;
  common::check_file(gname);
  rt::open(ugen, gname, {rt::Status::old, rt::Form::formatted, rt::Action::read});

  if (!std::filesystem::exists("snp_pred")) {
    rt::print("File with SNP effects missing");
    rt::io_fail("missing file: snp_pred");
  }
  rt::open(upred, "snp_pred", {rt::Status::old, rt::Form::formatted, rt::Action::read});
  if (std::filesystem::exists("SNP_predictions") && std::filesystem::equivalent(gname, "SNP_predictions")) {
    rt::fail("genotype file and output file SNP_predictions are the same file");
  }
  rt::open(uout, "SNP_predictions", {rt::Status::replace, rt::Form::formatted, rt::Action::write});

  std::int32_t nsnp = 0, ntrait = 0, ncorr = 0, nlev = 0;
  if (rt::read_free(upred, nsnp, ntrait, ncorr, nlev) != rt::ReadStatus::ok || nsnp < 1 || ntrait < 1 ||
      ncorr < 1) {
    rt::print("File with SNP effects incomplete-1");
    rt::io_fail("short or unreadable header: " + common::where_on(upred));
  }
  // The effects are ncorr x ntrait blocks of nsnp values: a header whose counts no file can hold
  // (their product past 2^40 values) is refused before anything is allocated.
  const std::int64_t max_values = std::int64_t(1) << 40;
  common::require_range(static_cast<std::int64_t>(ncorr) * ntrait, 1, max_values / nsnp,
                        "Number of effect blocks (correlated traits x traits)", common::where_on(upred));
  rt::write(6, "(a,i8)", "Number of SNP: ", nsnp);
  rt::write(6, "(a,i3)", "Number of traits: ", ntrait);
  rt::write(6, "(a,i3)", "number of correlated traits: ", ncorr);

  std::vector<float> p(nsnp);
  const std::int64_t header_lines = rt::lines_read(upred);
  if (rt::read_free(upred, p) != rt::ReadStatus::ok) {
    rt::print("File with SNP effects incomplete-1");
    rt::io_fail("short or unreadable allele frequencies: " + common::where_on(upred));
  }
  for (std::int32_t j = 0; j < nsnp; ++j) common::require_finite(p[j], "Allele frequency", common::where_on(upred));
  for (std::int32_t j = 0; j < nsnp; ++j)
    if (!(p[j] >= 0.0f && p[j] <= 1.0f)) frequency_outside(upred, header_lines, j);
  // Effects a(c, t, j): block (c, t) holds nsnp values; c runs fastest over the blocks of a trait.
  const std::int64_t nct = static_cast<std::int64_t>(ncorr) * ntrait;
  std::vector<float> a(static_cast<std::size_t>(nct * nsnp));
  for (std::int32_t c = 0; c < ncorr; ++c)
    for (std::int32_t t = 0; t < ntrait; ++t) {
      std::span<float> block(a.data() + (static_cast<std::int64_t>(t) * ncorr + c) * nsnp, nsnp);
      if (rt::read_free(upred, block) != rt::ReadStatus::ok) {
        rt::print("File with SNP effects incomplete-2");
        rt::io_fail("short or unreadable SNP effects: " + common::where_on(upred));
      }
      for (const float v : block) common::require_finite(v, "SNP effect", common::where_on(upred));
    }
  rt::print(nsnp, " SNP");

  std::string line;
  Layout lay;
  if (rt::read_line(ugen, line) == rt::ReadStatus::ok) lay = find_layout(line);
  if (lay.n == -1) {
    rt::print("file with genotypes empty");
    rt::io_fail("No genotype lines in file " + gname);
  }
  rt::write(6, "(a,i7,a,i4)", "The genotype file contains ", lay.n, " SNP starting from position", lay.idlen + 1);
  if (lay.n != nsnp) {
    rt::print("number of SNP in old and new genotype files different");
    rt::print(nsnp);
    rt::print(lay.n);
    rt::write_line(6, " in " + common::where_in(gname, 1));
    rt::stop();
  }
  rt::rewind(ugen);

  std::vector<float> twop(nsnp), x(nsnp), pred(static_cast<std::size_t>(nct));
  for (std::int32_t j = 0; j < nsnp; ++j) twop[j] = 2 * p[j];
  std::int64_t animals = 0, total_missing = 0, lineno = 0;
  std::string rec;
  // A line holds the identifier and nsnp one-digit codes, or nsnp real values of width w (Fw.2).
  const std::int64_t field = lay.real ? lay.width : 1;
  const std::size_t need = static_cast<std::size_t>(lay.idlen + nsnp * field);
  const std::string real_format =
      "(" + std::to_string(nsnp) + "f" + std::to_string(std::max<std::int64_t>(lay.width, 1)) + ".2)";
  std::vector<float> values(lay.real ? nsnp : 0);
  auto line_fails = [&](const char* what) {
    rt::print("Genotype line " + std::string(what) + " in file " + std::string(gname) + ", line ", lineno);
    rt::io_fail("Genotype line " + std::string(what) + ": " + common::where_in(gname, lineno));
  };
  while (rt::read_line(ugen, line) == rt::ReadStatus::ok) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    if (line.size() < need) line_fails("too short");
    ++animals;
    std::int64_t miss = 0;
    if (lay.real) {
      // Real values as they stand; 5.00 is the missing code, as 5 is among integer codes.
      const std::string_view v(line.data() + lay.idlen, static_cast<std::size_t>(nsnp * field));
      if (rt::read_fixed(v, real_format, values) != rt::ReadStatus::ok) line_fails("does not read");
      for (std::int32_t j = 0; j < nsnp; ++j) {
        if (!std::isfinite(values[j])) line_fails("does not read");
        if (values[j] == 5.0f) {
          ++miss;
          x[j] = twop[j];
        } else {
          x[j] = values[j];
        }
      }
    } else {
      const char* g = line.data() + lay.idlen;
      for (std::int32_t j = 0; j < nsnp; ++j) {
        const char ch = g[j];
        if (ch < '0' || ch > '9') line_fails("does not read");
        if (ch != '0' && ch != '1' && ch != '2' && ch != '5') {
          rt::write_line(6, " Genotypes should only contain 0, 1, 2 and 5");
          rt::stop();
        }
        if (ch == '5') {
          ++miss;
          x[j] = twop[j];
        } else {
          x[j] = static_cast<float>(ch - '0');
        }
      }
    }
    total_missing += miss;
    for (std::int64_t ct = 0; ct < nct; ++ct) {
      const float* ac = a.data() + ct * nsnp;
      float s = 0;
      for (std::int32_t j = 0; j < nsnp; ++j) s += ac[j] * (x[j] - twop[j]);
      pred[ct] = s;
    }
    const std::string_view id(line.data(), static_cast<std::size_t>(lay.idlen));
    if (animals <= 9) rt::print(id, pred);
    rec.assign(id);
    rec.push_back(' ');
    rt::put_f(rec, 1.0f - static_cast<float>(miss) / static_cast<float>(nsnp), 5, 2);
    rec.push_back(' ');
    for (auto& v : pred) {
      v *= factor;
      rt::put_f(rec, v, 10, 4);
    }
    rec.push_back('\n');
    rt::write_text(uout, rec);
  }
  rt::write(6, "(a,i6,a)", "Processed", animals, " genotypes");
  const float avg = animals > 0 ? 1.0f - (static_cast<float>(total_missing) / static_cast<float>(nsnp)) /
                                             static_cast<float>(animals)
                                : 0.0f;
  rt::write(6, "(a,f5.2)", "Average calling rate:", avg);
}

} // namespace miravet
