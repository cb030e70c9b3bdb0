"""Where the benchmarks keep their figures and how they draw them: each benchmark records its
area (normalization, codec, batches, tokenizer) in build/bench/results.json, next to a line on
the machine, and draws that area's chart with matplotlib into build/bench/<area>.png and docs/,
where the README shows it."""

import json
import os
import platform
import shutil
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RESULTS = ROOT / "build" / "bench" / "results.json"
DOCS = ROOT / "docs"


def machine() -> str:
    """One line on what the figures were measured on."""
    cpu = platform.processor() or platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return (f"{cpu}, {cpus} CPUs, {platform.system()} {platform.release()}, "
            f"Python {platform.python_version()}")


def record(area: str, figures: dict) -> None:
    """Replaces the figures of `area` in build/bench/results.json, keeping the other areas."""
    RESULTS.parent.mkdir(parents=True, exist_ok=True)
    try:
        results = json.loads(RESULTS.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        results = {}
    results["machine"] = machine()
    results[area] = figures
    RESULTS.write_text(json.dumps(results, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")


def draw_bars(area: str, title: str, groups: dict[str, dict[str, float]], unit: str,
              note: str = "") -> None:
    """A horizontal bar chart of groups ({group: {tool: value}}), one colour per tool, written to
    build/bench/<area>.png and copied to docs/<area>.png. Tools are drawn in the order they first
    appear; a tool a group lacks leaves a gap."""
    try:
        import matplotlib
    except ImportError:
        print(f"matplotlib is missing; no chart for {area} (`make bench` installs it)",
              file=sys.stderr)
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    tools: list[str] = []
    for values in groups.values():
        tools += [t for t in values if t not in tools]
    height = 0.8 / len(tools)
    fig, ax = plt.subplots(figsize=(11, 0.5 + 0.3 * len(groups) * len(tools) + 0.8))
    names = list(groups)
    for k, tool in enumerate(tools):
        ys, xs = [], []
        for g, name in enumerate(names):
            if tool in groups[name]:
                ys.append(g - 0.4 + height / 2 + k * height)  # the first tool on top
                xs.append(groups[name][tool])
        bars = ax.barh(ys, xs, height=height * 0.9, label=tool)
        ax.bar_label(bars, labels=[f"{x:.0f}" if x >= 100 else f"{x:.3g}" for x in xs],
                     padding=2, fontsize=7)
    ax.set_yticks(range(len(names)), names)
    ax.invert_yaxis()
    ax.set_xlabel(unit)
    ax.set_title(title, fontsize=11)
    ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    ax.margins(x=0.1)
    fig.text(0.01, 0.005, (note + "\n" if note else "") + machine(), fontsize=7, va="bottom")
    fig.tight_layout(rect=(0, 0.05 if note else 0.03, 1, 1))
    out = RESULTS.parent / f"{area}.png"
    out.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(out, dpi=110)
    plt.close(fig)
    DOCS.mkdir(exist_ok=True)
    shutil.copyfile(out, DOCS / f"{area}.png")
    print(f"chart: {out} (copied to docs/{area}.png)")
