# Samples and effective samples per second of sigma2a: Karvel (from its log) beside JAGS on the same
# data, model and priors (bench/karvel_animal).
#   Rscript karvel_animal.R karvel.log karvel_rounds karvel_seconds jags_rounds data ped
suppressMessages(library(coda))
args <- commandArgs(TRUE)
log <- readLines(args[1])
kr <- as.integer(args[2]); ks <- as.numeric(args[3]); jr <- as.integer(args[4])
g <- as.numeric(log[which(trimws(log) == "G") + 1])
# Samples and effective samples per second of the whole process (set-up, burn-in and the kept rounds).
report <- function(name, g, rounds, seconds) {
  per <- seconds / rounds
  ess <- effectiveSize(mcmc(g))
  cat(sprintf("%s: %.1f s, %.4f s per round (%.1f samples/s); sigma2a mean %.4f ESS %.0f of %d (%.2f/s)\n",
              name, seconds, per, 1 / per, mean(g), ess, length(g), ess / seconds))
  c(1 / per, ess / seconds)
}
k <- report("karvel", g[(kr %/% 5 + 1):kr], kr, ks)
if (jr == 0) quit(save = "no")

suppressMessages(library(rjags))
d <- read.table(args[5]); p <- read.table(args[6])
na <- nrow(p); nf <- sum(p[[2]] == 0)
stopifnot(all(p[[2]][1:nf] == 0), all(p[[2]][-(1:nf)] > 0))
# Priors as Karvel's: sigma2 ~ scaled inverse chi-square (nu 4, the parameter file's value), i.e.
# precision ~ gamma(nu / 2, nu s / 2); the herd effects flat.
model <- "model {
  for (i in 1:n) { y[i] ~ dnorm(h[herd[i]] + a[anim[i]], tau_e) }
  for (j in 1:nh) { h[j] ~ dnorm(0, 1.0E-6) }
  for (i in 1:nf) { a[i] ~ dnorm(0, tau_a) }
  for (i in (nf + 1):na) { a[i] ~ dnorm(0.5 * (a[sire[i]] + a[dam[i]]), 2 * tau_a) }
  tau_a ~ dgamma(2, 2 * 0.4)
  tau_e ~ dgamma(2, 2 * 0.6)
  sigma2a <- 1 / tau_a
}"
data <- list(y = d[[1]], herd = d[[2]], anim = d[[3]], n = nrow(d), nh = 100, na = na, nf = nf, sire = p[[2]], dam = p[[3]])
inits <- list(tau_a = 1 / 0.4, tau_e = 1 / 0.6, .RNG.name = "base::Mersenne-Twister", .RNG.seed = 7)
t0 <- proc.time()[["elapsed"]]
m <- jags.model(textConnection(model), data = data, inits = inits, n.chains = 1, quiet = TRUE)
t1 <- proc.time()[["elapsed"]]
update(m, jr %/% 5, progress.bar = "none")
s <- coda.samples(m, "sigma2a", n.iter = jr - jr %/% 5, progress.bar = "none")[[1]]
t2 <- proc.time()[["elapsed"]]
cat(sprintf("jags set-up %.1f s\n", t1 - t0))
j <- report("jags", as.numeric(s[, "sigma2a"]), jr, t2 - t0)
cat(sprintf("ratio karvel/jags: samples per second %.1f, effective samples per second of sigma2a %.1f (aim 10)\n",
            k[1] / j[1], k[2] / j[2]))
