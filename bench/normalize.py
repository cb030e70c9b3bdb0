"""Throughput of normalize() at the three levels against the best pure-Python equivalent
(str.translate with a table of mappings and deletions), on the corpus: line by line and on the
whole file as one string. Then, in C++ (bench/normalize_bench.cpp), the flag-driven
normalize_chars with the tokenizer's fixed settings beside normalize_by_level, and the NFC step
of normalize_with_config beside one bare utf8proc call per text. Prints MB/s and the ratios;
asserts nothing."""

import subprocess

import quarnelith as q
from _corpus import CORPUS, best_time, build_bench_program, corpus_lines

DROP = [*range(0x064B, 0x0653), 0x0670, 0x0640, 0x200B, 0x200C, 0x200D, 0xFEFF,
        *range(0x202A, 0x202F), *range(0x2066, 0x206A)]
BASE = {0x0623: 0x0627, 0x0625: 0x0627, 0x0622: 0x0627, 0x0649: 0x064A,
        **{0x0660 + d: ord("0") + d for d in range(10)}}
MEDIUM = {0x0624: 0x0648, 0x0626: 0x064A, 0x0671: 0x0627}


def translate_table(level: str) -> dict[int, int | None]:
    table: dict[int, int | None] = dict.fromkeys(DROP)
    table.update(BASE)
    if level != "light":
        table.update(MEDIUM)
    if level == "aggressive":
        table[0x0629] = 0x0647
    return table


def main() -> None:
    for name in ("msa.txt", "diacritized.txt"):
        lines = corpus_lines(name)
        whole = "\n".join(lines)
        mb = len(whole.encode()) / 1e6
        print(f"{name}: {len(lines)} lines, {mb:.2f} MB")
        print(f"  {'level':<11}{'input':<8}{'quarnelith MB/s':>17}{'translate MB/s':>16}{'ratio':>8}")
        for level in ("light", "medium", "aggressive"):
            table = translate_table(level)
            assert whole.translate(table) == q.normalize(whole, level)  # same work on both sides
            # Each call gets a new str (s + " "), on both sides: a str caches its UTF-8 form, and
            # reusing one object would time that cache instead of the conversion users pay for.
            for label, run_q, run_py in (
                ("whole", lambda: q.normalize(whole + " ", level),
                 lambda: (whole + " ").translate(table)),
                ("lines", lambda: [q.normalize(s + " ", level) for s in lines],
                 lambda: [(s + " ").translate(table) for s in lines]),
            ):
                tq = best_time(run_q)
                tp = best_time(run_py)
                print(f"  {level:<11}{label:<8}{mb / tq:>17.1f}{mb / tp:>16.1f}{tp / tq:>7.1f}x")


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
