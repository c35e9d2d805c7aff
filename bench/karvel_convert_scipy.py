#!/usr/bin/env python3
"""Outside reference of Karvel's conversion benchmark: scipy.sparse builds the compressed rows of
both triangles from the upper triplets that karvel_bench --structures wrote, best of three.
   karvel_convert_scipy.py triplets.bin order our_seconds"""
import sys
import time

import numpy as np
import scipy.sparse as sp


def main():
    path, n, ours = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    with open(path, "rb") as f:
        m = int(np.fromfile(f, dtype=np.int64, count=1)[0])
        r = np.fromfile(f, dtype=np.int32, count=m)
        c = np.fromfile(f, dtype=np.int32, count=m)
        v = np.fromfile(f, dtype=np.float64, count=m)
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        off = r != c
        rows = np.concatenate([r, c[off]]) - 1
        cols = np.concatenate([c, r[off]]) - 1
        vals = np.concatenate([v, v[off]])
        a = sp.csr_matrix((vals, (rows, cols)), shape=(n, n))
        best = min(best, time.perf_counter() - t0)
    print(f"  scipy.sparse csr_matrix of both triangles from {m} triplets: {best:.3f} s ({a.nnz} entries)")
    print(f"  conversion / scipy: {ours / best:.3f}")


if __name__ == "__main__":
    main()
