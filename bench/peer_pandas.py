#!/usr/bin/env python3
"""pandas peer for bench/peers: peer_pandas.py simple|average N INPUT OUTPUT

simple: first row of every complete block of N rows.
average: per-block mean of each numeric column, complete blocks only.
"""
import sys

import numpy as np
import pandas as pd


def main(argv):
    if len(argv) != 4 or argv[0] not in ("simple", "average"):
        sys.stderr.write(__doc__)
        return 2
    mode, n, src, dst = argv[0], int(argv[1]), argv[2], argv[3]
    df = pd.read_csv(src, header=None)
    whole = (len(df) // n) * n
    if mode == "simple":
        out = df.iloc[0:whole:n]
    else:
        num = df.iloc[:whole].select_dtypes("number")
        out = num.groupby(np.arange(whole) // n).mean()
    out.to_csv(dst, header=False, index=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
