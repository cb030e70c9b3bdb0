"""Hash tables against chosen keys: loads whose keys were picked to collide under the fixed,
unseeded hashing the tables once used, against loads of as many ordinary keys; and what the
hashing costs on ordinary work, against a baseline build.

Flood table. Six loads, each timed in a fresh Python process from the call to a ready object:
  vocab.json      from_pretrained of a directory whose vocab.json holds 100,000 tokens
  morphemes.json  the same with a morphemes.json of 200,000 morphemes (one Private-Use-Area
                  character each; 200,000 outnumber those characters, so values repeat)
  .bin map        SarfCodec.from_encrypted of a .bin of 100,000 entries
                  (written by encrypt_morf_map_binary, untimed)
  merges.json     from_pretrained with 100,000 rules (left part, one byte) -> their concatenation
  SarfCodec(dict) the constructor alone, over a dict of 200,000 entries
  vocab ids       from_pretrained with a vocab.json of 50,000 ordinary tokens
The other files of a directory are "{}" or "[]". Keys are six Arabic letters (U+0628..U+064A),
the ordinary ones the first keys of an enumeration of such strings, the chosen ones the first of
the same enumeration whose std::hash (libstdc++'s, as the tables used), multiplied by
0x9E3779B97F4A7C15, has its top 10 bits zero (bench/hashing_bench.cpp, a few seconds): the
table took the top bits of that product as the home slot, so at every power-of-two capacity
these keys share the lowest 1/1024 of the homes and pile into one run that each insertion walks.
merges.json's left parts are the UTF-8 bytes of the same keys, so the table interning the rules'
byte strings floods. For the vocab ids, the tokens are ordinary and the ids are 4, 5, ... or the
first multiples of the bucket count a std::unordered_map<uint32_t, std::string> takes after
reserve(50,000): with the identity hash they share one bucket. Once the tables hash with a seed
of their own, the chosen keys are ordinary keys. Aim: chosen within 3x of ordinary. An ordinary
load is the best of three processes; a chosen load that runs past the cap is killed and shown as
"> cap".

Costs (needs the corpus; the model is bench/tokenizer.py's, kept in build/bpe32k and learned on
the first run): from_pretrained of the 32,000-rule model, SarfCodec(dict) of bench/storage.py's
200,000-entry map, SarfCodec.from_encrypted of that map's .bin, and encode of every msa.txt line
with the 32k model, each the best of several calls in a process, best over the rounds.

With --baseline REV, the git revision REV is built once into build/bench/baseline-<rev>/ (its
files by git archive, installed with pip --target; reused when present) and every figure is
measured with it too, imported ahead of the venv's package: the flood table shows the build
before and after, and the costs run in alternating rounds of the two builds, printed with
current/baseline. Aim: each cost at most 5% above the baseline. Without --baseline only the
current build is measured. Prints figures and ratios, asserts nothing about time; the figures go
to build/bench/results.json.

    python bench/hashing.py [--baseline REV] [--scale F] [--cap SECONDS] [--rounds N]

--scale F (0 < F <= 1) multiplies every count of the flood table, for quick runs; --cap is the
limit of one chosen load (30 s: a flooded build then takes about two minutes for the table;
raise it to see the full figures before the fix); --rounds the rounds of the costs (7).
"""

import argparse
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

import quarnelith as q
from _corpus import CORPUS, ROOT, build_bench_program, corpus_lines, fresh
from _results import record

TOP_BITS = 10  # of the spread hash, zero in every chosen key
LETTERS = 35   # U+0628..U+064A
FIRST_ID = 4   # ids 0 to 3 are the tokenizer's special ids
COST_ENTRIES = 200_000
CALLS = 10  # of each cost figure in one process, the best kept
MODEL = ROOT / "build" / "bpe32k"
FLOOD_AIM, COST_AIM = 3.0, 1.05

# (name, count, load): what each row of the flood table loads.
FLOODS = (("vocab.json", 100_000, "pretrained"), ("morphemes.json", 200_000, "pretrained"),
          (".bin map", 100_000, "bin"), ("merges.json", 100_000, "pretrained"),
          ("SarfCodec(dict)", 200_000, "dict"), ("vocab ids", 50_000, "pretrained"))


# --- the child processes: one load, or the costs -----------------------------------------------


def load(kind: str, path: str) -> None:
    """Prints the seconds of one load."""
    if kind == "dict":
        entries = json.loads(Path(path).read_text(encoding="utf-8"))
        start = time.perf_counter()
        q.SarfCodec(entries)
    else:
        start = time.perf_counter()
        if kind == "bin":
            q.SarfCodec.from_encrypted(path)
        else:
            q.ZuvrikTokenizer.from_pretrained(path)
    print(time.perf_counter() - start)


def costs(bin_path: str) -> None:
    """Prints the cost figures, in seconds, as JSON."""
    from storage import best_of, generated_map

    entries = generated_map(COST_ENTRIES)
    tok = q.ZuvrikTokenizer.from_pretrained(str(MODEL))
    lines = corpus_lines("msa.txt")
    encode = float("inf")
    for _ in range(CALLS):
        batch = fresh(lines)
        start = time.perf_counter()
        for s in batch:
            tok.encode(s)
        encode = min(encode, time.perf_counter() - start)
    print(json.dumps({
        "from_pretrained 32k": best_of(lambda: q.ZuvrikTokenizer.from_pretrained(str(MODEL)),
                                       CALLS),
        "SarfCodec(dict) 200k": best_of(lambda: q.SarfCodec(entries), CALLS),
        "from_encrypted .bin 200k": best_of(lambda: q.SarfCodec.from_encrypted(bin_path), CALLS),
        "encode msa.txt lines": encode,
    }))


# --- the inputs ---------------------------------------------------------------------------------


def key_of(n: int) -> str:
    """Key n of the enumeration: its six base-35 digits as letters, least significant first."""
    letters = []
    for _ in range(6):
        letters.append(chr(0x0628 + n % LETTERS))
        n //= LETTERS
    return "".join(letters)


def pua(i: int) -> str:
    """One Private-Use-Area character of planes 15 and 16, repeating after 131,068."""
    i %= 2 * 65534
    return chr(0xF0000 + i if i < 65534 else 0x100000 + i - 65534)


def write_dir(path: Path, vocab=None, merges=None, morphemes=None) -> Path:
    path.mkdir()
    for name, value in (("vocab.json", vocab or {}), ("merges.json", merges or []),
                        ("morphemes.json", morphemes or {})):
        (path / name).write_text(json.dumps(value, ensure_ascii=False), encoding="utf-8")
    return path


def make_input(name: str, keys: list[str], path: Path, id_step: int) -> Path:
    """Writes the input of one flood row with the given keys (or ids `id_step` apart)."""
    n = len(keys)
    if name == "vocab.json":
        return write_dir(path, vocab={k: FIRST_ID + i for i, k in enumerate(keys)})
    if name == "morphemes.json":
        return write_dir(path, morphemes={k: pua(i) for i, k in enumerate(keys)})
    if name == "merges.json":
        rules = []
        for rank, k in enumerate(keys):
            left = list(k.encode())
            rules.append({"pair": [left, [32]], "result": left + [32], "rank": rank})
        return write_dir(path, merges=rules)
    if name == "vocab ids":
        ids = [FIRST_ID + i for i in range(n)] if id_step == 1 else [(i + 1) * id_step
                                                                     for i in range(n)]
        return write_dir(path, vocab={key_of(i): id for i, id in enumerate(ids)})
    plain = path.with_suffix(".json")
    plain.write_text(json.dumps({k: pua(i) for i, k in enumerate(keys)}, ensure_ascii=False),
                     encoding="utf-8")
    if name == "SarfCodec(dict)":
        return plain
    binary = path.with_suffix(".bin")
    q.encrypt_morf_map_binary(str(plain), str(binary))
    return binary


# --- builds and measurements --------------------------------------------------------------------


def baseline_site(rev: str) -> Path:
    """The package of revision rev, built once into build/bench/baseline-<rev>/site."""
    commit = subprocess.run(["git", "rev-parse", "--short=7", f"{rev}^{{commit}}"], cwd=ROOT,
                            check=True, capture_output=True, text=True).stdout.strip()
    home = ROOT / "build" / "bench" / f"baseline-{commit}"
    site = home / "site"
    if not any((site / "quarnelith").glob("_quarnelith*.so")):
        print(f"building {commit} into {home.relative_to(ROOT)} ...", flush=True)
        archive = subprocess.run(["git", "archive", "--format=tar", commit], cwd=ROOT,
                                 check=True, capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
            tar.extractall(home / "src", filter="data")
        env = {**os.environ, "CMAKE_BUILD_PARALLEL_LEVEL": str(os.cpu_count() or 2)}
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation",
                        "--no-deps", "--upgrade", "--target", str(site), str(home / "src")],
                       check=True, env=env)
    return site


def child(build_env: dict, args: list[str], timeout: float | None = None) -> str:
    return subprocess.run([sys.executable, __file__, *args], env=build_env, check=True,
                          capture_output=True, text=True, timeout=timeout).stdout


def timed_load(build_env: dict, kind: str, path: Path, cap: float | None = None) -> float | None:
    """The best of up to three fresh processes (one when a load takes over a second); None when
    a load ran past the cap."""
    best = float("inf")
    for _ in range(3):
        try:
            best = min(best, float(child(build_env, ["--load", kind, str(path)], cap)))
        except subprocess.TimeoutExpired:
            return None
        if best > 1.0:
            break
    return best


def flood_table(builds: dict, scale: float, cap: float, work: Path) -> dict:
    most = max(round(n * scale) for _, n, _ in FLOODS)
    generator = build_bench_program("hashing_bench")
    chosen_keys = subprocess.run([str(generator), "keys", str(most), str(TOP_BITS)], check=True,
                                 capture_output=True, text=True).stdout.splitlines()
    ordinary_keys = [key_of(i) for i in range(most)]
    print(f"flood: ordinary and chosen inputs, each load in a fresh process, cap {cap:.0f} s; "
          f"aim: chosen/ordinary <= {FLOOD_AIM:.0f}")
    print(f"  {'input':<16}{'keys':>8}  {'build':<18}{'ordinary':>10}{'chosen':>10}"
          f"{'chosen/ordinary':>17}")
    figures = {}
    for name, count, kind in FLOODS:
        n = round(count * scale)
        step = 1
        if name == "vocab ids":
            step = int(subprocess.run([str(generator), "buckets", str(n)], check=True,
                                      capture_output=True, text=True).stdout)
        tag = name.replace(" ", "_").replace("(", "_").replace(")", "")
        ordinary = make_input(name, ordinary_keys[:n], work / f"{tag}-ordinary", 1)
        chosen = make_input(name, chosen_keys[:n], work / f"{tag}-chosen", step)
        for k, (label, env) in enumerate(builds.items()):
            t_ord = timed_load(env, kind, ordinary)
            t_cho = timed_load(env, kind, chosen, cap)
            shown = f"{t_cho:.3f} s" if t_cho is not None else f"> {cap:.0f} s"
            ratio = f"{t_cho / t_ord:.1f}x" if t_cho is not None else f"> {cap / t_ord:.0f}x"
            print(f"  {'' if k else name:<16}{'' if k else n:>8}  {label:<18}"
                  f"{t_ord:>8.3f} s{shown:>10}{ratio:>17}", flush=True)
            figures.setdefault(name, {"keys": n})[label] = {"ordinary_s": t_ord,
                                                            "chosen_s": t_cho}
    return figures


def bpe_model() -> bool:
    """Whether the 32k model is there, learned first as bench/tokenizer.py does when missing."""
    if (MODEL / "merges.json").exists() and (MODEL / "vocab.json").exists():
        return True
    try:
        import tokenizers  # noqa: F401
    except ImportError:
        print("tokenizers is missing: `make bench` installs bench/requirements.txt; no costs",
              file=sys.stderr, flush=True)
        return False
    import tokenizer as bench_tokenizer

    train_bpe = bench_tokenizer.train_bpe
    lines = [s for p in sorted(CORPUS.glob("*.txt")) for s in corpus_lines(p.name)]
    morf_map = train_bpe.load_morpheme_map()
    prepare = train_bpe.Preprocessor(morf_map)
    bench_tokenizer.load_model([prepare(s) for s in lines], morf_map)
    return True


def cost_table(builds: dict, rounds: int, work: Path) -> dict:
    from storage import generated_map

    plain, binary = work / "costs.json", work / "costs.bin"
    plain.write_text(json.dumps(generated_map(COST_ENTRIES), ensure_ascii=False),
                     encoding="utf-8")
    q.encrypt_morf_map_binary(str(plain), str(binary))
    best: dict[str, dict[str, float]] = {label: {} for label in builds}
    order = list(builds)
    for r in range(rounds):
        for label in order if r % 2 == 0 else order[::-1]:
            for figure, seconds in json.loads(child(builds[label], ["--costs", str(binary)])).items():
                best[label][figure] = min(seconds, best[label].get(figure, float("inf")))
    current = best[order[0]]
    print(f"\ncosts, best over {rounds} rounds" +
          (f" alternating the builds; aim: current/baseline <= {COST_AIM:.2f}" if len(order) > 1
           else ""))
    print(f"  {'':<26}" + "".join(f"{label:>18}" for label in order) +
          ("  current/baseline" if len(order) > 1 else ""))
    for figure, seconds in current.items():
        row = f"  {figure:<26}" + "".join(f"{best[label][figure] * 1e3:>15.2f} ms"
                                            for label in order)
        if len(order) > 1:
            row += f"{seconds / best[order[1]][figure]:>18.3f}"
        print(row)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--baseline", metavar="REV")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--cap", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    if not 0 < args.scale <= 1:
        parser.error("--scale must be in (0, 1]")

    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    builds = {"current": env}
    if args.baseline:
        site = baseline_site(args.baseline)
        builds[f"baseline {site.parent.name.removeprefix('baseline-')}"] = {**env, "PYTHONPATH": str(site)}
    for label, build_env in builds.items():
        where = child(build_env, ["--where"]).strip()
        print(f"{label}: {Path(where).relative_to(ROOT) if where.startswith(str(ROOT)) else where}")

    figures = {}
    with tempfile.TemporaryDirectory() as tmp:
        figures["flood"] = flood_table(builds, args.scale, args.cap, Path(tmp))
        names = sorted(p.name for p in CORPUS.glob("*.txt")) if CORPUS.is_dir() else []
        if not names:
            print(f"no corpus in {CORPUS}; no costs (the benchmarks need ../shared/corpus)",
                  file=sys.stderr)
        elif bpe_model():
            figures["costs_s"] = cost_table(builds, args.rounds, Path(tmp))
    figures["cap_s"] = args.cap
    record("hashing", figures)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--load":
        load(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "--costs":
        costs(sys.argv[2])
    elif sys.argv[1:] == ["--where"]:
        print(Path(q.__file__).parent)
    else:
        sys.exit(main())
