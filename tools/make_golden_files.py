"""Writes the committed golden morpheme-map files and the fuzz seed corpora.

Golden files (core/tests/data/golden/): for each of three maps, the plain JSON map and its .enc
and .bin forms written by this implementation:

    empty.json  empty.enc  empty.bin     the empty map
    one.json    one.enc    one.bin       the one entry "a" -> "b"
    large.json  large.enc  large.bin     3000 generated entries (below)

The large map is generated, not taken from any corpus: key i is the base-28 digits of i written
with the letters U+0628..U+0643 (least significant first), value i is U+F0000 + i; three extra
entries cover JSON escapes in keys, a Basic-Multilingual-Plane code and a value shared by two
morphemes.

Seed corpora (fuzz/corpus/binary_map_fuzz/, fuzz/corpus/legacy_map_fuzz/): the .bin and .enc
forms of the empty map, of "a" -> "b" and of a five-entry map, each well under 4096 bytes, and
the record of "a" -> "b" in array form.

The nonce is random, so every run writes different .enc and .bin bytes for the same maps; the
tests only require that the committed files load to the committed plain maps. Golden files are
written once and committed; rerunning this script is needed only when the format changes, and it
refuses to overwrite existing files without --force.

    .venv/bin/python tools/make_golden_files.py [--force]
"""

import argparse
import json
import sys
import tempfile
from pathlib import Path

import quarnelith as q

ROOT = Path(__file__).resolve().parents[1]
GOLDEN = ROOT / "core" / "tests" / "data" / "golden"
SEEDS = ROOT / "fuzz" / "corpus"


def generated_key(i: int) -> str:
    """The base-28 digits of i as letters U+0628..U+0643, least significant first."""
    letters = []
    while True:
        letters.append(chr(0x0628 + i % 28))
        i //= 28
        if i == 0:
            return "".join(letters)


def large_map() -> dict[str, str]:
    entries = {generated_key(i): chr(0xF0000 + i) for i in range(3000)}
    entries['quote " backslash \\ newline \n tab \t nul \x00'] = "\U000F1000"
    entries["\u0627\u0644"] = "\ue000"
    entries["\u0648\u0627\u0644"] = "\ue000"  # a code shared by two morphemes
    return entries


def write_forms(entries: dict[str, str], plain: Path, enc: Path, binary: Path,
                force: bool) -> None:
    """Writes the plain JSON map, then its .enc and .bin forms through the package."""
    for target in (plain, enc, binary):
        if target.exists() and not force:
            sys.exit(f"refusing to overwrite {target} (use --force)")
    plain.write_text(json.dumps(entries, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    q.encrypt_morf_map(str(plain), str(enc))
    q.encrypt_morf_map_binary(str(plain), str(binary))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--force", action="store_true", help="overwrite existing files")
    args = parser.parse_args()

    GOLDEN.mkdir(parents=True, exist_ok=True)
    for name, entries in [("empty", {}), ("one", {"a": "b"}), ("large", large_map())]:
        write_forms(entries, GOLDEN / f"{name}.json", GOLDEN / f"{name}.enc",
                    GOLDEN / f"{name}.bin", args.force)

    bin_seeds = SEEDS / "binary_map_fuzz"
    enc_seeds = SEEDS / "legacy_map_fuzz"
    bin_seeds.mkdir(parents=True, exist_ok=True)
    enc_seeds.mkdir(parents=True, exist_ok=True)
    small = {"\u0627\u0644": "\ue000", "\u0648": "\ue001", "\u0643\u062a\u0628": "\U000F0000",
             "": "", 'a"\\': "\ue000"}
    with tempfile.TemporaryDirectory() as scratch:
        for name, entries in [("empty", {}), ("one", {"a": "b"}), ("small", small)]:
            write_forms(entries, Path(scratch) / f"{name}.json", enc_seeds / f"{name}.enc",
                        bin_seeds / f"{name}.bin", args.force)
    # The array form of the record, which readers accept besides the object form.
    record = json.loads((enc_seeds / "one.enc").read_text(encoding="utf-8"))
    (enc_seeds / "one_array.enc").write_text(json.dumps(list(record.values())), encoding="utf-8")


if __name__ == "__main__":
    main()
