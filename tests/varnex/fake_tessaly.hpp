// A stand-in for the Tessaly solver: records the task codes it receives ("10", "3(52)" for a
// parameter read, the names of the direct routines), answers parameter reads from its tables,
// returns the statuses a test sets per task, and gives results a test can recognise (solutions
// and products are twice the right-hand side, blocks three times, the inverse negates a).
#pragma once
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "entry.hpp"
#include "runtime/units.hpp"
#include "tessaly/tessaly.hpp"

namespace vxtest {

class fake_tessaly : public tessaly::solver {
public:
  std::vector<std::string> log;
  std::map<std::int32_t, std::int32_t> status_of;  // task → status it returns (-1: mult_sx2_inv_vectors)
  std::map<std::int32_t, std::int64_t> iparam = {{44, 987654}, {51, 17}, {54, 9}};
  std::map<std::int32_t, double> rparam = {{52, 1.5}, {54, 2.5}, {56, 3.5}, {60, 4.5}};
  // What the last task received.
  std::int32_t msglvl = 0;
  bool had_matrix = false, had_values = false, same_vector = false;
  std::int32_t unit = 0;

  void TessalyPak(std::int32_t task, const tessaly::pak_args& p) override {
    msglvl = p.msglvl ? *p.msglvl : 0;
    had_matrix = p.n && p.ia && p.ja;
    had_values = p.a.has_value();
    unit = p.unit ? *p.unit : 0;
    std::int32_t status = status_of.count(task) ? status_of[task] : 0;
    if (task == 3) {
      const std::int32_t code = p.param ? *p.param : 0;
      log.push_back("3(" + std::to_string(code) + ")");
      if (p.ivalue) *p.ivalue = std::int32_t(iparam[code]);
      else if (p.rvalue) *p.rvalue = rparam[code];
    } else {
      log.push_back(std::to_string(task));
    }
    if (task == 50 || (task >= 90 && task <= 100)) {
      same_vector = p.rhs && p.sol && p.rhs->data() == p.sol->data();
      for (std::size_t i = 0; i < p.sol->size(); ++i) (*p.sol)[i] = 2 * (*p.rhs)[i];
    } else if (task == 54 || task == 55) {
      *p.det = task == 54 ? 8.0 : std::log(8.0);
    } else if (task == 61) {
      for (double& v : *p.a) v = -v;
    } else if (task == 12) {
      for (std::size_t k = 0; k < p.perm->size(); ++k) (*p.perm)[k] = std::int32_t(p.perm->size() - k);
    } else if (task == 80) {
      rt::print("fake statistics");
    } else if (task == 72) {
      p.state->iparams[0] = 72;
    } else if (task == 71) {
      *p.state = tessaly::saved_state{};
    } else if (task == 74) {
      rt::RecordOut().add_text("0.9.87          ").write(*p.unit);
    } else if (task == 75 && status == 0) {
      std::vector<std::byte> rec;
      if (rt::read_record(*p.unit, rec) != rt::ReadStatus::ok || rec.size() != 16) status = 15;
    }
    if (p.status) *p.status = status;
  }
  void init_solver_state() override { log.push_back("init_solver_state"); }
  std::string status_message(std::int32_t status) override {
    static const std::map<std::int32_t, std::string> texts = {
        {0, "Completed successfully."},
        {15, "Trouble in loading the state from a file."},
        {90, "OVERFLOW: too many elements / too huge matrix."},
        {91, "INPUT ERROR: illegal format of input matrix (ia, ja, a)."}};
    std::string t = texts.count(status) ? texts.at(status) : "Unknown error";
    t.resize(60, ' ');
    return t;
  }
  void get_factor_ija(std::span<std::int32_t> ia, std::span<std::int32_t> ja, std::span<double> a,
                      bool with_constraints) override {
    log.push_back("get_factor_ija(" + std::to_string(ia.size()) + "," + std::to_string(ja.size()) + "," +
                  std::to_string(a.size()) + "," + std::to_string(with_constraints) + ")");
  }
  void mult_sx2_inv_vectors(std::int32_t nrhs, sparse::mat_ref<double> X, std::int32_t& status, bool inverse,
                            bool transposed, bool preperm, bool postperm, std::int32_t level) override {
    log.push_back("mult_sx2_inv_vectors(" + std::to_string(nrhs) + "," + std::to_string(inverse) +
                  std::to_string(transposed) + std::to_string(preperm) + std::to_string(postperm) + "," +
                  std::to_string(level) + ")");
    for (std::int64_t k = 1; k <= X.cols; ++k)
      for (std::int64_t r = 1; r <= X.rows; ++r) X(r, k) *= 3;
    status = status_of.count(-1) ? status_of[-1] : 0;
  }
};

// An Entry with the fake installed, use_tessaly on, and a matrix of order 12.
class TessalyEntry : public Entry {
protected:
  void SetUp() override {
    Entry::SetUp();
    tessaly::install_solver(&fake);
    varnex::module().use_tessaly = true;
  }
  // The tasks recorded since the last call.
  std::vector<std::string> taken() {
    std::vector<std::string> t;
    t.swap(fake.log);
    return t;
  }
  fake_tessaly fake;
  sparse::IJA A = to_ija(pedigree_inverse(12, 6));
};

} // namespace vxtest
