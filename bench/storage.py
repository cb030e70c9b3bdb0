"""Loading a codec from a stored morpheme map: SarfCodec.from_encrypted on a .bin and on a .enc
file against what a user would do with a plain JSON map, json.load followed by SarfCodec(dict).

For 10,000 and 200,000 entries, generates a map (short Arabic keys, supplementary-plane
Private-Use-Area values of one or two characters), writes its plain JSON file and, through the
package, its .enc and .bin forms into a temporary directory. Each load is timed from the path to a ready codec; the
figure is the best of several runs. Prints the times and each ratio to the plain route; the aim
is a .bin load no slower than json.load + SarfCodec(dict). Asserts nothing about time.
"""

import sys
import tempfile
import time
import json
from pathlib import Path

import quarnelith as q

SIZES = (10_000, 200_000)
RUNS = 7


def generated_map(size: int) -> dict[str, str]:
    """Key i: the base-28 digits of i as letters U+0628..U+0643. Value i: U+F0000 + i while
    plane 15's 65,534 codes last; beyond, a plane-15 code followed by a plane-16 code."""
    entries = {}
    for i in range(size):
        letters, k = [], i
        while True:
            letters.append(chr(0x0628 + k % 28))
            k //= 28
            if k == 0:
                break
        high, low = divmod(i, 65534)
        value = chr(0xF0000 + low) + (chr(0x100000 + high - 1) if high else "")
        entries["".join(letters)] = value
    return entries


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
    main()
