// Principal components of G: the correlation form of G, its eigen-decomposition, the report of the
// largest eigenvalues, the data files of the first two components and their gnuplot scripts, plain
// or grouped by a column of an extra information file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/lines.hpp"
#include "dense/wrappers.hpp"
#include "genomic/plots.hpp"
#include "genomic/spectral.hpp"
#include "genomic/spectral_internal.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

constexpr std::size_t extra_line_len = 1024;  // characters kept of a line of the extra file
constexpr int extra_fields = 20;              // fields a line may hold
constexpr int key_len = 20;                   // characters kept of a grouping value

// The first two principal components, by animal.
struct components {
  std::vector<double> pc1, pc2;
};

std::string padded_left(std::string_view text, std::size_t width) {
  std::string s(width > text.size() ? width - text.size() : 0, ' ');
  s.append(text);
  return s;
}

// The closing lines of every script: the pause of the graphics time and exit.
void script_end(std::string& s, const genomic_options& opt) {
  s.append(rt::fmt("(a,1x,i0)", "pause", opt.graphics));
  s.append(rt::list("exit"));
}

void plain_plot(const components& pc, bool plotpca, const genomic_options& opt) {
  std::string data;
  for (std::size_t i = 0; i < pc.pc1.size(); ++i) data.append(rt::list(pc.pc1[i], pc.pc2[i]));
  detail::write_report_file("pc1vspc2", data);

  std::string s = "set title '  PC1 vs PC2'\n";
  s.append(rt::list("set nokey"));
  s.append(padded_left("plot 'pc1vspc2'", 24)).append(" using 1:2 w points pt 6 ps .5 t ").append("''\n");
  script_end(s, opt);
  detail::write_report_file("f2", s);
  if (plotpca) start_gnuplot("f2", "pc1vspc2");
}

// The next line of the extra file, cut to its length; false at the end or a read failure.
bool next_extra_line(int unit, std::string& line) {
  if (rt::read_line(unit, line) != rt::ReadStatus::ok) return false;
  if (line.size() > extra_line_len) line.resize(extra_line_len);
  return true;
}

// The grouping value of a line: its field column (blank when the line has fewer fields). A line of
// more than 20 fields stops in the splitter.
std::string group_key(const std::string& line, std::int32_t column, std::vector<std::string>& words) {
  int n = 0;
  common::nums2(line, n, {}, words, key_len);
  return words[static_cast<std::size_t>(column - 1)];
}

// The plot line of a grouped script: one series of data file per group, selected by the group
// number in column 3 and titled with the group value.
std::string grouped_plot_line(const std::vector<std::pair<std::int32_t, std::string>>& table, std::string_view data) {
  std::string s = padded_left("plot ", 24);
  for (std::size_t r = 0; r < table.size(); ++r) {
    s.append(" '").append(data).append("' u 1:(($3==");
    rt::put_i(s, table[r].first, 0);
    s.append(" ) ? $2 : 1/0) w points pt 6 ps 1 t '").append(gnuplot_quoted_text(table[r].second));
    s.append(r + 1 < table.size() ? "' , " : "' ");
  }
  s += '\n';
  return s;
}

void grouped_plot(const components& pc, bool plotpca, std::span<const std::int32_t> gen_removed,
                  const genomic_options& opt, common::db_hash& groups) {
  const std::int32_t column = opt.extra_info_pca_column;
  common::reset_db(groups);
  common::add_fields(groups, "key", "character", key_len);
  common::add_fields(groups, "seqno", "integer");
  common::set_index(groups, "key");
  common::setup_db(groups, 100);

  // Read only: an absent file is not created and reads as empty.
  const std::string name(common::trim_right(opt.qc.extra_info_pca_file));
  int unit = 0;
  std::error_code ec;
  if (std::filesystem::exists(name, ec)) {
    // The data files and scripts are replaced while the extra file is read: it must be none of them.
    for (const char* out : {"pc1vspc2t", "pc1vspc2t_all", "f3", "f4"}) {
      if (std::filesystem::equivalent(name, out, ec)) {
        rt::fail("OPTION extra_info_pca: the extra information file is an output file of the PCA:", name);
      }
    }
    unit = rt::free_unit();
    rt::open(unit, name, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  }
  std::vector<std::string> words(extra_fields);
  std::string line;
  std::int64_t lines = 0;
  while (unit != 0 && next_extra_line(unit, line)) {
    ++lines;
    common::insert_el(groups, "key", group_key(line, column, words));
  }
  common::sort_db(groups, "seqno");
  if (opt.msg > 0)
    rt::print("number of rows from extra information file:", lines, "   items:", groups.filled);
  const auto n = static_cast<std::int64_t>(pc.pc1.size());
  if (lines != n) {
    rt::fail("Error number of rows from extra information file for PCA does not match number of Genotyped Animals");
  }

  rt::rewind(unit);
  const int out = rt::free_unit();
  rt::open(out, "pc1vspc2t", {rt::Status::replace});
  int out_all = 0;
  if (opt.plotpca_all) {
    out_all = rt::free_unit();
    rt::open(out_all, "pc1vspc2t_all", {rt::Status::replace});
  }
  std::string row;
  for (std::int64_t i = 0; i < lines && next_extra_line(unit, line); ++i) {
    if (!common::find_rec(groups, group_key(line, column, words))) {
      rt::fail("error not found index");
    }
    const std::int32_t g = common::get_el_int(groups, "seqno");
    const std::int32_t c = gen_removed[static_cast<std::size_t>(i)];
    row.clear();
    rt::put_g(row, pc.pc1[static_cast<std::size_t>(i)], 11, 4);
    row += ' ';
    rt::put_g(row, pc.pc2[static_cast<std::size_t>(i)], 11, 4);
    row += ' ';
    rt::put_i(row, g, 0);
    row += ' ';
    rt::put_i(row, c, 0);
    row += ' ';
    row.append(common::trim_right(line));
    if (c == 0) rt::write_line(out, row);
    if (out_all != 0) rt::write_line(out_all, row);
  }
  rt::close(out);
  if (out_all != 0) rt::close(out_all);

  std::vector<std::pair<std::int32_t, std::string>> table;
  for (bool more = common::move_rec(groups, "first"); more; more = common::move_rec(groups, "next"))
    table.emplace_back(common::get_el_int(groups, "seqno"),
                       std::string(common::trim_right(common::get_el_char(groups, "key"))));

  std::string s = "set title '  PC1 vs PC2'\n";
  s.append(grouped_plot_line(table, "pc1vspc2t"));
  script_end(s, opt);
  detail::write_report_file("f3", s);
  if (plotpca) start_gnuplot("f3", "pc1vspc2t");
  if (opt.plotpca_all) {
    s = "set title '  PC1 vs PC2 (included removed individuals)'\n";
    s.append(grouped_plot_line(table, "pc1vspc2t_all"));
    script_end(s, opt);
    detail::write_report_file("f4", s);
    if (plotpca) start_gnuplot("f4", "pc1vspc2t_all");
  }
  rt::close(unit);
}

[[noreturn]] void stop_on_length(std::string_view what, std::size_t have, std::int64_t n) {
  rt::fail(std::string("g_pca: ").append(what).append(" does not hold one entry per genotyped animal:"),
           static_cast<std::int64_t>(have), n);
}

} // namespace

std::string gnuplot_quoted_text(std::string_view value) {
  std::string s;
  s.reserve(value.size() + 4);
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'') s.append("''");
    else if (u < 0x20 || u == 0x7f) s += ' ';
    else s += c;
  }
  return s;
}

void g_pca(const sparse::densem& G, bool plotpca, std::span<const std::int32_t> gen_removed,
           std::span<const std::int32_t> genId, const genomic_options& opt, common::db_hash& groups) {
  const std::int64_t n = G.x.rows();
  if (G.x.cols() != n) {
    rt::fail("g_pca: G is not square:", n, G.x.cols());
  }
  if (static_cast<std::int64_t>(gen_removed.size()) != n) stop_on_length("gen_removed", gen_removed.size(), n);
  if (!genId.empty() && static_cast<std::int64_t>(genId.size()) != n) stop_on_length("genId", genId.size(), n);
  if (opt.qc.extra_info_pca && (opt.extra_info_pca_column < 1 || opt.extra_info_pca_column > extra_fields)) {
    rt::fail("OPTION extra_info_pca: the column must lie between 1 and 20:", opt.extra_info_pca_column);
  }
  if (n == 0) return;
  if (n > std::numeric_limits<int>::max()) {
    rt::fail("g_pca: order of G too large for LAPACK:", n);
  }

  // The correlation form needs a positive diagonal; another value would make every element of its
  // row and column non-finite.
  std::vector<double> d(static_cast<std::size_t>(n));
  for (std::int64_t i = 1; i <= n; ++i) {
    d[static_cast<std::size_t>(i - 1)] = G.x(i, i);
    if (!(G.x(i, i) > 0.0)) {
      if (genId.empty()) {
        rt::print("g_pca: diagonal of G not positive for genotyped animal", i, "value:", G.x(i, i));
      } else {
        rt::print("g_pca: diagonal of G not positive for genotyped animal", i, "(animal", genId[i - 1],
                  ") value:", G.x(i, i));
      }
      rt::print("g_pca: principal components skipped");
      return;
    }
  }
  // Correlation form, computed from the saved diagonal: only G and this matrix are held.
  rt::Matrix<double> a(n, n);
  for (std::int64_t j = 1; j <= n; ++j) {
    const double dj = d[static_cast<std::size_t>(j - 1)];
    const double* g = G.x.col(j);
    double* r = a.col(j);
    for (std::int64_t i = 0; i < n; ++i) r[i] = g[i] / std::sqrt(d[static_cast<std::size_t>(i)] * dj);
  }
  d = {};

  rt::print();
  rt::print("Calculating PCA ");
  const int nb = static_cast<int>(n);
  std::vector<double> w(static_cast<std::size_t>(n));
  int info = 0;
  dense::eigenvalues_dsyev('V', 'U', nb, a.data(), nb, w.data(), info);
  if (info != 0) return;

  double sum = 0.0;
  for (double v : w) sum += v;
  if (opt.msg > 0) rt::write(6, "(a,f10.2)", " Sum Eigenvalues", sum);
  rt::print("First 6 PC");
  rt::print("         Eigenvalue  % Explained");
  for (std::int64_t r = 1; r <= std::min<std::int64_t>(6, n); ++r) {
    const double v = w[static_cast<std::size_t>(n - r)];
    rt::write(6, "(a,i6,g11.4,g11.4)", "   PC:", r, v, 100.0 * v / sum);
  }

  // PC1 belongs to the largest eigenvalue (the last column), PC2 to the next; a G of order 1 has no
  // second component, written as 0.
  components pc;
  pc.pc1.assign(a.col(n), a.col(n) + n);
  if (n >= 2) pc.pc2.assign(a.col(n - 1), a.col(n - 1) + n);
  else pc.pc2.assign(static_cast<std::size_t>(n), 0.0);
  a.clear();
  w = {};

  if (opt.qc.extra_info_pca) grouped_plot(pc, plotpca, gen_removed, opt, groups);
  else plain_plot(pc, plotpca, opt);
}

} // namespace genomic
