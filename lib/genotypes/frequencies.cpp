// Allele frequencies of the quality control: observed frequencies and "freqdata.count", the
// heterozygosity files, the frequency statistics, the frequency file, the choice of the centring,
// screening and scaling frequencies, and the frequencies after QC.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "common/filecheck.hpp"
#include "common/lines.hpp"
#include "genotypes/qc_steps.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace genotypes::qc {
namespace {

// Frequencies of every SNP over the rows with keep (all rows without), into freq.
void frequencies(run& r, const std::uint8_t* keep, rt::Array<double>& freq, std::vector<idx>* called) {
  if (called) called->assign(static_cast<std::size_t>(r.nsnp), 0);
  // Each column on its own: slices of them on the threads.
  with_genotypes(r.M, [&](auto& m) {
    using T = std::remove_reference_t<decltype(*m.data())>;
    rt::parallel_for(
        1, r.nsnp + 1,
        [&](idx j0, idx j1, int) {
          for (idx j = j0; j < j1; ++j) {
            const column_sum s = sum_column<T>(m.col(j), r.ngen, static_cast<T>(r.missing), keep);
            freq(j) = frequency_of(s);
            if (called) (*called)[static_cast<std::size_t>(j - 1)] = s.called;
          }
        },
        rt::grain_for(2.0 * static_cast<double>(r.ngen)));
  });
}

// One entry per animal: 1 when its removal code is 0.
std::vector<std::uint8_t> kept_animals(const run& r) {
  std::vector<std::uint8_t> keep(static_cast<std::size_t>(r.ngen));
  for (idx i = 0; i < r.ngen; ++i) keep[static_cast<std::size_t>(i)] = r.g.gen_removed(i + 1) == 0;
  return keep;
}

double frequency_choice(const run& r, std::int32_t code, double custom, idx j, double mean) {
  switch (code) {
    case 0: return r.file_freq(j);
    case 1: return 0.5;
    case 2: return r.freq(j);
    case 3: return mean;
    default: return custom;
  }
}

// "(4i10,f10.6)": position, missing, heterozygous and called genotypes out of total, and the
// heterozygosity in single precision (0 without a called genotype).
void hete_line(rt::text_writer& f, idx k, std::int32_t missing, std::int32_t het, idx total) {
  const std::int32_t called = static_cast<std::int32_t>(total) - missing;
  const float h = called > 0 ? static_cast<float>(het) / static_cast<float>(called) : 0.0f;
  for (idx v : {k, idx(missing), idx(het), idx(called)}) rt::put_i(f, v, 10);
  rt::put_f(f, static_cast<double>(h), 10, 6);
  f.end_line();
}

// The records (position, frequency) of a frequency file up to the first that does not read.
void frequency_records(const std::string& name, std::vector<std::pair<std::int32_t, double>>& records) {
  const int u = rt::free_unit();
  rt::open(u, name, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  for (;;) {
    std::int32_t j = 0;
    double f = 0;
    if (rt::read_free(u, j, f) != rt::ReadStatus::ok) break;
    records.emplace_back(j, f);
  }
  rt::close(u);
}

} // namespace

void observed_frequencies(run& r) {
  r.freq.allocate(r.nsnp, 1, 0.0);
  std::vector<idx> called;
  frequencies(r, nullptr, r.freq, &called);
  rt::text_writer f("freqdata.count");
  for (idx j = 1; j <= r.nsnp; ++j) {
    rt::put_i(f, j, 10);
    rt::put_f(f, r.freq(j), 10, 6);
    f.end_line();
    if (r.opt.msg >= 500) {
      const idx miss = r.ngen - called[static_cast<std::size_t>(j - 1)];
      rt::write(6, "(a,i0,a,i6,a,f10.4)", "@ snp ", j, " errors in file (5): ", miss, " mu: ", 2.0 * r.freq(j));
    }
  }
  f.close();
  r.g.snp_freq = r.freq;
}

void heterozygosity_files(run& r) {
  std::vector<std::int32_t> miss_a(static_cast<std::size_t>(r.ngen), 0), het_a(static_cast<std::size_t>(r.ngen), 0);
  rt::text_writer f("hete.count");
  with_genotypes(r.M, [&](auto& m) {
    using T = std::remove_reference_t<decltype(*m.data())>;
    const T miss = static_cast<T>(r.missing);
    for (idx j = 1; j <= r.nsnp; ++j) {
      const T* col = m.col(j);
      std::int32_t nm = 0, nh = 0;
      for (idx i = 0; i < r.ngen; ++i) {
        const std::int32_t isn = col[i] == miss, ish = col[i] == T(1);
        nm += isn;
        nh += ish;
        miss_a[static_cast<std::size_t>(i)] += isn;
        het_a[static_cast<std::size_t>(i)] += ish;
      }
      hete_line(f, j, nm, nh, r.ngen);
    }
  });
  f.close();
  rt::text_writer a("hete.count.anim");
  for (idx i = 1; i <= r.ngen; ++i)
    hete_line(a, i, miss_a[static_cast<std::size_t>(i - 1)], het_a[static_cast<std::size_t>(i - 1)], r.nsnp);
  a.close();
}

void frequency_statistics(run& r) {
  rt::print();
  rt::write_line(6, " Statistics of alleles frequencies in the current population");
  print_statistics(r.freq.vec());
}

// The file is read when either choice asks for it, so that whichfreqScale 0 has file frequencies
// too. It is read whole and closed before "freqdata.count" is written, which may then replace a
// file of that name (the hand-over of an earlier run) without the run reading its own output.
void load_frequency_file(run& r) {
  if (r.whichfreq != 0 && r.opt.whichfreqScale != 0) return;
  const std::string name(common::trim_right(r.opt.FreqFile));
  std::error_code ec;
  // A missing or unreadable file is reported where it is read (read_frequency_file).
  if (name.empty() || !std::filesystem::is_regular_file(name, ec) || ::access(name.c_str(), R_OK) != 0) return;
  frequency_records(name, r.file_records);
  rt::release_input(name);
  r.file_loaded = true;
}

void read_frequency_file(run& r) {
  if (r.whichfreq != 0 && r.opt.whichfreqScale != 0) return;
  const std::string& name = r.opt.FreqFile;
  rt::print();
  rt::print("Reading alleles frequencies from file:", name);
  if (!r.file_loaded) {
    common::check_file(name);
    frequency_records(name, r.file_records);
  }
  r.file_freq.allocate(r.nsnp, 1, 0.0);
  idx k = 0;
  for (const auto& [j, f] : r.file_records) {
    ++k;
    if (j != k) {
      rt::fail("frequency file not in order");
    }
    if (k <= 10) rt::write(6, "(i10,f10.6)", j, f);
    if (k <= r.nsnp) r.file_freq(k) = f;
  }
  if (k != r.nsnp) {
    rt::fail("Error reading alle frequencies", static_cast<std::int32_t>(k), static_cast<std::int32_t>(r.nsnp));
  }
  rt::print(static_cast<std::int32_t>(k), " records of allele frequencies read");
}

void choose_frequencies(run& r) {
  double mean = 0;
  for (idx j = 1; j <= r.nsnp; ++j) mean += r.freq(j);
  mean = r.nsnp > 0 ? mean / static_cast<double>(r.nsnp) : 0.0;
  for (std::int32_t code : {r.whichfreq, r.opt.whichfreqScale})
    if (code < 0 || code > 4) {
      rt::fail("Wrong value estfreq", code);
    }
  r.out.freq_center.allocate(r.nsnp, 1, 0.0);
  r.out.freq_scale.allocate(r.nsnp, 1, 0.0);
  r.qc_freq = r.whichfreq == 0 ? r.file_freq : r.freq;
  for (idx j = 1; j <= r.nsnp; ++j) {
    r.out.freq_center(j) = frequency_choice(r, r.whichfreq, r.opt.custom_freq_center, j, mean);
    r.out.freq_scale(j) = frequency_choice(r, r.opt.whichfreqScale, r.opt.custom_freq_scale, j, mean);
  }
}

void refresh_qc_frequencies(run& r) {
  const std::vector<std::uint8_t> keep = kept_animals(r);
  frequencies(r, keep.data(), r.qc_freq, nullptr);
}

void frequencies_after_qc(run& r) {
  const std::vector<std::uint8_t> keep = kept_animals(r);
  frequencies(r, keep.data(), r.freq, nullptr);
  rt::text_writer f("freqdata.count.after.clean");
  idx nvalid = 0;
  std::vector<double> kept_freq;
  for (idx j = 1; j <= r.nsnp; ++j) {
    const std::int32_t st = r.snp_status[static_cast<std::size_t>(j - 1)];
    rt::put_i(f, j, 10);
    rt::put_f(f, r.freq(j), 10, 6);
    rt::put_i(f, st, 10);
    f.end_line();
    if (st == 0) {
      ++nvalid;
      kept_freq.push_back(r.freq(j));
    }
  }
  f.close();
  idx nanim = 0;
  for (std::uint8_t k : keep) nanim += k;
  rt::write(6, "(/,a,i0)", " Number of effective SNPs (after QC): ", nvalid);
  rt::write(6, "(/,a,i0)", " Number of effective Indiviuals (after QC): ", nanim);
  rt::print();
  rt::write(6, "(a,/,a)", " Statistics of alleles frequencies in the current population after",
            " Quality Control (MAF, monomorphic, call rate, HWE, Mendelian conflicts)");
  print_statistics(kept_freq);
}

} // namespace genotypes::qc
