// Test fixture of the matrix-file and matrix-utility tests: a pedigree of six animals of which
// three are genotyped (in file order pedigree animals 5, 2 and 4), their original identifiers and
// identifier table, a working directory, and small dense matrices.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/db_hash.hpp"
#include "genomic/matrix_files.hpp"
#include "runtime/rt.hpp"
#include "sparse/sparse.hpp"

namespace matfix {

// A dense matrix from its rows.
inline sparse::densem dense(std::initializer_list<std::initializer_list<double>> rows) {
  sparse::densem m;
  sparse::init_densem(m, static_cast<std::int32_t>(rows.size()));
  int i = 1;
  for (const auto& r : rows) {
    int j = 1;
    for (double v : r) m.x(i, j++) = v;
    ++i;
  }
  return m;
}

// The bytes of a file as little-endian values.
struct bytes_of {
  std::string s;
  template <class T> T at(std::size_t pos) const {
    T v;
    std::memcpy(&v, s.data() + pos, sizeof v);
    return v;
  }
};

class MatrixFiles : public ::testing::Test {
protected:
  void SetUp() override {
    rt::reset_units();
    common::declare_origid_table();
    common::setup_db(table(), 20);
    for (std::size_t p = 0; p < OrigID.size(); ++p) {
      common::insert_el(table(), "OrigID", OrigID[p]);
      common::insert_el(table(), "ren", static_cast<std::int32_t>(p + 1));
    }
  }
  void TearDown() override {
    rt::reset_units();
    rt::reset_modules();
  }
  static common::db_hash& table() { return common::db_state().origid; }

  genomic::genotyped_animals ids() { return {genId, gen_number, OrigID, &table()}; }
  // The same pedigree with the genotyped animals in another file order: pedigree 2, 4, 5.
  genomic::genotyped_animals ids_reordered() { return {genId_b, gen_number_b, OrigID, &table()}; }

  testsupport::TempDir dir;
  testsupport::InDir in{dir.path()};
  std::vector<std::int32_t> genId{5, 2, 4};
  std::vector<std::int32_t> gen_number{0, 2, 0, 3, 1, 0};
  std::vector<std::int32_t> genId_b{2, 4, 5};
  std::vector<std::int32_t> gen_number_b{0, 1, 0, 2, 3, 0};
  // Animal 4's identifier fills the whole 25-character field.
  std::vector<std::string> OrigID{"DAM_0001", "COW-2", "SIRE_3", "HEIFER_25_CHARACTERS_LONG", "BULL_0005", "CALF6"};
};

} // namespace matfix
