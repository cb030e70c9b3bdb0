"""JSON reading throughput: the C++ typed readers against Python's json.loads.

Generates a vocab.json of 250,000 tokens (Arabic, Latin and Private-Use-Area characters
mixed) and a merges.json of 250,000 rules in the files' own pretty layout in a temporary
directory, times json.loads on each text, builds bench/json_bench.cpp (cmake into build/bench)
and runs it on the same files. Prints both rates in MB/s (best of the runs, result freed
inside the timing on both sides) and their ratio; asserts nothing about time.
"""

import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import json

from _corpus import build_bench_program

ENTRIES = 250_000
RUNS = 10

ARABIC = [chr(c) for c in range(0x0621, 0x064B)]
LATIN = [chr(c) for c in range(ord("a"), ord("z") + 1)]
PUA = [chr(c) for c in range(0xE000, 0xE400)]


def make_vocab(rng):
    vocab = {}
    while len(vocab) < ENTRIES:
        pool = rng.choice((ARABIC, ARABIC, LATIN, PUA))
        token = "".join(rng.choice(pool) for _ in range(rng.randint(1, 8)))
        if rng.random() < 0.3:
            token += rng.choice(PUA)
        vocab.setdefault(token, len(vocab))
    return vocab


def make_merges(rng):
    def symbol():
        return [rng.randrange(256) for _ in range(rng.randint(1, 6))]

    rules = []
    for rank in range(ENTRIES):
        left, right = symbol(), symbol()
        rules.append({"pair": [left, right], "result": left + right, "rank": rank})
    return rules


def time_loads(text):
    """Best of RUNS, like the C++ side: the run least disturbed by other work."""
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        json.loads(text)
        best = min(best, time.perf_counter() - start)
    return len(text.encode("utf-8")) / 1e6 / best


def main():
    rng = random.Random(20240611)
    with tempfile.TemporaryDirectory() as tmp:
        files = {
            "vocab.json": json.dumps(make_vocab(rng), ensure_ascii=False, indent=2),
            "merges.json": json.dumps(make_merges(rng), indent=2),
        }
        for name, text in files.items():
            Path(tmp, name).write_text(text, encoding="utf-8")

        python_rates = {name: time_loads(text) for name, text in files.items()}
        bench = build_bench_program("json_bench")
        out = subprocess.run([str(bench), str(Path(tmp, "vocab.json")),
                              str(Path(tmp, "merges.json")), str(RUNS)],
                             check=True, capture_output=True, text=True).stdout

    for line in out.splitlines():
        name, *fields = line.split()
        values = dict(field.split("=") for field in fields)
        cpp = float(values["best_mb_per_s"])
        py = python_rates[name]
        print(f"{name}: {int(values['bytes']) / 1e6:.1f} MB, {values['entries']} entries; "
              f"C++ typed reader {cpp:.1f} MB/s, json.loads {py:.1f} MB/s "
              f"(best of {RUNS}), ratio {cpp / py:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
