// Austrel: post-genomic analysis of a single-step evaluation. Runs the genomic set-up for the animal
// effect that carries the genotypes, reads the divisor of G ("sum2pq") and the solutions, and turns
// them into SNP effects, their weights, prediction-error variances and tests, the variances that
// windows of SNPs explain with the segments chosen from them, and the files of SNP solutions, plot
// data, genomic predictions ("dgv"), SNP effects for Miravet ("snp_pred") and the plot scripts.
//
// The run's settings live in austrel::settings(), its data in austrel::state() (parts of the module
// record austrel::module()); the entry points read and change them, the kernels below them take
// their inputs as arguments.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/equations.hpp"
#include "genotypes/genotypes.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace austrel {

// The run's settings: what the OPTION lines say.
struct austrel_settings {
  std::string solutions_file = "solutions";  // OPTION solutions_Austrel replaces it
  bool check_arg = true;                     // unknown OPTION keys stop the run (no_check_arg: not)
};

// The data of the run, from the start of austrel_main to its end.
struct austrel_state {
  rt::Array<double> solution_vector;         // (neq) solutions in equation order; 0 where none is read
  sparse::IJA xx_matrix;                     // "xx_ija" with variance_ase; order 0 otherwise
  rt::Array<std::int32_t> map_order;         // (nsnp) the SNP (row of the map) whose map rank is k
  rt::Array<std::int32_t> nwin;              // (nsnp) SNPs of the window starting at rank k; 0: none
  common::effect_equations equations;        // the model's equation numbering; empty until first used
  std::vector<double> moving_average_buffer; // the last values of the moving average; empty: none yet
  std::int64_t segment_lines = 0;            // lines segment_variances wrote (the place of a value)

  void reset() { *this = austrel_state{}; }
};

// The program's module record: the settings and the data of the run.
struct austrel_module {
  austrel_settings settings;
  austrel_state run;

  void reset() { *this = austrel_module{}; }
};

// The one record (rt::module_instance: rt::reset_modules() puts it back to its load values) and
// its parts.
austrel_module& module();
austrel_settings& settings();
austrel_state& state();

// ---------------------------------------------------------------------------------------------
// Main program

// The program: parameter file and model print, OPTION SNP_file, no_check_arg and
// solutions_Austrel, the genomic options and Austrel's checks of them, the set-up of the SNP
// effect, the map and map order, "xx_ija" with variance_ase, the window table, "sum2pq", the
// solutions, the SNP effects and their files, and the plot scripts. Stops (after its message)
// without SNP_file, on an unknown key unless no_check_arg, on a solutions_Austrel line without a
// name, on window, moving-average or divisor options out of range, when weightedG is asked with G
// built from the genotypes, with ReadGimA22i or ReadGimA22iOrig, with the APY inverse in blocks,
// when the set-up left no G inverse for the genotyped animals, and on a map whose column 1 is not
// each SNP once. weightedG with G read (not its inverse) gets a line saying G is used as read. The
// solutions file, "xx_ija" and "sum2pq" (unless the set-up writes it) are inputs of the run from
// before the set-up, so that no output of the set-up lands on them.
void austrel_main();

// The equation of level l of effect e for trait t (common::effect_equations). Builds the numbering
// from the model on its first call; checks nothing.
std::int64_t equation_number(std::int32_t e, std::int64_t l, std::int32_t t);

// The first effect of random type 3 to 6. Types 1, 2, 7 and 10 are passed over; every other type
// prints "unimplemented random type" and the type. Stops with "Genetic additive with SNP was not
// found !!!" when none qualifies.
std::int32_t find_snp_effect();

// Reads "xx_ija" (binary records: n and nel; then ia(1..n+1), ja(1..nel), a(1..nel)) into x.
// Stops, naming the file, on a missing file, a short or unreadable record or a value that is not
// finite (input failures), a negative n or nel, row pointers that do not rise from 1 to nel + 1, or
// a column outside 1..n.
// Allocates a copy of the second record while it is read.
void read_xx_ija(const std::string& file, sparse::IJA& x);

// ---------------------------------------------------------------------------------------------
// Analysis inputs and the window table

// The search of find_snp_effect, then the genomic set-up of that effect with its pedigree file.
void run_snp_setup();

// The window table of nsnp ranks from the map (row s: rank, chromosome, position) and map_order:
// windows of span base pairs with mbp_on (type 1 at every rank, type 2 consecutive), replaced by
// windows of n SNPs with n_on; a window never crosses a chromosome. Another type prints "wrong
// windows variance type" and the type and leaves that option's windows at 0. n and span must be
// 1 or more.
rt::Array<std::int32_t> window_table(const rt::Matrix<std::int32_t>& map, const rt::Array<std::int32_t>& map_order,
                                     bool mbp_on, std::int32_t span, bool n_on, std::int32_t n, std::int32_t type);

// Fills nwin from the map of the set-up (window_table with the windows_variance_mbp span and the
// given n and type) and writes "windows_segments", one line per window.
void build_windows(std::int32_t n, std::int32_t type);

// The divisor of G in the file (its first value). Stops when the file is missing (the open error
// line and " Error sum2pq not found, run Lindrel"), holds no value or one that does not read
// ("Error sum2pq not found, run Lindrel"; input failures, naming the file), or a value of 0 or
// below.
double read_divisor(const std::string& file);
// read_divisor("sum2pq") into the divisor of the genomic library (genomic::gmatrix_data().sum2pq).
void read_sum2pq();

// Reads the solutions file into sol (zeroed first, neq entries) with common::read_solutions_file:
// a header line, then records of trait, effect, level and solution, a record taking as many lines as
// it needs and the rest of its last line ignored. Stops (after the file check) naming the file and
// line on a record that does not read or ends with the file, a file without its first line, a
// non-finite solution (input failures), and on a trait, effect or level outside the model (its
// "Wrong solutions file." message). Prints the "Solutions read from file" line. listed, when given,
// gets neq + 1 flags: true for each equation read.
void read_solutions_file(const std::string& file, const common::parfile_model& m, const common::effect_equations& eq,
                         rt::Array<double>& sol, std::vector<bool>* listed = nullptr);
// read_solutions_file of solutions_file into solution_vector. Stops (input failure, naming the
// file, trait, effect and level) when the file lacks the solution of a genotyped animal for a trait
// and effect of the SNP effect's group that is analysed (all, or those of austrel_trt_eff).
void read_solutions();

// ---------------------------------------------------------------------------------------------
// SNP effects

// The SNP effects and their files for every trait and effect of the SNP effect's group: "snp_sol",
// "chrsnp", "snp_pred", "dgv" (snp_effect_dgv), with a window option "chrsnpvar" and
// "windows_variance". Stops on a genotyped animal above the levels of an effect of the group, on
// "A22i not available" (snp_effect_dgv without an A22 inverse), on an "xx_ija" that does not
// hold an animal block (variance_ase), and on a value for a file that is not a finite number
// (common::require_finite_output, naming the file, line and field; the files stay as they were).
void snp_effects();

// The kernels of snp_effects. Gi and A22i are symmetric of order ngen (upper triangles read).

// dG_i = -((Gi u)_i - u_i Gi(i,i)) / Gi(i,i) and dA_i likewise with A22i: each animal's value
// predicted from the other genotyped animals.
void genomic_predictions(const sparse::densem& Gi, const sparse::densem& A22i, std::span<const double> u,
                         rt::Array<double>& dG, rt::Array<double>& dA);

// a_j = (M'(Gi u))_j / k for the columns of M (ngen x nsnp): one product with Gi, one pass over M.
rt::Array<double> snp_solutions(const rt::Matrix<double>& M, const sparse::densem& Gi, std::span<const double> u,
                                double k);

// X_j = m_j' Gi m_j, or with C given P_j = (Gi m_j)' C (Gi m_j), for every column m_j of M: Gi M
// (and C Gi M) a block of columns at a time, one DGEMM each. With progress, the line "at" j for j
// a multiple of 5000, in increasing order. Allocates one or two blocks of ngen x (at most 4096)
// doubles.
rt::Array<double> snp_quadratic_forms(const rt::Matrix<double>& M, const sparse::densem& Gi, const sparse::densem* C,
                                      bool progress);

// C22(i, i') = D(genId(i), genId(i')) for D the symmetric block of xx over the equations l1, l1 +
// step, ..., l2 (upper triangle stored), without forming D. Stops when l2 lies beyond xx.
sparse::densem c22_block(const sparse::IJA& xx, std::int64_t l1, std::int64_t l2, std::int32_t step,
                         std::span<const std::int32_t> genId);

// SNP weights with mean 1 (which 1: 2 a^2 p(1-p); 2: a^2; 3: (a^2 + nu S2) / (nu + 1) with S2 =
// (nu - 2) sigma2 / k; other: 0), a and p over the SNPs.
rt::Array<double> snp_weights(std::span<const double> a, std::span<const double> p, std::int32_t which, double nu,
                              double sigma2, double k);

// The tests of one SNP with effect a, X and P (snp_quadratic_forms), the genetic variance sigma2
// and the divisor k: PEV = P / k^2, var = sigma2 X / k^2 - PEV, t1 = a / sqrt(var), t2 = a /
// sqrt(PEV), p = 2 (1 - Phi(|t|)). A SNP without variation (X, P and a all 0) gets 0 and p = 1.
struct snp_test {
  double var = 0, t1 = 0, p1 = 0, pev = 0, t2 = 0, p2 = 0;
};
snp_test snp_tests(double a, double X, double P, double sigma2, double k);

// The divisor of the window variances by whichqtldiv: 1 the sum of v, 2 var(u), 3 sigma2, 4 total
// (the summed variance of the chosen segments; 0 before they are chosen).
double qtl_divisor(std::int32_t which, std::span<const double> v, std::span<const double> u, double sigma2,
                   double total);

// ---------------------------------------------------------------------------------------------
// Window variances, segments and moving average

// A window of SNPs in map order: the ranks first .. first + length - 1 (length 1 or more); its
// variance goes to the SNP of rank at.
struct snp_window {
  std::int64_t first = 0, length = 0, at = 0;
};

// For every window, the sample variance over the ngen animals (genotypes::vector_variance) of
// w(a) = sum of M(a, s) y(s) over the SNPs s = map_order(rank) of the window, stored at
// map_order(at) of the result (nsnp values by SNP number, 0 where no window lands). Windows run in
// blocks of 64 over rt::parallel_for; within a block a window that overlaps the one before it
// updates that one's sums (the SNPs that left subtracted, those that came added) when that touches
// fewer SNPs than the window holds, so that sliding windows cost about two columns of M each;
// every block starts with a direct sum, so the results do not depend on the thread count. The sums
// of four windows at a time are kept and their variances taken together (vector_variances). Ranks
// and SNP numbers are not checked (the window table and map order are). Allocates four vectors of
// ngen doubles per thread.
rt::Array<double> window_variances(const rt::Matrix<double>& M, std::span<const double> y,
                                   std::span<const std::int32_t> map_order, std::span<const snp_window> windows);

// The windows of the window table: one at every rank k with nwin(k) > 0, ranks k to k + nwin(k) - 1,
// its variance at rank k.
std::vector<snp_window> table_windows(std::span<const std::int32_t> nwin);

// Fixed windows of n SNPs (n >= 1) over nsnp ranks: type 1 one at every rank k, ranks k to
// min(k + n - 1, nsnp), across chromosomes; any other type consecutive blocks of n ranks (the
// last one shorter), each block's variance at the rank floor((first + last) / 2) taken in single
// precision.
std::vector<snp_window> fixed_windows(std::int64_t nsnp, std::int32_t n, std::int32_t type);

// Window variances of the effects x (by SNP number) over the window table nwin (testvarqtl on).
// With testvarqtl and weightedG, an effect whose weight is positive is divided by its weight first.
// n is not used; type is only printed. With msg >= 1 prints "varqtlwindow3 subroutine, type:".
rt::Array<double> varqtlwindow3(std::span<const double> x, const rt::Matrix<double>& M, std::int32_t n,
                                std::int32_t type, std::span<const double> weights);
// Window variances of the effects x over fixed_windows(nsnp, n, type) (testvarqtl off). With
// msg >= 1 prints "varqtlwindow subroutine, type:".
rt::Array<double> varqtlwindow(std::span<const double> x, const rt::Matrix<double>& M, std::int32_t n,
                               std::int32_t type);

// The segments chosen from window variances v (by SNP number): per chromosome (column 2 of the
// map, 1 up to its largest value), while a SNP of it is free, the free SNP of the largest v (the
// lowest SNP number on ties) is chosen, the ranks of its window and those of every window before it
// that reaches into it (walking back until one does not) are taken. flag(s): 0 free, -1 taken, r > 0
// chosen in round r of its chromosome; total: the summed v of the chosen SNPs. A SNP whose rank
// starts no window (nwin 0) is chosen as any other (its v in total, the windows that reach it
// taken), and a chosen SNP stays chosen when a later window covers it. With msg >= 5 prints the
// lines "chrinfo", "i,isnp,nwin(i),nwin(isnp),nn", "which", "flagging" and "flag order" of each
// choice.
struct segment_choice {
  rt::Array<std::int32_t> flag;
  double total = 0;
};
segment_choice choose_segments(std::span<const double> v, std::span<const std::int32_t> nwin,
                               std::span<const std::int32_t> map_order, const rt::Matrix<std::int32_t>& map,
                               std::int32_t msg);

// choose_segments over the run's window table and map, then one line per chosen SNP on unit, in
// map order: "(2i10,1x,2(a,1x),i10,1x,3(i0,a,i0,1x),f12.5)" with trait, effect, the names of the
// window's first and last SNP (from the map when it has names, else their ranks; the last at rank
// i - 1 + nwin(i), at least 1), the window length, chromosome_position of both, chromosome_Mb of the
// first and 100 v / divisor (divisor 0: total). total: the summed variance of the chosen segments.
// With msg >= 1 prints "sum of each segment variance" and total. Stops (naming the file and line)
// on a percentage that is not finite (a divisor of 0); segment_lines counts the lines.
void segment_variances(std::span<const double> v, int unit, std::int32_t trait, std::int32_t effect, double divisor,
                       double& total);

// Moving averages of x (by SNP number) along the map over n SNPs: at each rank the sum of the last
// n values (fewer at the start of a chromosome) divided by n, restarting at a chromosome change when
// a map file was given. The values are kept in moving_average_buffer between calls; stops with
// "dimension of vector for moving average change" when a call keeps a buffer of another length.
rt::Array<double> moving_average(std::span<const double> x, std::int32_t n);

// ---------------------------------------------------------------------------------------------
// Plot scripts

// For every trait t and effect e of the SNP effect's group that has a genetic variance (only the
// trait and effect of austrel_trt_eff when it is given), the gnuplot script "Sft<t>e<e>.gnuplot" of
// the SNP solutions in "chrsnp"; with Manhattan_plot each is started (genomic::start_gnuplot:
// detached on a display; without one drawn into "Sft<t>e<e>.png", waited for). Prints and stops as
// find_snp_effect.
void write_gnuplot_solutions_script();
// The same for the window variances in "chrsnpvar": "Vft<t>e<e>.gnuplot".
void write_gnuplot_variance_script();
// The R scripts "<K>ft<t>e<e>.R" of kind "Solution" (K = S, data "chrsnp") or "Variance" (K = V,
// "chrsnpvar"), drawing "<K>ft<t>e<e>_manplot.<format>"; with Manhattan_plot_R each is run as
// Rscript with the script's name and waited for; when Rscript cannot be started or ends with a
// status other than 0 a line says so and the run goes on. Stops with "wrong option" before the
// first script when Manhattan_plot_R_format is not tif, png or pdf.
void write_r_manhattan_script(std::string_view kind);

// The lines of the scripts for trait t and effect e (each without its '\n'): a gnuplot script
// plotting data (rank range xmin..xmax, one term per chromosome of the map, in the order given;
// chromosome 1 when none is given) under title, pausing pause seconds; an R script of kind
// ("Solution": data "chrsnp", "Variance": "chrsnpvar") with its title suffix, drawing with the
// device of format "tif" or "png", else "pdf".
std::vector<std::string> gnuplot_script(const std::string& data, const std::vector<std::string>& titles,
                                        std::int64_t xmin, std::int64_t xmax,
                                        std::span<const std::int32_t> chromosomes, std::int32_t t, std::int32_t e,
                                        std::int32_t pause);
std::vector<std::string> r_script(std::string_view kind, const std::string& suffix, const std::string& format,
                                  std::int32_t t, std::int32_t e);

} // namespace austrel
