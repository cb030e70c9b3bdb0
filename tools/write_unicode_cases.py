"""Writes NFC and NFKC cases computed by Python's unicodedata, for the C++ test that checks the
normalizer's Unicode forms against an independent implementation.

Usage: write_unicode_cases.py OUTPUT

Cases: every line of the corpus files in ../shared/corpus (when present) and random strings of
code points assigned in this Python's Unicode version, weighted towards characters that
normalization changes (decomposable, combining, Hangul). Lines holding a code point unassigned
here are left out; the C++ side leaves out those unassigned in its own Unicode version.

File layout (bytes 0xFE and 0xFF never occur in UTF-8):
  "unidata " version "\\n"
  then per case: kind 0xFF input 0xFF nfc 0xFF nfkc 0xFE, kind being "corpus" or "random".
"""

import random
import sys
import unicodedata
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT.parent / "shared" / "corpus"
RANDOM_STRINGS = 20_000


def assigned(cp: int) -> bool:
    return unicodedata.category(chr(cp)) not in ("Cn", "Cs")


def corpus_lines():
    if not CORPUS.is_dir():
        print(f"write_unicode_cases: {CORPUS} not found; random strings only", file=sys.stderr)
        return
    for path in sorted(CORPUS.glob("*.txt")):
        for line in path.read_text(encoding="utf-8").splitlines():
            yield line


def random_strings(rng: random.Random):
    every = [cp for cp in range(0x110000) if assigned(cp)]
    changing = [cp for cp in every
                if unicodedata.decomposition(chr(cp)) or unicodedata.combining(chr(cp))
                or 0x1100 <= cp <= 0x11FF or 0xAC00 <= cp <= 0xD7A3]
    for _ in range(RANDOM_STRINGS):
        pool = changing if rng.random() < 0.7 else every
        yield "".join(chr(rng.choice(pool)) for _ in range(rng.randint(1, 16)))


def record(kind: str, text: str) -> bytes:
    fields = (kind, text, unicodedata.normalize("NFC", text), unicodedata.normalize("NFKC", text))
    return b"\xff".join(f.encode("utf-8") for f in fields) + b"\xfe"


def main() -> int:
    out_path = Path(sys.argv[1])
    out_path.parent.mkdir(parents=True, exist_ok=True)
    rng = random.Random(15)
    chunks = [f"unidata {unicodedata.unidata_version}\n".encode()]
    for line in corpus_lines():
        if all(assigned(ord(ch)) for ch in line):
            chunks.append(record("corpus", line))
    for text in random_strings(rng):
        chunks.append(record("random", text))
    out_path.write_bytes(b"".join(chunks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
