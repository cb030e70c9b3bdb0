"""Loading a codec from a stored morpheme map: SarfCodec.from_encrypted on a .bin and on a .enc
file against what a user would do with a plain JSON map, json.load followed by SarfCodec(dict).

For 10,000 and 200,000 entries, generates a map (short Arabic keys, supplementary-plane
Private-Use-Area values of one or two characters), writes its plain JSON file and, through the
package, its .enc and .bin forms into a temporary directory. Each load is timed from the path to a ready codec; the
figure is the best of several runs. Prints the times and each ratio to the plain route; the aim
is a .bin load no slower than json.load + SarfCodec(dict). Asserts nothing about time.

Then the cost of building a codec from a dict, each map in a process of its own: the build
time, the resident memory the codec keeps, the peak during the build (both measured from the
process's resident size with the dict already made), and these per byte of the map's text (the
UTF-8 bytes of its keys and values). Maps: the 200,000 entries above, and 1,000,000 keys of 46
Arabic letters. The aim: at most 4 bytes kept and 8 at the peak per map byte.
"""

import random
import subprocess
import sys
import tempfile
import time
import json
from pathlib import Path

import quarnelith as q

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from make_golden_files import generated_key  # noqa: E402

SIZES = (10_000, 200_000)
RUNS = 7


def code(i: int) -> str:
    """U+F0000 + i while plane 15's 65,534 codes last; beyond, a plane-15 code followed by a
    plane-16 code."""
    high, low = divmod(i, 65534)
    return chr(0xF0000 + low) + (chr(0x100000 + high - 1) if high else "")


def generated_map(size: int) -> dict[str, str]:
    """Key i: generated_key(i). Value i: code(i)."""
    return {generated_key(i): code(i) for i in range(size)}


def long_key_map(size: int) -> dict[str, str]:
    """Key i: 46 letters U+0628..U+064A, the first ones generated_key(i) (so keys are distinct),
    the rest random. Value i: code(i)."""
    rng = random.Random(5)
    entries = {}
    for i in range(size):
        key = generated_key(i)
        key += "".join(chr(rng.randrange(0x0628, 0x064B)) for _ in range(46 - len(key)))
        entries[key] = code(i)
    return entries


MEMORY_MAPS = (("short keys", generated_map, 200_000), ("46-letter keys", long_key_map, 1_000_000))


def status_kb(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def measure_build(kind: str) -> None:
    """In a process of its own: builds the map's dict, then the codec, and prints the figures
    as JSON. Memory is that of the first build; the time the best of several for the smaller
    map."""
    _, make, size = next(m for m in MEMORY_MAPS if m[0] == kind)
    entries = make(size)
    text_bytes = sum(len(k.encode()) + len(v.encode()) for k, v in entries.items())
    before = status_kb("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak (VmHWM) starts again from the current size
    start = time.perf_counter()
    codec = q.SarfCodec(entries)
    seconds = time.perf_counter() - start
    kept = (status_kb("VmRSS") - before) * 1024
    peak = (status_kb("VmHWM") - before) * 1024
    assert codec.num_morphemes == size
    del codec
    for _ in range(RUNS - 1 if size <= 200_000 else 0):  # the time: best of several builds
        start = time.perf_counter()
        codec = q.SarfCodec(entries)
        seconds = min(seconds, time.perf_counter() - start)
        del codec
    print(json.dumps({"entries": size, "text_bytes": text_bytes, "seconds": seconds,
                      "kept": kept, "peak": peak}))


def memory_table() -> None:
    print(f"\n{'map':>16}  {'entries':>9}  {'map MB':>7}  {'build s':>8}  {'kept MB':>8}  "
          f"{'peak MB':>8}  {'kept/map B':>10}  {'peak/map B':>10}")
    for kind, _, _ in MEMORY_MAPS:
        proc = subprocess.run([sys.executable, __file__, "--measure-build", kind],
                              capture_output=True, text=True, check=True)
        r = json.loads(proc.stdout)
        mb = r["text_bytes"] / 1e6
        print(f"{kind:>16}  {r['entries']:>9}  {mb:>7.1f}  {r['seconds']:>8.2f}  "
              f"{r['kept'] / 1e6:>8.1f}  {r['peak'] / 1e6:>8.1f}  "
              f"{r['kept'] / r['text_bytes']:>10.2f}  {r['peak'] / r['text_bytes']:>10.2f}")
    print("kept and peak are resident bytes of the process, measured with the dict already made")


def best_of(fn, runs: int = RUNS) -> float:
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - start
        del result
        best = min(best, elapsed)
    return best


def plain_route(path: Path) -> q.SarfCodec:
    with open(path, encoding="utf-8") as f:
        return q.SarfCodec(json.load(f))


def main() -> None:
    print(f"{'entries':>8}  {'json.load+SarfCodec':>20}  {'from_encrypted .bin':>20}  "
          f"{'from_encrypted .enc':>20}  {'bin/plain':>9}  {'enc/plain':>9}")
    with tempfile.TemporaryDirectory() as tmp:
        for size in SIZES:
            entries = generated_map(size)
            plain = Path(tmp) / f"map{size}.json"
            enc = Path(tmp) / f"map{size}.enc"
            binary = Path(tmp) / f"map{size}.bin"
            plain.write_text(json.dumps(entries, ensure_ascii=False), encoding="utf-8")
            assert q.encrypt_morf_map(str(plain), str(enc)) == size
            assert q.encrypt_morf_map_binary(str(plain), str(binary)) == size
            # The three routes must build the same codec before their times mean anything.
            sample = "".join(list(entries)[:: max(1, size // 50)])
            expected = plain_route(plain).encode(sample)
            for path in (binary, enc):
                codec = q.SarfCodec.from_encrypted(str(path))
                assert codec.num_morphemes == size, path
                assert codec.encode(sample) == expected, path

            t_plain = best_of(lambda: plain_route(plain))
            t_bin = best_of(lambda: q.SarfCodec.from_encrypted(str(binary)))
            t_enc = best_of(lambda: q.SarfCodec.from_encrypted(str(enc)))
            print(f"{size:>8}  {t_plain * 1e3:>17.2f} ms  {t_bin * 1e3:>17.2f} ms  "
                  f"{t_enc * 1e3:>17.2f} ms  {t_bin / t_plain:>9.2f}  {t_enc / t_plain:>9.2f}")
    print("ratios below 1.0 mean the encrypted file loads faster than the plain JSON route")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--measure-build":
        measure_build(sys.argv[2])
    else:
        main()
        memory_table()
