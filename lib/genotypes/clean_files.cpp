// Clean copies of the genotype inputs and the removal lists: the animals excluded by list, the clean
// map (kept SNPs renumbered), the clean extra-information file, and, in the driver's step, the
// clean SNP file, the clean cross-reference file, the SNP and animal removal lists and the summary.
//
// The clean SNP file is written from M, whose columns are contiguous: blocks of animals are
// gathered from the kept columns in 16 x 16 byte tiles into row-major lines, so the codes are read
// in storage order and never walked along a row.
#include <algorithm>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "genotypes/qc_steps.hpp"
#include "genotypes/tiles.hpp"
#include "runtime/fields.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

// A map-file line as the map reader takes it: nothing but blank lines and comments are passed over
// here, and a comment that follows the fields is dropped.
bool map_fields(std::string_view line, rt::fields& f) {
  const std::string_view t = common::trim(line);
  if (!t.empty() && t.front() == '#') return false;
  const std::size_t hash = line.find('#');
  f.split(hash == std::string_view::npos ? line : line.substr(0, hash), rt::separators::free_format);
  return f.count() > 0;
}

std::string clean_name(const std::string& file) {
  std::string s(common::trim_right(file));
  s += "_clean";
  return s;
}

} // namespace

void mark_excluded_samples(std::span<const std::int32_t> list, rt::Array<std::int32_t>& gen_removed) {
  rt::write(6, "(/,a,i0)", " Excluded samples from analysis: ", static_cast<std::int32_t>(list.size()));
  for (std::int32_t p : list) {
    if (p < 1 || p > gen_removed.size()) {
      rt::fail("OPTION excludeSample: sample", p, "is not a genotyped animal (1 ..",
               static_cast<std::int32_t>(gen_removed.size()), ")");
    }
    gen_removed(p) = 4;
  }
}

void write_map_clean(std::span<const std::int8_t> status, const chrinfo_map& m, const std::string& map_file) {
  const idx n = static_cast<idx>(status.size());
  if (m.map.rows() != n || !map_is_permutation(m)) {
    rt::fail("Error in writing the clean map: the SNP indices of", map_file, "do not hold 1 ..", static_cast<std::int32_t>(n),
             "once each");
  }
  std::vector<std::int32_t> row_of(static_cast<std::size_t>(n) + 1), number(static_cast<std::size_t>(n) + 1, 0);
  for (idx k = 1; k <= n; ++k) row_of[static_cast<std::size_t>(m.map(k, 1))] = static_cast<std::int32_t>(k);
  std::int32_t counter = 0;
  for (idx j = 1; j <= n; ++j) {
    const std::int32_t r = row_of[static_cast<std::size_t>(j)];
    if (status[static_cast<std::size_t>(r - 1)] == 0) number[static_cast<std::size_t>(r)] = ++counter;
  }
  rt::text_writer out(clean_name(map_file));
  const int u = rt::free_unit();
  rt::open(u, map_file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::fields f;
  std::string_view line;
  idx i = 0;
  while (i < n && rt::read_line_view(u, line) == rt::ReadStatus::ok) {
    if (!map_fields(line, f)) continue;
    ++i;
    if (status[static_cast<std::size_t>(i - 1)] != 0) continue;
    out += std::to_string(number[static_cast<std::size_t>(i)]);
    for (std::int64_t k = 1; k < f.kept(); ++k) {
      out += ' ';
      out += f[k];
    }
    out.end_line();
  }
  rt::close(u);
  out.close();
}

void write_extra_info_clean(std::span<const std::int32_t> flags, const std::string& file) {
  rt::text_writer out(clean_name(file));
  const int u = rt::free_unit();
  rt::open(u, file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::string_view line;
  std::size_t k = 0;
  while (rt::read_line_view(u, line) == rt::ReadStatus::ok) {
    if (k == flags.size()) {
      rt::close(u);
      rt::fail("Extra information file", file, "has more lines than the", static_cast<std::int32_t>(flags.size()),
               "genotyped animals");
    }
    if (flags[k++] != 0) continue;
    out += common::trim_right(line);
    out.end_line();
  }
  rt::close(u);
  out.close();
}

namespace qc {

void clean_files(run& r) {
  const std::string snp_name(common::trim_right(r.opt.SNP_file));
  auto named = [&](const char* suffix) {
    std::string s = snp_name;
    s += suffix;
    return s;
  };
  if (r.opt.chrinfo_on) write_map_clean(r.snp_status, r.g.chrinfo, r.opt.chrinfo);

  // SNPs removed, and the columns that stay.
  std::vector<idx> kept;
  {
    rt::text_writer out(named("_SNPs_removed"));
    for (idx j = 1; j <= r.nsnp; ++j) {
      const std::int32_t st = r.snp_status[static_cast<std::size_t>(j - 1)];
      if (st == 0) {
        kept.push_back(j);
        continue;
      }
      std::string l = rt::list(static_cast<std::int32_t>(j), st, snp_reason(st));
      l.pop_back();
      out += l;
      out.end_line();
    }
    out.close();
  }

  // Clean SNP file and animals removed, block by block of lines. For integer codes the block is the
  // text itself: each line's identifier field, its codes gathered from the kept columns and turned
  // into digits in place, and its line end; the lines of kept animals go out as they stand.
  const idx c = r.g.first_column;
  const idx id_len = std::max<idx>(c - 1, 0);
  const auto& removed = r.g.gen_removed;
  const bool real = r.M.kind == genotype_matrix::holds::reals;
  const idx nk = static_cast<idx>(kept.size());
  const idx len = id_len + nk + 1;
  // Blocks of whole cache lines of every column: each line of M is read once.
  const idx nb = std::clamp<idx>((idx(32) << 20) / len, 64, 1024) / 64 * 64;
  std::string text(real ? 0 : static_cast<std::size_t>(nb * len), ' ');
  std::vector<std::string> ids(real ? static_cast<std::size_t>(nb) : 0);
  idx n_removed = 0;
  {
    rt::text_writer clean(named("_clean")), gone(named("_Animals_removed"));
    const int u = r.in.snp_unit;
    rt::rewind(u);
    std::string_view line;
    idx k = 0;
    bool more = true;
    while (more) {
      // The identifiers of the next block of lines (the first c - 1 columns, blank-padded).
      idx m = 0;
      for (; m < nb; ++m) {
        if (rt::read_line_view(u, line) != rt::ReadStatus::ok) {
          more = false;
          break;
        }
        if (k + m + 1 > r.ngen) {
          rt::fail("ERROR: lines mismatch: snp_file and XrefID");
        }
        const std::string_view id = line.substr(0, static_cast<std::size_t>(std::min<idx>(id_len, static_cast<idx>(line.size()))));
        if (real) {
          ids[static_cast<std::size_t>(m)].assign(id);
          ids[static_cast<std::size_t>(m)].resize(static_cast<std::size_t>(id_len), ' ');
        } else {
          char* l = text.data() + m * len;
          std::fill(std::copy(id.begin(), id.end(), l), l + id_len, ' ');
          l[len - 1] = '\n';
        }
      }
      if (m == 0) break;
      if (!real) {
        tiles::gather_rows(r.M.codes, k, m, kept, reinterpret_cast<std::int8_t*>(text.data() + id_len), len);
        for (idx b = 0; b < m; ++b) {
          char* p = text.data() + b * len + id_len;
          for (idx j = 0; j < nk; ++j) p[j] = static_cast<char>(p[j] + '0');
        }
      }
      idx run = 0;  // first line of the run of kept animals not yet written
      for (idx b = 0; b < m; ++b) {
        const idx i = k + b + 1;
        const std::int32_t why = removed(i);
        if (why == 0) {
          if (real) {
            clean += ids[static_cast<std::size_t>(b)];
            for (idx j : kept) rt::put_f(clean, r.M.values(i, j), r.g.width, 2);
            clean.end_line();
          }
          continue;
        }
        if (!real) {
          clean += std::string_view(text).substr(static_cast<std::size_t>(run * len), static_cast<std::size_t>((b - run) * len));
          clean.flush_if_full();
        }
        run = b + 1;
        ++n_removed;
        const std::int32_t id = r.g.genId(i);
        std::string l = r.opt.readOrigId
                            ? rt::fmt("(a,2i10,1x,a,1x,a)", "Animal removed", i, id, orig_id25(r.in, id), animal_reason(why))
                            : rt::fmt("(a,2i10,1x,a)", "Animal removed", i, id, animal_reason(why));
        l.pop_back();
        gone += l;
        gone.end_line();
      }
      if (!real) {
        clean += std::string_view(text).substr(static_cast<std::size_t>(run * len), static_cast<std::size_t>((m - run) * len));
        clean.flush_if_full();
      }
      k += m;
    }
    clean.close();
    gone.close();
  }

  if (r.opt.extra_info_pca && !r.opt.extra_info_pca_file.empty())
    write_extra_info_clean(removed.vec(), r.opt.extra_info_pca_file);

  // Clean cross-reference file.
  {
    rt::text_writer out(named("_clean_XrefID"));
    const int u = r.in.xref_unit;
    rt::rewind(u);
    idx k = 0;
    for (;;) {
      std::int32_t number = 0;
      std::string id;
      if (rt::read_free(u, number, id) != rt::ReadStatus::ok) break;
      if (++k > r.ngen) {
        rt::fail("ERROR: lines mismatch: snp_file and XrefID");
      }
      if (removed(k) != 0) continue;
      std::string l = rt::list(r.g.genId(k), common::trim_right(std::string_view(id).substr(0, 50)));
      l.pop_back();
      out += l;
      out.end_line();
    }
    out.close();
  }

  auto quoted = [&](const char* suffix) {
    std::string s = "\"";
    s += named(suffix);
    s += '"';
    return s;
  };
  if (n_removed > 0) {
    rt::write(6, "(/,a,i0)", " Number of Animals to be excluded from analysis: ", n_removed);
    rt::write(6, "(/,a)", "    For calulations in the current analysis number");
    rt::write(6, "(a)", "    of genotyped animals are the same but:");
    rt::write_line(6, "");
    rt::write(6, "(a)", "       Diagonals of G and A22 are set to 1");
    rt::write(6, "(a)", "       Off-Diagonals of G and A22 are set to 0");
    rt::write(6, "(/,2a)", " List of Animals removed in: ", quoted("_Animals_removed"));
  }
  rt::write(6, "(/,2a)", " List of SNPs removed in: ", quoted("_SNPs_removed"));
  rt::write(6, "(/,2a)", " Clean genotype file was created: ", quoted("_clean"));
  rt::write(6, "(/,2a)", " Cross reference ID file was created: ", quoted("_clean_XrefID"));
}

} // namespace qc
} // namespace genotypes
