// The search for a parent of an animal whose recorded parent conflicts: every genotyped animal in
// use is a candidate; its opposing homozygotes with the animal are counted for all candidates in one
// pass over the columns of the tested SNPs, then the candidates are judged in pedigree order.
#include <string>
#include <vector>

#include "genotypes/qc_steps.hpp"
#include "genotypes/tiles.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace qc {
namespace {

constexpr std::int32_t unset = 2147483647;

// An animal's name in the search lines: its original identifier, or its pedigree number when the
// pedigree was read without them.
std::string name_of(const qc_inputs& in, bool orig, std::int32_t k) {
  return orig ? std::string(orig_id(in, k)) : std::to_string(k);
}

// Values of the pedigree line's 5th field and the sex code (only read with original identifiers).
std::int32_t value_at(const rt::Array<std::int32_t>& a, std::int32_t k) {
  return k >= a.lb() && k <= a.ub() ? a(k) : 0;
}

} // namespace

void seek_parent_in(const rt::Matrix<std::int8_t>& C, std::int32_t animal, std::span<const std::int8_t> snp_status,
                    std::int32_t role, rt::Matrix<std::int32_t>& seek_ped, const genotype_state& g,
                    const qc_settings& opt, const qc_inputs& in, int log_unit) {
  const std::int32_t n = in.ped ? in.ped->n : 0;
  if (animal < 1 || animal > n || (role != 2 && role != 3)) {
    rt::fail("seek_parent: animal", animal, "role", role, "outside the pedigree of", n, "animals");
  }
  const auto& ped = in.ped->ped;
  const bool orig = opt.readOrigId;
  const pair_rule rule = pair_rule_of(opt);
  const std::int32_t gi = ped(animal, 4);
  const idx ngen = C.rows();
  auto gen_of = [&](std::int32_t c) { return ped(c, 4) >= 1 && ped(c, 4) <= ngen ? ped(c, 4) : 0; };

  // Opposing homozygotes of every genotyped animal with this one over the tested SNPs.
  tiles::row_counter rc(ngen);
  std::int32_t ntest = 0;
  const bool genotyped = gi >= 1 && gi <= ngen;
  for (idx j = 1; j <= static_cast<idx>(snp_status.size()); ++j) {
    if (snp_status[static_cast<std::size_t>(j - 1)] != 0) continue;
    ++ntest;
    if (!genotyped) continue;
    const std::int8_t* col = C.col(j);
    const std::int8_t a = col[gi - 1];
    if (a == 0) rc.add_equal(col, 2);
    else if (a == 2) rc.add_equal(col, 0);
  }
  const std::vector<std::int64_t>& nc_of = rc.totals();

  const std::int32_t s = ped(animal, 2), d = ped(animal, 3);
  std::string header;
  if (orig) {
    header = "Seek for parent: ";
    header += std::to_string(role - 1);
    for (std::int32_t k : {animal, s, d}) {
      header += ' ';
      header += name_of(in, true, k);
    }
    header += ' ';
    header += std::to_string(value_at(in.ped->yob, animal));
    rt::write_line(log_unit, header);
    if (opt.msg >= 1) rt::write_line(6, header);
  } else {
    rt::write_list(log_unit, "Seek for parent: ", role - 1, animal, s, d);
    if (opt.msg >= 1) rt::print("Seek for parent: ", role - 1, animal, s, d);
  }

  int search = 0;  // 0 nothing matched, 1 a parent assigned, 2 a tie
  std::int32_t& assigned = seek_ped(animal, role);
  std::int32_t& best = seek_ped(animal, role + 3);
  const std::int32_t yob_animal = orig ? value_at(in.ped->yob, animal) : 0;
  for (std::int32_t c = 1; c <= n; ++c) {
    const std::int32_t gc = gen_of(c);
    if (gc == 0 || g.gen_removed(gc) > 0 || gc == gi || ped(c, role) == animal) continue;
    const std::int32_t sex = orig ? value_at(in.ped->parent_role, c) : 0;
    const std::int32_t yob_c = orig ? value_at(in.ped->yob, c) : 0;
    if (orig && ((sex != 0 && sex != role - 1) || (yob_animal != 0 && yob_c != 0 && !(yob_c < yob_animal)))) continue;
    const auto nc = static_cast<std::int32_t>(genotyped ? nc_of[static_cast<std::size_t>(gc - 1)] : 0);
    const float fraction = static_cast<float>(nc) / static_cast<float>(ntest);
    const bool conflict = is_parent_conflict(nc, ntest, rule);
    // The candidate's line: free format, or with original identifiers formatted.
    auto line = [&](const char* text) {
      std::string l = text;
      for (std::int32_t k : {c, ped(c, 2), ped(c, 3)}) {
        l += name_of(in, true, k);
        l += ' ';
      }
      l += std::to_string(nc);
      rt::put_f(l, fraction, 10, 4);
      l += ' ';
      l += std::to_string(yob_c);
      l += ' ';
      l += std::to_string(sex);
      l += ' ';
      return l;
    };
    if (conflict) {
      if (opt.msg >= 1) {
        if (orig) rt::write_line(6, line("   NoMatch: "));
        else rt::print("   NoMatch: ", c, ped(c, 2), ped(c, 3), nc, fraction);
      }
      continue;
    }
    if (orig) {
      if (opt.msg >= 1) rt::write_line(6, line("   Match: "));
      rt::write_line(log_unit, line("    Match: "));
    } else {
      if (opt.msg >= 1) rt::print("   Match: ", c, ped(c, 2), ped(c, 3), nc, fraction);
      rt::write_list(log_unit, "   Match: ", c, ped(c, 2), ped(c, 3), nc, fraction);
    }
    // The assign, tie and other lines: the two names, then numbers each followed by one blank.
    auto report = [&](const char* text, std::initializer_list<std::int32_t> numbers) {
      std::string l = text;
      l += ' ';
      for (std::int32_t k : {animal, c}) {
        l += name_of(in, orig, k);
        l += ' ';
      }
      for (std::int32_t v : numbers) {
        l += std::to_string(v);
        l += ' ';
      }
      rt::write_line(6, l);
    };
    const std::int32_t b = best;
    if (nc < b) {
      report("assign parent ", {animal, c, role, nc, b});
      best = nc;
      assigned = c;
      search = 1;
    } else if (nc == b) {
      report("can not assign parent both same # conflicts", {assigned, ped(animal, role), nc, b});
      best = unset;
      assigned = 0;
      search = 2;
    } else {
      report("other parent assigned with lower nc", {assigned, ped(animal, role), nc, b});
    }
  }
  auto end_line = [&](const char* text) {
    if (orig) {
      std::string id(orig_id(in, animal));
      id.resize(25, ' ');
      rt::print(animal, id, role, text);
    } else {
      rt::print(animal, animal, role, text);
    }
  };
  if (search == 0) {
    end_line("Parent NOT found");
    assigned = 0;
  } else if (search == 2) {
    end_line("Parent found but can not be assigned");
    assigned = 0;
  }
}

} // namespace qc

void seek_parent(std::int32_t animal, std::span<const std::int8_t> snp_status, std::int32_t role,
                 rt::Matrix<std::int32_t>& seek_ped, const genotype_state& g, const qc_settings& opt,
                 const qc_inputs& in, int log_unit) {
  rt::Matrix<std::int8_t> copy;
  qc::seek_parent_in(qc::codes_of(g.M, copy), animal, snp_status, role, seek_ped, g, opt, in, log_unit);
}

} // namespace genotypes
