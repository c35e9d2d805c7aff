// Pelmark kinship of listed animals.
#include "kinship.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "runtime/format.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "seek.hpp"

namespace pelmark {

using idx = std::int64_t;

// Kinship runs in three steps that share the state's kinship list: this one marks the listed
// animals in the pedigree table and leaves the list empty with room for them, collect_kinship_list
// fills it from the marks, and compute_kinship tests its pairs and writes them.
void read_kinship_list() {
  static constexpr list_texts texts{" Individuals to compute kinship",
                                    "Error individual for kinship not found in pedigree or do not has a genotype!!!",
                                    " Already added to list of kinship calculation: ",
                                    " Individual for kinship with no genotype information",
                                    " Number of individuals for kinship calculation: "};
  pelmark_state& st = state();
  const std::int32_t n =
      read_marked_list(std::string(common::trim_right(options().kinship_file)), st.field.kinship, 1, texts);
  st.kinship_list = {};
  st.kinship_list.ids.reserve(static_cast<std::size_t>(n));
}

// Appends to parallel arrays, so entry i of ids, geno and ren describes one animal. Nothing is
// cleared here: a second call without read_kinship_list between would list each animal twice. The
// geno field must already hold the animal's row in M, which compute_kinship uses.
void collect_kinship_list() {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  common::db_hash& t = st.pelmark_pedigree_hash;
  const ped_fields& f = st.field;
  animal_list& l = st.kinship_list;
  std::string id;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::int32_t mark = common::get_el_int(t, f.kinship);
    if (mark != 1) continue;
    common::get_el_char(t, f.animID, id);
    l.ids.push_back(common::pad_id(common::trim_right(id), row_id_len));
    l.geno.push_back(common::get_el_int(t, f.geno));
    l.ren.push_back(common::get_el_int(t, f.ren));
    ++l.count;
    if (o.msglev >= 1) rt::print("geno", l.geno.back(), "kinship", mark, id, l.count);
  }
  rt::print(l.count);
}

// Bounds are about 0.354, 0.177, 0.088 and 0.044, so 0.25 gives "1_degree" and a negative value
// "unrelated". No float equals one of these bounds, so the strict tests leave no gap between
// classes; only a NaN fails them all.
std::string kinship_class(float k) {
  const double v = k;
  const double b1 = std::pow(2.0, -1.5), b2 = std::pow(2.0, -2.5), b3 = 1.0 / std::pow(2.0, 3.5),
               b4 = 1.0 / std::pow(2.0, 4.5);
  const char* c = "";
  if (v > b1) c = "identical";
  else if (v > b2 && v < b1) c = "1_degree";
  else if (v > b3 && v < b2) c = "2_degree";
  else if (v > b4 && v < b3) c = "3_degree";
  else if (v < b4) c = "unrelated";
  return common::pad_id(c, 10);
}

void compute_kinship() {
  const pelmark_options& o = options();
  const pelmark_state& st = state();
  const animal_list& l = st.kinship_list;
  const auto n = static_cast<std::size_t>(l.count);
  rt::open(kinship_unit, "kinship", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  std::vector<std::string> ids(n);
  std::vector<std::int32_t> het(n);
  for (std::size_t i = 0; i < n; ++i) {
    ids[i] = std::string(common::trim_right(l.ids[i]));
    het[i] = genotypes::count_heterozygotes_w8(st.M.row(l.geno[i]));
  }
  // A rate equal to the threshold passes.
  auto passes = [&](std::size_t i) { return !(st.call_rate(l.geno[i]) < o.thr_call_rate); };
  // Blocks of first members: each later row is read once for the whole block on the threads, then
  // the block's lines are written in list order.
  const std::size_t block = 16;
  // Entry (a - a0) * n + q holds pair (a, q). The buffer is reused without clearing, so stale
  // entries remain; the writing loop must read just the pairs counted for its block: b after a,
  // both passing.
  std::vector<genotypes::pair_code_counts> counts(block * n);
  std::string line, k_text;
  for (std::size_t a0 = 0; a0 < n; a0 += block) {
    const std::size_t a1 = std::min(n, a0 + block);
    rt::parallel_for(static_cast<idx>(a0 + 1), static_cast<idx>(n), [&](idx lo, idx hi, int) {
      for (idx j = lo; j < hi; ++j) {
        const auto q = static_cast<std::size_t>(j);
        if (!passes(q)) continue;
        const genotypes::packed_row rb = st.M.row(l.geno[q]);
        // Stopping at q counts each pair once: with n = 20 and a0 = 16, row 17 meets 16 alone and
        // row 19 meets 16 to 18. Threads hold different q, so they write different entries.
        for (std::size_t a = a0; a < std::min(a1, q); ++a)
          if (passes(a)) counts[(a - a0) * n + q] = genotypes::count_pair_codes_w8(st.M.row(l.geno[a]), rb);
      }
    });
    for (std::size_t a = a0; a < a1; ++a) {
      if (!passes(a)) continue;
      const genotypes::pair_code_counts* row = counts.data() + (a - a0) * n;
      const float het_a = static_cast<float>(het[a]);
      for (std::size_t b = a + 1; b < n; ++b) {
        if (!passes(b)) {
          if (o.msglev >= 1) rt::print(ids[b], "low call rate", st.call_rate(l.geno[b]));
          continue;
        }
        const float het_b = static_cast<float>(het[b]);
        const float g = static_cast<float>(row[b].both_heterozygous) - 2.0f * static_cast<float>(row[b].opposing);
        const float k1 = g / (het_a + het_b);
        // With het_a 100, het_b 120, 60 shared heterozygotes and 5 opposing, g is 50, k1 is 50 /
        // 220 = 0.227 and k2 is 0.25 + 0.5 - 0.55 = 0.2. k2 scales by the earlier member, so list
        // order affects it.
        const float r1 = g / (2.0f * het_a), r2 = (het_a + het_b) / het_a;
        const auto k2 = static_cast<float>(static_cast<double>(r1) + 0.5 - 0.25 * static_cast<double>(r2));
        k_text.clear();
        for (float k : {k1, k2}) {
          // The class comes from the unrounded value: 0.1766 prints as 0.177 yet is "2_degree".
          rt::put_f(k_text, k, 10, 3);
          k_text += ' ';
          k_text += kinship_class(k);
        }
        line = ids[a];
        line += ' ';
        line += ids[b];
        line += ' ';
        line += k_text;
        rt::write_line(kinship_unit, line);
        line = ids[b];
        line += ' ';
        line += ids[a];
        line += ' ';
        line += k_text;
        rt::write_line(kinship_unit, line);
      }
    }
  }
  rt::close(kinship_unit);
}

} // namespace pelmark
