"""Encodes a folder of text files on a Dask cluster: a local one of two worker processes, or the
cluster whose scheduler address is given. Each worker loads the codec from its .bin file once,
through a worker plugin that also serves workers joining later. Each task encodes a range of
whole lines of one file into a part file; the parts are then joined into an output file of the
input's name, one encoded line for each line.

Codecs cannot be pickled, so no task may capture one: the plugin carries only the file's path.
The workers themselves read the .bin and the inputs and write the parts, so on a real cluster all
three must be on storage that every worker can reach.

Without arguments it encodes every file of ../shared/corpus (or, without it, a few files of its
own lines) with the morpheme map stored as build/dask_corpus/morf_map.bin, into build/dask_corpus.

    python examples/dask_corpus.py [--input DIR] [--codec BIN] [--out DIR]
                                   [--scheduler ADDRESS] [--chunk-bytes N] [--compare]
"""

import argparse
import contextlib
import os
import shutil
import sys
import time
from pathlib import Path

from distributed import Client, LocalCluster, WorkerPlugin, get_worker

import quarnelith as q
from _inputs import (ROOT, corpus_files, default_map, print_rates, sample_lines, timed,
                     write_codec_file)

CODEC_PLUGIN = "quarnelith-codec"

# --- what runs in the worker processes ----------------------------------------------------------
# Dask sends these with their code, so the workers need no file of this folder.


class LoadCodec(WorkerPlugin):
    """Loads the codec once in each worker process: setup runs when the worker starts or joins."""

    def __init__(self, path: str):
        self.path = path
        self.codec = None

    def setup(self, worker) -> None:
        self.codec = q.SarfCodec.from_encrypted(self.path)
        # One write: the workers share this stream, and print's two writes can interleave.
        sys.stderr.write(f"process {os.getpid()} loaded the codec\n")


def encode_range(source: str, start: int, end: int, part: str) -> None:
    """Encodes the whole lines in bytes [start, end) of source into the file part, one line a
    line. The worker reads and writes the files itself: passing 79 MB of text as task arguments,
    to tasks that did nothing with it, took 2.2 s on a local cluster."""
    with open(source, "rb") as f:
        f.seek(start)
        text = f.read(end - start).decode("utf-8")
    codec = get_worker().plugins[CODEC_PLUGIN].codec
    with open(part, "wb") as f:
        f.write("".join(s + "\n" for s in codec.encode_batch(split_lines(text))).encode())


def split_lines(text: str) -> list[str]:
    """The lines of text, split at line feeds only (str.splitlines also splits at U+2028 and
    others); a last line needs no line feed."""
    return text.removesuffix("\n").split("\n") if text else []


# --- the driver ---------------------------------------------------------------------------------


def line_ranges(path: Path, chunk_bytes: int):
    """Byte ranges [start, end) of about chunk_bytes that cover the file in whole lines."""
    size = path.stat().st_size
    with open(path, "rb") as f:
        start = 0
        while start < size:
            f.seek(min(start + chunk_bytes, size))
            f.readline()  # on to the next line's start
            end = f.tell()
            yield start, end
            start = end


def encode_files(client: Client, files: list[Path], out: Path, chunk_bytes: int) -> None:
    """Writes out/<name> for every file, encoded line by line: the workers encode ranges of the
    files into parts under out/parts, which are then joined in order here."""
    parts = out / "parts"
    parts.mkdir(exist_ok=True)
    jobs = []
    for i, path in enumerate(files):
        tasks = []
        for k, (start, end) in enumerate(line_ranges(path, chunk_bytes)):
            part = parts / f"{i:05d}-{k:07d}.txt"
            tasks.append((part, client.submit(encode_range, str(path), start, end, str(part),
                                              pure=False)))
        jobs.append((out / path.name, tasks))
    for target, tasks in jobs:
        with open(target, "wb") as f:
            for part, future in tasks:
                future.result()
                with open(part, "rb") as p:
                    shutil.copyfileobj(p, f, 1 << 20)
                part.unlink()
    parts.rmdir()


def sample_files(folder: Path) -> list[Path]:
    """Three files of the examples' own lines, for runs without the corpus."""
    folder.mkdir(parents=True, exist_ok=True)
    lines = sample_lines()
    paths = []
    for k in range(3):
        paths.append(folder / f"sample_{k}.txt")
        paths[-1].write_text("".join(s + "\n" for s in lines[k::3]), encoding="utf-8")
    return paths


@contextlib.contextmanager
def connect(scheduler: str | None):
    """A client of the scheduler at that address, or of a local cluster of two worker processes
    that closes with it, on failure too."""
    if scheduler:
        with Client(scheduler) as client:
            yield client
        return
    with (LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                       dashboard_address=None) as cluster,
          Client(cluster) as client):
        yield client


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--input", type=Path, help="a folder of .txt files")
    parser.add_argument("--codec", type=Path, help="a codec's .bin file every worker can read")
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "dask_corpus")
    parser.add_argument("--scheduler", help="a running cluster's scheduler, e.g. tcp://host:8786")
    parser.add_argument("--chunk-bytes", type=int, default=1 << 20)
    parser.add_argument("--compare", action="store_true",
                        help="also time codec.encode_batch over all lines in this one process")
    args = parser.parse_args()

    if args.input:
        files = sorted(args.input.glob("*.txt"))
    else:
        files = corpus_files() or sample_files(args.out / "input")
    if any(path.parent.resolve() == args.out.resolve() for path in files):
        parser.error("--out must not be the folder of the inputs")
    args.out.mkdir(parents=True, exist_ok=True)
    codec_path = args.codec or write_codec_file(default_map(), args.out / "morf_map.bin")
    # Absolute paths: the workers' working folders may differ from this one's.
    files = [path.resolve() for path in files]
    codec_path, out = codec_path.resolve(), args.out.resolve()

    start = time.perf_counter()
    with connect(args.scheduler) as client:
        started = time.perf_counter() - start
        loaded = timed(client.register_plugin, LoadCodec(str(codec_path)), CODEC_PLUGIN)
        encoded = timed(encode_files, client, files, out, args.chunk_bytes)
    rows = [("dask: files read, encoded and written", encoded.seconds)]
    if args.compare:
        lines = [s for path in files for s in split_lines(path.read_bytes().decode("utf-8"))]
        codec = q.SarfCodec.from_encrypted(str(codec_path))
        rows.append(("one process, codec.encode_batch", timed(codec.encode_batch, lines).seconds))

    print(f"cluster started in {started:.2f} s, the codec loaded by every worker in "
          f"{loaded.seconds:.2f} s")
    print_rates(f"{len(files)} files", sum(path.stat().st_size for path in files), out, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
