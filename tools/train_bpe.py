"""Learns a byte-level BPE rule set over the morpheme-encoded corpus and saves it as a tokenizer
directory under build/, for the tokenizer benchmark; the result is derived data, never committed.

The text is prepared as ZuvrikTokenizer.encode prepares it: tatweel, the zero-width set and the
control set deleted, then the fixture morpheme map's morphemes replaced by their Private-Use-Area
characters, longest match first. Each corpus line is one training sequence (no pre-tokenization:
spaces are bytes like any other) and the 256 bytes are the initial symbols. The rules come from
the `tokenizers` package's trainer (a benchmark-only dependency): the first N merges it learns,
in its order, each with the concatenation of its pair as result.

The directory gets the three files of save_pretrained, with a vocabulary of the 128 one-byte
ASCII tokens and every merged token that is valid UTF-8 (vocabulary keys are text, so a token
that is not cannot be in it), ids from 4 on; and tokenizer.json, the same rules as a `tokenizers`
BPE model whose vocabulary holds every symbol in the byte-level alphabet.

    python tools/train_bpe.py [--merges N] [--out DIR]
"""

import argparse
import json
import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CORPUS = Path(os.environ.get("QUARNELITH_CORPUS", ROOT.parent / "shared" / "corpus"))
FIXTURE_MAP = ROOT / "build" / "fixtures" / "morf_map_basic.json"
DEFAULT_OUT = ROOT / "build" / "bpe32k"
HF_FILE = "tokenizer.json"
FIRST_ID = 4  # ids 0 to 3 are the tokenizer's special ids; no token takes them

# What the tokenizer's normalization deletes; every other character passes unchanged.
ZERO_WIDTH = [*range(0x200B, 0x2010), *range(0x2060, 0x2065), 0xFEFF]
CONTROL = [c for c in range(0x20) if c not in (0x09, 0x0A, 0x0D)] + [
    *range(0x7F, 0xA0), *range(0x202A, 0x202F), *range(0x2066, 0x206A)]
DELETED = dict.fromkeys([*ZERO_WIDTH, *CONTROL, 0x0640])


class Preprocessor:
    """The text that ZuvrikTokenizer.encode hands to its merge loop, for a given morpheme map."""

    def __init__(self, morf_map: dict[str, str]):
        self.morf_map = morf_map
        # Longest first, so that at each position the longest morpheme wins, as in the trie.
        keys = sorted(filter(None, morf_map), key=len, reverse=True)
        self.pattern = re.compile("|".join(map(re.escape, keys)) if keys else "(?!)")
        self.replace = lambda m: morf_map[m[0]]

    def __call__(self, text: str) -> str:
        return self.pattern.sub(self.replace, text.translate(DELETED))


def corpus_lines() -> list[str]:
    """The non-blank lines of every corpus file, files in name order; '#' lines (license
    notices) are skipped."""
    lines = []
    for path in sorted(CORPUS.glob("*.txt")):
        lines += [s for s in path.read_text(encoding="utf-8").splitlines()
                  if s.strip() and not s.startswith("#")]
    return lines


def load_morpheme_map() -> dict[str, str]:
    """The fixture morpheme map (morpheme -> one character), written first when missing."""
    if not FIXTURE_MAP.exists():
        subprocess.run([sys.executable, str(ROOT / "tools" / "make_fixture_map.py")], check=True)
    codec_map = json.loads(FIXTURE_MAP.read_text(encoding="utf-8"))
    return {m: c for m, c in codec_map.items() if len(c) == 1}


def byte_alphabet() -> dict[int, str]:
    """The byte-level alphabet of GPT-2 and `tokenizers`: printable Latin-1 bytes stand for
    themselves, the others for U+0100 onwards in byte order."""
    shown = [*range(0x21, 0x7F), *range(0xA1, 0xAD), *range(0xAE, 0x100)]
    hidden = [b for b in range(256) if b not in shown]
    return {**{b: chr(b) for b in shown}, **{b: chr(0x100 + n) for n, b in enumerate(hidden)}}


def learn_merges(lines: list[str], count: int) -> list[tuple[bytes, bytes]]:
    """The first `count` merges the `tokenizers` trainer learns over the lines, as byte pairs."""
    from tokenizers import Tokenizer, models, pre_tokenizers, trainers

    tokenizer = Tokenizer(models.BPE())
    # Without its regex, ByteLevel only maps bytes to the alphabet: each line stays one word.
    tokenizer.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False, use_regex=False)
    trainer = trainers.BpeTrainer(vocab_size=256 + count, show_progress=False,
                                  initial_alphabet=pre_tokenizers.ByteLevel.alphabet())
    tokenizer.train_from_iterator(lines, trainer)
    merges = json.loads(tokenizer.to_str())["model"]["merges"]
    if len(merges) < count:
        raise SystemExit(f"the trainer learned only {len(merges)} merges, {count} wanted")
    to_byte = {c: b for b, c in byte_alphabet().items()}
    return [(bytes(map(to_byte.get, a)), bytes(map(to_byte.get, b))) for a, b in merges[:count]]


def quarnelith_vocab(merges: list[tuple[bytes, bytes]]) -> dict[str, int]:
    """The one-byte ASCII tokens, then each merged token that is valid UTF-8, in merge order."""
    vocab: dict[str, int] = {}
    for token in [bytes([b]) for b in range(128)] + [a + b for a, b in merges]:
        try:
            text = token.decode("utf-8")
        except UnicodeDecodeError:
            continue
        vocab.setdefault(text, FIRST_ID + len(vocab))
    return vocab


def hf_tokenizer(merges: list[tuple[bytes, bytes]], cache_capacity: int | None = None):
    """A `tokenizers` Tokenizer with the same rules in rank order and no pre-tokenization split.
    It takes the prepared text (Preprocessor), not the raw one. cache_capacity 0 turns off its
    per-word cache; None keeps the package's default."""
    from tokenizers import Tokenizer, models, pre_tokenizers

    alphabet = byte_alphabet()
    show = lambda token: "".join(alphabet[b] for b in token)  # noqa: E731
    vocab = {alphabet[b]: b for b in range(256)}
    for a, b in merges:
        vocab.setdefault(show(a + b), len(vocab))
    options = {} if cache_capacity is None else {"cache_capacity": cache_capacity}
    model = models.BPE(vocab, [(show(a), show(b)) for a, b in merges], **options)
    tokenizer = Tokenizer(model)
    tokenizer.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False, use_regex=False)
    return tokenizer


def read_merges(out: Path) -> list[tuple[bytes, bytes]]:
    """The rule pairs of a saved directory, in rank order."""
    rules = json.loads((out / "merges.json").read_text(encoding="utf-8"))
    rules.sort(key=lambda r: r["rank"])
    return [(bytes(r["pair"][0]), bytes(r["pair"][1])) for r in rules]


def build(out: Path, count: int, lines: list[str], morf_map: dict[str, str]) -> None:
    """Learns `count` merges over the lines, already prepared with morf_map (Preprocessor), and
    writes the directory `out`."""
    import quarnelith as q

    print(f"training {count} merges over {len(lines)} lines "
          f"({sum(len(s.encode()) for s in lines) / 1e6:.1f} MB prepared)", flush=True)
    merges = learn_merges(lines, count)
    tokenizer = q.ZuvrikTokenizer(quarnelith_vocab(merges), [(a, b, a + b) for a, b in merges],
                                  morf_map)
    tokenizer.save_pretrained(str(out))
    hf_tokenizer(merges).save(str(out / HF_FILE))
    print(f"wrote {out} ({tokenizer.vocab_size} tokens, {len(merges)} merges)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--merges", type=int, default=32000)
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT)
    args = parser.parse_args()
    if not CORPUS.is_dir():
        print(f"{CORPUS} not found", file=sys.stderr)
        return 1
    morf_map = load_morpheme_map()
    prepare = Preprocessor(morf_map)
    build(args.out, args.merges, [prepare(s) for s in corpus_lines()], morf_map)
    return 0


if __name__ == "__main__":
    sys.exit(main())
