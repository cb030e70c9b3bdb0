"""Throughput of SarfCodec.encode, decode and roundtrip against the pure-Python equivalent a user
would otherwise write, on the corpus with the fixture morpheme maps (basic and supplementary
Private-Use-Area codes): line by line and on the whole file as one string. The Python side is
str.translate for normalization and byte-level decode, one compiled `re` alternation of the map's
keys (longest first) for the replacement, and `re` for the spacing clean-up. Also prints the cost
per call of the one-shot module functions, which build the map's trie on every call, next to a
codec's. str.upper runs on the corpus text in turn with the codec, and the targets are ratios of
MB/s line by line against it (decode counting the bytes of its encoded input). Prints MB/s and
ratios; asserts nothing. The figures go to build/bench/results.json and the chart of the basic
map's encode and decode to docs/codec.png."""

import json
import re
import subprocess
import sys
from pathlib import Path

import quarnelith as q
from _corpus import best_time, corpus_lines, race
from _results import draw_bars, record
from normalize import translate_table

ROOT = Path(__file__).resolve().parents[1]
FIXTURES = ROOT / "build" / "fixtures"
MAPS = (("basic", "morf_map_basic.json"), ("supplementary", "morf_map_supplementary.json"))
FILES = ("msa.txt", "diacritized.txt")
TARGETS = {"encode": 10.0, "decode": 5.0}  # minimum speed-up over Python that we aim for
UPPER_TARGETS = {"encode": 0.4, "decode": 0.25}  # line by line, against str.upper

# --- the pure-Python equivalent -----------------------------------------------------------------

NORMALIZE = translate_table("medium")

# Characters that byte-level tokenizers show for bytes that have no visible character of their own.
_SHOWN_BYTES = [*range(0x21, 0x7F), *range(0xA1, 0xAD), *range(0xAE, 0x100)]
BYTE_DECODE = {0x100 + n: b for n, b in enumerate(b for b in range(256) if b not in _SHOWN_BYTES)}

# Python's str.strip() and \s also take U+001C..U+001F; the codec trims Unicode White_Space only.
WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) \
    + "\u2028\u2029\u202f\u205f\u3000"
_WS_CLASS = "[\t-\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]"
_MARK = "[\u064b-\u0655\u0670]"
MULTI_SPACE = re.compile("  +")
LETTER_SPACE_MARK = re.compile(f"([\u0621-\u064a\u066e-\u06d3]) ({_MARK})")
MARK_SPACE_MARK = re.compile(f"({_MARK}) ({_MARK})")
SPACE_BEFORE_PUNCT = re.compile(" ([.?\u061f])")
DIGIT_SPACE_DIGIT = re.compile("([0-9\u0660-\u0669]) ([0-9\u0660-\u0669])")
SPACED_AT = re.compile(" ?@ ?")
SPACED_SCHEME_SEP = re.compile(" ?: ?// ?")
# \Z, not $: Python's $ also matches before a final line feed.
SPACED_DOMAIN_DOT = re.compile(rf" ?\. ?([a-zA-Z]{{2,}})({_WS_CLASS}|\Z)")


def clean_spacing(text: str) -> str:
    text = MULTI_SPACE.sub(" ", text).strip(WHITE_SPACE)
    if not text:
        return ""
    for pattern, passes in ((LETTER_SPACE_MARK, 15), (MARK_SPACE_MARK, 10)):
        for _ in range(passes):
            text, n = pattern.subn(r"\1\2", text)
            if not n:
                break
    text = SPACE_BEFORE_PUNCT.sub(r"\1", text)
    for _ in range(5):
        text, n = DIGIT_SPACE_DIGIT.subn(r"\1\2", text)
        if not n:
            break
    text = SPACED_AT.sub("@", text)
    text = SPACED_SCHEME_SEP.sub("://", text)
    text = SPACED_DOMAIN_DOT.sub(r".\1\2", text)
    return MULTI_SPACE.sub(" ", text).strip(WHITE_SPACE)


def alternation(table: dict[str, str]) -> re.Pattern:
    # Longest first, so that at each position the longest key wins, as in the codec; an empty key
    # never matches there, and "(?!)" matches nothing at all.
    keys = sorted(filter(None, table), key=len, reverse=True)
    return re.compile("|".join(map(re.escape, keys)) if keys else "(?!)")


class PyCodec:
    def __init__(self, morf_map: dict[str, str]):
        self.forward = morf_map
        self.backward = {v: k for k, v in morf_map.items()}
        self.encode_re = alternation(self.forward)
        self.decode_re = alternation(self.backward)
        self.encode_sub = lambda m: self.forward[m[0]]
        self.decode_sub = lambda m: self.backward[m[0]]

    def encode(self, text: str) -> str:
        return self.encode_re.sub(self.encode_sub, text.translate(NORMALIZE))

    def decode(self, text: str) -> str:
        return clean_spacing(self.decode_re.sub(self.decode_sub, text.translate(BYTE_DECODE)))

    def roundtrip(self, text: str) -> tuple[str, str, bool]:
        normalized = text.translate(NORMALIZE)
        decoded = self.decode(self.encode_re.sub(self.encode_sub, normalized))
        return normalized, decoded, decoded == normalized


# --- the benchmark ------------------------------------------------------------------------------


def load_map(file_name: str) -> dict[str, str]:
    path = FIXTURES / file_name
    if not path.exists():
        subprocess.run([sys.executable, str(ROOT / "tools" / "make_fixture_map.py")], check=True)
    return json.loads(path.read_text(encoding="utf-8"))


def report_match(op: str, got_q: list, got_py: list, whole_q, whole_py) -> None:
    same = sum(a == b for a, b in zip(got_q, got_py))
    if same == len(got_q) and whole_q == whole_py:
        print(f"  {op:<10}outputs match exactly (all {same} lines and the whole file)")
    else:
        whole = "matches" if whole_q == whole_py else "differs"
        print(f"  {op:<10}outputs DIFFER: {same}/{len(got_q)} lines match "
              f"({same / len(got_q):.2%}), whole file {whole}")


def throughput(codec, py: PyCodec, name: str, worst: dict[str, float],
               per_upper: dict[str, float], figures: dict) -> None:
    lines = corpus_lines(name)
    whole = "\n".join(lines)
    enc_lines = [codec.encode(s) for s in lines]
    enc_whole = codec.encode(whole)
    print(f" {name}: {len(lines)} lines, {len(whole.encode()) / 1e6:.2f} MB, "
          f"encoded {len(enc_whole.encode()) / 1e6:.2f} MB")
    report_match("encode", enc_lines, [py.encode(s) for s in lines], enc_whole, py.encode(whole))
    report_match("decode", [codec.decode(s) for s in enc_lines], [py.decode(s) for s in enc_lines],
                 codec.decode(enc_whole), py.decode(enc_whole))
    report_match("roundtrip", [codec.roundtrip(s) for s in lines], [py.roundtrip(s) for s in lines],
                 codec.roundtrip(whole), py.roundtrip(whole))
    print(f"  {'op':<10}{'input':<7}{'quarnelith MB/s':>16}{'Python MB/s':>13}{'ratio':>8}"
          f"{'str.upper MB/s':>16}{'x upper':>9}")
    for op, q_fn, py_fn, texts, text in (
        ("encode", codec.encode, py.encode, lines, whole),
        ("decode", codec.decode, py.decode, enc_lines, enc_whole),
        ("roundtrip", codec.roundtrip, py.roundtrip, lines, whole),
    ):
        for label, inputs, plain in (("whole", [text], [whole]), ("lines", texts, lines)):
            mb = sum(len(s.encode()) for s in inputs) / 1e6
            plain_mb = sum(len(s.encode()) for s in plain) / 1e6
            # str.upper on the corpus text, in turn with the codec: the yardstick of the targets.
            best = race({"quarnelith": lambda b: [q_fn(s) for s in b],
                         "str.upper": (lambda b: [s.upper() for s in b], plain)}, inputs)
            tp = race({"python": lambda b: [py_fn(s) for s in b]}, inputs,
                      rounds=3)["python"]  # the Python encode takes seconds per call
            tq = best["quarnelith"]
            tu = best["str.upper"] * mb / plain_mb  # as if upper ran on as many bytes
            ratio = tp / tq
            worst[op] = min(worst.get(op, ratio), ratio)
            if label == "lines":
                per_upper[op] = min(per_upper.get(op, tu / tq), tu / tq)
            print(f"  {op:<10}{label:<7}{mb / tq:>16.1f}{mb / tp:>13.2f}{ratio:>7.1f}x"
                  f"{mb / tu:>16.1f}{tu / tq:>8.2f}x")
            figures.setdefault(name, {}).setdefault(op, {})[label] = {
                "mb_per_s": {"quarnelith": mb / tq, "pure Python": mb / tp,
                             "str.upper of the corpus text": mb / tu},
                "ratio_to_str_upper": tu / tq}


def one_shot(codec, morf_map: dict[str, str], line: str) -> None:
    encoded = codec.encode(line)
    for op, run_once, run_codec, text in (
        ("encode", lambda: q.encode(line + " ", morf_map), lambda: codec.encode(line + " "),
         line),
        ("decode", lambda: q.decode(encoded + " ", morf_map), lambda: codec.decode(encoded + " "),
         encoded),
    ):
        t1 = best_time(run_once)
        tc = best_time(run_codec)
        print(f"  q.{op}(text, map) {t1 * 1e6:10.1f} us/call   "
              f"SarfCodec.{op} {tc * 1e6:7.2f} us/call   "
              f"({len(text.encode())} bytes; one-shot costs {t1 / tc:.0f} codec calls)")


def main() -> None:
    worst: dict[str, float] = {}
    per_upper: dict[str, float] = {}
    figures: dict[str, dict] = {}
    short = next(s for s in corpus_lines("msa.txt") if 60 <= len(s.encode()) <= 120)
    for label, file_name in MAPS:
        morf_map = load_map(file_name)
        codec = q.SarfCodec(morf_map, "medium")
        py = PyCodec(morf_map)
        print(f"fixture {file_name}: {len(morf_map)} morphemes ({label} Private-Use-Area codes)")
        one_shot(codec, morf_map, short)
        figures[label] = {}
        for name in FILES:
            throughput(codec, py, name, worst, per_upper, figures[label])
    print("speed-up over Python, lowest over files, inputs and fixtures:")
    for op, ratio in worst.items():
        target = TARGETS.get(op)
        verdict = ""
        if target is not None:
            met = "met" if ratio >= target else f"MISSED by {target / ratio:.2f}x"
            verdict = f"  target {target:.0f}x: {met}"
        print(f"  {op:<10}{ratio:>7.1f}x{verdict}")
    print("line by line against str.upper on the same lines, lowest over files and fixtures:")
    for op, ratio in per_upper.items():
        target = UPPER_TARGETS.get(op)
        verdict = ""
        if target is not None:
            verdict = f"  target {target}x: {'met' if ratio >= target else 'MISSED'}"
        print(f"  {op:<10}{ratio:>7.2f}x{verdict}")
    record("codec", figures)
    groups = {f"{op} {name}, {'per line' if label == 'lines' else 'whole file'}":
              figures["basic"][name][op][label]["mb_per_s"]
              for name in FILES for op in ("encode", "decode") for label in ("lines", "whole")}
    draw_bars("codec", "SarfCodec encode and decode, single thread (higher is better)", groups,
              "MB/s of UTF-8 input",
              note="4,000-entry fixture map; pure Python: str.translate, one re alternation of the "
                   "map's keys and re for the spacing clean-up (bench/codec.py)")


if __name__ == "__main__":
    main()
