#!/usr/bin/env python3
# numpy beside bench/austrel_bench's window variances, on the M and effects that benchmark builds
# (the same formulas): the sums over the animals' rows of M(., s) y(s) for the SNPs of each window,
# from cumulative sums along the SNPs in blocks of windows, and their sample variances. Sliding
# windows of n SNPs at every rank, then the window table of n-SNP windows that end at the ends of
# nchr chromosomes. Usage: austrel_windows_numpy.py ngen nsnp n nchr out_file; writes the seconds of
# each to out_file.
import sys
import time

import numpy as np

ngen, nsnp, n, nchr, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
i = np.arange(ngen, dtype=np.int64)[:, None]
M = np.empty((ngen, nsnp), order="F")
for j0 in range(0, nsnp, 1000):
    j = np.arange(j0, min(j0 + 1000, nsnp), dtype=np.int64)[None, :]
    M[:, j0:j0 + j.shape[1]] = ((i * 7919 + j * 104729) % 2003) / 1001.0 - 1.0
y = (np.arange(nsnp, dtype=np.int64) * 37 % 199) / 100.0 - 1.0
k = np.arange(nsnp, dtype=np.int64)
sliding_last = np.minimum(k + n, nsnp)            # one past each window's last SNP (0-based)
chr_end = ((k * nchr // nsnp) + 1) * nsnp // nchr
table_last = np.minimum(k + n, chr_end)


def window_variances(last):
    v = np.empty(nsnp)
    block = 2000
    for k0 in range(0, nsnp, block):
        k1 = min(k0 + block, nsnp)
        c1 = int(last[k0:k1].max())
        # SNPs by rows (M is by columns): the cumulative sums run over contiguous rows of animals.
        P = np.zeros((c1 - k0 + 1, ngen))
        np.cumsum(M[:, k0:c1].T * y[k0:c1, None], axis=0, out=P[1:])
        S = P[last[k0:k1] - k0] - P[k[k0:k1] - k0]
        v[k0:k1] = S.var(axis=1, ddof=1)
    return v


times = []
for last in (sliding_last, table_last):
    t = time.perf_counter()
    window_variances(last)
    times.append(time.perf_counter() - t)
with open(out, "w") as f:
    f.write(f"{times[0]} {times[1]}\n")
