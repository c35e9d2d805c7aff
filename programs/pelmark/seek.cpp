// Pelmark parent search: candidate lists and the parent seek.
#include "seek.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/filecheck.hpp"
#include "genotypes/mendelian.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "runtime/format.hpp"
#include "runtime/array.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"

namespace pelmark {

namespace {

using idx = std::int64_t;

std::string trimmed(std::string_view id) { return std::string(common::trim_right(id)); }

void append(animal_list& l, const pelmark_state& st, const std::string& id) {
  const common::db_hash& t = st.pelmark_pedigree_hash;
  l.ids.push_back(common::pad_id(common::trim_right(id), row_id_len));
  l.geno.push_back(common::get_el_int(t, st.field.geno));
  l.ren.push_back(common::get_el_int(t, st.field.ren));
  ++l.count;
}

void print_listed(const pelmark_state& st, const std::string& id, std::int32_t n) {
  const common::db_hash& t = st.pelmark_pedigree_hash;
  rt::print("geno", common::get_el_int(t, st.field.geno), "mate", common::get_el_int(t, st.field.mate), id, n);
}

} // namespace

std::int32_t read_marked_list(const std::string& file, std::int32_t field, std::int32_t mark, const list_texts& texts) {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  common::db_hash& t = st.pelmark_pedigree_hash;
  rt::write_line(6, "");
  rt::write_line(6, texts.heading);
  rt::write_line(6, "");
  common::check_file(file);
  rt::open(list_unit, file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::int32_t count = 0;
  std::string id;
  std::vector<std::string> words(common::id_max_words);
  while (common::read_list_id(list_unit, o.alpha_size, id, words)) {
    if (!common::find_rec(t, id)) rt::fail(texts.not_found, id);
    const std::int32_t was = common::get_el_int(t, field);
    if (was != 0) rt::fail(trimmed(id) + texts.already, was);
    common::insert_el_int(t, field, mark);
    if (common::get_el_int(t, st.field.geno) == 0) rt::fail(trimmed(id) + texts.no_genotype);
    ++count;
  }
  rt::write_line(6, std::string(texts.count) + std::to_string(count));
  rt::close(list_unit);
  return count;
}

void read_seek_sires() {
  static constexpr list_texts texts{" Sire information for seek relationship",
                                    "Error Sire not found in pedigree or do not has a genotype!!!",
                                    " Sire already added as sire (1) or dam (2): ", " Sire with no genotype information",
                                    " Number of Sires for seek: "};
  pelmark_state& st = state();
  const std::int32_t n = read_marked_list(trimmed(options().sire_file), st.field.mate, 1, texts);
  st.parents[0] = {};
  st.parents[0].ids.reserve(static_cast<std::size_t>(n));
}

void read_seek_dams() {
  static constexpr list_texts texts{" Dam information for seek relationship",
                                    "Error Dam not found in pedigree or do not has a genotype!!!",
                                    " Dam already added as sire (1) or dam (2): ", " Dam with no genotype information",
                                    " Number of Dams for seek: "};
  pelmark_state& st = state();
  const std::int32_t n = read_marked_list(trimmed(options().dam_file), st.field.mate, 2, texts);
  st.parents[1] = {};
  st.parents[1].ids.reserve(static_cast<std::size_t>(n));
}

void get_parent_list(int method, int sex) {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  common::db_hash& t = st.pelmark_pedigree_hash;
  const ped_fields& f = st.field;
  animal_list& l = st.parents[static_cast<std::size_t>(sex - 1)];
  l = {};
  rt::write_line(6, "");
  rt::write_line(6, " Get list of parents - Method (1-given, 2-detected in pedigree): " + std::to_string(method));
  std::string id, parent;
  if (method == 2) {
    if (o.msglev >= 1) rt::print("Get parents - 1st step");
    for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
      const std::int32_t slot = t.current;
      common::get_el_char(t, sex == 1 ? f.sireID : f.damID, parent);
      if (common::find_rec(t, parent)) common::insert_el_int(t, f.mate, sex);
      t.current = slot;
    }
    if (o.msglev >= 1) rt::print("Get parents - 2nd step");
  }
  if (o.msglev >= 1 && method == 2) {
    std::int32_t n = 0;
    for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
      if (common::get_el_int(t, f.mate) != sex || common::get_el_int(t, f.geno) <= 0) continue;
      common::get_el_char(t, f.animID, id);
      print_listed(st, id, ++n);
    }
    rt::print("Get parents - 3rd step");
  }
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    if (common::get_el_int(t, f.mate) != sex) continue;
    // A parent of the pedigree without a genotype is marked but not listed; a listed one has one.
    if (method == 2 && common::get_el_int(t, f.geno) <= 0) continue;
    common::get_el_char(t, f.animID, id);
    append(l, st, id);
    if (o.msglev >= 1 && method == 1) print_listed(st, id, l.count);
  }
  rt::write_line(6, " Number of parent: " + std::to_string(l.count) + " of sex: " + std::to_string(sex));
}

namespace {

// A match line: label, the two identifiers, counts, ratio, missing counts and call rates.
void put_match_line(std::string& out, const char* label, const std::string& id, const std::string& c, std::int32_t nc,
                    std::int32_t tested, float ratio, std::int32_t miss_a, std::int32_t miss_c, std::int32_t miss,
                    float rate_a, float rate_c, float rate) {
  out += label;
  out += id;
  out += ' ';
  out += c;
  out += ' ';
  rt::put_i(out, nc, 10);
  rt::put_i(out, tested, 10);
  rt::put_f(out, ratio, 10, 4);
  for (std::int32_t v : {miss_a, miss_c, miss}) rt::put_i(out, v, 6);
  for (float v : {rate_a, rate_c, rate}) rt::put_f(out, v, 10, 4);
  out += '\n';
}

void put_codes_line(std::string& out, const genotype_rows& M, idx k, const std::string& id, std::int32_t row,
                    std::vector<std::int8_t>& codes) {
  codes.resize(static_cast<std::size_t>(M.nsnp));
  M.unpack(row, codes);
  out += ' ';
  out += std::to_string(k);
  out += ' ';
  out += id;
  out += ' ';
  out += std::to_string(row);
  out += ' ';
  for (std::int8_t c : codes) out += static_cast<char>('0' + c);
  out += '\n';
}

// The message line of an animal's outcome: its number, identifier and the parent's name.
void put_outcome_line(std::string& out, std::int32_t ren, const std::string& id, const std::string& name10, const char* text) {
  out += ' ';
  out += std::to_string(ren);
  out += ' ';
  out += id;
  out += ' ';
  out += name10;
  out += text;
  out += '\n';
}

// An entry of the seek's walk of the table: an animal it examines or, with msglev 1 or more, one it
// passes over for its call rate (whose line is printed in its place).
struct examinee {
  bool low = false;
  std::int32_t slot = 0, ren = 0, geno = 0, yob = 0, flag = 0;
  std::int32_t number = 0;           // 1, 2, ... among the examined animals
  std::int32_t best = 0, link = 0;   // ped_links(ren, sex + 2) and (ren, sex) before the seek
  std::string id, parent;            // as stored, alpha_size characters
};

// The seek of one animal: its lines and the state it leaves.
struct seek_outcome {
  std::string seek_text, screen_text;
  int result = 0;                    // 0 not found, 1 assigned, 2 found but cannot be assigned
  std::int32_t best = 0, link = 0, flag = 0;
  std::int64_t parent = -1;          // -1 unchanged, -2 the blank code, k >= 0 candidate k
};

// What every animal's seek reads: the candidates and the settings.
struct seek_inputs {
  const pelmark_options& o;
  const pelmark_state& st;
  const animal_list& l;
  const std::vector<std::string>& cid;        // candidates' identifiers at alpha_size
  const std::vector<std::int32_t>& cyob;      // their years, absolute
  const std::vector<char>& cand_ok;           // their call rates pass
  const std::vector<std::int64_t>& desc_at;   // examined e's recorded descendants among the candidates:
  const std::vector<std::int32_t>& desc;      //   desc[desc_at[e] .. desc_at[e + 1]), ascending
  const std::string& name10;
};

// Which candidates k0 .. k1-1 examined animal e (its number - 1) is compared with, in pass[k0 .. k1):
// older (or of unknown year), not itself, not a recorded descendant, called.
void mark_compared(const seek_inputs& in, const examinee& x, std::size_t e, char* pass, std::size_t k0, std::size_t k1) {
  for (std::size_t k = k0; k < k1; ++k)
    pass[k] = in.cand_ok[k] && !(x.yob != 0 && in.cyob[k] != 0 && x.yob <= in.cyob[k]) && in.l.ren[k] != x.ren;
  const auto d0 = in.desc.begin() + in.desc_at[e], d1 = in.desc.begin() + in.desc_at[e + 1];
  for (auto d = std::lower_bound(d0, d1, static_cast<std::int32_t>(k0)); d != d1 && static_cast<std::size_t>(*d) < k1; ++d)
    pass[static_cast<std::size_t>(*d)] = 0;
}

// The seek of examined animal x against the candidates that pass, with the counts of the pairs:
// the decisions and every line, in list order, as they would be taken and written one by one.
void seek_one(const seek_inputs& in, const examinee& x, const char* pass, const genotypes::pair_code_counts* counts,
              std::vector<std::int8_t>& codes, seek_outcome& r) {
  const pelmark_options& o = in.o;
  const pelmark_state& st = in.st;
  const std::int32_t m = st.nsnp;
  const bool loud = o.msglev >= 1;
  std::string& out = r.seek_text;
  std::string& screen = r.screen_text;
  out.clear();
  screen.clear();
  r.result = 0;
  r.best = x.best;
  r.link = x.link;
  r.flag = x.flag;
  r.parent = -1;

  std::string head = "Seek for parent: " + x.id + " " + in.name10 + " " + x.parent + " ";
  if (loud) {
    screen += "AT:  " + std::to_string(x.number) + " " + x.id + std::to_string(x.flag) + " " + std::to_string(x.geno) + " " +
              std::to_string(x.ren) + " \n";
    screen += head + '\n';
  }
  out += head;
  out += '\n';
  if (o.msglev > 10) {
    for (std::size_t k = 0; k < in.cid.size(); ++k) {
      put_codes_line(screen, st.M, static_cast<idx>(k + 1), x.id, x.geno, codes);
      put_codes_line(screen, st.M, static_cast<idx>(k + 1), in.cid[k], in.l.geno[k], codes);
    }
  }
  for (std::size_t k = 0; k < in.cid.size(); ++k) {
    if (!pass[k]) continue;
    const std::int32_t nc = counts[k].opposing, miss = counts[k].missing;
    const std::int32_t tested = o.divtype == 2 ? m - miss : m;
    const float rate = 1.0f - static_cast<float>(miss) / static_cast<float>(m);
    // No SNP known in both is no evidence: such a pair is no match, its ratio 0.
    const float ratio = tested > 0 ? static_cast<float>(nc) / static_cast<float>(tested) : 0.0f;
    const bool match = tested > 0 && !genotypes::is_parent_conflict(nc, tested, st.rule);
    const std::int32_t cg = in.l.geno[k];
    auto match_line = [&](std::string& to, const char* label) {
      put_match_line(to, label, x.id, in.cid[k], nc, tested, ratio, st.n_missing(x.geno), st.n_missing(cg), miss,
                     st.call_rate(x.geno), st.call_rate(cg), rate);
    };
    if (!match) {
      if (loud) match_line(screen, " No-Match: ");
      match_line(out, "    No-Match: ");
      continue;
    }
    if (loud) match_line(screen, " Match:    ");
    match_line(out, "    Match:    ");
    const std::int32_t best = r.best;
    const std::int32_t pos = static_cast<std::int32_t>(k + 1);
    if (best > nc) {
      if (loud)
        screen += "assign parent " + in.name10 + " " + x.id + " " + in.cid[k] + " " + std::to_string(x.ren) + " " +
                  std::to_string(pos) + " " + std::to_string(nc) + " " + std::to_string(best) + " \n";
      r.best = nc;
      r.link = in.l.ren[k];
      r.parent = static_cast<std::int64_t>(k);
      r.flag = 3;
      r.result = 1;
    } else {
      if (loud)
        screen += std::string(best == nc ? "can not assign parent both same # conflicts" : "other parent assigned with lower nc") +
                  " " + x.id + " " + in.cid[k] + " " + std::to_string(r.link) + " " + std::to_string(r.link) + " " +
                  std::to_string(nc) + " " + std::to_string(best) + " \n";
      if (best == nc) {
        r.link = 0;
        r.parent = -2;
        r.flag = 2;
        r.result = 2;
      }
    }
  }
  if (r.result == 0) {
    if (loud) put_outcome_line(screen, x.ren, x.id, in.name10, "  NOT found");
    if (r.flag == 2) {
      r.link = 0;
      r.parent = -2;
    }
  } else if (r.result == 2) {
    if (loud) put_outcome_line(screen, x.ren, x.id, in.name10, "  found but can not be assigned");
    r.link = 0;
    r.parent = -2;
    r.flag = 5;
  }
}

// For every examined animal (by ren, examined[ren] = its number - 1, or -1; its year ey[e]), the
// candidates recorded in the pedigree as its descendants that the age rule lets through: each
// candidate's ancestors walked through the links as read, gathered by animal in candidate order
// (desc_at, desc as in seek_inputs). A loop in the recorded links ends the walk where it returns.
// Allocates an integer per animal for each thread.
void recorded_descendants(const pelmark_state& st, const animal_list& l, const std::vector<std::int32_t>& cyob,
                          const std::vector<std::int32_t>& examined, const std::vector<std::int32_t>& ey,
                          std::vector<std::int64_t>& desc_at, std::vector<std::int32_t>& desc) {
  const std::size_t ne = ey.size(), n = examined.size();
  auto parent = [&](int c, std::int32_t r) {
    const std::vector<std::int32_t>& p = st.parent_ren[static_cast<std::size_t>(c)];
    return r > 0 && static_cast<std::size_t>(r) < p.size() ? p[static_cast<std::size_t>(r)] : 0;
  };
  // Pairs (examined, candidate) of each thread's slice of candidates, in candidate order.
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> found(static_cast<std::size_t>(rt::parallel_threads()));
  rt::parallel_for(0, static_cast<idx>(l.count), [&](idx lo, idx hi, int th) {
    std::vector<std::int32_t> seen(n, 0), stack;
    auto& pairs = found[static_cast<std::size_t>(th)];
    for (idx k = lo; k < hi; ++k) {
      const auto mark = static_cast<std::int32_t>(k + 1);
      const std::int32_t year = cyob[static_cast<std::size_t>(k)];
      stack.assign(1, l.ren[static_cast<std::size_t>(k)]);
      while (!stack.empty()) {
        const std::int32_t r = stack.back();
        stack.pop_back();
        for (int c = 0; c < 2; ++c) {
          const std::int32_t a = parent(c, r);
          if (a <= 0 || static_cast<std::size_t>(a) >= n || seen[static_cast<std::size_t>(a)] == mark) continue;
          seen[static_cast<std::size_t>(a)] = mark;
          stack.push_back(a);
          const std::int32_t e = examined[static_cast<std::size_t>(a)];
          if (e < 0) continue;
          const std::int32_t y = ey[static_cast<std::size_t>(e)];
          if (!(y != 0 && year != 0 && y <= year)) pairs.emplace_back(e, static_cast<std::int32_t>(k));
        }
      }
    }
  }, rt::grain_for(1000.0));
  // By animal; candidates ascending within each, the slices being in candidate order.
  std::fill(desc_at.begin(), desc_at.end(), 0);
  for (const auto& pairs : found)
    for (const auto& pr : pairs) ++desc_at[static_cast<std::size_t>(pr.first) + 1];
  for (std::size_t e = 0; e < ne; ++e) desc_at[e + 1] += desc_at[e];
  desc.assign(static_cast<std::size_t>(desc_at[ne]), 0);
  std::vector<std::int64_t> at(desc_at.begin(), desc_at.end() - 1);
  for (const auto& pairs : found)
    for (const auto& pr : pairs) desc[static_cast<std::size_t>(at[static_cast<std::size_t>(pr.first)]++)] = pr.second;
}

} // namespace

void seek_parents(int seektype, int sex) {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  common::db_hash& t = st.pelmark_pedigree_hash;
  const ped_fields& f = st.field;
  const std::string name = sex == 1 ? "Sire" : "Dam";
  const std::string name10 = common::pad_id(name, 10);
  rt::write_line(6, "");
  rt::write_line(6, " Seek information for: " + name10);
  rt::write_line(6, " Method (1-only non-match, 2-all genotyped): " + std::to_string(seektype));
  if (!o.yob_flag) rt::write_line(6, " No years of birth (no --yob): no age rule, the animal's recorded descendants are skipped");
  const std::string code = common::missing_parent_codes(o.alpha_size);
  rt::open(seek_unit, "Seek_" + name + (seektype == 2 ? "_all.txt" : ".txt"),
           {rt::Status::replace, rt::Form::formatted, rt::Action::write});

  const std::int32_t parent_field = sex == 1 ? f.sireID : f.damID;
  const std::int32_t flag_field = sex == 1 ? f.flgsire : f.flgdam;
  const animal_list& l = st.parents[static_cast<std::size_t>(sex - 1)];
  const auto n_cand = static_cast<std::size_t>(l.count);

  // The candidates' identifiers at the table's length, their years of birth and call rates.
  std::vector<std::string> cid(n_cand);
  std::vector<std::int32_t> cyob(n_cand, 0);
  std::vector<char> cand_ok(n_cand);
  for (std::size_t k = 0; k < n_cand; ++k) {
    cid[k] = common::pad_id(common::trim_right(l.ids[k]), o.alpha_size);
    if (common::find_rec(t, cid[k])) cyob[k] = std::abs(common::get_el_int(t, f.yob));
    cand_ok[k] = !(o.thr_call_rate > st.call_rate(l.geno[k]));
  }

  // The walk of the table, in record order: the animals examined (and those passed over for their
  // call rate, whose lines take their places). An animal's seek changes only its own record and
  // its own rows of ped_links, so the seeks run side by side.
  std::vector<examinee> walk;
  std::vector<std::size_t> examined_at;  // entries of walk examined, in order
  std::vector<std::int32_t> examined(static_cast<std::size_t>(std::max(st.n_animals, 0)) + 1, -1);
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    if (common::get_el_int(t, f.stat) != 1) continue;
    const std::int32_t flag = common::get_el_int(t, flag_field);
    if (seektype == 1 && flag != 2) continue;
    const std::int32_t geno = common::get_el_int(t, f.geno);
    if (geno == 0) continue;
    examinee x;
    x.low = o.thr_call_rate > st.call_rate(geno);
    if (x.low && o.msglev < 1) continue;
    x.slot = t.current;
    x.ren = common::get_el_int(t, f.ren);
    x.geno = geno;
    x.flag = flag;
    x.yob = common::get_el_int(t, f.yob);
    common::get_el_char(t, f.animID, x.id);
    common::get_el_char(t, parent_field, x.parent);
    if (!x.low) {
      RT_CHECK_INDEX("examined animal", x.ren, 1, st.ped_links.rows());
      x.number = static_cast<std::int32_t>(examined_at.size()) + 1;
      x.best = st.ped_links(x.ren, sex + 2);
      x.link = st.ped_links(x.ren, sex);
      if (static_cast<std::size_t>(x.ren) < examined.size()) examined[static_cast<std::size_t>(x.ren)] = x.number - 1;
      examined_at.push_back(walk.size());
    }
    walk.push_back(std::move(x));
  }
  const std::size_t ne = examined_at.size();
  std::vector<std::int32_t> ey(ne);
  for (std::size_t e = 0; e < ne; ++e) ey[e] = walk[examined_at[e]].yob;
  std::vector<std::int64_t> desc_at(ne + 1, 0);
  std::vector<std::int32_t> desc;
  recorded_descendants(st, l, cyob, examined, ey, desc_at, desc);
  const seek_inputs in{o, st, l, cid, cyob, cand_ok, desc_at, desc, name10};

  // Blocks of examined animals, each holding about seek_block_bytes of lines. The threads count the
  // pairs of a block in tiles of a group of animals by a run of candidates (each candidate's row read
  // once for the group), then seek its animals one by one, each animal's lines written into its own
  // text; meanwhile the calling thread writes the lines of the block before and applies its
  // outcomes in record order, half during each step.
  constexpr std::size_t group = 16, tile = 256;
  const double line_bytes = 140.0 + (o.msglev >= 1 ? 150.0 : 0.0) + (o.msglev > 10 ? 2.0 * (st.nsnp + 60.0) : 0.0);
  const auto fill = static_cast<std::size_t>(static_cast<double>(o.seek_block_bytes) /
                                             (200.0 + (line_bytes + 13.0) * static_cast<double>(n_cand)));
  const std::size_t per_block = std::clamp<std::size_t>(fill, group, 4096);
  const std::size_t block_rows = std::min(per_block, ne);
  const std::size_t n_blocks = (ne + per_block - 1) / per_block;
  const std::size_t tiles = std::max<std::size_t>(1, (n_cand + tile - 1) / tile);
  std::array<std::vector<seek_outcome>, 2> outcomes;
  for (auto& v : outcomes) v.resize(block_rows);
  std::vector<char> pass(block_rows * n_cand);
  std::vector<genotypes::pair_code_counts> counts(block_rows * n_cand);
  // A pair costs its row's words and, when compared, a line of formatted numbers.
  const double work = static_cast<double>(ne) * static_cast<double>(n_cand) * static_cast<double>(st.M.words + 500);

  std::int32_t totals[3] = {0, 0, 0};
  std::size_t walked = 0;  // entries of walk written
  // Writes the entries of the walk up to examined animal number upto, and the animals passed over
  // that follow it, from the outcomes of block b.
  auto write_upto = [&](std::size_t b, std::size_t upto) {
    const std::vector<seek_outcome>& out = outcomes[b % 2];
    for (; walked < walk.size(); ++walked) {
      const examinee& x = walk[walked];
      if (x.low) {
        rt::print(x.id, "low call rate", st.call_rate(x.geno));
        continue;
      }
      if (static_cast<std::size_t>(x.number) > upto) break;
      const seek_outcome& r = out[static_cast<std::size_t>(x.number - 1) - b * per_block];
      if (!r.screen_text.empty()) rt::write_text(6, r.screen_text);
      rt::write_text(seek_unit, r.seek_text);
      ++totals[r.result];
      t.current = x.slot;
      if (r.parent != -1) common::insert_el_char(t, parent_field, r.parent == -2 ? code : cid[static_cast<std::size_t>(r.parent)]);
      if (r.flag != x.flag) common::insert_el_int(t, flag_field, r.flag);
      st.ped_links(x.ren, sex) = r.link;
      st.ped_links(x.ren, sex + 2) = r.best;
    }
  };
  rt::parallel_batches([&](rt::batches& team) {
    for (std::size_t b = 0; b < n_blocks; ++b) {
      const std::size_t first = b * per_block, count = std::min(ne, first + per_block) - first;
      const std::size_t groups = (count + group - 1) / group;
      std::vector<seek_outcome>& out = outcomes[b % 2];
      // The block before: its first half while this one is counted, the rest while it is sought.
      const std::size_t half = first - per_block / 2;
      team.run(
          static_cast<idx>(groups * tiles),
          [&](idx task) {
            const std::size_t g = static_cast<std::size_t>(task) / tiles, c = static_cast<std::size_t>(task) % tiles;
            const std::size_t i0 = g * group, i1 = std::min(count, i0 + group);
            const std::size_t k0 = c * tile, k1 = std::min(n_cand, k0 + tile);
            for (std::size_t i = i0; i < i1; ++i)
              mark_compared(in, walk[examined_at[first + i]], first + i, pass.data() + i * n_cand, k0, k1);
            for (std::size_t k = k0; k < k1; ++k) {
              const genotypes::packed_row row = st.M.row(l.geno[k]);
              for (std::size_t i = i0; i < i1; ++i)
                if (pass[i * n_cand + k]) counts[i * n_cand + k] = genotypes::count_pair_codes_w8(st.M.row(walk[examined_at[first + i]].geno), row);
            }
          },
          [&] {
            if (b > 0) write_upto(b - 1, half);
          });
      team.run(
          static_cast<idx>(count),
          [&](idx i) {
            std::vector<std::int8_t> codes;
            const auto at = static_cast<std::size_t>(i);
            seek_one(in, walk[examined_at[first + at]], pass.data() + at * n_cand, counts.data() + at * n_cand, codes, out[at]);
          },
          [&] {
            if (b > 0) write_upto(b - 1, first);
          });
    }
    // The last block, and the animals passed over when none is examined.
    write_upto(n_blocks > 0 ? n_blocks - 1 : 0, ne);
  }, rt::threads_for(work));
  rt::close(seek_unit);

  rt::write_line(6, "");
  rt::write_line(6, " Seek parents for total number of animals: " + std::to_string(ne));
  rt::write_line(6, " Found: " + std::to_string(totals[1]));
  rt::write_line(6, " Not Found: " + std::to_string(totals[0]));
  rt::write_line(6, " Found but cannot assign: " + std::to_string(totals[2]));
}

} // namespace pelmark
