"""The corpus examples run as a user runs them: a `datasets` map over two processes and a Dask
cluster of two worker processes, each worker loading the codec (and the tokenizer) from its
files once. Every output must equal the batch methods run here, in the test's own process."""

import collections
import contextlib
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import pyarrow.parquet
import pytest

import quarnelith as q

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))
import _inputs  # noqa: E402

# Far above a normal run (a few seconds): only a hang reaches it, and then the test fails.
TIMEOUT = 120

# Lines that a splitter other than the line feed's would cut, or that the codec leaves alone.
EDGE_LINES = ["", "سطر\u2028ثان", "نهاية\r", "plain ASCII", "الكتاب 🙂\u200d"]


@pytest.fixture
def lines() -> list[str]:
    corpus = _inputs.CORPUS / "msa.txt"
    base = _inputs.read_lines(corpus)[:300] if corpus.exists() else _inputs.sample_lines(300)
    return base + EDGE_LINES


@pytest.fixture
def codec_file(tmp_path) -> Path:
    return _inputs.write_codec_file(_inputs.SMALL_MAP, tmp_path / "morf_map.bin")


def run_example(name: str, *args, tmp_path: Path) -> tuple[int, str]:
    """Runs examples/<name> with args in a process group of its own and returns its pid and
    standard error. Whatever the outcome, the group is killed afterwards, so no pool or cluster
    process outlives the test."""
    env = dict(os.environ, HF_HOME=str(tmp_path / "hf"), HF_DATASETS_CACHE=str(tmp_path / "hf"),
               HF_HUB_OFFLINE="1", HF_DATASETS_OFFLINE="1", HF_DATASETS_DISABLE_PROGRESS_BARS="1",
               DASK_TEMPORARY_DIRECTORY=str(tmp_path / "dask"))
    proc = subprocess.Popen([sys.executable, str(EXAMPLES / name), *map(str, args)], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    try:
        _, err = proc.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        _, err = proc.communicate()
        pytest.fail(f"{name} did not finish in {TIMEOUT} s; its stderr ends:\n{err[-3000:]}")
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 0, err
    return proc.pid, err


def loads_by_process(err: str) -> dict[str, collections.Counter]:
    """What the examples report loading, as {"codec": Counter of pids, ...}."""
    loads = collections.defaultdict(collections.Counter)
    for pid, what in re.findall(r"^process (\d+) loaded the (\w+)$", err, re.MULTILINE):
        loads[what][int(pid)] += 1
    return loads


def assert_loaded_once_in_two_workers(loads: collections.Counter, main_pid: int) -> None:
    assert len(loads) == 2 and set(loads.values()) == {1}, loads
    assert main_pid not in loads


def test_datasets_map_in_two_processes_equals_batches_here(tmp_path, lines, codec_file):
    tokenizer = _inputs.char_tokenizer(_inputs.SMALL_MAP)
    tokenizer.save_pretrained(str(tmp_path / "tokenizer"))
    (tmp_path / "lines.txt").write_bytes("".join(s + "\n" for s in lines).encode())
    out = tmp_path / "out"

    # Batches of 50: each process gets several, and must load only for the first.
    pid, err = run_example("datasets_map.py", "--lines", tmp_path / "lines.txt",
                           "--codec", codec_file, "--tokenizer", tmp_path / "tokenizer",
                           "--out", out, "--num-proc", 2, "--batch-size", 50, tmp_path=tmp_path)

    table = pyarrow.parquet.read_table(out / "encoded.parquet").to_pydict()
    encoded = q.SarfCodec(_inputs.SMALL_MAP).encode_batch(lines)
    assert table["text"] == lines
    assert table["encoded"] == encoded
    assert table["input_ids"] == tokenizer.encode_batch(encoded)
    loads = loads_by_process(err)
    assert_loaded_once_in_two_workers(loads["codec"], pid)
    assert loads["tokenizer"] == loads["codec"]


def test_dask_cluster_of_two_processes_equals_batches_here(tmp_path, lines, codec_file):
    inputs = tmp_path / "in"
    inputs.mkdir()
    parts = {f"part_{k}.txt": lines[k::3] for k in range(3)}
    for name, part in parts.items():
        text = "".join(s + "\n" for s in part)
        # The last file lacks its final line feed; its last line is encoded all the same.
        (inputs / name).write_bytes((text[:-1] if name == "part_2.txt" else text).encode())
    out = tmp_path / "out"

    # Chunks of about 2,000 bytes: several tasks a file, so both workers get some.
    pid, err = run_example("dask_corpus.py", "--input", inputs, "--codec", codec_file,
                           "--out", out, "--chunk-bytes", 2000, tmp_path=tmp_path)

    codec = q.SarfCodec(_inputs.SMALL_MAP)
    for name, part in parts.items():
        written = (out / name).read_bytes().decode()
        assert written.endswith("\n") and written[:-1].split("\n") == codec.encode_batch(part), name
    assert_loaded_once_in_two_workers(loads_by_process(err)["codec"], pid)
