// A matrix handed to the task-code driver, with the arguments the tests pass.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "../support/sparse_fixtures.hpp"
#include "tessaly/tessaly.hpp"

namespace tessaly_test {

struct pak_call {
  vxtest::upper u;
  std::int32_t n = 0, status = -1, level = 0, unit = -1;
  explicit pak_call(const vxtest::dense& d) : u(vxtest::to_upper(d)), n(d.n) {}
  tessaly::pak_args args() {
    tessaly::pak_args p;
    p.n = &n;
    p.ia = std::span<const std::int32_t>(u.ia);
    p.ja = std::span<const std::int32_t>(u.ja);
    p.a = std::span<double>(u.a);
    p.msglvl = &level;
    p.status = &status;
    return p;
  }
  std::int32_t run(std::int32_t task, tessaly::pak_args p) {
    status = -1;
    tessaly::TessalyPak(task, p);
    return status;
  }
  std::int32_t run(std::int32_t task) { return run(task, args()); }
  // Task 2: one integer parameter set.
  std::int32_t set(std::int32_t param, std::int32_t value) {
    tessaly::pak_args p;
    p.param = &param;
    p.ivalue = &value;
    p.status = &status;
    return run(2, p);
  }
  // Task 50 with right-hand side and solution in one array.
  std::vector<double> solve(std::vector<double> x) {
    tessaly::pak_args p = args();
    p.rhs = std::span<const double>(x);
    p.sol = std::span<double>(x);
    run(50, p);
    return x;
  }
};

} // namespace tessaly_test
