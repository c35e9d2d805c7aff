// Pelmark opposing-homozygote matrix. The rows' 0 and 2 codes are turned into bit planes (64 SNPs a
// word) once; a block of rows is counted against all rows in chunks of columns, word blocks at a
// time so that the planes a chunk reads stay in the cache; the counts of the block before are turned
// into lines at the same time, and the calling thread writes the block before that. The file is
// written in row order whatever the thread count.
#include "ohm.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"

namespace pelmark {

namespace {

using idx = std::int64_t;

constexpr idx column_chunk = 256;  // columns (rows j) of a counting chunk
constexpr idx word_block = 128;    // plane words counted at a time
constexpr idx text_rows = 8;       // rows turned into lines by one chunk

// A block of rows: their counts against every row and their lines, in pieces of text_rows rows.
struct row_block {
  idx first = 0, rows = 0;          // rows first+1 .. first+rows (0-based first)
  std::vector<std::int32_t> count;  // rows x n, row-major
  std::vector<std::string> text;    // one piece per text_rows rows
};

} // namespace

void compute_oh_matrix() {
  const pelmark_state& st = state();
  rt::print("calculation of OH matrix");
  const idx n = st.M.nrows;
  if (n <= 0) return;
  const idx w = genotypes::plane_word_count(st.M.nsnp);

  // Planes of every row: zero then two, w words each.
  std::vector<std::uint64_t> planes(static_cast<std::size_t>(2 * w * n));
  auto zero = [&](idx r) { return planes.data() + 2 * w * r; };
  rt::parallel_for(0, n, [&](idx b, idx e, int) {
    for (idx r = b; r < e; ++r)
      genotypes::homozygote_planes_w8(st.M.row(r + 1), st.M.nsnp, {zero(r), static_cast<std::size_t>(w)},
                                      {zero(r) + w, static_cast<std::size_t>(w)});
  }, std::max<idx>(1, 4096 / w));

  std::vector<std::string> ids(static_cast<std::size_t>(n));
  std::size_t id_bytes = 0;
  for (idx r = 0; r < n; ++r) {
    ids[static_cast<std::size_t>(r)] = std::string(common::trim_right(st.orig_ids(r + 1)));
    id_bytes += ids[static_cast<std::size_t>(r)].size();
  }
  // Rows of a block: about 32 MB of lines.
  const idx line_bytes = 2 * static_cast<idx>(id_bytes) / n + 8;
  const idx block_rows = std::clamp<idx>((idx(32) << 20) / (n * line_bytes), 1, 512);
  const idx blocks = (n + block_rows - 1) / block_rows;
  const idx chunks = (n + column_chunk - 1) / column_chunk;

  row_block buf[2];
  auto start_block = [&](row_block& b, idx k) {
    b.first = k * block_rows;
    b.rows = std::min(block_rows, n - b.first);
    b.count.assign(static_cast<std::size_t>(b.rows * n), 0);
  };
  auto count_chunk = [&](row_block& b, idx c) {
    const idx j0 = c * column_chunk, j1 = std::min(n, j0 + column_chunk);
    for (idx k0 = 0; k0 < w; k0 += word_block) {
      const auto kw = static_cast<std::size_t>(std::min(word_block, w - k0));
      for (idx i = 0; i < b.rows; ++i) {
        const std::uint64_t* a = zero(b.first + i) + k0;
        std::int32_t* out = b.count.data() + i * n;
        for (idx j = j0; j < j1; ++j) {
          const std::uint64_t* z = zero(j) + k0;
          out[j] += genotypes::count_opposing_planes({a, kw}, {a + w, kw}, {z, kw}, {z + w, kw});
        }
      }
    }
  };
  auto text_chunk = [&](row_block& b, idx p) {
    std::string& s = b.text[static_cast<std::size_t>(p)];
    s.clear();
    char digits[16];
    for (idx i = p * text_rows; i < std::min(b.rows, (p + 1) * text_rows); ++i) {
      const std::string& head = ids[static_cast<std::size_t>(b.first + i)];
      const std::int32_t* cnt = b.count.data() + i * n;
      for (idx j = 0; j < n; ++j) {
        s += head;
        s += ' ';
        s += ids[static_cast<std::size_t>(j)];
        s += ' ';
        s.append(digits, std::to_chars(digits, digits + sizeof digits, cnt[j]).ptr);
        s += '\n';
      }
    }
  };
  auto text_pieces = [&](const row_block& b) { return (b.rows + text_rows - 1) / text_rows; };
  auto write_block = [&](const row_block& b) {
    for (const std::string& s : b.text) rt::write_text(ohm_unit, s);
  };

  // Batch k counts block k (into its buffer's counts), turns block k-1 into lines and, on the
  // calling thread first, writes block k-2 (the lines still in block k's buffer). One batch more
  // turns the last block into lines; the calling thread then writes it.
  rt::parallel_batches([&](rt::batches& team) {
    for (idx k = 0; k <= blocks; ++k) {
      row_block* now = k < blocks ? &buf[k % 2] : nullptr;
      row_block* before = k > 0 ? &buf[(k - 1) % 2] : nullptr;
      if (now) start_block(*now, k);
      const idx counting = now ? chunks : 0, pieces = before ? text_pieces(*before) : 0;
      if (before) before->text.resize(static_cast<std::size_t>(pieces));
      team.run(
          counting + pieces,
          [&](idx c) {
            if (c < counting) count_chunk(*now, c);
            else text_chunk(*before, c - counting);
          },
          [&] {
            if (k >= 2) write_block(buf[k % 2]);
          });
    }
    write_block(buf[(blocks - 1) % 2]);
  });
  rt::close(ohm_unit);
}

} // namespace pelmark
