# The comparison of bench/karvel_posterior for one model, in its folder: Karvel's stored samples
# ("gibbs_samples"), the reference sampler's ("reference.txt") and a JAGS run of the same model and
# priors; prints a line per variance and covariance.
#   Rscript karvel_posterior.R model karvel_rounds reference_rounds jags_rounds
suppressMessages(library(coda))
suppressMessages(library(rjags))
args <- commandArgs(TRUE)
model <- as.integer(args[1]); kr <- as.integer(args[2]); rr <- as.integer(args[3]); jr <- as.integer(args[4])

# Karvel: the header (-1, n, 4), n label lines (position, effects, traits), then for every stored
# round its number, n and the n values.
v <- scan("gibbs_samples", quiet = TRUE)
n <- v[2]
lab <- matrix(v[4:(3 + 5 * n)], ncol = 5, byrow = TRUE)
rest <- matrix(v[-(1:(3 + 5 * n))], ncol = 2 + n, byrow = TRUE)[, -(1:2), drop = FALSE]
colnames(rest) <- ifelse(lab[, 2] > 0, sprintf("G%d%d", lab[, 4], lab[, 5]), sprintf("R%d%d", lab[, 4], lab[, 5]))
karvel <- rest
ref <- as.matrix(read.table("reference.txt", header = TRUE))
ref <- ref[-(1:(rr %/% 10)), , drop = FALSE]

d <- read.table("data"); p <- read.table("ped")
na <- nrow(p); nf <- sum(p[[2]] == 0)
stopifnot(all(p[[2]][1:nf] == 0), all(p[[2]][-(1:nf)] > 0))
nu <- 4
animal <- "
  for (j in 1:nh) { h[j] ~ dnorm(0, 1.0E-6) }
  for (i in 1:nf) { a[i] ~ dnorm(0, tau_a) }
  for (i in (nf + 1):na) { a[i] ~ dnorm(0.5 * (a[sire[i]] + a[dam[i]]), 2 * tau_a) }
  G11 <- 1 / tau_a"
if (model == 1) {
  code <- paste0("model {
  for (i in 1:n) { l[i] ~ dnorm(h[herd[i]] + a[anim[i]], 1); y[i] ~ dinterval(l[i], 0) }", animal, "
  tau_a ~ dgamma(2, 2 * 0.5)
}")
  data <- list(y = d[[1]] - 1, herd = d[[2]], anim = d[[3]], n = nrow(d), nh = 20, na = na, nf = nf, sire = p[[2]], dam = p[[3]])
  inits <- list(l = ifelse(d[[1]] == 1, -0.5, 0.5), tau_a = 2)
  watch <- "G11"
} else if (model == 3) {
  code <- paste0("model {
  for (i in 1:n) { l[i] ~ dnorm(h[herd[i]] + a[anim[i]], tau_e); y[i] ~ dinterval(l[i], c(0, 1)) }", animal, "
  tau_a ~ dgamma(2, 2 * 1.0)
  tau_e ~ dgamma(2, 2 * 2.25)
  R11 <- 1 / tau_e
}")
  data <- list(y = d[[1]] - 1, herd = d[[2]], anim = d[[3]], n = nrow(d), nh = 20, na = na, nf = nf, sire = p[[2]], dam = p[[3]])
  inits <- list(l = c(-0.5, 0.5, 1.5)[d[[1]]], tau_a = 1, tau_e = 1 / 2.25)
  watch <- c("G11", "R11")
} else {
  # The binary liability given the linear trait: l = mb + R12 / R11 (e1) + N(0, 1 - R12^2 / R11), so
  # that each liability is a truncated normal draw. R11 and R12 (R22 = 1) get the inverted Wishart
  # (4 R0, 4) density given R22 = 1 by the zeros trick, on a box wide enough not to cut it.
  r0 <- matrix(c(6, 1.2, 1.2, 1), 2); g0 <- matrix(c(4, 0.6, 0.6, 0.5), 2)
  code <- "model {
  for (i in 1:n) {
    e1[i] <- yl[i] - hl[herd[i]] - a[anim[i], 1]
    yl[i] ~ dnorm(hl[herd[i]] + a[anim[i], 1], 1 / R11)
    l[i] ~ dnorm(hb[herd[i]] + a[anim[i], 2] + R12 / R11 * e1[i], 1 / (1 - R12 * R12 / R11))
    yb[i] ~ dinterval(l[i], 0)
  }
  for (j in 1:nh) { hl[j] ~ dnorm(0, 1.0E-6); hb[j] ~ dnorm(0, 1.0E-6) }
  # Founders a ~ N(0, G); the others a = b / sqrt(2), b ~ N(sqrt(2) (a_sire + a_dam) / 2, G): every
  # draw of the animal effect has the precision TauG itself, the Wishart's conjugate form.
  for (i in 1:nf) { a[i, 1:2] ~ dmnorm(zero[], TauG[, ]) }
  for (i in (nf + 1):na) {
    for (k in 1:2) { mb2[i, k] <- 0.7071067811865476 * (a[sire[i], k] + a[dam[i], k]) }
    b[i, 1:2] ~ dmnorm(mb2[i, ], TauG[, ])
    for (k in 1:2) { a[i, k] <- 0.7071067811865476 * b[i, k] }
  }
  TauG[1:2, 1:2] ~ dwish(SG[, ], 4)
  G[1:2, 1:2] <- inverse(TauG[, ])
  G11 <- G[1, 1]
  G12 <- G[1, 2]
  G22 <- G[2, 2]
  R11 ~ dunif(0.01, 60)
  R12 ~ dunif(-7, 7)
  det <- R11 - R12 * R12
  inside ~ dbern(step(det - 1.0E-6))
  nlp <- 3.5 * log(max(det, 1.0E-6)) + 0.5 * (s11 - 2 * s12 * R12 + s22 * R11) / max(det, 1.0E-6)
  zero0 ~ dpois(nlp + 1000)
}"
  data <- list(yl = d[[1]], yb = d[[2]] - 1, herd = d[[3]], anim = d[[4]], n = nrow(d), nh = 20, na = na, nf = nf,
               sire = p[[2]], dam = p[[3]], zero = c(0, 0), SG = nu * g0, s11 = nu * r0[1, 1], s12 = nu * r0[1, 2],
               s22 = nu * r0[2, 2], inside = 1, zero0 = 0)
  inits <- list(l = ifelse(d[[2]] == 1, -0.5, 0.5), TauG = solve(g0), R11 = 6, R12 = 1.2)
  watch <- c("G11", "G12", "G22", "R11", "R12")
}
inits$.RNG.name <- "base::Mersenne-Twister"
inits$.RNG.seed <- 11
t0 <- proc.time()[["elapsed"]]
m <- jags.model(textConnection(code), data = data, inits = inits, n.chains = 1, quiet = TRUE)
update(m, jr %/% 10, progress.bar = "none")
jags <- as.matrix(coda.samples(m, watch, n.iter = jr - jr %/% 10, progress.bar = "none")[[1]])
cat(sprintf("jags: %.1f s\n", proc.time()[["elapsed"]] - t0))

truth <- list(`1` = c(G11 = 0.5), `2` = c(G11 = 4, G12 = 0.6, G22 = 0.5, R11 = 6, R12 = 1.2),
              `3` = c(G11 = 1, R11 = 2.25))[[as.character(model)]]
# Monte Carlo error of the mean by batch means: 40 batches of consecutive draws.
mcse <- function(x) {
  b <- length(x) %/% 40
  means <- colMeans(matrix(x[1:(40 * b)], nrow = b))
  sd(means) / sqrt(40)
}
cat(sprintf("%-4s %6s  %-16s %-16s %-16s %6s %6s %6s %6s %5s %5s %5s  %s\n", "par", "truth", "karvel mean (sd)",
            "reference", "jags", "z ref", "z jags", "sd/ref", "sd/jg", "essK", "essR", "essJ", "verdict"))
for (name in names(truth)) {
  k <- karvel[, name]; r <- ref[, name]; j <- jags[, name]
  zr <- (mean(k) - mean(r)) / sqrt(mcse(k)^2 + mcse(r)^2)
  zj <- (mean(k) - mean(j)) / sqrt(mcse(k)^2 + mcse(j)^2)
  sr <- sd(k) / sd(r); sj <- sd(k) / sd(j)
  ok <- abs(zr) <= 3 && abs(zj) <= 3 && sr >= 0.85 && sr <= 1.15 && sj >= 0.85 && sj <= 1.15
  cat(sprintf("%-4s %6.3f  %7.4f (%6.4f) %7.4f (%6.4f) %7.4f (%6.4f) %6.2f %6.2f %6.3f %6.3f %5.0f %5.0f %5.0f  %s\n",
              name, truth[[name]], mean(k), sd(k), mean(r), sd(r), mean(j), sd(j), zr, zj, sr, sj,
              effectiveSize(mcmc(k)), effectiveSize(mcmc(r)), effectiveSize(mcmc(j)), if (ok) "pass" else "FAIL"))
}
