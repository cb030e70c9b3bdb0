"""Shared helpers of the benchmarks: the corpus beside the project, a timer, and the build of
the C++ benchmark programs."""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

CORPUS = Path(os.environ.get("QUARNELITH_CORPUS", Path(__file__).resolve().parents[2] / "shared" / "corpus"))


def corpus_lines(name: str) -> list[str]:
    """The non-blank lines of a corpus file; '#' lines (license notices) are skipped."""
    path = CORPUS / name
    if not path.exists():
        print(f"corpus file {path} not found; the benchmarks need ../shared/corpus", file=sys.stderr)
        sys.exit(0)
    lines = path.read_text(encoding="utf-8").splitlines()
    return [line for line in lines if line.strip() and not line.startswith("#")]


def best_time(fn, repeat: int = 5, min_seconds: float = 0.2) -> float:
    """The best wall time of one call of fn, over `repeat` rounds of enough calls each."""
    calls = 1
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds / repeat or calls >= 1 << 20:
            break
        calls *= 2
    best = elapsed / calls
    for _ in range(repeat - 1):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def fresh(texts: list[str]) -> list[str]:
    """Equal strs that are new objects, without a cached UTF-8 form: a str caches its UTF-8 form,
    and reusing one object would time that cache instead of the conversion users pay for."""
    return [(t + " ")[:-1] for t in texts]


def race(runners: dict, texts: list[str], rounds: int = 7) -> dict[str, float]:
    """Best wall time of each runner(new copies of texts) over `rounds` rounds; every round runs
    every runner once, in turn, so that a busy moment of the machine slows them all alike. A
    runner given as (runner, its_texts) gets copies of its own texts. Making the copies is not
    timed."""
    best = {name: float("inf") for name in runners}
    for _ in range(rounds):
        for name, run in runners.items():
            run, inputs = run if isinstance(run, tuple) else (run, texts)
            batch = fresh(inputs)
            start = time.perf_counter()
            run(batch)
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def build_bench_program(target: str) -> Path:
    """Builds bench/<target>.cpp (Release, cmake into build/bench) and returns its path."""
    build = ROOT / "build" / "bench"
    venv_cmake = ROOT / ".venv" / "bin" / "cmake"
    cmake = str(venv_cmake) if venv_cmake.exists() else (shutil.which("cmake") or "cmake")
    configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DQUARNELITH_BENCH=ON",
                 "-DCMAKE_BUILD_TYPE=Release"]
    ninja = ROOT / ".venv" / "bin" / "ninja"
    if ninja.exists():
        configure += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([cmake, "--build", str(build), "--target", target, "-j",
                    os.environ.get("JOBS", "3")], check=True, stdout=subprocess.DEVNULL)
    return build / target
