// Settings of the pedigree code (a record, no .cpp): the message level, the original identifiers
// of the pedigree file, the external inbreeding file and the reduced pedigree, and the A22 inverse
// without direct inversion (its debug mode, the method, sizes and seeds of its diagonal). The
// genomic options hold one as their member ped and the genomic option reader fills it. The methods
// of A22 and of its inverse are the genomic matrix options' and come to the builders as arguments.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace pedigree {

struct pedigree_settings {
  std::int32_t msg = 0;                 // message level of the pedigree routines
  bool readOrigId = false;              // read original identifiers from column 10 of the pedigree
  bool read_orig_matrix = false;        // a matrix is read with original identifiers (the table of them is filled)
  std::string ReadExternalInbreeding;   // file of inbreeding coefficients
  bool ReadExternalInbreeding_on = false;  // take the inbreeding from that file
  bool saveRedped = false;              // save the reduced pedigree
  bool debug_noA22directinv = false;    // debug mode of the A22 inverse without direct inversion
  std::int32_t whichA22iDiag = 1;       // method of the diagonal of the A22 inverse
  std::int32_t nmRHS = 16;              // right-hand sides per block (methods 2 and 5)
  std::int32_t nMCrounds = 1000;        // Monte Carlo rounds (methods 4 and 5)
  std::int32_t a22i_diag_parallel = 128; // work setting of the diagonal; 1 in serial mode
  std::array<std::int32_t, 4> a22i_diag_seeds{123456789, 362436069, 521288629, 88675123};
};

} // namespace pedigree
