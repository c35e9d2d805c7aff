// SNP and animal filters of the quality control: SNP call rate, minor allele frequency, monomorphic
// SNPs, Hardy-Weinberg equilibrium, animal call rate and duplicate map positions. Each is one pass
// over the columns of M in storage order (or none, where the frequencies decide); per-animal counts
// are gathered column by column.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "genotypes/qc_steps.hpp"
#include "genotypes/tiles.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace qc {
namespace {

// Screens SNPs and animals on one shared run, where a SNP status of 0 means still in use and a
// nonzero code records why it was dropped. The SNP steps write those codes and, apart from the
// position check, also blank the SNP's column in M, so counts taken later see the change. The
// animal call rate uses only SNPs whose status is 0 at that moment, so its result depends on which
// SNP steps ran before it. Frequencies are read from the run and not recomputed here.
std::int8_t& status_of(run& r, idx j) { return r.snp_status[static_cast<std::size_t>(j - 1)]; }

// Removes SNP j for a reason: its genotypes become missing; code goes in when its status is 0.
void remove_snp(run& r, idx j, std::int8_t code) {
  set_column_missing(r.M, j, r.missing);
  // The first reason wins: a SNP dropped for call rate keeps code 1 even if its allele frequency
  // fails later.
  if (status_of(r, j) == 0) status_of(r, j) = code;
}

void list_line(rt::text_writer& f, const std::string& line) {
  f += line;
  f.flush_if_full();
}

} // namespace

void snp_call_rate(run& r) {
  std::optional<rt::text_writer> out;
  if (r.opt.outcallrate) out.emplace("callrate");
  const bool remove = r.opt.callrate_on;
  idx count = 0;
  // The counts of the columns on the threads, the decisions and lines in order.
  std::vector<idx> missing_of(static_cast<std::size_t>(r.nsnp));
  // Each task writes only the entries of its own columns, so no locking is needed. All counts are
  // complete before the loop below starts to blank columns.
  rt::parallel_for(
      1, r.nsnp + 1,
      [&](idx j0, idx j1, int) {
        for (idx j = j0; j < j1; ++j) missing_of[static_cast<std::size_t>(j - 1)] = count_in_column(r.M, j, r.missing);
      },
      rt::grain_for(static_cast<double>(r.ngen)));
  for (idx j = 1; j <= r.nsnp; ++j) {
    const idx missing = missing_of[static_cast<std::size_t>(j - 1)];
    // The rate is rounded to single precision and then widened for the comparison. 90 of 100
    // becomes about 0.89999998, so a change of precision here can change which SNPs on the
    // threshold are dropped.
    const float rate = static_cast<float>(r.ngen - missing) / static_cast<float>(r.ngen);
    if (out)
      list_line(*out, rt::list(static_cast<std::int32_t>(j), rate, static_cast<std::int32_t>(missing),
                               static_cast<std::int32_t>(r.ngen)));
    if (static_cast<double>(rate) < r.opt.callrate) {
      if (remove) remove_snp(r, j, 1);
      // Counts failures whether or not they are removed; the closing message tells the two cases
      // apart.
      ++count;
    }
  }
  if (out) out->close();
  rt::write_line(6, "");
  if (remove)
    rt::write(6, "(a,f5.2,a,i0)", " Quality Control - SNPs with Call Rate < callrate (", r.opt.callrate,
              ") will removed: ", count);
  else if (count > 0)
    rt::write(6, "(a,f5.2,a,i0)", " Quality Control - SNPs with Call Rate < callrate (", r.opt.callrate,
              ") Exist - NOT REMOVED: ", count);
}

void minor_allele_frequency(run& r) {
  idx count = 0;
  for (idx j = 1; j <= r.nsnp; ++j) {
    const double f = r.qc_freq(j);
    // Tests both alleles, since f may belong to the commoner one: with minfreq 0.05, f = 0.03 and
    // f = 0.97 both fail. SNPs of any status are tested, so the count can include some that were
    // dropped earlier.
    if (f < r.opt.minfreq || 1.0 - f < r.opt.minfreq) {
      remove_snp(r, j, 2);
      ++count;
    }
  }
  rt::write_line(6, "");
  rt::write(6, "(a,f5.2,a,i0)", " Quality Control - SNPs with MAF < minfreq (", r.opt.minfreq, ") will removed: ", count);
}

void monomorphic_snps(run& r) {
  const bool remove = r.opt.monomorphic;
  idx count = 0;
  for (idx j = 1; j <= r.nsnp; ++j) {
    const double f = r.qc_freq(j);
    // An exact comparison: a SNP with even a tiny nonzero frequency of the second allele is not
    // monomorphic.
    if (f == 0.0 || f == 1.0) {
      if (remove) remove_snp(r, j, 3);
      ++count;
    }
  }
  rt::write_line(6, "");
  if (remove)
    rt::write(6, "(a,i0)", " Quality Control - Monomorphic SNPs will be removed: ", count);
  else if (count > 0)
    rt::write(6, "(a,i0)", " Quality Control - Monomorphic SNPs Exist - NOT REMOVED: ", count);
}

void hardy_weinberg(run& r) {
  const idx count = check_hwe(r.qc_freq, r.snp_status, r.M, r.g.chrinfo, r.opt);
  rt::write(6, "(/,a,i0)", " Quality control - HWE SNPs removed: ", count);
}

void excluded_samples(run& r) { mark_excluded_samples(r.opt.excludeSample, r.g.gen_removed); }

void animal_call_rate(run& r) {
  rt::text_writer removed("Gen_call_rate");
  std::optional<rt::text_writer> out;
  if (r.opt.outcallrate) out.emplace("callrate_a");
  r.out.n_low_callrate = 0;
  idx nvalid = 0;
  // The denominator of the animal rates: SNPs in use, not all SNPs.
  for (std::int8_t s : r.snp_status) nvalid += s == 0;
  // Called genotypes per animal at the SNPs in use (values truncated to integers).
  std::vector<std::int64_t> called;
  if (r.M.kind == genotype_matrix::holds::codes) {
    // Slices of the animals on the threads, each counting its rows over every SNP in use.
    called.assign(static_cast<std::size_t>(r.ngen), 0);
    const auto miss = static_cast<std::int8_t>(r.missing);
    rt::parallel_for(
        0, r.ngen,
        [&](idx i0, idx i1, int) {
          // One counter for the animals i0 to i1 - 1 (0-based). Every task walks all columns in
          // use but reads only its own rows, so the copies into called never overlap.
          tiles::row_counter rc(i1 - i0);
          for (idx j = 1; j <= r.nsnp; ++j)
            if (status_of(r, j) == 0) rc.add_not_equal(r.M.codes.col(j) + i0, miss);
          std::copy(rc.totals().begin(), rc.totals().end(), called.begin() + i0);
        },
        rt::grain_for(static_cast<double>(r.nsnp)));
  } else {
    called.assign(static_cast<std::size_t>(r.ngen), 0);
    for (idx j = 1; j <= r.nsnp; ++j) {
      if (status_of(r, j) != 0) continue;
      const double* col = r.M.values.col(j);
      // Truncation makes a stored 5.2 count as missing when the missing code is 5.
      for (idx i = 0; i < r.ngen; ++i) called[static_cast<std::size_t>(i)] += std::trunc(col[i]) != r.missing;
    }
  }
  const bool remove = r.opt.callrateAnim_on;
  for (idx i = 1; i <= r.ngen; ++i) {
    // With no SNP in use this is 0 / 0, a NaN. The negated test below then skips the animal, so
    // nobody is removed for lack of SNPs.
    const float rate = static_cast<float>(called[static_cast<std::size_t>(i - 1)]) / static_cast<float>(nvalid);
    if (out) list_line(*out, rt::list(static_cast<std::int32_t>(i), rate));
    if (!(static_cast<double>(rate) < r.opt.callrateAnim)) continue;
    if (remove) {
      const std::int32_t id = r.g.genId(i);
      if (r.opt.readOrigId)
        removed += rt::fmt("(a,i10,1x,a,1x,f5.2)", " Genotyped Animal with low call rate  ", id,
                           orig_id25(r.in, id), rate);
      else
        removed += rt::fmt("(a,i10,f5.2)", " Genotyped Animal with low call rate REMOVED", id, rate);
      removed.flush_if_full();
      // Only marks the animal; its genotypes stay in M. The mark replaces whatever removal code
      // was there.
      r.g.gen_removed(i) = 1;
    }
    ++r.out.n_low_callrate;
  }
  removed.close();
  if (out) out->close();
  if (remove)
    rt::write(6, "(/,a,f5.2,a,i0)", " Quality Control - Removed Animals with Call rate < callrate (",
              r.opt.callrateAnim, "): ", r.out.n_low_callrate);
  else if (r.out.n_low_callrate > 0)
    rt::write(6, "(/,a,f5.2,a,i0)", " Quality Control - Animals that should be REMOVED for Call rate < callrate (",
              r.opt.callrateAnim, "): ", r.out.n_low_callrate);
}

void same_position(run& r) {
  const chrinfo_map& m = r.g.chrinfo;
  if (m.empty()) {
    rt::write_line(6, "Map file not given, no information to check same position of SNPS");
    rt::stop();
  }
  common::db_hash t;
  common::init_db(t);
  common::add_fields(t, "key", "character", 20);
  common::add_fields(t, "count", "integer");
  common::set_index(t, "key");
  common::setup_db(t, 100);
  // "(i0,a,i0)" of chromosome, "_" and position in 20 characters.
  auto key_of = [&](idx j) {
    std::string k = std::to_string(m.map(j, 2));
    k += '_';
    k += std::to_string(m.map(j, 3));
    // Brings every key to the 20 characters of the indexed field: chromosome 7, position 1200
    // gives "7_1200" and 14 blanks. The underscore keeps 1 and 23 apart from 12 and 3.
    k.resize(20, ' ');
    return k;
  };
  for (idx j = 1; j <= r.nsnp; ++j) {
    common::insert_el_char(t, "key", key_of(j));
    common::insert_el_int(t, "count", common::get_el_int(t, "count") + 1);
  }
  idx count = 0;
  // A second pass is needed because a count is final only after all SNPs are entered; in a single
  // pass the first SNP of a pair would still see 1.
  for (idx j = 1; j <= r.nsnp; ++j) {
    const std::string k = key_of(j);
    if (!common::find_rec(t, k)) {
      rt::fail("chr_pos", k, "not found");
    }
    const std::int32_t n = common::get_el_int(t, "count");
    // Every SNP in use at a shared position goes, with none kept as representative. Since n also
    // counts SNPs already dropped, a SNP can go because of one that is no longer in use.
    if (n > 1 && status_of(r, j) == 0) {
      // Sets the status directly instead of calling remove_snp, so the genotypes in M are left as
      // they are.
      status_of(r, j) = 8;
      ++count;
    }
    if (r.opt.msg > 5) rt::print("SNP at same position", n, m.map(j, 1), m.map(j, 2), m.map(j, 3));
  }
  if (count > 0) rt::write(6, "(a,i0)", " Removed SNP at same position: ", count);
}

} // namespace qc

std::int64_t check_hwe(const rt::Array<double>& freq, std::span<std::int8_t> snp_status, genotype_matrix& M,
                const chrinfo_map& map, const qc_settings& opt) {
  const std::int64_t nsnp = static_cast<std::int64_t>(snp_status.size());
  const std::int64_t ngen = M.ngen();
  // Paired with the 'u' call after the loop, which tests only SNPs whose status is 0 in between. A
  // return added between the two would skip the second call.
  mask_sex_chr(snp_status, 's', map, opt.sex_chr);
  std::int64_t count = 0;
  for (std::int64_t j = 1; j <= nsnp; ++j) {
    std::int8_t& st = snp_status[static_cast<std::size_t>(j - 1)];
    if (st != 0) continue;
    const double f = freq(j);
    // Expected share of heterozygotes, 2f(1 - f). With f = 0.3, e is 0.42; 300 heterozygotes among
    // 1000 animals give h = 0.30, and the gap of 0.12 fails a limit of 0.1.
    const double e = 2.0 * f * (1.0 - f);
    // Must be counted before the column is blanked below. The share h then divides by all animals,
    // including those with a missing code.
    const std::int64_t het = qc::count_in_column(M, j, 1);
    const double h = static_cast<double>(het) / static_cast<double>(ngen);
    // Written as a negation so that a NaN gap counts as passing and the SNP is kept.
    if (!(std::fabs(h - e) > opt.hwe)) continue;
    ++count;
    if (opt.hwe_on) {
      st = 6;
      qc::set_column_missing(M, j, opt.missing_code);
    } else {
      rt::write(6, "(a,i0,a,2f10.5,i10,f10.5)", "SNP ", j, " not in HWE ", f, e, het, h);
    }
  }
  mask_sex_chr(snp_status, 'u', map, opt.sex_chr);
  if (!opt.hwe_on && count > 0) rt::write(6, "(/,a,i0,a)", " Quality control - HWE SNPs should be REMOVED: ", count);
  return count;
}

} // namespace genotypes
