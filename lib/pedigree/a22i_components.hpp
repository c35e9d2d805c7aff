// A22-inverse components (a22i_components.cpp): the record of the pieces from which the inverse of
// A22 is applied without forming it: the factor of the non-genotyped block of the reduced
// pedigree's inverse, the two other blocks, the factor's ordering and the diagonal of the A22
// inverse.
//
// With block 1 the non-genotyped and block 2 the genotyped animals of A-inverse,
// A22-inverse = Ai22 - Ai21 Ai11-inverse Ai21'. y = A22-inverse x is p = Ai22 x (upper triangle,
// symmetric product), t = Ai21' x, t := Ai11-inverse t by the LDL' solve with Ai11f (t(i) at
// position iperm(i)), y = p - Ai21 t.
#pragma once
#include <cstdint>

#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace pedigree {

// The components of one run. ngen genotyped animals (genotype order), nnon non-genotyped animals of
// the pedigree they were built from (whole or reduced).
struct a22i_components {
  sparse::IJA Ai11f;              // LDL' factor of Ai11 in export form, rows in factor order (order nnon)
  sparse::IJA Ai21;               // ngen rows by nnon columns (m = nnon), columns sorted in each row
  sparse::IJA Ai22;               // order ngen, upper triangle, columns sorted in each row
  rt::Array<std::int32_t> iperm;  // 1..nnon: position of row i of Ai11 in the factor's ordering
  rt::Array<double> A22iD;        // 1..ngen: diagonal of the A22 inverse
  void reset();
};

// The process-wide components.
a22i_components& a22i_state();

} // namespace pedigree
