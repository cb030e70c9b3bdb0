"""Writes realistic morpheme maps for benchmarks, derived from the corpus beside the project.

The map holds the common clitic prefixes and suffixes of Arabic and the most frequent word stems
of msa.txt (normalized at medium, article removed), each given a Private-Use-Area code from U+E000
on; the supplementary variant gives the same morphemes codes from U+F0000 on. The output is
derived data and is written under build/, never committed.

    python tools/make_fixture_map.py [--size N] [--out DIR]
"""

import argparse
import collections
import json
import re
import sys
from pathlib import Path

import quarnelith as q

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"

PREFIXES = ["ال", "وال", "بال", "لل", "فال", "كال", "و", "ف", "ب", "ل", "ك", "س", "وس", "لي"]
SUFFIXES = ["ون", "ين", "ات", "ان", "ها", "هم", "هن", "كم", "كن", "نا", "تم", "وا", "ية", "يه",
            "ه", "ك", "ي", "ة", "ت"]


def build_map(size: int, first_code: int) -> dict[str, str]:
    text = q.normalize((CORPUS / "msa.txt").read_text(encoding="utf-8"), "medium")
    counts = collections.Counter(re.findall(r"[\u0621-\u064A]{2,}", text))
    stems = collections.Counter()
    for word, n in counts.items():
        stem = word[2:] if word.startswith("ال") and len(word) > 3 else word
        stems[stem] += n
    morphemes = list(dict.fromkeys(PREFIXES + SUFFIXES))
    for stem, _ in stems.most_common():
        if len(morphemes) >= size:
            break
        if stem not in morphemes:
            morphemes.append(stem)
    return {m: chr(first_code + i) for i, m in enumerate(morphemes)}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=4000)
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "fixtures")
    args = parser.parse_args()
    if not (CORPUS / "msa.txt").exists():
        print(f"{CORPUS / 'msa.txt'} not found", file=sys.stderr)
        return 1
    args.out.mkdir(parents=True, exist_ok=True)
    for name, first in (("morf_map_basic.json", 0xE000), ("morf_map_supplementary.json", 0xF0000)):
        path = args.out / name
        path.write_text(json.dumps(build_map(args.size, first), ensure_ascii=False), encoding="utf-8")
        print(f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
