// Austrel's plot scripts: gnuplot and R scripts of Manhattan plots of the SNP solutions ("chrsnp")
// and the window variances ("chrsnpvar"), one per trait and effect of the SNP effect's group, and
// their start without a shell when asked (gnuplot detached on a display; waited for otherwise).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "austrel.hpp"
#include "common/parfile.hpp"
#include "genomic/options.hpp"
#include "genomic/plots.hpp"
#include "genotypes/genotypes.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/spawn.hpp"
#include "runtime/units.hpp"

namespace austrel {

namespace {

using std::to_string;

// What a format writes for the values, without the line's end.
template <class... A>
std::string formatted(std::string_view format, const A&... a) {
  std::string s = rt::fmt(format, a...);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Calls f(t, e) for every trait t and effect e of the SNP effect's group that gets scripts: a
// genetic variance that is not 0, and the trait and effect of austrel_trt_eff when it is given.
template <class F>
void each_plotted(F f) {
  const common::parfile_model& m = common::parfile();
  const genomic::genomic_options& o = genomic::options();
  const std::int32_t e0 = find_snp_effect();
  const rt::Matrix<double>& cov = m.G(e0);
  const std::int32_t nt = m.ntrait;
  for (std::int32_t k = 0; k < m.rnd_group(e0); ++k)
    for (std::int32_t t = 1; t <= nt; ++t) {
      const std::int32_t e = e0 + k;
      if (o.austrel_trt_eff_on && (e != o.austrel_trt_eff[1] || t != o.austrel_trt_eff[0])) continue;
      if (cov(k * nt + t, k * nt + t) == 0) continue;
      f(t, e);
    }
}

// The range of ranks (column 1 of the map) and the chromosomes of the map (column 2, 1 and above,
// increasing; chromosome 1 alone when there is none).
struct map_extent {
  std::int64_t xmin = 1, xmax = 0;
  std::vector<std::int32_t> chromosomes;
};
map_extent extent() {
  const rt::Matrix<std::int32_t>& map = genotypes::state().chrinfo.map;
  map_extent x;
  if (map.rows() >= 1) x.xmin = x.xmax = map(1, 1);
  for (std::int64_t s = 1; s <= map.rows(); ++s) {
    x.xmin = std::min<std::int64_t>(x.xmin, map(s, 1));
    x.xmax = std::max<std::int64_t>(x.xmax, map(s, 1));
    if (map(s, 2) >= 1) x.chromosomes.push_back(map(s, 2));
  }
  std::sort(x.chromosomes.begin(), x.chromosomes.end());
  x.chromosomes.erase(std::unique(x.chromosomes.begin(), x.chromosomes.end()), x.chromosomes.end());
  if (x.chromosomes.empty()) x.chromosomes.push_back(1);
  return x;
}

// The window width of windows_variance_mbp in Mb, one decimal.
std::string megabases() {
  return formatted("(f0.1)", static_cast<float>(genomic::options().windows_variance_mbp) / 1000000.0f);
}

void write_script(const std::string& name, const std::vector<std::string>& lines) {
  const int u = rt::free_unit();
  rt::open(u, name, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  for (const auto& l : lines) rt::write_line(u, l);
  rt::close(u);
}

void write_gnuplot_scripts(const char* stem, const std::string& data, bool start,
                           const std::function<std::vector<std::string>(std::int32_t, std::int32_t)>& titles) {
  const map_extent x = extent();
  const std::int32_t pause = genomic::options().graphics;
  each_plotted([&](std::int32_t t, std::int32_t e) {
    const std::string picture = formatted("(2(a,i0))", stem, t, "e", e);
    const std::string name = picture + ".gnuplot";
    write_script(name, gnuplot_script(data, titles(t, e), x.xmin, x.xmax, x.chromosomes, t, e, pause));
    if (start) genomic::start_gnuplot(name, picture);
  });
}

std::string trait_effect(std::int32_t t, std::int32_t e) { return " - Trait: " + to_string(t) + " Effect: " + to_string(e); }

} // namespace

std::vector<std::string> gnuplot_script(const std::string& data, const std::vector<std::string>& titles,
                                        std::int64_t xmin, std::int64_t xmax,
                                        std::span<const std::int32_t> chromosomes, std::int32_t t, std::int32_t e,
                                        std::int32_t pause) {
  std::vector<std::string> l{"set xrange [" + to_string(xmin) + ":" + to_string(xmax) + "]"};
  l.insert(l.end(), titles.begin(), titles.end());
  auto term = [&](std::int64_t c) {
    return " '" + data + "' u 4:(($5==" + to_string(c) + " & $1==" + to_string(t) + " & $2==" + to_string(e) +
           ") ? $3 : 1/0) w points pt 6 ps 1 t '' ";
  };
  std::string plot = "plot  ";
  for (std::size_t k = 0; k < chromosomes.size(); ++k) plot += term(chromosomes[k]) + (k + 1 < chromosomes.size() ? ", " : "");
  if (chromosomes.empty()) plot += term(1);
  l.push_back(plot);
  l.push_back("pause " + to_string(pause));
  l.push_back(" exit");  // a list-directed line
  return l;
}

std::vector<std::string> r_script(std::string_view kind, const std::string& suffix, const std::string& format,
                                  std::int32_t t, std::int32_t e) {
  const std::string data = kind == "Variance" ? "chrsnpvar" : "chrsnp";
  const std::string stem = std::string(kind.substr(0, 1)) + "ft" + to_string(t) + "e" + to_string(e);
  std::vector<std::string> l{
      "# R Code to create Manhattan plots",
      "yyy<-read.table(\"" + data + "\")",
      "zzz=yyy[ which(yyy$V1==" + to_string(t) + " & yyy$V2==" + to_string(e) + "), ]",
      "n=nrow(zzz)",
      "y=zzz[,4]",
      "x<-zzz[,3]",
      "chr1=zzz[,5]",
      "chr<-NULL",
      "for (i in 1:length(chr1)) {",
      "   if (chr1[i]%%4==0) {chr[i]=\"darkgoldenrod\"}",
      "   if (chr1[i]%%4==1) {chr[i]=\"darkorchid\"}",
      "   if (chr1[i]%%4==2) {chr[i]=\"blue\"}",
      "   if (chr1[i]%%4==3) {chr[i]=\"forestgreen\"}",
      "  }",
  };
  if (format == "tif")
    l.push_back("tiff(file=\"" + stem +
                "_manplot.tif\",family=\"sans\",height=2000,width=3600,pointsize=20,bg=\"white\",compression=\"none\","
                "type=\"cairo\",units=\"px\")");
  else if (format == "png")
    l.push_back("png(file=\"" + stem +
                "_manplot.png\",family=\"sans\",height=2000,width=3600,pointsize=20,bg=\"white\",type=\"cairo\","
                "units=\"px\")");
  else
    l.push_back("pdf(file=\"" + stem + "_manplot.pdf\",family=\"sans\",height=27.8,width=50,pointsize=20,bg=\"white\")");
  l.push_back("par(mfrow=c(1,1),family=\"sans\",cex=1.5,font=2)");
  l.push_back("plot(y,x,main=\"Manhattan Plot SNP " + std::string(kind) + suffix + trait_effect(t, e) +
              "\",xlab=\"\",ylab=\"\",pch=20,xlim=c(1,n),ylim=c(0,max(x)),col=chr)");
  l.push_back("dev.off()");
  return l;
}

void write_gnuplot_solutions_script() {
  write_gnuplot_scripts("Sft", "chrsnp", genomic::options().Manhattan_plot, [](std::int32_t t, std::int32_t e) {
    return std::vector<std::string>{"set title 'SNP Solutions" + trait_effect(t, e) + "'"};
  });
}

void write_gnuplot_variance_script() {
  const genomic::genomic_options& o = genomic::options();
  write_gnuplot_scripts("Vft", "chrsnpvar", o.Manhattan_plot2, [&](std::int32_t t, std::int32_t e) {
    std::vector<std::string> l;
    if (o.windows_variance_on)
      l.push_back("set title 'Variance explained by " + to_string(o.windows_variance) + " adjacents SNP window" +
                  trait_effect(t, e) + "'");
    if (o.windows_variance_mbp_on)
      l.push_back("set title 'Variance explained by " + megabases() + " Mb window of adjacents SNP" +
                  trait_effect(t, e) + "'");
    return l;
  });
}

void write_r_manhattan_script(std::string_view kind) {
  const genomic::genomic_options& o = genomic::options();
  std::string suffix;
  if (kind == "Variance") {
    if (o.windows_variance_on) suffix = " explained by " + to_string(o.windows_variance) + " adjacents SNP window";
    if (o.windows_variance_mbp_on) suffix = " explained by " + megabases() + " Mb window of adjacents SNPs";
  }
  const std::string& format = o.Manhattan_plot_R_format;
  each_plotted([&](std::int32_t t, std::int32_t e) {
    // Checked before a script is made, so that none is left without its image device.
    if (format != "tif" && format != "png" && format != "pdf") rt::fail("wrong option");
    const std::string name = formatted("(2(a,i0),a)", std::string(kind.substr(0, 1)) + "ft", t, "e", e, ".R");
    write_script(name, r_script(kind, suffix, format, t, e));
    if (!o.Manhattan_plot_R) return;
    // R draws into its image file, never on a screen: the run waits for it, so the image is there
    // when the run ends.
    const int status = rt::spawn({"Rscript", name}, true);
    if (status < 0) rt::print("Plot not drawn: Rscript could not be started for", name);
    else if (status != 0) rt::print("Plot not drawn: Rscript ended with status " + std::to_string(status) + " for", name);
  });
}

} // namespace austrel
