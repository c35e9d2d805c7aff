// Uses of the map by chromosome number: the chromosomes to exclude derived from those to include,
// the exclusion of whole chromosomes (status 4, genotypes missing), and the mask that keeps the
// sex chromosomes out of the Hardy-Weinberg and parent-progeny tests.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "genotypes/map.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

// text, then the numbers each followed by one blank, at most 50 a line (the lines written here
// keep the blank after their last number).
void write_list_line(std::string_view text, std::span<const std::int32_t> list) {
  std::string line(text);
  for (std::size_t k = 0; k < list.size(); ++k) {
    // The test runs before the number is added, so a list of exactly 50 ends on one line and the
    // 51st number (k = 50) opens the next. The first line holds the text as well as its 50
    // numbers.
    if (k > 0 && k % 50 == 0) {
      rt::write_line(6, line);
      line.clear();
    }
    line += std::to_string(list[k]);
    line += ' ';
  }
  rt::write_line(6, line);
}

// Stops the run instead of returning a flag, so callers may read the map right after it.
void need_map(const chrinfo_map& m) {
  if (m.empty()) {
    rt::write_line(6, "Map file not given, no information to exclude SNPs");
    rt::stop();
  }
}

// A map that does not describe every SNP would be read past its end.
void need_rows(const chrinfo_map& m, idx nsnp) {
  if (m.map.rows() != nsnp) {
    rt::fail("The map describes", static_cast<std::int32_t>(m.map.rows()), "SNPs, the genotypes have",
             static_cast<std::int32_t>(nsnp));
  }
}

// Starting from 0 means a map without positive chromosome numbers gives 0, which leaves the loop
// of include_chr with nothing to list.
std::int32_t largest_chromosome(const chrinfo_map& m) {
  std::int32_t c = 0;
  for (idx j = 1; j <= m.map.rows(); ++j) c = std::max(c, m.chromosome(j));
  return c;
}

} // namespace

// Returns the complement of include within 1..largest chromosome of the map: with chromosomes up
// to 5 and include {2, 4} the result is 1, 3, 5. SNPs on chromosome 0 or below never enter the
// list, so passing it to exclude_chr leaves them in.
std::vector<std::int32_t> include_chr(std::span<const std::int32_t> include, const chrinfo_map& m, std::int32_t msg) {
  if (msg > 0) {
    rt::write_line(6, "");
    write_list_line(" Include Chromosomes from analysis: ", include);
  }
  need_map(m);
  const std::set<std::int32_t> in(include.begin(), include.end());
  std::vector<std::int32_t> out;
  const std::int32_t maxchr = largest_chromosome(m);
  for (std::int32_t c = 1; c <= maxchr; ++c)
    if (!in.count(c)) out.push_back(c);
  return out;
}

std::int64_t exclude_chr(std::span<std::int8_t> snp_status, std::span<const std::int32_t> exclude,
                         const chrinfo_map& m, genotype_matrix& M, std::int32_t msg, std::int32_t missing) {
  if (msg > 0) {
    rt::write_line(6, "");
    write_list_line(" Exclude Chromosomes from analysis: ", exclude);
  }
  need_map(m);
  const idx nsnp = static_cast<idx>(snp_status.size());
  need_rows(m, nsnp);
  const std::set<std::int32_t> out(exclude.begin(), exclude.end());
  // A set, because a chromosome can come back in a later stretch of an unsorted map and is still
  // announced once.
  std::set<std::int32_t> announced;
  idx count = 0;
  bool excluded = false;
  for (idx j = 1; j <= nsnp; ++j) {
    const std::int32_t c = m.chromosome(j);
    // Consecutive SNPs of one chromosome share the membership test.
    if (j == 1 || c != m.chromosome(j - 1)) excluded = out.count(c) > 0;
    if (!excluded) continue;
    if (msg > 0 && announced.insert(c).second) rt::write(6, "(a,i0)", "   Exclude chr: ", c);
    ++count;
    // Codes are one byte each, so memset can fill the column with the missing code; values are
    // doubles and need the converted number. Either way the genotypes of the column are lost from
    // M.
    if (M.kind == genotype_matrix::holds::codes)
      std::memset(M.codes.col(j), missing, static_cast<std::size_t>(M.codes.rows()));
    else
      std::fill_n(M.values.col(j), M.values.rows(), static_cast<double>(missing));
    // Replaces whatever status the SNP had, and count includes SNPs that were already removed for
    // another reason.
    snp_status[static_cast<std::size_t>(j - 1)] = 4;
  }
  rt::write_line(6, "");
  std::string head = " Excluded ";
  head += std::to_string(count);
  head += " SNPs from ";
  // This is the length of the list as given, including repeated numbers and chromosomes that no
  // SNP lies on.
  head += std::to_string(exclude.size());
  head += " chromosomes: ";
  write_list_line(head, exclude);
  return count;
}

// Action 's' adds 100 to the status of every SNP on chromosome sex_chr or above and 'u' takes it
// off again, so a status of 4 becomes 104 and then 4. The calls must alternate, with the same map
// and sex_chr: a second 's' would pass the int8 limit of 127, and a lone 'u' would turn 0 into
// -100.
void mask_sex_chr(std::span<std::int8_t> snp_status, char action, const chrinfo_map& m, std::int32_t sex_chr) {
  if (action != 's' && action != 'u') return;
  if (sex_chr == 0) {
    if (action == 's') {
      rt::write(6, "(/,a)", "    No sex Chromosome information is available");
      rt::write(6, "(/,a)", "    Parent-progeny conflicts or HWE could eliminate SNPs in sex Chr");
      rt::write(6, "(/,a)", "    Provide map information and sex Chr to checks using autosomes");
    }
    return;
  }
  const idx n = static_cast<idx>(snp_status.size());
  if (m.empty()) {
    rt::write_line(6, " Sex chromosome was set but not map information was provided !! ");
    rt::stop();
  }
  need_rows(m, n);
  auto counts = [&](idx& masked, idx& bare) {
    masked = bare = 0;
    for (std::int8_t s : snp_status) {
      // Masked SNPs are recognised by the offset alone; exactly 100 means the status was 0 before
      // masking.
      masked += s >= 100;
      bare += s == 100;
    }
  };
  idx masked = 0, bare = 0;
  if (action == 's') {
    for (idx j = 1; j <= n; ++j)
      if (m.chromosome(j) >= sex_chr) snp_status[static_cast<std::size_t>(j - 1)] += 100;
    counts(masked, bare);
    rt::write(6, "(/,a,i0)", "    SNPs from sex chr were MASKED for checks on Parentage conflicts or HWE: ", masked);
    rt::write(6, "(a,i0)", "    SNPs from sex chr with no flags: ", bare);
  } else {
    // Counted before the offset is removed, since afterwards these SNPs could no longer be told
    // apart by status.
    counts(masked, bare);
    rt::write(6, "(/,a,i0)", "    SNPs from sex chr were UNMASKED for checks on Parentage conflicts or HWE: ", masked);
    rt::write(6, "(a,i0)", "    SNPs from sex chr with no flags: ", bare);
    for (idx j = 1; j <= n; ++j)
      if (m.chromosome(j) >= sex_chr) snp_status[static_cast<std::size_t>(j - 1)] -= 100;
  }
}

} // namespace genotypes
