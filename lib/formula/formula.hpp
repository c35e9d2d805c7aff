// Formula evaluator: arithmetic formulas over named variables compiled into a postfix program for a
// small stack machine, and the evaluators of that program.
//
// A formula is data: only this module's tokeniser and parser read it. A faulty formula never prints
// or stops; it ends in a status text (compile_status) and a message that names the fault and its
// place (formula_module().message).
//
// Program format: opcodes executed from the first to the last; the value is the one value left.
//   1 push the next constant        2 negate          3 + 4 - 5 * 6 / 7 ^ (second value op top)
//   8-16  sin cos tan asin acos atan sinh cosh tanh (radians)
//   17-19 sind cosd tand (degrees)  20 log  21 log10  22 nint  23 anint  24 aint
//   25 exp  26 sqrt  27 abs  28 floor                 28+k push variable k (k >= 1)
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formula {

// Status texts. A status holds at most status_length characters (a longer one is cut).
inline constexpr std::size_t status_length = 36;
inline constexpr const char* status_ok = "ok";
inline constexpr const char* status_parens = "error1";      // numbers of "(" and ")" differ
inline constexpr const char* status_close = "error2";       // ")" expected after an enclosed expression
inline constexpr const char* status_open_after = "error3";  // "(" right after a closing ")"
inline constexpr const char* status_operand = "error4";     // operand expected (also: no token at all)
inline constexpr const char* status_unread = "error5";      // input left that the parse did not read
inline constexpr const char* status_nesting = "error6";     // nesting deeper than max_nesting
inline constexpr const char* status_not_found = "Variable not found: ";  // followed by the token

// Deepest nesting of parenthesised groups and function arguments that a formula may have.
inline constexpr int max_nesting = 256;
// A variable name matches a token only when it has at most this many characters.
inline constexpr std::size_t name_length = 20;

// Error value of eval_formula_guarded (a single-precision constant widened to double).
inline constexpr double guard_error_value = static_cast<double>(-7.093987e-35f);

// A compiled program kept by a caller; it owns its arrays and does not depend on later
// compilations of the module.
struct compiled_formula {
  std::string text;                 // the formula text as compiled (after its preparation)
  std::vector<std::string> names;   // the variable names of the compilation
  std::vector<std::int32_t> code;   // one slot per token; the first ncode are the program
  std::int32_t ncode = 0;
  std::vector<double> stack;        // work area of run_formula_code
  std::vector<double> constants;    // numeric literals in the order of their appearance
  std::string status;               // compile_status when stored
};

// Module state: the current program and the status of the last compilation.
struct formula_state {
  std::string compile_status = status_ok;  // "ok" or the error of the last compilation
  std::string formula_status;              // copy of compile_status published by compile_formula
  std::string message;                     // what the fault is and where ("" when none)
  std::vector<std::string> names;          // the caller's variable names; variable k is names[k-1]
  std::vector<std::string> tokens;
  std::vector<std::int64_t> token_positions;  // 1-based position of each token in the text
  std::vector<std::int32_t> code;          // one slot per token
  std::int32_t ncode = 0;
  std::vector<double> constants;           // one slot per token; the first nconstants are used
  std::int32_t nconstants = 0;
  std::vector<double> stack;               // one slot per token (at least one)
  bool has_program = false;                // a compilation got past the parenthesis check
  // Back to the state at load: no program, no names, compile_status "ok", formula_status empty.
  void reset();
};
formula_state& formula_module();

// ---------------------------------------------------------------------------------------------
// Preparation of the text (each works in place; none fails or prints)
// ---------------------------------------------------------------------------------------------

// Screens the first 500 characters of text for faults of form: an operator at either end, two
// operators in a row, ")" followed by a name or number, a name or number followed by "(", a
// function name without "(" after it. Lowers the letters of that part. On a fault the part becomes
// "erro" followed by blanks and the result is false; fault (when given) then receives what the
// fault is and its position. An all-blank text passes unchanged.
bool check_formula(std::string& text, std::string* fault = nullptr);

// Rewrites the notations a user may type: "[" "{" to "(", "]" "}" to ")", "^" to "**" (not a "^"
// that ends the text), "ln" to "log" and "pi" to 3.141592653589793 where they stand as whole names
// (any case), "," to "." (not in a text of one character). A text whose trimmed length is 1 keeps
// its characters. The text grows when a rewrite needs more room; nothing is cut.
void normalise_formula(std::string& text);

// Squeezes every blank (the space character only) out of text; the text keeps its length, blanks
// filling the end.
void remove_blanks(std::string& text);

// ---------------------------------------------------------------------------------------------
// Compilation (the module holds one current program)
// ---------------------------------------------------------------------------------------------

// Prepares formula in place (check, normalisation, lower case, "**" to "^", blanks removed) and
// compiles it with names as the module's current program. A failed check gives the status
// "Variable not found: erro" whatever the names. status receives compile_status; compiled, when
// given, receives a copy of the program.
void compile_formula_stat(std::string& formula, const std::vector<std::string>& names,
                          std::string& status, compiled_formula* compiled = nullptr);
// The same; the status goes to formula_module().formula_status.
void compile_formula(std::string& formula, const std::vector<std::string>& names,
                     compiled_formula* compiled = nullptr);
// Compiles text as it stands (no preparation, so it must be in lower case) with names.
void compile_formula_raw(std::string_view text, const std::vector<std::string>& names);
// Compiles a prepared text with the names the module holds; drops any earlier program first.
// The status is "ok" or the last error found (see the status texts above).
void formula_to_code(std::string_view text);

// Copies the current program into compiled (whose earlier content is replaced); its text field
// receives text.
void store_formula_code(compiled_formula& compiled, std::string_view text);
// Frees the module's arrays and sets compile_status to "ok" (formula_status stays).
void release_formula();

// ---------------------------------------------------------------------------------------------
// Evaluation (allocates nothing)
// ---------------------------------------------------------------------------------------------

// Value of the current program, values[k-1] being variable k. A program whose status is not "ok",
// no program, or fewer values than names gives NaN. No domain checks: infinities and NaN flow on.
double eval_formula(std::span<const double> values);
// The same with domain and size checks; a failed check, and every case where eval_formula gives NaN
// for want of a valid program, gives guard_error_value.
double eval_formula_guarded(std::span<const double> values);
// Value of the program stored in compiled (its stack is the work area), as eval_formula.
double run_formula_code(std::span<const double> values, compiled_formula& compiled);

} // namespace formula
