// Tessaly's task-code driver and the public entries of the solver.
#include "tessaly/tessaly.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/modules.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "tessaly/engines.hpp"
#include "tessaly/inverse.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/procedures.hpp"
#include "tessaly/products.hpp"
#include "tessaly/saved.hpp"
#include "tessaly/solve.hpp"
#include "tessaly/statistics_report.hpp"
#include "tessaly/status.hpp"
#include "tessaly/symbolic.hpp"

namespace tessaly {

// The literals live for the whole run, so the returned view may be kept. A code without a name,
// such as 94 or 99, gives "something" instead of failing, because TessalyPak prints the name
// before it tests whether it knows the code.
std::string_view task_name(std::int32_t task) {
  switch (task) {
    case 0: return "initialization";
    case 1: return "clear internal memory";
    case 2: return "set a parameter";
    case 3: return "get a parameter";
    case 4: return "set all parameters";
    case 5: return "get all parameters";
    case 6: return "set constraints on MME";
    case 7: return "get constraints on MME";
    case 10: return "ordering";
    case 11: return "set ordering";
    case 12: return "get ordering";
    case 20: return "symbolic factorization";
    case 40: return "numerical factorization";
    case 50: return "solution";
    case 54: return "calculation of the determinant";
    case 55: return "calculation of the log-determinant";
    case 56: return "calculation of the rank";
    case 60:
    case 61: return "sparse inversion";
    case 71: return "initialize a state";
    case 72: return "save the status on memory";
    case 73: return "load the status from memory";
    case 74: return "save the status on disk";
    case 75: return "load the status from disk";
    case 80: return "show the statistics";
    case 90: return "multiply the inv(factor)^T with a vector [preperm,postperm]";
    case 91: return "multiply the inv(factor)^T with a vector [preperm only]";
    case 92: return "multiply the inv(factor)^T with a vector [postperm only]";
    case 93: return "multiply the inv(factor)^T with a vector [no permutation]";
    case 95: return "multiply the inv(factor) with a vector [preperm,postperm]";
    case 96: return "multiply the inv(factor) with a vector [preperm only]";
    case 97: return "multiply the inv(factor) with a vector [postperm only]";
    case 98: return "multiply the inv(factor) with a vector [no permutation]";
    case 100: return "multiply between the factor and a vector";
    default: return "something";
  }
}

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// True for the tasks that TessalyPak serves by first running the steps still missing; the rest are
// handled and left in its first switch. The gaps matter: 94 and 99 lie outside both ranges, so
// they reach the default branch there and end with st_task.
bool is_chain(i32 task) {
  return task == 10 || task == 11 || task == 20 || task == 40 || task == 50 || (task >= 54 && task <= 56) ||
         task == 60 || task == 61 || (task >= 90 && task <= 93) || (task >= 95 && task <= 98) || task == 100;
}

bool is_product(i32 task) { return (task >= 90 && task <= 93) || (task >= 95 && task <= 98) || task == 100; }

void driver_message(std::string_view text) {
  const auto b = text.find_first_not_of(' ');
  const auto e = text.find_last_not_of(' ');
  rt::write(6, "(a,a)", " TessalyPak: ", b == std::string_view::npos ? std::string_view{} : text.substr(b, e - b + 1));
}

// The chain's new-matrix rule: the message and whether it resets (else clears the factor), for a
// task at step code s; false when the rule does not apply.
struct new_matrix {
  std::string_view text;
  bool reset = false;
};
// For the listed tasks r is filled in even when the answer is false, so the caller may use it only
// after a true result.
bool new_matrix_rule(i32 task, i64 s, new_matrix& r) {
  static constexpr std::string_view cleared = "new matrix: previous factor is cleared (zero-filled).";
  switch (task) {
    case 10: r = {"<order>  new matrix: all previous results are deleted (init).", true}; return s > 10;
    case 11: r = {"<setord>  new matrix: all previous results are deleted (init).", true}; return s > 10;
    case 20: r = {"<sumfac> new matrix: all previous results are deleted (init).", true}; return s > 20;
    // The test is >= here and > in the later tasks: at step code exactly 30 a renewed numeric
    // factorization clears the factor first, while a solve, rank or product at 30 leaves it in
    // place.
    case 40: r = {"<numfac> new matrix: previous factor is cleared (zero-filled).", false}; return s >= 30;
    case 50: r = {"<solve>  new matrix: previous factor is cleared (zero-filled).", false}; return s > 30;
    case 55: r = {"<logdet> new matrix: previous factor is cleared (zero-filled).", false}; return s > 30;
    case 56: r = {"<rank>   new matrix: previous factor is cleared (zero-filled).", false}; return s > 30;
    case 100: r = {"<mulfac> new matrix: previous factor is cleared (zero-filled).", false}; return s > 30;
    case 60:
    case 61: r = {"<spinv>  new matrix: previous factor is cleared (zero-filled).", false}; return s > 30;
    default:
      if (is_product(task)) {
        r = {"<mulinv> new matrix: previous factor is cleared (zero-filled).", false};
        return s > 30;
      }
      (void)cleared;
      return false;
  }
}

// Stores flags (caller's order) into the constraint flags of the factor's order: 3 below
// min_step or without flags of order n, 4 for an order other than the state's or a short array.
i32 set_constraints(solver_state& st, i32 n, std::span<const i32> flags, i64 min_step) {
  st.ensure_initialised();
  if (st.step() < min_step || st.factor.cflag.size() != st.ip(ip_n) || st.ordering.iperm.size() != st.ip(ip_n))
    return st_step;
  if (n != st.ip(ip_n) || flags.size() < std::size_t(std::max(n, 0))) return st_arguments;
  // iperm gives, for the caller's equation i + 1, its 1-based place in the factor's order. With
  // iperm = {3, 1, 2} and flags = {1, 0, 0} the 1 lands in cflag at index 2. The scatter has no
  // bounds check of its own, so the size tests above must stay ahead of it.
  for (i32 i = 0; i < n; ++i) st.factor.cflag.data()[st.ordering.iperm.data()[i] - 1] = flags[std::size_t(i)];
  st.ip(ip_constraints) = 1;
  return st_ok;
}

// Reads the flags back through the mapping that set_constraints writes with: iperm = {3, 1, 2} and
// cflag = {0, 0, 1} give flags = {1, 0, 0}. On a status other than st_ok flags is left as it was.
i32 get_constraints(solver_state& st, i32 n, std::span<i32> flags) {
  st.ensure_initialised();
  if (st.step() < step_numeric || st.factor.cflag.size() != st.ip(ip_n)) return st_step;
  if (n != st.ip(ip_n) || flags.size() < std::size_t(std::max(n, 0))) return st_arguments;
  for (i32 i = 0; i < n; ++i) flags[std::size_t(i)] = st.factor.cflag.data()[st.ordering.iperm.data()[i] - 1];
  return st_ok;
}

i32 factor_logdet(solver_state& st, double& logdet) {
  // The step must be step_numeric exactly, not merely reached: spinv overwrites sx2 with the
  // inverse and moves the state to step_inverse, after which the diagonal no longer belongs to the
  // factor.
  if (st.step() != step_numeric) return st_step;
  const double v = sum_logdet(st.symbolic, {st.factor.sx2.data(), std::size_t(st.factor.sx2.size())},
                              st.ip(ip_panel), st.ip(ip_factor_type) != 1);
  // A NaN sum stands for no usable log-determinant; logdet is then not written, so the caller's
  // value survives.
  if (std::isnan(v)) return st_logdet;
  logdet = v;
  return st_ok;
}

// The arguments that a chain task needs before anything runs (status 20), and the lengths of
// the arrays it writes or reads (4, blocks 5).
i32 check_chain_arguments(i32 task, i64 t, const pak_args& a) {
  const bool matrix = a.n && a.ia && a.ja;
  const bool values = a.a.has_value();
  bool ok = matrix;
  if (task == 11) ok = ok && a.perm && a.iperm;
  // Tasks 60 and 61 need the values array even when the factor exists, because spinv writes the
  // entries of the inverse into it.
  if (task == 40 || task == 60 || task == 61) ok = ok && values;
  const bool later = task == 50 || task == 54 || task == 55 || task == 56 || is_product(task);
  // These tasks need the values just when a numeric factorization still has to run; with a factor
  // in place a solve may leave them out. t is therefore the step code left after the new-matrix
  // rule has acted.
  if (later && t < step_numeric) ok = ok && values;
  // Either form will do for a solve. When both are given the single one is taken, here and again
  // in TessalyPak, so the two tests must agree.
  const bool single = a.rhs && a.sol;
  const bool block = a.nrhs && a.B && a.X;
  if (task == 50) ok = ok && (single || block);
  if (task == 54 || task == 55) ok = ok && a.det;
  if (task == 56) ok = ok && a.unit;
  if (is_product(task)) ok = ok && a.rhs && a.sol;
  if (!ok) return st_missing_argument;
  const std::size_t n = std::size_t(std::max(*a.n, 0));
  auto shorter = [n](const auto& v) { return v && v->size() < n; };
  if (shorter(a.perm) || shorter(a.iperm) || shorter(a.set_constraints) || shorter(a.get_constraints))
    return st_arguments;
  if (task == 50 && single && (a.rhs->size() != n || a.sol->size() != n)) return st_arguments;
  if (task == 50 && !single) {
    // An odd trans means that the right-hand sides are rows. With n = 5 and 2 right-hand sides B
    // and X must both be 5 x 2, or 2 x 5 when trans is odd. The test is against 0 rather than 1
    // because -1 % 2 is -1.
    const bool trans = a.trans && (*a.trans % 2) != 0;
    const i64 rows = trans ? *a.nrhs : i64(n), cols = trans ? i64(n) : *a.nrhs;
    if (*a.nrhs < 0 || a.B->rows != rows || a.B->cols != cols || a.X->rows != rows || a.X->cols != cols)
      return st_size;
  }
  return st_ok;
}

} // namespace

tessaly_module& module() { return rt::module_instance<tessaly_module>(); }

// Runs one task on the shared state. Tasks outside the chain finish inside the first switch. For a
// chain task, step A discards results that a repeated step makes stale, step B checks the
// arguments for what is left to run, and step C runs the ordering and the two factorizations as
// far as they are missing and needed, then the task itself. A solve on a fresh state thus orders
// and factors first, while one on a factored state goes straight to the solution. A failing
// computation ends the call with its status.
void TessalyPak(i32 task, const pak_args& a) {
  solver_state& st = state();
  const i32 level = a.msglvl ? *a.msglvl : 0;
  const i64 m = std::abs(i64(level));
  auto put = [&](i32 status) {
    if (a.status) *a.status = status;
  };
  // A status line; false (and the status stored) when the status ends the task.
  auto step_done = [&](i32 status, std::string_view tag) {
    print_status(status, level, tag);
    put(status);
    return status == st_ok;
  };
  auto progress = [&](std::string_view text) {
    if (m >= 2) driver_message(text);
  };
  // Taken before any reset below, so that a state not yet initialised is still recognised as new
  // further down, at the test against step_never.
  const i64 s0 = st.not_initialised ? step_never : st.step();
  if (m >= 2) rt::write(6, "(a,i3,a,a,a)", " TessalyPak: task=", task, "(", task_name(task), ")");
  if (st.not_initialised) {
    st.reset();
    print_status(st_ok, level, "[init  ]");
  }
  if (a.set_constraints && a.get_constraints) {
    step_done(st_exclusive, "[chkarg]");
    return;
  }
  if (s0 == step_never) {
    st.reset();
    print_status(st_ok, level, "[init  ]");
  }
  // Read before step A can reset the state, so that find_ordering gets the method in force at this
  // point, whatever that reset does to the parameters.
  const i32 method = static_cast<i32>(st.ip(ip_method));
  const i32 n = a.n ? *a.n : 0;

  if (!is_chain(task)) {
    switch (task) {
      case 0: st.reset(); step_done(st_ok, "[init  ]"); return;
      case 1: clear_factor(st); step_done(st_ok, "[clear ]"); return;
      case 2:
      case 3: {
        // This status stands when param or all four value slots are absent. The first slot present
        // wins, in the order ivalue8, ivalue, rvalue2, rvalue, and the others are ignored.
        i32 status = st_missing_argument;
        if (a.param) {
          const i32 k = *a.param;
          if (task == 2) {
            if (a.ivalue8) status = set_int_param(st, k, nullptr, a.ivalue8);
            else if (a.ivalue) status = set_int_param(st, k, a.ivalue, nullptr);
            else if (a.rvalue2) status = set_real_param(st, k, *a.rvalue2);
            else if (a.rvalue) status = set_real_param(st, k, *a.rvalue);
          } else {
            if (a.ivalue8) status = get_int_param8(st, k, a.ivalue8);
            else if (a.ivalue) status = get_int_param(st, k, a.ivalue);
            else if (a.rvalue2) status = get_real_param(st, k, a.rvalue2);
            else if (a.rvalue) status = get_real_param(st, k, a.rvalue);
          }
        }
        step_done(status, "[setpar]");
        return;
      }
      case 4:
        if (a.iparams4) set_all_params(st, std::span<const i32>(*a.iparams4), {}, {}, {});
        if (a.iparams8) set_all_params(st, {}, {}, std::span<const i64>(*a.iparams8), {});
        if (a.rparams) set_all_params(st, {}, std::span<const double>(*a.rparams), {}, {});
        if (a.rparams2) set_all_params(st, {}, {}, {}, std::span<const double>(*a.rparams2));
        step_done(st_ok, "[setall]");
        return;
      case 5:
        if (a.iparams4) get_all_params(st, a.iparams4, {}, {});
        if (a.iparams8) get_all_params(st, {}, {}, a.iparams8);
        if (a.rparams) get_all_params(st, {}, a.rparams, {});
        if (a.rparams2) get_all_params(st, {}, a.rparams2, {});
        step_done(st_ok, "[getall]");
        return;
      case 6:
        step_done(a.set_constraints ? set_constraints(st, n, *a.set_constraints, step_numeric) : st_missing_argument,
                  "[setc  ]");
        return;
      case 7:
        step_done(a.get_constraints ? get_constraints(st, n, *a.get_constraints) : st_missing_argument, "[getc  ]");
        return;
      case 12: {
        i32 status = st_ok;
        if (a.perm) {
          // Copies the shorter of the two lengths: a 3-entry array receives the first 3 places of
          // a longer ordering. This task stores its status without printing a line.
          if (st.ordering.perm.empty()) status = st_step;
          else std::copy_n(st.ordering.perm.data(), std::min<i64>(a.perm->size(), st.ordering.perm.size()), a.perm->data());
        }
        if (a.iperm) {
          if (st.ordering.iperm.empty()) status = st_step;
          else
            std::copy_n(st.ordering.iperm.data(), std::min<i64>(a.iperm->size(), st.ordering.iperm.size()),
                        a.iperm->data());
        }
        put(status);
        return;
      }
      case 71:
        if (a.state) clear_saved_state(*a.state);
        step_done(a.state ? st_ok : st_missing_argument, "[initst]");
        return;
      case 72: step_done(a.state ? save_state_to_memory(st, *a.state) : st_missing_argument, "[save  ]"); return;
      case 73: step_done(a.state ? load_state_from_memory(st, *a.state) : st_missing_argument, "[load ]"); return;
      case 74: step_done(a.unit ? save_state_to_file(st, *a.unit) : st_missing_argument, "[savef ]"); return;
      case 75: step_done(a.unit ? load_state_from_file(st, *a.unit) : st_missing_argument, "[loadf ]"); return;
      case 80:
        print_statistics(st);
        step_done(st_ok, "[stat  ]");
        return;
      default:
        if (m >= 2) driver_message("Invalid command of task.");
        put(st_task);
        return;
    }
  }

  // Step A: a step that the state has passed means a new matrix.
  new_matrix rule;
  if (new_matrix_rule(task, st.step(), rule)) {
    progress(rule.text);
    if (rule.reset) {
      st.reset();
      print_status(st_ok, level, "[init  ]");
    } else {
      clear_factor(st);
      print_status(st_ok, level, "[clear ]");
    }
  }
  // Step B: the arguments of every step that will run.
  if (!step_done(check_chain_arguments(task, st.step(), a), "[chkarg]")) return;
  const std::span<const i32> ia = a.ia ? *a.ia : std::span<const i32>{};
  const std::span<const i32> ja = a.ja ? *a.ja : std::span<const i32>{};
  // Step C: the missing steps, then the task's own.
  if (st.step() < step_ordered) {
    i32 use = method;
    if (task == 11) {
      // The state records method 9 for an ordering given by the caller. It is written after step
      // A, so a reset there cannot undo it.
      st.ip(ip_method) = 9;
      use = 9;
    }
    progress("[order ] Computing...");
    if (!step_done(find_ordering(st, n, ia, ja, use, a.perm, a.iperm, level), "[order ]")) return;
  }
  if (task == 10 || task == 11) return;
  if (st.step() < step_symbolic) {
    progress("[symfac] Computing...");
    if (!step_done(symfac(st, n, ia, ja, level), "[symfac]")) return;
  }
  if (task == 20) return;
  if (a.set_constraints) {
    // The flags exist from the symbolic factorization on, and the numeric factorization that
    // follows reads them: the chain accepts step code 20.
    step_done(set_constraints(st, n, *a.set_constraints, step_symbolic), "[setc  ]");
    progress("Constraints are supplied.");
    progress("Kachman modification will be turned off in the factorization.");
  }
  if (st.step() < step_numeric) {
    progress("[numfac] Computing...");
    i32 rank = 0;
    // a.a may be dereferenced here: step B has demanded it for each task that can come this far
    // while the step code is below step_numeric.
    const std::span<const double> values(a.a->data(), a.a->size());
    const i32 status = numfac(st, n, ia, ja, values, rank, nullptr, level);
    // unit receives the rank whenever this call factors, also for a solve or an inverse, not just
    // for task 56.
    if (status == st_ok && a.unit) *a.unit = rank;
    if (!step_done(status, "[numfac]")) return;
  }
  if (task == 40) return;
  if (a.get_constraints && !step_done(get_constraints(st, n, *a.get_constraints), "[getc  ]")) return;
  switch (task) {
    case 50:
      if (a.rhs && a.sol) {
        progress("[solve ] Computing...");
        step_done(solve_one(st, *a.rhs, *a.sol), "[solve ]");
      } else {
        rt::write(6, "(a)", "NOTE: Solution with multiple-rhs is experimental.");
        progress("[msolve] Computing...");
        const sparse::mat_ref<double> X = *a.X;
        const sparse::mat_ref<const double> B = *a.B;
        // msolve works in X in place, so B is copied first and keeps its own contents, provided
        // that the two do not overlap.
        for (i64 k = 1; k <= X.cols; ++k)
          for (i64 r = 1; r <= X.rows; ++r) X(r, k) = B(r, k);
        const bool trans = a.trans && (*a.trans % 2) != 0;
        step_done(msolve(st, trans, *a.nrhs, X, true, true, level), "[msolve]");
      }
      return;
    case 54:
    case 55: {
      progress(task == 54 ? "[det   ] Computing..." : "[logdet] Computing...");
      double logdet = 0;
      const i32 status = factor_logdet(st, logdet);
      // The determinant is the exponential of the same sum, so a log-determinant of about 1.79
      // gives 6. Beyond about 709.8 exp overflows to infinity, where task 55 still returns a
      // finite number.
      if (status == st_ok) *a.det = task == 54 ? std::exp(logdet) : logdet;
      step_done(status, task == 54 ? "[det   ]" : "[logdet]");
      return;
    }
    case 56:
      *a.unit = static_cast<i32>(st.ip(ip_rank));
      step_done(st_ok, "[rank  ]");
      return;
    case 60:
    case 61:
      progress("[spinv ] Computing...");
      // spinv replaces both the factor in the state and the values in a, so a later solve has to
      // factor again from the original values.
      step_done(spinv(st, n, ia, ja, *a.a, level), "[spinv ]");
      return;
    case 100:
      progress("[mulfac] Computing...");
      step_done(mult_sx2_vector(st, *a.rhs, *a.sol, {}), "[mulfac]");
      return;
    default: {
      // 90 to 93 and 95 to 98: the inverse of the factor, transposed below 95; the last two
      // codes of each four leave out the pre- and the post-permutation.
      const i32 k = task < 95 ? task - 90 : task - 95;
      static constexpr std::string_view cases[] = {"perm - perm", "perm - noperm", "noperm - perm",
                                                   "noperm - noperm"};
      progress("[mulinv] Computing...");
      progress(std::string("[mulinv] ") + (task < 95 ? "Trans " : "Nontrans ") + std::string(cases[k]));
      product_switches o;
      o.inverse = true;
      o.transposed = task < 95;
      // k is the code's place in its group of four: 96 gives k = 1, so the pre-permutation is on
      // and the post-permutation off; 92 gives k = 2, the reverse, with the transpose.
      o.preperm = k < 2;
      o.postperm = k % 2 == 0;
      step_done(mult_sx2_vector(st, *a.rhs, *a.sol, o), "[mulinv]");
      return;
    }
  }
}

void init_solver_state() { state().reset(); }

std::string status_message(std::int32_t status) { return status_text(status); }

void get_factor_ija(std::span<std::int32_t> ia, std::span<std::int32_t> ja, std::span<double> a,
                    bool with_constraints) {
  solver_state& st = state();
  st.ensure_initialised();
  get_factor_ija(st, ia, ja, a, with_constraints);
}

// The inner call finds the file-local overload, which initialises the state itself; flags is
// written just when status comes back as st_ok.
void get_constraints(std::int32_t n, std::span<std::int32_t> flags, std::int32_t& status) {
  status = get_constraints(state(), n, flags);
}

void mult_sx2_inv_vectors(std::int32_t nrhs, sparse::mat_ref<double> X, std::int32_t& status, bool inverse,
                          bool transposed, bool preperm, bool postperm, std::int32_t msglvl) {
  solver_state& st = state();
  st.ensure_initialised();
  status = mult_sx2_inv_vectors(st, nrhs, X, inverse, transposed, preperm, postperm, msglvl);
}

} // namespace tessaly
