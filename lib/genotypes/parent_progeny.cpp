// Parent-progeny Mendelian conflicts: the census of pairs and trios, the SNP pass (conflicts per SNP
// over the pair and trio tests) with the SNP decision, the animal pass (opposing homozygotes per
// pair) with its reports, removals and parent searches, and the new pedigree of the search mode.
//
// The pairs of both passes are fixed when the check starts (the mark of the animal pass does not
// change who is tested), so the codes are streamed once: tiles of 64 SNP columns are gathered into
// rows of 64 bytes, every test compares two or three such rows, and the per-SNP and per-pair counts
// add up tile by tile. The SNPs that the decision takes out are streamed again for their part of the
// pair counts, which the animal pass does not include; everything is then decided in pedigree order.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "genotypes/qc_steps.hpp"
#include "genotypes/tiles.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

constexpr idx tile_width = 64;  // SNP columns of a tile: one row of a tile is one cache line

// Two genotype rows (0-based) compared over a tile; the SNP pass adds its conflicts per SNP, the
// animal pass counts them into its pair's total.
struct tile_pair {
  std::int32_t progeny = 0, parent = 0;
  bool snp_pass = false;
  std::int32_t animal_slot = -1;  // index into the animal pass's counts, -1 when not in it
};
struct tile_trio {
  std::int32_t sire = 0, dam = 0, progeny = 0;
};

// A test of the animal pass, in pedigree order.
struct animal_test {
  std::int32_t animal = 0;   // pedigree number of the progeny
  std::int32_t progeny = 0;  // its genotype number
  std::int32_t parent = 0;   // pedigree number of the parent
  std::int32_t parent_gen = 0;
  std::int32_t role = 2;     // 2 sire, 3 dam
};

// Per-SNP counts of one tile (added into snp_count at the tile's columns) and per-pair counts
// (added into pair_count) of the tests over a tile of rows of tile_width codes.
void count_tile(const std::int8_t* tile, std::span<const tile_pair> pairs, std::span<const tile_trio> trios,
                std::int32_t* col_count, std::int32_t* pair_count) {
#if defined(__SSE2__)
  const __m128i two = _mm_set1_epi8(2), zero = _mm_setzero_si128();
  __m128i acc[4] = {zero, zero, zero, zero};
  int pending = 0;
  auto flush = [&] {
    alignas(16) std::uint8_t b[64];
    for (int q = 0; q < 4; ++q) {
      _mm_store_si128(reinterpret_cast<__m128i*>(b + 16 * q), acc[q]);
      acc[q] = zero;
    }
    for (int t = 0; t < 64; ++t) col_count[t] += b[t];
    pending = 0;
  };
  for (const tile_pair& p : pairs) {
    const std::int8_t* a = tile + static_cast<idx>(p.progeny) * tile_width;
    const std::int8_t* b = tile + static_cast<idx>(p.parent) * tile_width;
    __m128i m[4];
    for (int q = 0; q < 4; ++q) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * q));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * q));
      // Opposing homozygotes: both codes in {0, 2} (their union is 2) and different.
      m[q] = _mm_andnot_si128(_mm_cmpeq_epi8(x, y), _mm_cmpeq_epi8(_mm_or_si128(x, y), two));
    }
    if (p.animal_slot >= 0) {
      int c = 0;
      for (int q = 0; q < 4; ++q) c += __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(m[q])));
      pair_count[p.animal_slot] += c;
    }
    if (p.snp_pass) {
      for (int q = 0; q < 4; ++q) acc[q] = _mm_sub_epi8(acc[q], m[q]);
      if (++pending == 255) flush();
    }
  }
  if (pending > 0) flush();
#else
  for (const tile_pair& p : pairs) {
    const std::int8_t* a = tile + static_cast<idx>(p.progeny) * tile_width;
    const std::int8_t* b = tile + static_cast<idx>(p.parent) * tile_width;
    int c = 0;
    for (int t = 0; t < tile_width; ++t) {
      const int v = (a[t] | b[t]) == 2 && a[t] != b[t];
      c += v;
      if (p.snp_pass) col_count[t] += v;
    }
    if (p.animal_slot >= 0) pair_count[p.animal_slot] += c;
  }
#endif
  for (const tile_trio& t : trios) {
    const std::int8_t* s = tile + static_cast<idx>(t.sire) * tile_width;
    const std::int8_t* d = tile + static_cast<idx>(t.dam) * tile_width;
    const std::int8_t* o = tile + static_cast<idx>(t.progeny) * tile_width;
    for (int k = 0; k < tile_width; ++k) col_count[k] += trio_conflict(s[k], d[k], o[k]);
  }
}

// Streams the columns cols of C in tiles and adds the tests' counts: per SNP into snp_count (by SNP
// number, when given) and per pair into pair_count.
void stream_tests(const rt::Matrix<std::int8_t>& C, std::span<const idx> cols, std::span<const tile_pair> pairs,
                  std::span<const tile_trio> trios, std::vector<std::int32_t>* snp_count,
                  std::vector<std::int32_t>& pair_count) {
  const idx ngen = C.rows();
  std::vector<std::int8_t> tile(static_cast<std::size_t>(ngen * tile_width), 5);
  std::int32_t col_count[tile_width];
  for (std::size_t k0 = 0; k0 < cols.size(); k0 += tile_width) {
    const std::size_t nk = std::min<std::size_t>(tile_width, cols.size() - k0);
    if (nk < tile_width) std::fill(tile.begin(), tile.end(), std::int8_t{5});  // missing codes never conflict
    tiles::gather_rows(C, 0, ngen, cols.subspan(k0, nk), tile.data(), tile_width);
    std::fill_n(col_count, tile_width, 0);
    count_tile(tile.data(), pairs, trios, col_count, pair_count.data());
    if (snp_count)
      for (std::size_t t = 0; t < nk; ++t) (*snp_count)[static_cast<std::size_t>(cols[k0 + t] - 1)] += col_count[t];
  }
}

void banner(std::int32_t mode) {
  if (mode == 1) {
    const std::string stars = "   " + std::string(63, '*');
    rt::print("");
    rt::print(stars);
    rt::print("   ** OPTION 1 - Conflicts were only detected - No changes !!!! **");
    rt::print(stars);
  } else if (mode == 2) {
    const std::string stars = "   " + std::string(50, '*');
    rt::print("");
    rt::print(stars);
    rt::print("   ** OPTION 2 - Detect and search for parent      **");
    rt::print("   **            not implemented - No changes !!!! **");
    rt::print(stars);
    rt::print("    Generating new pedigree !!!");
  } else if (mode == 3) {
    const std::string stars = "   " + std::string(64, '*');
    rt::print("");
    rt::print(stars);
    rt::print("   **      ALL PROGENY with conflicts will be removed !!!!       **");
    rt::print("   **                                                            **");
    rt::print("   **     Use Pelmark program to correct conflicts !!      **");
    rt::print(stars);
  }
}

// The census and pair lines go to standard output and "Gen_conflicts" alike.
void both(rt::text_writer& f, std::string_view format, const auto&... items) {
  const std::string s = rt::fmt(format, items...);
  rt::write_text(6, s);
  f += s;
}

} // namespace

const rt::Matrix<std::int8_t>& qc::codes_of(const genotype_matrix& M, rt::Matrix<std::int8_t>& copy) {
  if (M.kind == genotype_matrix::holds::codes) return M.codes;
  copy.allocate(M.values.rows(), M.values.cols());
  for (idx k = 0; k < M.values.size(); ++k) copy.data()[k] = static_cast<std::int8_t>(M.values.data()[k]);
  return copy;
}

pair_rule pair_rule_of(const qc_settings& opt) {
  return {opt.exclusion_threshold, opt.exclusion_threshold_nb, opt.exclusion_threshold_nb_on};
}

void check_parent_progeny(std::int32_t mode, std::span<std::int8_t> snp_status, genotype_state& g,
                          const qc_settings& opt, const qc_inputs& in) {
  const std::int32_t n = in.ped ? in.ped->n : 0;
  const idx ngen = g.M.ngen(), nsnp = static_cast<idx>(snp_status.size());
  auto& removed = g.gen_removed;
  const pair_rule rule = pair_rule_of(opt);
  const bool orig = opt.readOrigId;

  // Genotype numbers of each animal and its parents (0: not genotyped or unknown).
  std::vector<std::int32_t> gen(static_cast<std::size_t>(n) + 1, 0), sire(gen), dam(gen);
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t gi = in.ped->ped(i, 4);
    if (gi < 0 || gi > ngen) {
      rt::fail("check_parent_progeny: animal", i, "has genotype number", gi, "outside 0 ..", static_cast<std::int32_t>(ngen));
    }
    gen[static_cast<std::size_t>(i)] = gi;
  }
  auto gen_of = [&](std::int32_t p) { return p >= 1 && p <= n ? gen[static_cast<std::size_t>(p)] : 0; };
  for (std::int32_t i = 1; i <= n; ++i) {
    sire[static_cast<std::size_t>(i)] = in.ped->ped(i, 2);
    dam[static_cast<std::size_t>(i)] = in.ped->ped(i, 3);
  }
  auto in_use = [&](std::int32_t gi) { return removed(gi) == 0; };
  auto in_use_animal_pass = [&](std::int32_t gi) { return removed(gi) == 0 || removed(gi) == 2; };

  // 1. Set-up.
  std::optional<rt::Matrix<std::int32_t>> seek_ped;
  if (mode == 2) {
    seek_ped.emplace(n, 6, 2147483647);
    for (std::int32_t i = 1; i <= n; ++i)
      for (int c = 1; c <= 4; ++c) (*seek_ped)(i, c) = in.ped->ped(i, c);
  }
  rt::text_writer file("Gen_conflicts");
  std::optional<rt::text_writer> all;
  if (opt.outparent_progeny) all.emplace("Gen_conflicts_all");
  const int log_unit = 567;
  if (mode == 2) rt::open(log_unit, "Pelmark", {rt::Status::replace});

  // 2. Census.
  idx effective = 0, sire_pairs = 0, dam_pairs = 0, trios = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t gi = gen[static_cast<std::size_t>(i)];
    if (gi == 0 || !in_use(gi)) continue;
    ++effective;
    const std::int32_t gs = gen_of(sire[static_cast<std::size_t>(i)]), gd = gen_of(dam[static_cast<std::size_t>(i)]);
    const bool s = gs != 0 && in_use(gs), d = gd != 0 && in_use(gd);
    sire_pairs += s;
    dam_pairs += d;
    trios += s && d;
  }
  rt::write(6, "(/,a)", " Quality Control - Check Parent-Progeny Mendelian conflicts");
  file += rt::fmt("(a)", " Quality Control - Check Parent-Progeny Mendelian  conflicts");
  both(file, "(/,a,i0,a,i0,a,i0)", "    Total animals: ", n, " - Genotyped animals: ", ngen, " - Effective: ", effective);
  both(file, "(/,a,i0)", "    Number of pairs Individual - Sire: ", sire_pairs);
  both(file, "(a,i0)", "    Number of pairs Individual - Dam: ", dam_pairs);
  both(file, "(a,i0)", "    Number of trios Individual - Sire - Dam: ", trios);

  // 3. Sex chromosomes out of the tests.
  mask_sex_chr(snp_status, 's', g.chrinfo, opt.sex_chr);

  // The tests of both passes, in pedigree order; pairs shared by the passes are counted once.
  std::vector<tile_pair> pairs;
  std::vector<tile_trio> trio_tests;
  std::vector<animal_test> tests;
  std::unordered_map<std::uint64_t, std::size_t> pair_at;
  auto pair_index = [&](std::int32_t progeny, std::int32_t parent) {
    const std::uint64_t key = (static_cast<std::uint64_t>(progeny) << 32) | static_cast<std::uint32_t>(parent);
    auto [it, fresh] = pair_at.try_emplace(key, pairs.size());
    if (fresh) pairs.push_back({progeny - 1, parent - 1, false, -1});
    return it->second;
  };
  idx evaluations = 0;
  auto snp_pair = [&](std::int32_t progeny, std::int32_t parent) {
    const std::size_t at = pair_index(progeny, parent);
    // The same pair twice (one animal as sire and dam) is a second test of its own.
    if (pairs[at].snp_pass) pairs.push_back({progeny - 1, parent - 1, true, -1});
    else pairs[at].snp_pass = true;
    ++evaluations;
  };
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t gi = gen[static_cast<std::size_t>(i)];
    const std::int32_t gs = gen_of(sire[static_cast<std::size_t>(i)]), gd = gen_of(dam[static_cast<std::size_t>(i)]);
    if (gi == 0 || (gs == 0 && gd == 0)) continue;
    // SNP pass.
    if (in_use(gi)) {
      if (gs == 0) {
        if (in_use(gd)) snp_pair(gi, gd);
      } else if (gd == 0) {
        if (in_use(gs)) snp_pair(gi, gs);
      } else if (!opt.trio) {
        if (in_use(gs)) snp_pair(gi, gs);
        if (in_use(gd)) snp_pair(gi, gd);
      } else if (in_use(gs) && in_use(gd)) {
        trio_tests.push_back({gs - 1, gd - 1, gi - 1});
        ++evaluations;
      } else if (in_use(gs)) {
        snp_pair(gi, gs);
      } else if (in_use(gd)) {
        snp_pair(gi, gd);
      }
    }
    // Animal pass.
    if (!in_use_animal_pass(gi) || (opt.trio && gs != 0 && gd != 0)) continue;
    auto animal_pair = [&](std::int32_t parent, std::int32_t gp, std::int32_t role) {
      if (!in_use_animal_pass(gp)) return;
      tests.push_back({i, gi, parent, gp, role});
    };
    if (gs != 0) animal_pair(sire[static_cast<std::size_t>(i)], gs, 2);
    if (gd != 0) animal_pair(dam[static_cast<std::size_t>(i)], gd, 3);
  }
  // Slots of the animal pass's counts: one per pair test (an animal whose sire is its dam gets two).
  for (std::size_t t = 0; t < tests.size(); ++t) {
    const std::size_t at = pair_index(tests[t].progeny, tests[t].parent_gen);
    const auto slot = static_cast<std::int32_t>(t);
    if (pairs[at].animal_slot >= 0) pairs.push_back({tests[t].progeny - 1, tests[t].parent_gen - 1, false, slot});
    else pairs[at].animal_slot = slot;
  }

  // 4. The stream over the SNPs in use.
  rt::Matrix<std::int8_t> real_codes;
  const rt::Matrix<std::int8_t>& C = qc::codes_of(g.M, real_codes);
  std::vector<idx> in_use_cols;
  for (idx j = 1; j <= nsnp; ++j)
    if (snp_status[static_cast<std::size_t>(j - 1)] == 0) in_use_cols.push_back(j);
  std::vector<std::int32_t> snp_count(static_cast<std::size_t>(nsnp), 0), pair_count(tests.size(), 0);
  rt::write(6, "(/,a)", " Checking SNPs for Mendelian conflicts");
  if (!trio_tests.empty()) qc::announce_trio_table(g.trio_table_set);
  if (!pairs.empty() || !trio_tests.empty()) stream_tests(C, in_use_cols, pairs, trio_tests, &snp_count, pair_count);

  // 5. SNP decision.
  idx marked = 0;
  if (evaluations < opt.number_parent_progeny_evaluations) {
    rt::write(6, "(a,i0)", "    SNPs not masked, low # parent-progeny evaluations: ", evaluations);
  } else {
    std::optional<rt::text_writer> rate_file;
    if (opt.out_snp_exclusion_error_rate) {
      rate_file.emplace("SNP_Mendelian_error_rate");
      rt::write(6, "(/,a)", "    Statistics for SNP Mendelian error rate in file:\"SNP_Mendelian_error_rate\"");
    }
    const idx n0 = static_cast<idx>(in_use_cols.size());
    rt::write(6, "(/,a,i0)", "    Total number of effective SNP: ", n0);
    file += rt::fmt("(a,i0)", "    Total number of effective SNP: ", n0);
    rt::write(6, "(a,i0)", "    Total number of parent-progeny evaluations: ", evaluations);
    std::vector<idx> out;
    for (idx j = 1; j <= nsnp; ++j) {
      const std::int32_t c = snp_count[static_cast<std::size_t>(j - 1)];
      const float rate = static_cast<float>(c) / static_cast<float>(evaluations);
      if (rate_file) {
        *rate_file += rt::fmt("(a,3i10,f10.4)", " Snp ", j, c, evaluations, rate);
        rate_file->flush_if_full();
      }
      if (c > 0 && static_cast<double>(rate) >= opt.exclusion_threshold_snp && mode == 3 &&
          snp_status[static_cast<std::size_t>(j - 1)] == 0)
        out.push_back(j);
    }
    if (rate_file) rate_file->close();
    // The animal pass leaves these SNPs out: take their share off the pair counts while their codes
    // are still there.
    if (!out.empty() && !tests.empty()) {
      std::vector<tile_pair> animal_pairs;
      for (const tile_pair& p : pairs)
        if (p.animal_slot >= 0) animal_pairs.push_back({p.progeny, p.parent, false, p.animal_slot});
      std::vector<std::int32_t> part(tests.size(), 0);
      stream_tests(C, out, animal_pairs, {}, nullptr, part);
      for (std::size_t t = 0; t < tests.size(); ++t) pair_count[t] -= part[t];
    }
    for (idx j : out) {
      snp_status[static_cast<std::size_t>(j - 1)] = 5;
      qc::set_column_missing(g.M, j, opt.missing_code);
    }
    marked = static_cast<idx>(out.size());
    rt::write(6, "(a,i0)", "    Number of SNPs with Mendelian conflicts: ", marked);
    file += rt::fmt("(a,i0)", "    Number of SNPs with Mendelian conflicts: ", marked);
  }

  // 6. Animal pass.
  rt::write(6, "(/,a)", " Checking Animals for Mendelian conflicts");
  idx neff = 0;
  for (std::int8_t s : snp_status) neff += s == 0;
  rt::write(6, "(/,a,i0)", "    Total number of effective SNP for checks on Animals: ", neff);
  file += rt::fmt("(a,i0,/)", "    Total number of effective SNP for checks on Animals: ", neff);
  const std::int32_t divisor = static_cast<std::int32_t>(opt.whichsnpdiv == 2 ? nsnp : neff);
  struct counters {
    std::int32_t sire = 0, tot_sire = 0, dam = 0, tot_dam = 0, ind = 0, tot_ind = 0;
  };
  std::vector<counters> cnt(static_cast<std::size_t>(ngen) + 1);
  auto id20 = [&](std::int32_t k) { return std::string(qc::orig_id(in, k)); };
  idx total = 0;
  for (std::size_t t = 0; t < tests.size(); ++t) {
    const animal_test& a = tests[t];
    const std::int32_t k = pair_count[t];
    const float rate = static_cast<float>(k) / static_cast<float>(divisor);
    counters& cp = cnt[static_cast<std::size_t>(a.parent_gen)];
    counters& ci = cnt[static_cast<std::size_t>(a.progeny)];
    (a.role == 2 ? cp.tot_sire : cp.tot_dam) += 1;
    ci.tot_ind += 1;
    const bool conflict = is_parent_conflict(k, divisor, rule);
    if (all) {
      const char* text = a.role == 2 ? "Animal - Sire " : "Animal - Dam  ";
      std::string label = conflict ? "No_Match" : "Match";
      label.resize(10, ' ');
      if (orig)
        *all += rt::fmt("(a,2(a20,1x),i10,f10.4,1x,a)", text, id20(a.animal), id20(a.parent), k, rate, label);
      else
        *all += rt::fmt("(a,3i10,f10.4,1x,a)", text, a.animal, a.parent, k, rate, label);
      all->flush_if_full();
    }
    if (!conflict) continue;
    (a.role == 2 ? cp.sire : cp.dam) += 1;
    ci.ind += 1;
    ++total;
    if (mode == 3) removed(a.progeny) = 2;
    if (mode == 2) qc::seek_parent_in(C, a.animal, snp_status, a.role, *seek_ped, g, opt, in, log_unit);
    const char* text = a.role == 2 ? "   Animal - Sire Conflict" : "   Animal - Dam Conflict";
    if (orig)
      file += rt::fmt("(a,2(a20,1x),i10,f10.4)", text, id20(a.animal), id20(a.parent), k, rate);
    else
      file += rt::fmt("(a,3i10,f10.4)", text, a.animal, a.parent, k, rate);
    file.flush_if_full();
  }

  // 7. Summary.
  rt::write(6, "(/,a,i0)", "    Number of Parent-Progeny Mendelian Conflicts: ", total);
  file += rt::fmt("(/,a,i0)", "   Number of Parent-Progeny Mendelian Conflicts: ", total);
  if (total > 0) {
    file += rt::list("");
    if (orig)
      file += rt::fmt("(2a12,1x,20a12)", "#_Gen", "Sarnow_Id", "OrigId", "#_sire", "tot_#_sire", "#_dam",
                      "tot_#_dam", "#_ind", "tot_#_ind");
    else
      file += rt::fmt("(20a12)", "#_Gen", "Sarnow_Id", "#_sire", "tot_#_sire", "#_dam", "tot_#_dam", "#_ind",
                      "tot_#_ind");
    for (idx k = 1; k <= ngen; ++k) {
      const counters& c = cnt[static_cast<std::size_t>(k)];
      if (c.sire + c.dam + c.ind <= 0) continue;
      const std::int32_t id = g.genId(k);
      if (orig)
        file += rt::fmt("(2i12,1x,a12,6i12)", k, id, id20(id), c.sire, c.tot_sire, c.dam, c.tot_dam, c.ind,
                        c.tot_ind);
      else
        file += rt::fmt("(8i12)", k, id, c.sire, c.tot_sire, c.dam, c.tot_dam, c.ind, c.tot_ind);
      file.flush_if_full();
    }
    rt::print("   Output stored in \"Gen_conflicts\"");
    if (opt.outparent_progeny) rt::print("   Output stored in \"Gen_conflicts_all\"");
    banner(mode);
  }

  // 8. New pedigree of the search: pedigree numbers stand where there are no original identifiers.
  if (mode == 2 && total > 0) {
    auto name = [&](std::int32_t k) { return orig ? std::string(qc::orig_id(in, k)) : std::to_string(k); };
    for (std::int32_t i = 1; i <= n; ++i) {
      const auto& s = *seek_ped;
      std::string a = name(s(i, 1)), b = name(s(i, 2)), c = name(s(i, 3));
      std::string l, l9;
      for (int col = 1; col <= 6; ++col) {
        l += std::to_string(s(i, col));
        l += ' ';
      }
      for (std::string* x : {&a, &b, &c}) {
        std::string padded = *x;
        if (orig) padded.resize(25, ' ');
        l += padded;
        l += ' ';
        l9 += *x;
        l9 += ' ';
      }
      rt::write_line(878, l);
      rt::write_line(879, l9);
    }
  }

  // 9. End.
  file.close();
  if (all) all->close();
  if (mode == 2) {
    rt::close(log_unit);
    rt::close(878);
    rt::close(879);
  }
  mask_sex_chr(snp_status, 'u', g.chrinfo, opt.sex_chr);
}

namespace qc {

void parent_progeny(run& r) { check_parent_progeny(r.opt.verify_parentage, r.snp_status, r.g, r.opt, r.in); }

} // namespace qc
} // namespace genotypes
