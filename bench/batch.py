"""Throughput of SarfCodec.encode_batch and decode_batch on the corpus, by worker count, against
what a user would otherwise write in the same run: a plain Python loop over codec.encode (or
decode), and multiprocessing.Pool(k).map over the same texts with a codec built in every worker
process by the pool's initializer. The pools are started before timing, so only map() is timed;
a batch with num_threads builds and drops its own pool on every call, and that cost is timed.

Batches: every line of msa.txt, and 100,000 lines made by repeating them. Every timed call gets
new str objects (made before the clock starts): a str caches its UTF-8 form, and reusing one
object would time that cache instead of the conversion users pay for.

Prints seconds, the speed-up over the single-thread loop, the efficiency (speed-up / k) and the
ratio to the multiprocessing pool. Targets: with k workers at least 0.8 * k times the loop, and
ahead of the pool at every k. Also prints the cost of the surrogate check that a batch runs over
its texts before anything else, as a share of the fastest batch. Asserts nothing.

    python bench/batch.py [--rounds N] [--max-workers K]
"""

import argparse
import multiprocessing
import os
import subprocess
import sys
import time
import json
from pathlib import Path

import quarnelith as q
from _corpus import corpus_lines
from _results import draw_bars, record

ROOT = Path(__file__).resolve().parents[1]
FIXTURE = ROOT / "build" / "fixtures" / "morf_map_basic.json"
EFFICIENCY_TARGET = 0.8

# --- the multiprocessing side -------------------------------------------------------------------

_worker_codec = None


def _init_worker(morf_map: dict[str, str]) -> None:
    global _worker_codec
    _worker_codec = q.SarfCodec(morf_map, "medium")


def _encode(text: str) -> str:
    return _worker_codec.encode(text)


def _decode(text: str) -> str:
    return _worker_codec.decode(text)


# --- helpers ------------------------------------------------------------------------------------


def load_map() -> dict[str, str]:
    if not FIXTURE.exists():
        subprocess.run([sys.executable, str(ROOT / "tools" / "make_fixture_map.py")], check=True)
    return json.loads(FIXTURE.read_text(encoding="utf-8"))


def fresh(texts: list[str]) -> list[str]:
    # Equal strs without a cached UTF-8 form.
    return [t.encode().decode() for t in texts]


def best_of(rounds: int, texts: list[str], fn) -> float:
    """Best wall time of fn(new copies of texts) over `rounds` calls; copying is not timed."""
    best = float("inf")
    for _ in range(rounds):
        batch = fresh(texts)
        start = time.perf_counter()
        fn(batch)
        best = min(best, time.perf_counter() - start)
    return best


def timed(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def refuse(batch, texts: list) -> None:
    """A batch whose last item is not a str: its items are converted and checked, and the call
    fails before any text runs."""
    try:
        batch(texts)
    except TypeError:
        return
    raise AssertionError("a batch with a non-str item was accepted")


def workers_label(k) -> str:
    return "None" if k is None else str(k)


# --- the benchmark ------------------------------------------------------------------------------


def run(name: str, texts: list[str], codec, pools: dict, ks: list, cpus: int, rounds: int,
        misses: list[tuple[str, str, str]], figures: dict) -> None:
    mb = sum(len(t.encode()) for t in texts) / 1e6
    print(f"\n{name}: {len(texts)} lines, {mb:.2f} MB")
    for op, single, batch, pool_fn in (
        ("encode", codec.encode, codec.encode_batch, _encode),
        ("decode", codec.decode, codec.decode_batch, _decode),
    ):
        inputs = texts if op == "encode" else [codec.encode(t) for t in texts]
        expected = [single(t) for t in inputs]
        loop = best_of(rounds, inputs, lambda b: [single(t) for t in b])
        row = figures.setdefault(f"{op}, {name}", {"loop_ms": loop * 1e3, "batch": {},
                                                   "pool": {}})
        print(f" {op}: Python loop over codec.{op}: {loop * 1e3:8.1f} ms  ({mb / loop:6.1f} MB/s)")
        print(f"  {'k':>5} {'batch ms':>9} {'MB/s':>7} {'speed-up':>9} {'eff.':>6} "
              f"{'mp.Pool ms':>11} {'vs pool':>8}  targets")
        fastest = float("inf")
        for k in ks:
            assert batch(fresh(inputs), k) == expected  # the timing is of a correct batch
            t_batch = best_of(rounds, inputs, lambda b: batch(b, k))
            fastest = min(fastest, t_batch)
            speedup = loop / t_batch
            workers = cpus if k is None else k
            eff = speedup / workers
            row["batch"][workers_label(k)] = {"ms": t_batch * 1e3, "speedup": speedup}
            line = (f"  {workers_label(k):>5} {t_batch * 1e3:9.1f} {mb / t_batch:7.1f} "
                    f"{speedup:8.2f}x {eff:6.2f}")
            verdicts = []
            if eff < EFFICIENCY_TARGET:
                verdicts.append(f"speed-up MISSED (< {EFFICIENCY_TARGET * workers:.1f}x)")
            if k is not None and k in pools:
                chunk = max(1, len(inputs) // (4 * k))  # Pool.map's own default chunk size
                t_pool = best_of(rounds, inputs,
                                 lambda b: pools[k].map(pool_fn, b, chunksize=chunk))
                ratio = t_pool / t_batch
                row["pool"][workers_label(k)] = {"ms": t_pool * 1e3, "speedup": loop / t_pool}
                line += f" {t_pool * 1e3:11.1f} {ratio:7.2f}x"
                if ratio < 1:
                    verdicts.append("behind the pool")
            else:
                line += f" {'':>11} {'':>8}"
            line += "  " + ("met" if not verdicts else "; ".join(verdicts))
            for verdict in verdicts:
                misses.append((f"{name} {op}", verdict.split(" (")[0], workers_label(k)))
            print(line)
        # The items of a batch whose last item is refused are converted and checked, and nothing
        # runs. ASCII texts of the same lengths need no check (no surrogate fits their storage
        # form), so the difference is the check's cost. The check reads each str's characters in
        # place, so reusing the strs times it fairly.
        refused = inputs[:-1] + [None]
        refused_ascii = ["x" * len(t) for t in inputs[:-1]] + [None]
        checked = min(timed(lambda: refuse(batch, refused)) for _ in range(rounds * 4))
        unchecked = min(timed(lambda: refuse(batch, refused_ascii)) for _ in range(rounds * 4))
        cost = max(0.0, checked - unchecked)
        print(f"  surrogate check before the run: {cost * 1e3:.2f} ms "
              f"({checked * 1e3:.2f} ms to convert and check the items, {unchecked * 1e3:.2f} ms "
              f"for ASCII texts of the same lengths), {cost / fastest:.2%} of the fastest batch")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--max-workers", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()

    lines = corpus_lines("msa.txt")
    morf_map = load_map()
    codec = q.SarfCodec(morf_map, "medium")
    cpus = os.cpu_count() or 1
    ks = list(range(1, args.max_workers + 1)) + [None]
    print(f"os.cpu_count() = {cpus}, usable CPUs = {len(os.sched_getaffinity(0))}, "
          f"fixture {FIXTURE.name}: {len(morf_map)} morphemes; best of {args.rounds} rounds; "
          f"num_threads=None uses the process-wide pool ({cpus} workers unless "
          f"RAYON_NUM_THREADS / RAYON_RS_NUM_CPUS say otherwise)")

    pools = {}
    start = time.perf_counter()
    for k in range(1, args.max_workers + 1):
        pools[k] = multiprocessing.Pool(k, initializer=_init_worker, initargs=(morf_map,))
        pools[k].map(_encode, ["warm-up"] * k)  # every worker has built its codec
    print(f"started {len(pools)} multiprocessing pools in {time.perf_counter() - start:.1f} s "
          f"(not timed below)")

    misses: list[tuple[str, str, str]] = []
    figures: dict[str, dict] = {}
    try:
        big = (lines * (100_000 // len(lines) + 1))[:100_000]
        for name, texts in ((f"msa.txt, {len(lines):,} lines", lines),
                            ("msa.txt repeated, 100,000 lines", big)):
            run(name, texts, codec, pools, ks, cpus, args.rounds, misses, figures)
    finally:
        for pool in pools.values():
            pool.terminate()
    record("batches", figures)
    shown = [k for k in ("1", "2", "4", "8") if int(k) <= args.max_workers]
    groups = {}
    for where, row in figures.items():
        groups[where] = {f"batch, k={k}": row["batch"][k]["speedup"] for k in shown}
        if shown and shown[-1] in row["pool"]:
            groups[where][f"multiprocessing.Pool({shown[-1]})"] = row["pool"][shown[-1]]["speedup"]
    draw_bars("batches", "Batch speed-up over a loop of single calls (higher is better)", groups,
              "times as fast as the loop", note=f"k workers; the target is {EFFICIENCY_TARGET}k "
              f"(bench/batch.py, best of {args.rounds} rounds)")
    print(f"\ntargets: speed-up >= {EFFICIENCY_TARGET} * k over the loop, ahead of "
          f"multiprocessing.Pool(k) at every k")
    if not misses:
        print(" all met")
    grouped: dict[tuple[str, str], list[str]] = {}
    for where, what, k in misses:
        grouped.setdefault((where, what), []).append(k)
    for (where, what), k_list in grouped.items():
        print(f" {where}: {what} at k = {', '.join(k_list)}")


if __name__ == "__main__":
    main()
