"""Encodes a corpus with the Hugging Face `datasets` library's map(num_proc=...): each worker
process loads the codec from its .bin file and the tokenizer from its directory once, then runs
their batch methods on every batch it is given. Writes the encoded dataset to Parquet.

Codecs and tokenizers cannot be pickled, so the function handed to map() must not capture one:
it gets the files' paths (fn_kwargs) and loads through a per-process cache keyed by path.

Without arguments it reads every line of ../shared/corpus (or, without it, a few hundred lines
of its own), stores the morpheme map as build/datasets_map/morf_map.bin and a small tokenizer
in build/datasets_map/tokenizer, and writes build/datasets_map/encoded.parquet.

    python examples/datasets_map.py [--lines FILE] [--codec BIN] [--tokenizer DIR] [--out DIR]
                                    [--num-proc N] [--batch-size N]
"""

import argparse
import functools
import os
import shutil
import sys
from pathlib import Path

import datasets

import quarnelith as q
from _inputs import (ROOT, char_tokenizer, corpus_files, default_map, print_rates, read_lines,
                     sample_lines, timed, write_codec_file)

# --- what runs in the worker processes ----------------------------------------------------------


@functools.cache
def codec_at(path: str) -> q.SarfCodec:
    # One write: the workers share this stream, and print's two writes can interleave.
    sys.stderr.write(f"process {os.getpid()} loaded the codec\n")
    return q.SarfCodec.from_encrypted(path)


@functools.cache
def tokenizer_at(path: str) -> q.ZuvrikTokenizer:
    sys.stderr.write(f"process {os.getpid()} loaded the tokenizer\n")
    return q.ZuvrikTokenizer.from_pretrained(path)


def encode_batch(batch: dict[str, list], codec_path: str, tokenizer_path: str) -> dict[str, list]:
    encoded = codec_at(codec_path).encode_batch(batch["text"])
    return {"encoded": encoded, "input_ids": tokenizer_at(tokenizer_path).encode_batch(encoded)}


# --- the driver ---------------------------------------------------------------------------------


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=Path, help="a text file, one text a line")
    parser.add_argument("--codec", type=Path, help="a codec's .bin file")
    parser.add_argument("--tokenizer", type=Path, help="a directory written by save_pretrained")
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "datasets_map")
    parser.add_argument("--num-proc", type=int, default=2)
    parser.add_argument("--batch-size", type=int, default=1000, help="texts a call")
    args = parser.parse_args()

    if args.lines:
        lines = args.lines.read_bytes().decode("utf-8").removesuffix("\n").split("\n")
    else:
        lines = [s for path in corpus_files() for s in read_lines(path)] or sample_lines()
    if bool(args.codec) != bool(args.tokenizer):
        parser.error("--codec and --tokenizer go together")
    if not args.codec:
        morf_map = default_map()
        args.codec = write_codec_file(morf_map, args.out / "morf_map.bin")
        args.tokenizer = args.out / "tokenizer"
        char_tokenizer(morf_map).save_pretrained(str(args.tokenizer))

    # The same work in this one process first, for comparison. The map's workers are then forked
    # from a process whose batch pool is running, as they are after a notebook's first batch.
    codec = q.SarfCodec.from_encrypted(str(args.codec))
    tokenizer = q.ZuvrikTokenizer.from_pretrained(str(args.tokenizer))
    codec_only = timed(codec.encode_batch, lines)
    both = timed(lambda texts: tokenizer.encode_batch(codec.encode_batch(texts)), lines)

    # On disk, each worker maps the Arrow file itself; an in-memory table is pickled to each of
    # them (78 MB of lines through a 32,000-rule tokenizer: 4.3 s instead of 3.4 s with two
    # processes, 3.8 s instead of 1.6 s with eight).
    saved = timed(lambda: datasets.Dataset.from_dict({"text": lines}).save_to_disk(
        str(args.out / "lines")))
    dataset = datasets.load_from_disk(str(args.out / "lines"))
    # Named cache files keep datasets' Arrow shards under --out, not in the user's cache folder;
    # every run encodes anew, and is timed. Shards of an earlier run go first: datasets would
    # take their number over num_proc.
    shutil.rmtree(args.out / "cache", ignore_errors=True)
    mapped = timed(lambda: dataset.map(
        encode_batch, batched=True, batch_size=args.batch_size, num_proc=args.num_proc,
        fn_kwargs={"codec_path": str(args.codec.resolve()),
                   "tokenizer_path": str(args.tokenizer.resolve())},
        cache_file_name=str(args.out / "cache" / "encoded.arrow"), load_from_cache_file=False))
    parquet = args.out / "encoded.parquet"
    written = timed(lambda: mapped.result.to_parquet(str(parquet)))

    print_rates(f"{len(lines)} lines", sum(len(s.encode()) for s in lines), parquet,
                [("lines saved as a dataset", saved.seconds),
                 (f"datasets map, num_proc={args.num_proc}", mapped.seconds),
                 ("Parquet written", written.seconds),
                 ("one process, codec and tokenizer batches", both.seconds),
                 ("one process, codec.encode_batch alone", codec_only.seconds)])
    return 0


if __name__ == "__main__":
    sys.exit(main())
