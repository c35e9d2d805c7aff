// APY (partition.cpp, inverse.cpp, report.cpp): the core/non-core partition of the genotyped
// animals, the structure report and block prints, and the APY inverse of G from its blocks (from a
// full G, unblocked and blocked kernels).
//
// The APY inverse in block positions, with P = inv(Gpp) Gpy and the Mendelian sampling variance
// m_j = Gyy_j - Gpy(:, j)' P(:, j) of every non-core animal j:
//   core by core      inv(Gpp) + P diag(1/m) P'
//   core by non-core  -P diag(1/m)
//   non-core diagonal 1/m_j
// The kernels leave the blocks in this state: lower triangle of Gpp = inv(Gpp) + P diag(1/m) P',
// strict upper triangle of Gpp = inv(Gpp), Gpy = -P diag(1/m), Gyy_j = 1/m_j.
//
// Every failure prints its message on standard output and stops the run. Trace levels: 0 prints no
// traces; the kernels trace whole blocks only when np and ny are both at most 19, and the whole
// inverse only when np + ny is at most 19.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "genomic/apy/apy_record.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace genomic {

// ---------------------------------------------------------------------------------------------------
// Partition

// Reads the condition word of OPTION Apy (trailing blanks ignored) into group ("p" or "y"), op and
// threshold. Grammar: a group word (proven, young, p, y, core, nocore, noncore, non-core, c, n, tried
// as prefixes in that order), an operator (.ge. .gt. .eq. .ne. .lt. .le., lower case) and an integer;
// any text starting with "def" keeps the default young.eq.0. Stops with the five lines from
// "ERROR: invalid condition specified" on anything else.
void parse_apy_condition(std::string_view text, std::string& group, std::string& op, std::int32_t& threshold);

// Reads the cross-reference file open on unit from its start and marks each line's animal core or
// non-core by the record's condition on word pos of the line (lines cut at 1024 characters, at most
// 64 words of 128 characters); sets is_proven, np and ny. Needs nGen >= 1 and is_proven allocated.
// Debug lines when verbosity >= 1. Stops when a line has fewer than pos words, when word pos is not
// an integer or is cut by the 1024-character limit, and when the file has more lines than nGen.
// The unit is left at the end of the file.
void apy_read_condition(int unit, apy& a, int verbosity = 0);

// Sets perm and iperm from is_proven and np: core animals first, each group in file order. Needs
// is_proven, perm and iperm allocated. Debug table and lists when verbosity >= 1.
void apy_set_perm(apy& a, int verbosity = 0);

// Core flag of one column value: (value op threshold) for group "p", its negation otherwise. Stops
// with "ERROR: invalid operator in the condition" on an op outside the six.
bool apy_condition_holds(std::int32_t value, std::string_view group, std::string_view op, std::int32_t threshold);

// Splits line at blanks (only blanks) into at most words.size() words, each cut to word_len
// characters; count receives the number of words stored.
void apy_split_words(std::string_view line, int& count, std::span<std::string> words, std::size_t word_len = 128);

// ---------------------------------------------------------------------------------------------------
// Structure report and prints

// Prints the counts of the record, its allocated blocks when nGen < 100, and, when all three blocks
// are allocated, sum_G and the block sums and averages computed from the blocks (Gpp from its
// lower triangle). Changes nothing; a zero count gives an infinite or NaN average, no stop.
void print_apy_stats(const apy& a, std::optional<std::string_view> title = {});

// Prints the n x m column-major array x row by row, one write of the format (default "(100ES12.4)")
// per row, after the title when one is given.
void apy_print_matrix(std::int64_t n, std::int64_t m, const double* x, std::optional<std::string_view> title = {},
                      std::optional<std::string_view> format = {});
// Prints the n values of x, one per line, or all in one write when one_line is true.
void apy_print_vector(std::int64_t n, const double* x, std::optional<std::string_view> title = {},
                      std::optional<std::string_view> format = {}, bool one_line = false);

// ---------------------------------------------------------------------------------------------------
// APY inverse

// Writes the APY inverse of G (animals in file order; lower triangle up to np+ny read) into Gi: every
// core-core and core-non-core pair in both triangles and every non-core diagonal element; pairs of
// two different non-core animals keep the caller's values. method is not read. Needs is_proven, perm
// and iperm of the record. Allocates the three blocks and P (np^2 + 2 np ny + ny doubles).
void apy_ginv_from_g(sparse::densem& Gi, const sparse::densem& G, const apy& a, std::int32_t method,
                     int level = 0);

// Gathers the lower triangle of G into the blocks (zeroed first; the strict upper triangle of Gpp
// stays 0) by the core flags and positions. Always prints the "np" and "ny" lines. Stops with its
// size message when a block does not have the extents np x np, np x ny, ny.
void apy_blocks_from_g(const sparse::densem& G, std::int32_t np, std::int32_t ny, const rt::Array<std::uint8_t>& core,
                       const rt::Array<std::int32_t>& position, rt::Matrix<double>& Gpp, rt::Matrix<double>& Gpy,
                       rt::Array<double>& Gyy, int level = 0);

// Turns the blocks of G into the blocks of its APY inverse in place, unblocked: P (np x ny) is held
// whole. Stops when Gpp is not positive definite and when a Mendelian sampling variance is not
// positive (NaN included), naming the non-core animal; the blocks are then left part-way.
void apy_ginv_kernel_v0(std::int32_t np, std::int32_t ny, rt::Matrix<double>& Gpp, rt::Matrix<double>& Gpy,
                        rt::Array<double>& Gyy, int level = 0);

// Scatters the inverse blocks into Gi in file order through back (iperm).
void apy_blocks_to_g(sparse::densem& Gi, std::int32_t np, std::int32_t ny, const rt::Array<std::int32_t>& back,
                     const rt::Matrix<double>& Gpp, const rt::Matrix<double>& Gpy, const rt::Array<double>& Gyy,
                     int level = 0);

// apy_ginv_kernel_v0 with P held for block_size non-core columns at a time and the scaled columns of
// P parked in Gpy until the final rank update: extra memory np x block_size. A block size below 1
// counts as 1. The Mendelian message names the non-core animal (its number off + k).
void apy_ginv_kernel_v1(std::int32_t np, std::int32_t ny, rt::Matrix<double>& Gpp, rt::Matrix<double>& Gpy,
                        rt::Array<double>& Gyy, std::int32_t block_size, int level = 0);

} // namespace genomic
