// Pelmark parent search: candidate lists and the parent seek.
#include "seek.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/filecheck.hpp"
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

void append(animal_list& l, const pelmark_options& o, const std::string& id) {
  const common::db_hash& t = o.pelmark_pedigree_hash;
  l.ids.push_back(common::pad_id(common::trim_right(id), row_id_len));
  l.geno.push_back(common::get_el_int(t, o.field.geno));
  l.ren.push_back(common::get_el_int(t, o.field.ren));
  ++l.count;
}

void print_listed(const pelmark_options& o, const std::string& id, std::int32_t n) {
  const common::db_hash& t = o.pelmark_pedigree_hash;
  rt::print("geno", common::get_el_int(t, o.field.geno), "mate", common::get_el_int(t, o.field.mate), id, n);
}

} // namespace

std::int32_t read_marked_list(pelmark_options& o, const std::string& file, std::int32_t field, std::int32_t mark,
                              const list_texts& texts) {
  common::db_hash& t = o.pelmark_pedigree_hash;
  rt::write_line(6, "");
  rt::write_line(6, texts.heading);
  rt::write_line(6, "");
  common::check_file(file);
  rt::open(list_unit, file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::int32_t count = 0;
  std::string id;
  while (common::read_list_id(list_unit, o.alpha_size, id, o.words)) {
    if (!common::find_rec(t, id)) rt::fail(texts.not_found, id);
    const std::int32_t was = common::get_el_int(t, field);
    if (was != 0) rt::fail(trimmed(id) + texts.already, was);
    common::insert_el_int(t, field, mark);
    if (common::get_el_int(t, o.field.geno) == 0) rt::fail(trimmed(id) + texts.no_genotype);
    ++count;
  }
  rt::write_line(6, std::string(texts.count) + std::to_string(count));
  rt::close(list_unit);
  return count;
}

void read_seek_sires(pelmark_options& o) {
  static constexpr list_texts texts{" Sire information for seek relationship",
                                    "Error Sire not found in pedigree or do not has a genotype!!!",
                                    " Sire already added as sire (1) or dam (2): ", " Sire with no genotype information",
                                    " Number of Sires for seek: "};
  const std::int32_t n = read_marked_list(o, trimmed(o.sire_file), o.field.mate, 1, texts);
  o.parents[0] = {};
  o.parents[0].ids.reserve(static_cast<std::size_t>(n));
}

void read_seek_dams(pelmark_options& o) {
  static constexpr list_texts texts{" Dam information for seek relationship",
                                    "Error Dam not found in pedigree or do not has a genotype!!!",
                                    " Dam already added as sire (1) or dam (2): ", " Dam with no genotype information",
                                    " Number of Dams for seek: "};
  const std::int32_t n = read_marked_list(o, trimmed(o.dam_file), o.field.mate, 2, texts);
  o.parents[1] = {};
  o.parents[1].ids.reserve(static_cast<std::size_t>(n));
}

void get_parent_list(pelmark_options& o, int method, int sex) {
  common::db_hash& t = o.pelmark_pedigree_hash;
  const ped_fields& f = o.field;
  animal_list& l = o.parents[static_cast<std::size_t>(sex - 1)];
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
      print_listed(o, id, ++n);
    }
    rt::print("Get parents - 3rd step");
  }
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    if (common::get_el_int(t, f.mate) != sex) continue;
    // A parent of the pedigree without a genotype is marked but not listed; a listed one has one.
    if (method == 2 && common::get_el_int(t, f.geno) <= 0) continue;
    common::get_el_char(t, f.animID, id);
    append(l, o, id);
    if (o.msglev >= 1 && method == 1) print_listed(o, id, l.count);
  }
  rt::write_line(6, " Number of parent: " + std::to_string(l.count) + " of sex: " + std::to_string(sex));
}

namespace {

// A match line: label, the two identifiers, counts, ratio, missing counts and call rates.
void put_match_line(std::string& out, const char* label, const std::string& id, const std::string& c, std::int32_t nc,
                    std::int32_t tested, float ratio, std::int32_t miss_a, std::int32_t miss_c, std::int32_t miss,
                    float rate_a, float rate_c, float rate) {
  out = label;
  out += id;
  out += ' ';
  out += c;
  out += ' ';
  rt::put_i(out, nc, 10);
  rt::put_i(out, tested, 10);
  rt::put_f(out, ratio, 10, 4);
  for (std::int32_t v : {miss_a, miss_c, miss}) rt::put_i(out, v, 6);
  for (float v : {rate_a, rate_c, rate}) rt::put_f(out, v, 10, 4);
}

std::string codes_line(const pelmark_options& o, idx k, const std::string& id, std::int32_t row) {
  std::vector<std::int8_t> codes(static_cast<std::size_t>(o.M.nsnp));
  o.M.unpack(row, codes);
  std::string s = " ";
  s += std::to_string(k);
  s += ' ';
  s += id;
  s += ' ';
  s += std::to_string(row);
  s += ' ';
  for (std::int8_t c : codes) s += static_cast<char>('0' + c);
  return s;
}

// The message line of an animal's outcome: its number, identifier and the parent's name.
std::string outcome_line(std::int32_t ren, const std::string& id, const std::string& name10, const char* text) {
  std::string s(1, ' ');
  s += std::to_string(ren);
  s += ' ';
  s += id;
  s += ' ';
  s += name10;
  s += text;
  return s;
}

} // namespace

void seek_parents(pelmark_options& o, int seektype, int sex) {
  common::db_hash& t = o.pelmark_pedigree_hash;
  const ped_fields& f = o.field;
  const std::string name = sex == 1 ? "Sire" : "Dam";
  const std::string name10 = common::pad_id(name, 10);
  rt::write_line(6, "");
  rt::write_line(6, " Seek information for: " + name10);
  rt::write_line(6, " Method (1-only non-match, 2-all genotyped): " + std::to_string(seektype));
  const std::string code = common::missing_parent_codes(o.alpha_size);
  rt::open(seek_unit, "Seek_" + name + (seektype == 2 ? "_all.txt" : ".txt"),
           {rt::Status::replace, rt::Form::formatted, rt::Action::write});

  const std::int32_t parent_field = sex == 1 ? f.sireID : f.damID;
  const std::int32_t flag_field = sex == 1 ? f.flgsire : f.flgdam;
  const animal_list& l = o.parents[static_cast<std::size_t>(sex - 1)];
  const auto n_cand = static_cast<std::size_t>(l.count);
  const std::int32_t m = o.nsnp;

  // The candidates' identifiers at the table's length and their years of birth, looked up once.
  std::vector<std::string> cid(n_cand);
  std::vector<std::int32_t> cyob(n_cand, 0);
  for (std::size_t k = 0; k < n_cand; ++k) {
    cid[k] = common::pad_id(common::trim_right(l.ids[k]), o.alpha_size);
    if (common::find_rec(t, cid[k])) cyob[k] = std::abs(common::get_el_int(t, f.yob));
  }

  // The animals examined, in table order (the walk below examines the same ones: an animal's
  // seek changes only its own record).
  struct examinee {
    std::int32_t geno, yob;
    std::string id;
  };
  std::vector<examinee> queue;
  std::string id, parent, line;
  auto examines = [&](std::int32_t geno) {
    if (common::get_el_int(t, f.stat) != 1) return false;
    if (seektype == 1 && common::get_el_int(t, flag_field) != 2) return false;
    return geno != 0 && !(o.thr_call_rate > o.call_rate(geno));
  };
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::int32_t geno = common::get_el_int(t, f.geno);
    if (!examines(geno)) continue;
    common::get_el_char(t, f.animID, id);
    queue.push_back({geno, common::get_el_int(t, f.yob), id});
  }
  std::vector<char> cand_ok(n_cand);
  for (std::size_t k = 0; k < n_cand; ++k) cand_ok[k] = !(o.thr_call_rate > o.call_rate(l.geno[k]));
  // The candidates an animal is compared with: older (or of unknown year), not itself, called.
  auto compared = [&](const examinee& e, std::size_t k) {
    return cand_ok[k] && !(e.yob != 0 && cyob[k] != 0 && e.yob <= cyob[k]) && cid[k] != e.id;
  };
  // Counts of blocks of examined animals: each candidate's row read once for the whole block on the
  // threads; the walk then takes the decisions and writes the lines animal by animal.
  const std::size_t block = 16;
  std::vector<genotypes::pair_code_counts> counts(block * n_cand);
  std::size_t block_at = 0, block_end = 0;
  auto count_block = [&](std::size_t from) {
    block_at = from;
    block_end = std::min(queue.size(), from + block);
    rt::parallel_for(0, static_cast<idx>(n_cand), [&](idx lo, idx hi, int) {
      for (idx kk = lo; kk < hi; ++kk) {
        const auto k = static_cast<std::size_t>(kk);
        const genotypes::packed_row c = o.M.row(l.geno[k]);
        for (std::size_t e = block_at; e < block_end; ++e)
          if (compared(queue[e], k)) counts[(e - block_at) * n_cand + k] = genotypes::count_pair_codes_w8(o.M.row(queue[e].geno), c);
      }
    });
  };

  std::int32_t examined = 0;
  std::int32_t totals[3] = {0, 0, 0};
  std::vector<std::size_t> pass;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::int32_t slot = t.current;
    const std::int32_t ren = common::get_el_int(t, f.ren), geno = common::get_el_int(t, f.geno);
    if (common::get_el_int(t, f.stat) != 1) continue;
    common::get_el_char(t, f.animID, id);
    common::get_el_char(t, parent_field, parent);
    if (seektype == 1 && common::get_el_int(t, flag_field) != 2) continue;
    if (geno == 0) continue;
    if (o.thr_call_rate > o.call_rate(geno)) {
      if (o.msglev >= 1) rt::print(id, "low call rate", o.call_rate(geno));
      continue;
    }
    ++examined;
    std::string head = "Seek for parent: " + id + " " + name10 + " " + parent + " ";
    if (o.msglev >= 1) {
      rt::write_line(6, "AT:  " + std::to_string(examined) + " " + id + std::to_string(common::get_el_int(t, flag_field)) +
                            " " + std::to_string(geno) + " " + std::to_string(ren) + " ");
      rt::write_line(6, head);
    }
    rt::write_line(seek_unit, head);

    // The candidates that pass the age, identity and call-rate filters, in list order.
    const auto e = static_cast<std::size_t>(examined - 1);
    RT_CHECK_INDEX("examined animal", static_cast<std::int64_t>(e), 0, static_cast<std::int64_t>(queue.size()) - 1);
    if (e >= block_end) count_block(e);
    const examinee& self = queue[e];
    pass.clear();
    for (std::size_t k = 0; k < n_cand; ++k) {
      if (o.msglev > 10) {
        rt::write_line(6, codes_line(o, static_cast<idx>(k + 1), id, geno));
        rt::write_line(6, codes_line(o, static_cast<idx>(k + 1), cid[k], l.geno[k]));
      }
      if (compared(self, k)) pass.push_back(k);
    }
    const genotypes::pair_code_counts* row = counts.data() + (e - block_at) * n_cand;

    t.current = slot;
    int result = 0;
    for (std::size_t k : pass) {
      const std::int32_t nc = row[k].opposing, miss = row[k].missing;
      const std::int32_t tested = o.divtype == 2 ? m - miss : m;
      const float rate = 1.0f - static_cast<float>(miss) / static_cast<float>(m);
      // No SNP known in both is no evidence: such a pair is no match, its ratio 0.
      const float ratio = tested > 0 ? static_cast<float>(nc) / static_cast<float>(tested) : 0.0f;
      const bool match = tested > 0 && !genotypes::is_parent_conflict(nc, tested, o.geno.rule);
      const std::int32_t cg = l.geno[k];
      auto match_line = [&](const char* label) {
        put_match_line(line, label, id, cid[k], nc, tested, ratio, o.n_missing(geno), o.n_missing(cg), miss,
                       o.call_rate(geno), o.call_rate(cg), rate);
        return line;
      };
      if (!match) {
        if (o.msglev >= 1) rt::write_line(6, match_line(" No-Match: "));
        rt::write_line(seek_unit, match_line("    No-Match: "));
        continue;
      }
      if (o.msglev >= 1) rt::write_line(6, match_line(" Match:    "));
      rt::write_line(seek_unit, match_line("    Match:    "));
      const std::int32_t best = o.ped_links(ren, sex + 2);
      const std::int32_t pos = static_cast<std::int32_t>(k + 1);
      if (best > nc) {
        if (o.msglev >= 1)
          rt::write_line(6, "assign parent " + name10 + " " + id + " " + cid[k] + " " + std::to_string(ren) + " " +
                                std::to_string(pos) + " " + std::to_string(nc) + " " + std::to_string(best) + " ");
        o.ped_links(ren, sex + 2) = nc;
        o.ped_links(ren, sex) = l.ren[k];
        common::insert_el_char(t, parent_field, cid[k]);
        common::insert_el_int(t, flag_field, 3);
        result = 1;
      } else {
        const std::int32_t linked = o.ped_links(ren, sex);
        if (o.msglev >= 1)
          rt::write_line(6, std::string(best == nc ? "can not assign parent both same # conflicts" : "other parent assigned with lower nc") +
                                " " + id + " " + cid[k] + " " + std::to_string(linked) + " " + std::to_string(linked) + " " +
                                std::to_string(nc) + " " + std::to_string(best) + " ");
        if (best == nc) {
          o.ped_links(ren, sex) = 0;
          common::insert_el_char(t, parent_field, code);
          common::insert_el_int(t, flag_field, 2);
          result = 2;
        }
      }
    }
    ++totals[result];
    if (result == 0) {
      if (o.msglev >= 1) rt::write_line(6, outcome_line(ren, id, name10, "  NOT found"));
      if (common::get_el_int(t, flag_field) == 2) {
        o.ped_links(ren, sex) = 0;
        common::insert_el_char(t, parent_field, code);
      }
    } else if (result == 2) {
      if (o.msglev >= 1) rt::write_line(6, outcome_line(ren, id, name10, "  found but can not be assigned"));
      o.ped_links(ren, sex) = 0;
      common::insert_el_char(t, parent_field, code);
      common::insert_el_int(t, flag_field, 5);
    }
  }
  rt::close(seek_unit);

  rt::write_line(6, "");
  rt::write_line(6, " Seek parents for total number of animals: " + std::to_string(examined));
  rt::write_line(6, " Found: " + std::to_string(totals[1]));
  rt::write_line(6, " Not Found: " + std::to_string(totals[0]));
  rt::write_line(6, " Found but cannot assign: " + std::to_string(totals[2]));
}

} // namespace pelmark
