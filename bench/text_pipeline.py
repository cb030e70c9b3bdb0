"""The grapheme cluster iterator and the encoder's full road on the corpus.

Builds bench/text_pipeline_bench.cpp (Release) and runs it on the corpus files with the basic
fixture morpheme map. Prints, per file, the iterator's MB/s and clusters per second over the
whole file, and encode_full with every setting on (URLs, e-mails and paths protected, emoji kept,
control characters stripped) against encode_text with the default settings, line by line, as
MB/s and the ratio full / plain. Targets: the iterator at 200 MB/s or more on Arabic text, the
full road within 3x of the plain one on text without URLs. Asserts nothing about time.
"""

import subprocess
import sys
from pathlib import Path

from _corpus import CORPUS, build_bench_program

ROOT = Path(__file__).resolve().parents[1]
FIXTURE_MAP = ROOT / "build" / "fixtures" / "morf_map_basic.json"
FILES = ("msa.txt", "diacritized.txt", "diacritized_classical.txt")
RUNS = 7
TARGET_CLUSTERS_MB_S = 200.0
TARGET_FULL_RATIO = 3.0


def main() -> int:
    paths = [CORPUS / name for name in FILES]
    if not all(p.exists() for p in paths):
        print(f"corpus not found in {CORPUS}; the benchmark needs ../shared/corpus",
              file=sys.stderr)
        return 0
    if not FIXTURE_MAP.exists():
        subprocess.run([sys.executable, str(ROOT / "tools" / "make_fixture_map.py")], check=True)
    bench = build_bench_program("text_pipeline_bench")
    out = subprocess.run([str(bench), str(FIXTURE_MAP), str(RUNS), *map(str, paths)],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        name, what, *fields = line.split()
        v = dict(field.split("=") for field in fields)
        if what == "clusters":
            rate = float(v["best_mb_per_s"])
            print(f"{name}: cluster iterator {rate:.0f} MB/s, "
                  f"{float(v['best_clusters_per_s']) / 1e6:.1f} M clusters/s "
                  f"({int(v['bytes']) / 1e6:.1f} MB, {v['clusters']} clusters; "
                  f"target >= {TARGET_CLUSTERS_MB_S:.0f} MB/s)")
        else:
            print(f"{name}: encode_text {float(v['plain_mb_per_s']):.0f} MB/s, encode_full "
                  f"(all settings) {float(v['full_mb_per_s']):.0f} MB/s, ratio "
                  f"{float(v['ratio']):.2f}x over {v['lines']} lines with {v['spans']} protected "
                  f"spans (target <= {TARGET_FULL_RATIO:.0f}x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
