#!/usr/bin/env python3
# numpy beside bench/gsetup_bench: Z @ Z.T on the centred genotypes of the benchmark's SNP file
# (code minus twice the allele frequency, 0 where missing, as the benchmark's in-process product).
# Usage: gsetup_numpy.py snp_file animals snps out_file; writes the best seconds of the product
# (two runs; the reading and the centring are not timed) to out_file.
import sys
import time

import numpy as np

path, n, m, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(path, "rb") as f:
    lines = f.read().split(b"\n")[:n]
# The codes start after the identifier and its blanks, one digit a SNP.
codes = np.empty((n, m), dtype=np.int8)
for i, line in enumerate(lines):
    c = line.index(b" ")
    while line[c:c + 1] == b" ":
        c += 1
    codes[i] = np.frombuffer(line[c:c + m], dtype=np.uint8) - ord("0")
called = codes != 5
twop = np.where(called, codes, 0).sum(axis=0) / np.maximum(called.sum(axis=0), 1)
Z = np.asfortranarray(np.where(called, codes - twop, 0.0))
best = float("inf")
for _ in range(2):
    t = time.perf_counter()
    G = Z @ Z.T
    best = min(best, time.perf_counter() - t)
with open(out, "w") as f:
    f.write(f"{best}\n")
