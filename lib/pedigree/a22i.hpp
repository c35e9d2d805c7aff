// The A22 inverse without inverting A22 (a22i_build.cpp, a22i_diag.cpp): its components built from
// the pedigree inverse of the genotyped animals and their ancestors, the product of the A22 inverse
// with vectors through them, and the diagonal of the A22 inverse by exact and Monte Carlo methods.
//
// Two entries serve the genomic set-up: make_a22i_components builds the components (and the
// diagonal), a22i_diag_dispatch computes the diagonal from components already built. Both read the
// genomic options only through their settings records; the kernels below them take everything as
// arguments.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "pedigree/a22i_components.hpp"
#include "pedigree/arrays.hpp"
#include "sparse/sparse.hpp"
#include "sparse/views.hpp"

namespace pedigree {

// ---------------------------------------------------------------------------------------------
// Diagonal of the A22 inverse
// ---------------------------------------------------------------------------------------------

// How the diagonal is computed. method: 0 none (zeros), 1 exact one animal at a time (own forward
// half solves; with package set, blocks of animals on the package's factor), 2 exact nmRHS animals
// at a time, 3 nothing (A22iD untouched), 4 Monte Carlo one random sign vector at a time, 5 Monte
// Carlo nmRHS vectors at a time; any other value is 1. nmRHS below 1 counts as 1. seeds: the four words of the
// xorshift128 generator of the Monte Carlo methods. msg > 0 prints the seeds.
struct a22i_diag_settings {
  std::int32_t method = 1;
  std::int32_t nmRHS = 16;
  std::int32_t nMCrounds = 1000;
  std::array<std::uint32_t, 4> seeds{123456789u, 362436069u, 521288629u, 88675123u};
  std::int32_t msg = 0;
  bool package = false;  // method 1 by a22i_diag_exact_package (the Tessaly solver is in use)
};

// The settings of the diagonal from the pedigree settings (whichA22iDiag, nmRHS, nMCrounds,
// seedA22iDiag, msg); package: method 1 by a22i_diag_exact_package (the Tessaly solver is in use
// and installed).
a22i_diag_settings a22i_diag_settings_of(const pedigree_settings& p, bool package);

// The diagonal of the A22 inverse into A22iD (ngen values) from the components c (Ai11f, Ai21,
// Ai22, iperm; c.A22iD is not read), after the method line: "    No A22i diagonals",
// "    Exact computation using repeated solutions (single-rhs)", "... (multiple-rhs = " nmRHS " )",
// "    Monre Carlo Approximation (xorshift) rounds=" nMCrounds (method 5 also "(multiple-rhs = ...
// )"). The results do not depend on the thread count. Stops when the components do not fit one
// another or A22iD (naming what), when nMCrounds is below 1 for methods 4 and 5, and on a diagonal
// element of Ai22 that is not a number ("NaN column=" and the animal, method 1). Work: one vector
// of nnon values per thread (exact), nmRHS x nnon values per thread (method 2), that of
// a22i_diag_exact_package (method 1 with s.package), and for the Monte Carlo methods
// nmRHS x (3 ngen + nnon) values per thread.
void a22i_diag_dispatch(const a22i_components& c, std::span<double> A22iD, const a22i_diag_settings& s);

// The methods themselves (no line printed; the components are taken as they are: dispatch checks
// them). A22iD(i) = Ai22(i,i) - a_i' Ai11-inverse a_i, a_i row i of Ai21.
// Exact, one forward half solve D^-1/2 L^-1 a_i with Ai11f per animal, started at the first
// position a_i reaches in factor order. Stops on Ai22(i,i) not a number.
void a22i_diag_exact(std::span<double> A22iD, const a22i_components& c);
// Sizes of a22i_diag_exact_package: runs of nested columns narrower than wide_min go column by
// column, wider ones by panels of panel_cols columns; blocks of at most vectors animals (fewer when
// a block of nnon values each would pass 64 MiB). Values below 1 count as 1.
struct a22i_block_sizes {
  std::int32_t wide_min = 16;
  std::int32_t panel_cols = 128;
  std::int32_t vectors = 64;
};
// The same in blocks of animals (taken in increasing order of their first position), the forward
// half solves of a block at once with the factor Ai11f that the package exported: its wide
// supernodes (runs of columns with nested patterns) by dense triangular solves and products, the
// other columns one by one. The blocks do not depend on the thread count and each is solved on one
// thread by one-thread BLAS calls, so every value is the same for any count. A pivot that is not
// positive gives 0 and updates nothing (as the package's own products). Stops on Ai22(i,i) not a
// number. Work: a copy of the wide supernodes in panels (about their entries of Ai11f) and per
// thread a block of vectors of nnon values.
void a22i_diag_exact_package(std::span<double> A22iD, const a22i_components& c, const a22i_block_sizes& z = {});
// Exact, nmRHS animals a sweep over the factor, the animals taken in increasing order of their
// first position so that a block's sweep starts late.
void a22i_diag_exact_multi(std::span<double> A22iD, const a22i_components& c, std::int32_t nmRHS);
// Monte Carlo (random signs v, A22iD(i) = mean of v(i) (A22-inverse v)(i)) over nMCrounds vectors
// drawn from seeds, one vector a solve (a22i_diag_mc) or nmRHS vectors a solve (a22i_diag_mc_multi);
// both draw the same vectors. nMCrounds must be 1 or more.
void a22i_diag_mc(std::span<double> A22iD, const a22i_components& c, std::int32_t nMCrounds,
                  const std::array<std::uint32_t, 4>& seeds);
void a22i_diag_mc_multi(std::span<double> A22iD, const a22i_components& c, std::int32_t nmRHS,
                        std::int32_t nMCrounds, const std::array<std::uint32_t, 4>& seeds);

// One step of the xorshift128 generator on (x, y, z, w); returns the new w.
std::uint32_t xorshift128(std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w);
// One step of xorshift32 on x (shifts 13, 17, 5); returns the new x.
std::uint32_t xorshift32(std::uint32_t& x);

// ---------------------------------------------------------------------------------------------
// Products with the A22 inverse through its components
// ---------------------------------------------------------------------------------------------

// y = A22-inverse x (ngen values each): p = Ai22 x (upper triangle, symmetric), t = Ai21' x,
// t := Ai11-inverse t by the LDL' solve with Ai11f (t(i) at position iperm(i)), y = p - Ai21 t.
// Work: nnon values.
void a22i_times(const a22i_components& c, std::span<const double> x, std::span<double> y);
// The same for the k vectors in the rows of X (k x ngen) into Y (k x ngen). Work: k x nnon values.
void a22i_times(const a22i_components& c, sparse::mat_ref<const double> X, sparse::mat_ref<double> Y);

// Stops with a message naming the part when the components do not fit one another: Ai22 of order
// ngen with its row pointers, Ai21 of ngen rows and nnon columns, Ai11f of order nnon with a pivot
// opening every row, iperm a permutation of 1..nnon, column indices inside their blocks.
void check_a22i_components(const a22i_components& c);

// ---------------------------------------------------------------------------------------------
// The components
// ---------------------------------------------------------------------------------------------

// What the components routine reads.
struct a22i_build_settings {
  bool external_inbreeding = false;   // take the inbreeding from inbreeding_file
  std::string inbreeding_file;
  bool save_redped = false;           // write redped.ped
  bool debug = false;                 // debug prints and checks
  bool tessaly = false;               // the package runs on the Tessaly solver (message only)
  bool diagonal = true;               // compute c.A22iD
  std::int32_t msg = 0;               // message level of the extraction and the inbreeding
  a22i_diag_settings diag;
};
// The settings from the pedigree settings (ReadExternalInbreeding, saveRedped, debug_noA22directinv,
// msg, the diagonal's settings); use_tessaly: the package's switch; tessaly_available: the solver is
// installed.
a22i_build_settings a22i_build_settings_of(const pedigree_settings& p, bool use_tessaly, bool tessaly_available);

// The A22-inverse components of the genotyped animals genId (pedigree numbers in genotype order)
// into c: the pedigree inverse of the whole pedigree (whichA22 1 or 2, inbreeding by Meuwissen and
// Luo after a parents-first renumbering) or of the reduced pedigree of the genotyped animals and
// their ancestors (3 in full-pedigree order, 4 renumbered parents first), split into the
// non-genotyped block Ai11, the genotyped block c.Ai22 (genotype order, rows sorted) and c.Ai21
// (ngen rows by nnon columns, rows sorted); Ai11 is factorized by the sparse package, its ordering
// goes to c.iperm and its factor to c.Ai11f; with s.diagonal, c.A22iD (ngen values) gets the
// diagonal of the A22 inverse by a22i_diag_dispatch. Every non-genotyped animal of the pedigree
// used has number ngen + (its rank among them) in the partitioned inverse. A pedigree without
// non-genotyped animals gives empty Ai11f, iperm and Ai21 (A22-inverse = Ai22). With s.save_redped
// writes redped.ped; with s.debug prints the block ranges, the dense blocks when ngen and nnon are
// below 10, and, when A22i (the dense A22 inverse) is given, the differences of the diagonal and of
// a product from it. Prints the progress lines with wall-clock times. Leaves the package reset and
// the module inbreeding f at 0. Stops on a whichA22 outside 1..4, a genotyped animal outside the
// pedigree or listed twice, and with the messages of the extraction, the inbreeding, the
// factorization and the diagonal, and when the factor of Ai11 has more entries than its 4-byte row
// pointers can count. Allocates three hash tables of the pedigree inverse, the three blocks and
// the factor.
void make_a22i_components(std::int32_t whichA22, std::span<const std::int32_t> genId, a22i_components& c,
                          const a22i_build_settings& s, const sparse::densem* A22i = nullptr);

// Writes an IJA matrix of rows x cols as a dense table, one row a record in format "(100f12.5)"
// (an absent element 0).
void print_ija_dense(const sparse::IJA& A, std::int32_t rows, std::int32_t cols);

// Stops with a message unless a factor of order n with nnz_l entries of L' (n + nnz_l entries in
// export form) fits the 4-byte row pointers and counts of an IJA matrix.
void check_factor_fits(std::int64_t n, std::int64_t nnz_l);

} // namespace pedigree
