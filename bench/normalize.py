"""Throughput of normalize() on the corpus, line by line and on the whole file as one string,
beside what a user would otherwise run in the same process: CPython's own per-character map
(str.upper, the yardstick of the targets), the best pure-Python equivalent (str.translate with a
table of the same mappings and deletions), and the Arabic tools users know, pyarabic
(strip_tashkeel, strip_tatweel, normalize_alef) and CAMeL Tools (dediac_ar, normalize_alef_ar,
normalize_alef_maksura_ar), each as the chain of its three calls. The peers do less than
normalize (no digits, hamza carriers or invisible marks; pyarabic keeps alef maqsura), so their
outputs differ; the agreement is printed. The figures go to build/bench/results.json and the
chart to docs/normalization.png.

Then, in C++ (bench/normalize_bench.cpp), the flag-driven normalize_chars with the tokenizer's
settings beside normalize_by_level, and the NFC step of normalize_with_config beside one bare
utf8proc call per text. Prints MB/s and the ratios; asserts nothing."""

import subprocess

import quarnelith as q
from _corpus import CORPUS, build_bench_program, corpus_lines, race
from _results import draw_bars, record

DROP = [*range(0x064B, 0x0653), 0x0670, 0x0640, 0x200B, 0x200C, 0x200D, 0xFEFF,
        *range(0x202A, 0x202F), *range(0x2066, 0x206A)]
BASE = {0x0623: 0x0627, 0x0625: 0x0627, 0x0622: 0x0627, 0x0649: 0x064A,
        **{0x0660 + d: ord("0") + d for d in range(10)}}
MEDIUM = {0x0624: 0x0648, 0x0626: 0x064A, 0x0671: 0x0627}
FILES = ("msa.txt", "diacritized.txt")
# normalize against str.upper, single thread, same text: (input, lowest ratio aimed for)
TARGETS = {"whole": 1.5, "lines": 1.0}


def translate_table(level: str) -> dict[int, int | None]:
    table: dict[int, int | None] = dict.fromkeys(DROP)
    table.update(BASE)
    if level != "light":
        table.update(MEDIUM)
    if level == "aggressive":
        table[0x0629] = 0x0647
    return table


def peers() -> dict:
    """The peers' chains of three calls, for those that are installed (`make bench` installs
    them; they are never needed by the package or its tests)."""
    found = {}
    try:
        from pyarabic import araby
        found["pyarabic"] = lambda s: araby.normalize_alef(araby.strip_tatweel(
            araby.strip_tashkeel(s)))
    except ImportError:
        print("pyarabic is not installed; `make bench` installs it")
    try:
        from camel_tools.utils.dediac import dediac_ar
        from camel_tools.utils.normalize import normalize_alef_ar, normalize_alef_maksura_ar
        found["CAMeL Tools"] = lambda s: normalize_alef_maksura_ar(normalize_alef_ar(
            dediac_ar(s)))
    except ImportError:
        print("camel-tools is not installed; `make bench` installs it")
    return found


def main() -> None:
    medium = translate_table("medium")
    others = peers()
    groups: dict[str, dict[str, float]] = {}
    figures: dict[str, dict] = {}
    for name in FILES:
        lines = corpus_lines(name)
        whole = "\n".join(lines)
        mb = len(whole.encode()) / 1e6
        print(f"{name}: {len(lines)} lines, {mb:.2f} MB")
        for level in ("light", "medium", "aggressive"):
            assert whole.translate(translate_table(level)) == q.normalize(whole, level)
        for peer, fn in others.items():
            same = sum(fn(s) == q.normalize(s) for s in lines)
            print(f"  {peer} gives normalize's output on {same} of {len(lines)} lines")
        single = {"quarnelith normalize": q.normalize, "str.upper": str.upper,
                  "str.translate (same rules)": lambda s: s.translate(medium), **others}
        print(f"  {'input':<7}{'function':<28}{'MB/s':>9}{'x str.upper':>13}{'x normalize':>13}")
        for label, texts in (("lines", lines), ("whole", [whole])):
            best = race({tool: (lambda b, f=fn: [f(s) for s in b]) for tool, fn in single.items()},
                        texts)
            rates = {tool: mb / t for tool, t in best.items()}
            ours, upper = rates["quarnelith normalize"], rates["str.upper"]
            for tool, rate in rates.items():
                print(f"  {label:<7}{tool:<28}{rate:>9.1f}{rate / upper:>12.2f}x"
                      f"{rate / ours:>12.2f}x")
            target = TARGETS[label]
            verdict = "met" if ours / upper >= target else "MISSED"
            print(f"  target: normalize >= {target}x str.upper ({label}): {ours / upper:.2f}x, "
                  f"{verdict}")
            groups[f"{name}, {'per line' if label == 'lines' else 'whole file'}"] = rates
            figures.setdefault(name, {})[label] = {"mb_per_s": rates,
                                                   "ratio_to_str_upper": ours / upper}
    record("normalization", figures)
    draw_bars("normalization", "Normalization throughput, single thread (higher is better)",
              groups, "MB/s of UTF-8 input",
              note="pyarabic and CAMeL Tools: their three calls in a chain, which do less than "
                   "normalize (see bench/normalize.py)")


def flag_driven_rows() -> None:
    """The C++ program's rows per corpus file, as ratios to the row each one is measured against."""
    bench = build_bench_program("normalize_bench")
    baseline = {"normalize_chars_tokenizer": "normalize_by_level_medium",
                "normalize_with_config_nfc": "utf8proc_nfc_then_normalize_chars"}
    print("C++, single thread (best of 10 passes)")
    for name in ("msa.txt", "diacritized.txt"):
        out = subprocess.run([str(bench), str(CORPUS / name), "10"], check=True,
                             capture_output=True, text=True).stdout
        rates = {}
        for line in out.splitlines():
            row, *fields = line.split()
            values = dict(field.split("=") for field in fields)
            rates[row, values["input"]] = float(values["best_mb_per_s"])
        print(f"{name}:")
        print(f"  {'function':<36}{'input':<8}{'MB/s':>8}  against")
        for (row, label), rate in rates.items():
            versus = ""
            if row in baseline:
                other = rates[baseline[row], label]
                versus = f"{baseline[row]} {other:.1f} MB/s: {other / rate:.2f}x its time"
            print(f"  {row:<36}{label:<8}{rate:>8.1f}  {versus}")


if __name__ == "__main__":
    main()
    flag_driven_rows()
