#!/usr/bin/env python3
# numpy beside bench/austrel_bench: M.T @ (Gi @ u) and Gi @ M on the arrays that benchmark builds
# (the same formulas, column-major M). Usage: austrel_numpy.py ngen nsnp out_file; writes the best
# seconds of each product (three runs of the first, one of the second) to out_file.
import sys
import time

import numpy as np

ngen, nsnp, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
i = np.arange(ngen, dtype=np.int64)[:, None]
M = np.empty((ngen, nsnp), order="F")
for j0 in range(0, nsnp, 1000):
    j = np.arange(j0, min(j0 + 1000, nsnp), dtype=np.int64)[None, :]
    M[:, j0:j0 + j.shape[1]] = ((i * 7919 + j * 104729) % 2003) / 1001.0 - 1.0
jj = np.arange(ngen, dtype=np.int64)[None, :]
Gi = np.asfortranarray(((i + jj) * 31 % 17 - 8) * 1e-4)
np.fill_diagonal(Gi, 1.0 + 0.001 * ngen)
u = (np.arange(ngen, dtype=np.int64) * 13 % 101) / 50.0 - 1.0

best = float("inf")
for _ in range(3):
    t = time.perf_counter()
    a = M.T @ (Gi @ u) / 2.5
    best = min(best, time.perf_counter() - t)
t = time.perf_counter()
g = Gi @ M
gim = time.perf_counter() - t
with open(out, "w") as f:
    f.write(f"{best} {gim}\n")
