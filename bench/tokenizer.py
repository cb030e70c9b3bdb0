"""ZuvrikTokenizer.encode against the `tokenizers` package's BPE model and tiktoken, with the same
32,000 rules learned over the morpheme-encoded corpus (tools/train_bpe.py, on the first run; kept
in build/bpe32k, delete it to learn them again), single thread: MB/s over every corpus line, one
call each, and on one 100 KB and one 1 MB text (msa.txt lines joined by line feeds); the time of
from_pretrained against `tokenizers` loading the same model from its tokenizer.json; and whether
the three agree on token boundaries.

The peers get the text as encode prepares it (control, zero-width and tatweel characters deleted,
morphemes replaced), made before the clock starts; MB are those of the raw text in every row.
Neither peer splits the text: `tokenizers` runs ByteLevel without its regex, so a line is one
word, and its per-word cache is off, since from the second round on every short line would be a
cache hit (one extra row shows the package's default); tiktoken's pattern takes the whole text
as one piece. Every timed call gets a new str (text + " "): a str caches its UTF-8 form.

Boundaries: encode reports ids, and a symbol that is not valid UTF-8 has no id of its own, so
the boundaries are read from a traced tokenizer with the same rules renamed, each merged symbol
given a distinct one-character name: the same merges in the same order, with every merged symbol
in the vocabulary. The ids of the saved tokenizer are compared with the `tokenizers` tokens looked
up in its vocabulary, and a sample of lines with a direct per-pass scan (lowest rank, leftmost,
one merge per pass). A difference prints the line, the side the scan agrees with, and the
shortest text found that still differs.

Targets, for orientation: per line at least 3x the faster peer, one 1 MB text at least 10x,
time(1 MB) / time(100 KB) at most 12, from_pretrained no slower than `tokenizers`' load. Prints
figures and ratios; asserts nothing. The figures go to build/bench/results.json and the chart to
docs/tokenizer.png.
"""

import json
import os
import sys
from pathlib import Path

os.environ.setdefault("RAYON_NUM_THREADS", "1")
os.environ.setdefault("TOKENIZERS_PARALLELISM", "false")

import quarnelith as q
from _corpus import CORPUS, best_time, corpus_lines
from _results import draw_bars, record

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
import train_bpe  # noqa: E402

MERGES = 32000
MODEL = ROOT / "build" / "bpe32k"
TEXT_SIZES = (("100 KB", 100_000), ("1 MB", 1_000_000))
SAMPLE_LINES = 200      # lines checked against the per-pass scan
SAMPLE_MAX_BYTES = 300  # the scan is quadratic in a line's length
SHOWN_DIFFERENCES = 3
NO_MERGE = 2**32 - 1  # the rank that never merges
TARGETS = {"lines": 3.0, "1 MB": 10.0, "growth": 12.0}


def mb(texts: list[str]) -> float:
    return sum(len(s.encode()) for s in texts) / 1e6


def joined_text(lines: list[str], size: int) -> str:
    """Whole lines joined by line feeds, the first ones reaching `size` bytes."""
    taken, total = [], 0
    for s in lines:
        taken.append(s)
        total += len(s.encode()) + 1
        if total >= size:
            break
    return "\n".join(taken)


# --- the model ----------------------------------------------------------------------------------


def load_model(prepared: list[str], morf_map: dict[str, str]) -> list[tuple[bytes, bytes]]:
    """The rules of the saved model, learned first when it is missing."""
    if not (MODEL / "merges.json").exists() or not (MODEL / train_bpe.HF_FILE).exists():
        train_bpe.build(MODEL, MERGES, prepared, morf_map)
    return train_bpe.read_merges(MODEL)


def tiktoken_encoding(merges: list[tuple[bytes, bytes]]):
    import tiktoken

    # tiktoken ranks the merged byte strings: a merge's string takes the rank of its first rule.
    ranks = {bytes([b]): b for b in range(256)}
    for a, b in merges:
        ranks.setdefault(a + b, len(ranks))
    return tiktoken.Encoding("bench", pat_str=r"[\s\S]+", mergeable_ranks=ranks,
                             special_tokens={})


class Traced:
    """A ZuvrikTokenizer with the rules renamed (each merged symbol a Private-Use-Area character
    of plane 15) so that every final symbol has an id and its byte length is known."""

    def __init__(self, merges: list[tuple[bytes, bytes]], morf_map: dict[str, str]):
        names: dict[bytes, bytes] = {}
        for a, b in merges:
            names.setdefault(a + b, chr(0xF0000 + len(names)).encode())
        name = lambda s: names[s] if len(s) > 1 else s  # noqa: E731  single bytes stay bytes
        rules = [(name(a), name(b), names[a + b]) for a, b in merges]
        vocab = {n.decode(): train_bpe.FIRST_ID + k for k, n in enumerate(names.values())}
        vocab.update({chr(b): train_bpe.FIRST_ID + len(names) + b for b in range(128)})
        self.tokenizer = q.ZuvrikTokenizer(vocab, rules, morf_map)
        self.length = {train_bpe.FIRST_ID + k: len(s) for k, s in enumerate(names)}
        self.length.update({train_bpe.FIRST_ID + len(names) + b: 1 for b in range(128)})

    def lengths(self, text: str) -> list[int]:
        # The unknown id stands for a byte of 0x80 or above that no rule merged.
        return [self.length.get(i, 1) for i in self.tokenizer.encode(text, False)]


def reference_lengths(data: bytes, rank: dict[tuple[bytes, bytes], int]) -> list[int]:
    """The per-pass scan: merge the leftmost pair of lowest rank, then look at every pair again."""
    symbols = [data[i:i + 1] for i in range(len(data))]
    while len(symbols) > 1:
        best, best_rank = -1, NO_MERGE
        for i in range(len(symbols) - 1):
            r = rank.get((symbols[i], symbols[i + 1]), NO_MERGE)
            if r < best_rank:
                best, best_rank = i, r
        if best < 0:
            break
        symbols[best:best + 2] = [symbols[best] + symbols[best + 1]]
    return [len(s) for s in symbols]


def shrink(text: str, differs) -> str:
    """A shorter text that still differs: drop halves, quarters, ... down to single characters."""
    chunk = len(text) // 2
    while chunk >= 1:
        i = 0
        while i < len(text):
            shorter = text[:i] + text[i + chunk:]
            if shorter and differs(shorter):
                text = shorter
            else:
                i += chunk
        chunk //= 2
    return text


# --- boundaries ---------------------------------------------------------------------------------


def boundaries(lines, prepared, merges, morf_map, hf, tt) -> None:
    traced = Traced(merges, morf_map)
    hf_lengths = lambda p: [len(t) for t in hf.encode(p).tokens]  # noqa: E731  one char a byte
    tt_length = {r: len(tt.decode_single_token_bytes(r)) for r in range(tt.n_vocab)}
    print(f" boundaries on {len(lines)} lines ({mb(prepared):.2f} MB prepared):")

    ours = [traced.lengths(s) for s in lines]
    theirs = [hf_lengths(p) for p in prepared]
    differing = [k for k, (a, b) in enumerate(zip(ours, theirs)) if a != b]
    same = len(lines) - len(differing)
    print(f"  tokenizers  identical on {same}/{len(lines)} lines ({same / len(lines):.2%})")

    shared = union = same_tt = 0
    for a, p in zip(ours, prepared):
        b = [tt_length[r] for r in tt.encode_ordinary(p)]
        same_tt += a == b
        ends_a, ends_b = set(running_sum(a)), set(running_sum(b))
        shared += len(ends_a & ends_b)
        union += len(ends_a | ends_b)
    print(f"  tiktoken    identical on {same_tt}/{len(lines)} lines ({same_tt / len(lines):.2%}); "
          f"{shared / union:.2%} of token ends shared")

    saved = q.ZuvrikTokenizer.from_pretrained(str(MODEL))
    vocab = json.loads((MODEL / "vocab.json").read_text(encoding="utf-8"))
    alphabet = train_bpe.byte_alphabet()
    to_byte = {c: b for b, c in alphabet.items()}
    id_of = {}
    for token in hf.get_vocab():
        text = bytes(to_byte[c] for c in token).decode("utf-8", errors="replace")
        id_of[token] = 1 if "\ufffd" in text else vocab.get(text, 1)
    same_ids = sum(saved.encode(s, False) == [id_of[t] for t in hf.encode(p).tokens]
                   for s, p in zip(lines, prepared))
    print(f"  ids of the saved tokenizer equal the tokenizers tokens' ids in its vocabulary on "
          f"{same_ids}/{len(lines)} lines")

    rank = {pair: r for r, pair in reversed(list(enumerate(merges)))}  # the first rule's rank
    short = [k for k, p in enumerate(prepared) if len(p.encode()) <= SAMPLE_MAX_BYTES]
    sample = short[::max(1, len(short) // SAMPLE_LINES)][:SAMPLE_LINES]
    shown = differing[:SHOWN_DIFFERENCES]
    ref = {k: reference_lengths(prepared[k].encode(), rank) for k in sample + shown}
    agree_ours = sum(ref[k] == ours[k] for k in sample)
    agree_hf = sum(ref[k] == theirs[k] for k in sample)
    print(f"  per-pass scan on {len(sample)} sampled lines (<= {SAMPLE_MAX_BYTES} bytes): agrees "
          f"with quarnelith on {agree_ours}, with tokenizers on {agree_hf}")

    prepare = train_bpe.Preprocessor(morf_map)
    for k in shown:
        sides = [name for name, got in (("quarnelith", ours[k]), ("tokenizers", theirs[k]))
                 if got == ref[k]]
        small = shrink(lines[k], lambda s: traced.lengths(s) != hf_lengths(prepare(s)))
        data = prepare(small).encode()
        print(f"  DIFFERENCE on line {k}: the per-pass scan agrees with "
              f"{' and '.join(sides) or 'neither'}")
        print(f"    shortest text found: {small!r}, prepared bytes {data!r}")
        print(f"    quarnelith {traced.lengths(small)}, tokenizers {hf_lengths(prepare(small))}, "
              f"per-pass scan {reference_lengths(data, rank)} (token byte lengths)")


def running_sum(lengths: list[int]) -> list[int]:
    total, ends = 0, []
    for n in lengths:
        total += n
        ends.append(total)
    return ends


# --- speed --------------------------------------------------------------------------------------


def speed(lines, prepared, morf_map, merges, hf, tt) -> None:
    from tokenizers import Tokenizer

    ours = q.ZuvrikTokenizer.from_pretrained(str(MODEL))
    hf_cached = train_bpe.hf_tokenizer(merges)
    encoders = {
        "quarnelith": lambda s: ours.encode(s, False),
        "tokenizers": lambda s: hf.encode(s).ids,
        "tiktoken": tt.encode_ordinary,
    }
    msa = corpus_lines("msa.txt")
    inputs = [("lines", lines, prepared)]
    for label, size in TEXT_SIZES:
        text = joined_text(msa, size)
        inputs.append((label, [text], [train_bpe.Preprocessor(morf_map)(text)]))

    print(" speed, single thread (MB of raw text; vs faster = the faster peer's time / ours):")
    print(f"  {'input':<8}{'MB':>6}{'quarnelith':>12}{'tokenizers':>12}{'tiktoken':>10}"
          f"{'vs faster':>11}{'target':>8}")
    times: dict[tuple[str, str], float] = {}
    figures: dict[str, dict] = {}
    for label, raw, ready in inputs:
        for name, encode in encoders.items():
            texts = raw if name == "quarnelith" else ready
            times[label, name] = best_time(lambda: [encode(s + " ") for s in texts], repeat=3)
        size = mb(raw)
        rates = [size / times[label, name] for name in encoders]
        faster_peer = min(times[label, "tokenizers"], times[label, "tiktoken"])
        ratio = faster_peer / times[label, "quarnelith"]
        target = f"{TARGETS[label]:.0f}x" if label in TARGETS else ""
        print(f"  {label:<8}{size:>6.2f}{rates[0]:>12.2f}{rates[1]:>12.2f}{rates[2]:>10.2f}"
              f"{ratio:>10.2f}x{target:>8}")
        figures[label] = {"mb_per_s": dict(zip(encoders, rates)), "ratio_to_faster_peer": ratio}

    cached = best_time(lambda: [hf_cached.encode(p + " ").ids for p in prepared], repeat=3)
    print(f"  (tokenizers with its default per-word cache, warm: {mb(lines) / cached:.2f} MB/s "
          "per line)")
    # The peers are handed the prepared text; this is our merge loop on the same footing.
    bare = q.ZuvrikTokenizer(json.loads((MODEL / "vocab.json").read_text(encoding="utf-8")),
                             [(a, b, a + b) for a, b in merges], {})
    t_bare = best_time(lambda: [bare.encode(p + " ", False) for p in prepared], repeat=3)
    slower = times["lines", "quarnelith"] / t_bare
    print(f"  (quarnelith given the prepared text, no morpheme map: {mb(lines) / t_bare:.2f} MB/s "
          f"per line; encode of the raw text takes {slower:.2f}x as long)")
    small, large = TEXT_SIZES[0][0], TEXT_SIZES[1][0]
    growth = {name: times[large, name] / times[small, name] for name in encoders}
    print(f"  time({large}) / time({small}): "
          + ", ".join(f"{n} {g:.1f}" for n, g in growth.items())
          + f" (target for quarnelith <= {TARGETS['growth']:.0f})")

    t_ours = best_time(lambda: q.ZuvrikTokenizer.from_pretrained(str(MODEL)))
    t_hf = best_time(lambda: Tokenizer.from_file(str(MODEL / train_bpe.HF_FILE)))
    print(f"  load: from_pretrained {t_ours * 1e3:.1f} ms, tokenizers Tokenizer.from_file "
          f"{t_hf * 1e3:.1f} ms, ratio {t_hf / t_ours:.2f}x (target >= 1x)")
    figures["load_ms"] = {"quarnelith": t_ours * 1e3, "tokenizers": t_hf * 1e3}
    record("tokenizer", figures)
    names = {"lines": f"every corpus line ({mb(lines):.1f} MB)",
             **{label: f"one {label} text" for label, _ in TEXT_SIZES}}
    draw_bars("tokenizer", "BPE encode, single thread (higher is better)",
              {names[label]: figures[label]["mb_per_s"] for label in names}, "MB/s of raw text",
              note=f"the same {len(merges):,} rules for all three; the peers get the text as "
                   "encode prepares it (bench/tokenizer.py)")


def main() -> int:
    names = sorted(p.name for p in CORPUS.glob("*.txt")) if CORPUS.is_dir() else []
    if not names:
        print(f"no corpus in {CORPUS}; the benchmarks need ../shared/corpus", file=sys.stderr)
        return 0
    try:
        import tiktoken  # noqa: F401
        import tokenizers  # noqa: F401
    except ImportError as e:
        print(f"{e.name} is missing: `make bench` installs bench/requirements.txt", file=sys.stderr)
        return 0
    lines = [s for name in names for s in corpus_lines(name)]
    morf_map = train_bpe.load_morpheme_map()
    prepare = train_bpe.Preprocessor(morf_map)
    prepared = [prepare(s) for s in lines]
    merges = load_model(prepared, morf_map)
    hf = train_bpe.hf_tokenizer(merges, cache_capacity=0)
    tt = tiktoken_encoding(merges)
    print(f"{len(merges)} rules learned over {len(lines)} lines of {', '.join(names)} "
          f"({mb(lines):.2f} MB raw); model in {MODEL.relative_to(ROOT)}")
    boundaries(lines, prepared, merges, morf_map, hf, tt)
    speed(lines, prepared, morf_map, merges, hf, tt)
    return 0


if __name__ == "__main__":
    sys.exit(main())
