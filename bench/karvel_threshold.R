# Effective samples per second of Karvel's free threshold and sigma2a (from its log) beside JAGS on
# the same data and model (bench/karvel_threshold).
#   Rscript karvel_threshold.R karvel.log karvel_rounds karvel_seconds jags_rounds
suppressMessages(library(coda))
args <- commandArgs(TRUE)
log <- readLines(args[1])
kr <- as.integer(args[2]); ks <- as.numeric(args[3]); jr <- as.integer(args[4])

# Karvel: the draw of threshold 3 and the "G" matrix (1 x 1) printed every round.
th <- as.numeric(sub(".*threshold =", "", grep("-th threshold =", log, value = TRUE)))
g <- as.numeric(log[which(trimws(log) == "G") + 1])
keep <- (kr %/% 5 + 1):kr
# Effective samples per second of the whole process (set-up, burn-in and the kept rounds).
report <- function(name, th, g, rounds, seconds) {
  ess <- c(effectiveSize(mcmc(th)), effectiveSize(mcmc(g)))
  per <- seconds / rounds
  cat(sprintf("%s: %.1f s, %.4f s per round; threshold 3 mean %.4f ESS %.0f (%.2f/s); sigma2a mean %.4f ESS %.0f (%.2f/s)\n",
              name, seconds, per, mean(th), ess[1], ess[1] / seconds, mean(g), ess[2], ess[2] / seconds))
  ess / seconds
}
k <- report("karvel", th[keep], g[keep], kr, ks)
if (jr == 0) quit(save = "no")

suppressMessages(library(rjags))
d <- read.table("data"); p <- read.table("ped")
n <- nrow(d); na <- nrow(p)
# Flat prior on the free threshold between the fixed one and Karvel's outer bound (14).
model <- "model {
  for (i in 1:n) {
    y[i] ~ dinterval(l[i], th)
    l[i] ~ dnorm(h[herd[i]] + a[anim[i]], tau_e)
  }
  for (j in 1:nh) { h[j] ~ dnorm(0, 1.0E-6) }
  # Founders first; the others' Mendelian sampling has half the variance (both parents known).
  for (i in 1:nf) { a[i] ~ dnorm(0, tau_a) }
  for (i in (nf + 1):na) { a[i] ~ dnorm(0.5 * (a[sire[i]] + a[dam[i]]), 2 * tau_a) }
  th[1] <- 0
  th[2] <- 1
  th[3] ~ dunif(1, 14)
  tau_a ~ dgamma(0.001, 0.001)
  tau_e ~ dgamma(0.001, 0.001)
  sigma2a <- 1 / tau_a
}"
nf <- sum(p[[2]] == 0)
stopifnot(all(p[[2]][1:nf] == 0), all(p[[2]][-(1:nf)] > 0))
lat <- c(-0.5, 0.5, 1.4, 2.5)[d[[1]]]
data <- list(y = d[[1]] - 1, herd = d[[2]], anim = d[[3]], n = n, nh = 100, na = na, nf = nf, sire = p[[2]], dam = p[[3]])
inits <- list(l = lat, th = c(NA, NA, 1.8), tau_a = 1 / 0.3, tau_e = 1, .RNG.name = "base::Mersenne-Twister", .RNG.seed = 7)
t0 <- proc.time()[["elapsed"]]
m <- jags.model(textConnection(model), data = data, inits = inits, n.chains = 1, quiet = TRUE)
t1 <- proc.time()[["elapsed"]]
update(m, jr %/% 5, progress.bar = "none")
s <- coda.samples(m, c("th[3]", "sigma2a"), n.iter = jr - jr %/% 5, progress.bar = "none")[[1]]
t2 <- proc.time()[["elapsed"]]
cat(sprintf("jags set-up %.1f s\n", t1 - t0))
j <- report("jags", as.numeric(s[, "th[3]"]), as.numeric(s[, "sigma2a"]), jr, t2 - t0)
cat(sprintf("ratio karvel/jags in effective samples per second: threshold 3 %.1f, sigma2a %.1f (aim 10)\n",
            k[1] / j[1], k[2] / j[2]))
