#!/usr/bin/env python3
"""Generate a data-logger shaped CSV file for benchmarks.

Each row: a timestamp text column ("2026/12/22 17:00:00.001", one row per
millisecond) followed by 8 numeric columns in mixed notations (12.345,
-0.0123, 1013.2, 0, 3.5E-03, ...). No header row, CR LF line ends unless
--lf is given. The output is deterministic for a given seed and size.

Speed: the numeric part of each row is assembled from two precomputed pools
of 4-column fragments, and the timestamp from a per-second prefix plus a
precomputed millisecond suffix, so a 1 GB file takes a few seconds.

Usage: gen_logger.py --size 100M [--seed 1] [--lf] [--shape SHAPE] OUTPUT
Sizes accept K, M, G suffixes (powers of 1000) or a plain byte count; the
file gets whole rows only, as many as fit in the size.

Other shapes of file that real exports have (--shape):
  logger          the rows above (the default)
  quoted-time     the same with the timestamp between quotes
  comment         the logger rows and a last text column ("checked ok")
  quoted-comment  the same with the comment quoted and holding a comma
  short           one column of short integers (0 to 999)
  wide            200 numeric columns
  long            records of about 1 MB (two columns: a counter and a long text)
"""

import argparse
import datetime
import random
import sys

POOL = 8192


def parse_size(text):
    t = text.strip().upper()
    if t.endswith("B"):
        t = t[:-1]
    mult = 1
    for suffix, m in (("K", 10**3), ("M", 10**6), ("G", 10**9), ("T", 10**12)):
        if t.endswith(suffix):
            mult = m
            t = t[:-1]
            break
    try:
        value = float(t)
    except ValueError:
        raise argparse.ArgumentTypeError("bad size: %r" % text)
    size = int(value * mult)
    if size <= 0:
        raise argparse.ArgumentTypeError("size must be positive: %r" % text)
    return size


def exp_form(rng):
    # 3.5E-03 style, as a logger writes small quantities
    return "%.1E" % (rng.uniform(1.0, 9.9) * 10.0 ** rng.randint(-5, -1))


def col_temperature(rng):
    return "%.3f" % rng.gauss(21.5, 3.0)


def col_small_signed(rng):
    return "%.4f" % rng.uniform(-0.05, 0.05)


def col_pressure(rng):
    return "%.1f" % rng.gauss(1013.2, 6.0)


def col_state(rng):
    r = rng.random()
    if r < 0.7:
        return "0"
    if r < 0.9:
        return "1"
    return str(rng.randint(2, 9))


def col_flow(rng):
    r = rng.random()
    if r < 0.5:
        return exp_form(rng)
    if r < 0.6:
        return "0"
    return "%.5f" % rng.uniform(0.0, 0.1)


def col_voltage(rng):
    return "%.4f" % rng.uniform(0.0, 5.0)


def col_current(rng):
    r = rng.random()
    if r < 0.15:
        return "-%.3E" % rng.uniform(1.0, 9.99)
    return "%.2f" % rng.uniform(-20.0, 20.0)


def col_counter(rng):
    return str(rng.randint(0, 65535))


LEFT = (col_temperature, col_small_signed, col_pressure, col_state)
RIGHT = (col_flow, col_voltage, col_current, col_counter)


def build_pool(rng, cols, prefix, suffix):
    return [prefix + ",".join(f(rng) for f in cols) + suffix for _ in range(POOL)]


def short_rows(rng, eol):
    pool = [str(rng.randint(0, 999)) + eol for _ in range(POOL)]
    while True:
        yield "".join(rng.choices(pool, k=4096))


def wide_rows(rng, eol):
    cols = [col_temperature, col_small_signed, col_pressure, col_state, col_voltage, col_current, col_counter]
    pool = [",".join(rng.choice(cols)(rng) for _ in range(20)) for _ in range(256)]
    while True:
        yield "".join(",".join(rng.choices(pool, k=10)) + eol for _ in range(64))


def long_rows(rng, eol):
    text = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz ") for _ in range(1 << 16))
    body = (text * 16)[: 1000000 - 16]
    n = 0
    while True:
        n += 1
        yield "%d,%s%s" % (n, body, eol)


OTHER_SHAPES = {"short": short_rows, "wide": wide_rows, "long": long_rows}
SHAPES = ["logger", "quoted-time", "comment", "quoted-comment"] + list(OTHER_SHAPES)


def write_rows(path, target, pieces):
    """Writes pieces of whole rows up to the size, cutting the last piece at a row end."""
    written = 0
    with open(path, "w", newline="", encoding="ascii") as out:
        for piece in pieces:
            if written + len(piece) > target:
                cut = piece.rfind("\n", 0, target - written)
                if cut >= 0:
                    out.write(piece[: cut + 1])
                    written += cut + 1
                break
            out.write(piece)
            written += len(piece)
    sys.stderr.write("%s: %d bytes\n" % (path, written))
    return 0


def main(argv):
    ap = argparse.ArgumentParser(description="data-logger shaped CSV generator")
    ap.add_argument("--size", type=parse_size, required=True,
                    help="target size in bytes (K/M/G suffixes, powers of 1000)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--lf", action="store_true", help="LF line ends instead of CR LF")
    ap.add_argument("--shape", choices=SHAPES, default="logger")
    ap.add_argument("output")
    args = ap.parse_args(argv)

    eol = "\n" if args.lf else "\r\n"
    rng = random.Random(args.seed)
    if args.shape in OTHER_SHAPES:
        return write_rows(args.output, args.size, OTHER_SHAPES[args.shape](rng, eol))
    quote = '"' if args.shape == "quoted-time" else ""
    tail = {"comment": ",checked ok", "quoted-comment": ',"checked, ok"'}.get(args.shape, "")
    if tail:
        right = build_pool(rng, RIGHT, "", tail + eol)
    else:
        right = build_pool(rng, RIGHT, "", eol)
    left = build_pool(rng, LEFT, quote + ",", ",")
    millis = [".%03d" % i for i in range(1000)]

    start = datetime.datetime(2026, 12, 22, 17, 0, 0)
    one_second = datetime.timedelta(seconds=1)
    target = args.size
    written = 0
    rows = 0
    second = 0
    first_ms = 1  # the first row is at .001
    choices = rng.choices

    with open(args.output, "w", newline="", encoding="ascii") as out:
        while written < target:
            stamp = quote + (start + second * one_second).strftime("%Y/%m/%d %H:%M:%S")
            count = 1000 - first_ms
            ls = choices(left, k=count)
            rs = choices(right, k=count)
            ms = millis[first_ms:]
            block = "".join([stamp + m + a + b for m, a, b in zip(ms, ls, rs)])
            if written + len(block) > target:
                # last block: keep only the rows that fit
                for m, a, b in zip(ms, ls, rs):
                    row = stamp + m + a + b
                    if written + len(row) > target:
                        break
                    out.write(row)
                    written += len(row)
                    rows += 1
                break
            out.write(block)
            written += len(block)
            rows += count
            second += 1
            first_ms = 0

    sys.stderr.write("%s: %d rows, %d bytes\n" % (args.output, rows, written))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
