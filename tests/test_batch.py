"""SarfCodec.encode_batch, decode_batch and roundtrip_batch: results against the single-text
methods, argument conversion and its order, docstrings, worker pool sizes from the environment,
and what other Python threads may do while a batch runs."""

import gc
import json
import os
import random
import subprocess
import sys
import textwrap
import threading

import pytest
from hypothesis import given, settings, strategies as st

from quarnelith import _quarnelith as q
from helpers import raises_exactly

SarfCodec = q.SarfCodec

# Overlapping morphemes, a supplementary value, and a key with a haraka.
MAP = {
    "\u0627\u0644": "\ue000",                                # ال
    "\u0627\u0644\u0643\u062a\u0627\u0628": "\ue001",        # الكتاب
    "\u0643\u062a\u0628": "\ue002",                          # كتب
    "\u0648\u0646": "\U000f0000",                            # ون
    "\u0645\u064e": "\ue003",                                # مَ
    "\u0639\u0644\u0645": "\ue004",                          # علم
    "\u064a\u0646": "\U000f0001",                            # ين
    "\u0648": "\ue005",                                      # و
    "\u0645\u062f\u0631\u0633": "\ue006",                    # مدرس
    "\u0629": "\ue007",                                      # ة
}

WORDS = [
    "\u0627\u0644\u0643\u062a\u0627\u0628", "\u0627\u0644\u0645\u0639\u0644\u0645",
    "\u0645\u062f\u0631\u0633\u0648\u0646", "\u0643\u062a\u0628", "\u0639\u0644\u0645\u064e",
    "\u0648\u0627\u0644\u0645\u062f\u0631\u0633\u0629", "\u0623\u064e\u0643\u0644\u064e",
    "\u0625\u0644\u0649", "\u0622\u062e\u0631", "\u0645\u0640\u0640\u062f\u0631\u0633\u064a\u0646",
    "\u0661\u0662\u0663", "\u0624\u0626\u0671\u0629", "\u0645\u064e \u064e",
]
OTHER = ["hello", "2024", "x.y", "a@b.com", "https://example.org/p", "\U0001f600",
         "\U0001f468\u200d\U0001f469\u200d\U0001f467", "\u00e9t\u00e9", ".", "\u061f", "  ", "\t",
         "\u00a0", "\u3000"]
PUA = ["\ue000", "\ue001\ue002", "\U000f0000", "\U000f0001\ue005", "\uf8ff", "\U00100000",
       "\ue0ff"]
BYTE_LEVEL = ["\u0120", "\u010a", "\u0109", "\u00c3\u00a9", "\u0100"]  # shown bytes of GPT-2 style


def make_texts(count: int, seed: int) -> list[str]:
    """Texts of every kind in a shuffled order, so long and empty ones sit at varied indexes."""
    rng = random.Random(seed)
    texts = ["", " ", "\n", "\u0627\u0644", "\ue000"]
    for i in range(count):
        kind = i % 5
        if kind == 0:    # Arabic prose
            pool = WORDS
        elif kind == 1:  # mixed scripts, digits, URLs, emoji, white space
            pool = WORDS + OTHER
        elif kind == 2:  # Private-Use-Area text, as produced by encode
            pool = WORDS + PUA
        elif kind == 3:  # what a byte-level tokenizer gives back
            pool = WORDS + PUA + BYTE_LEVEL
        else:            # a single word or nothing at all
            texts.append(rng.choice(WORDS + PUA + [""]))
            continue
        n = rng.choice([1, 2, 5, 20, 80])
        texts.append(rng.choice([" ", "  ", ""]).join(rng.choice(pool) for _ in range(n)))
    for n in (20_000, 60_000):  # long texts
        texts.append(" ".join(rng.choice(WORDS + OTHER + PUA) for _ in range(n)))
    rng.shuffle(texts)
    return texts


TEXTS = make_texts(3000, seed=7)
SMALL = make_texts(40, seed=8)
METHODS = [("encode_batch", "encode"), ("decode_batch", "decode"),
           ("roundtrip_batch", "roundtrip")]


@pytest.fixture(scope="module")
def codec():
    return SarfCodec(MAP)


def singles(codec, single: str, texts) -> list:
    return [getattr(codec, single)(t) for t in texts]


def check_items(batch: str, results: list) -> None:
    for r in results:
        if batch == "roundtrip_batch":
            assert type(r) is tuple and len(r) == 3
            assert type(r[0]) is str and type(r[1]) is str and type(r[2]) is bool
        else:
            assert type(r) is str


# --- results ---------------------------------------------------------------------------------

@pytest.mark.parametrize("batch, single", METHODS, ids=[m[0] for m in METHODS])
def test_batch_equals_single_calls(codec, batch, single):
    # Decode also gets encoded text, which is what it is meant for.
    texts = TEXTS + [codec.encode(t) for t in TEXTS[:500]] if single == "decode" else TEXTS
    expected = singles(codec, single, texts)
    method = getattr(codec, batch)
    for num_threads in (None, 0, 1, 2, 3, 7):
        for got in (method(texts, num_threads), method(texts=texts, num_threads=num_threads)):
            assert type(got) is list
            assert got == expected, num_threads
            check_items(batch, got)
    assert method(texts) == expected


@pytest.mark.parametrize("batch, single", METHODS, ids=[m[0] for m in METHODS])
def test_small_batches_and_more_workers_than_texts(codec, batch, single):
    method = getattr(codec, batch)
    for texts in (SMALL[:1], SMALL[:2], SMALL):
        expected = singles(codec, single, texts)
        for num_threads in (None, 0, 1, 64):
            assert method(texts, num_threads) == expected


def test_oversized_worker_request(codec):
    # 100000 asks for 65535 threads (or, where the system refuses that many, the default size):
    # the results are the same either way. One call only, since it starts that many threads.
    assert codec.roundtrip_batch(SMALL, 100_000) == singles(codec, "roundtrip", SMALL)


@settings(max_examples=60, deadline=None)
@given(texts=st.lists(st.text(st.characters(exclude_categories=("Cs",)), max_size=40), max_size=30),
       num_threads=st.sampled_from([None, 0, 1, 2, 5]))
def test_batch_equals_single_calls_property(texts, num_threads):
    codec = SarfCodec(MAP)
    assert codec.encode_batch(texts, num_threads) == singles(codec, "encode", texts)
    assert codec.decode_batch(texts, num_threads) == singles(codec, "decode", texts)
    assert codec.roundtrip_batch(texts, num_threads) == singles(codec, "roundtrip", texts)


@pytest.mark.parametrize("batch", [m[0] for m in METHODS])
def test_empty_batch(codec, batch):
    method = getattr(codec, batch)
    for texts in ([], ()):
        for num_threads in (None, 0, 1, 2):
            got = method(texts, num_threads)
            assert got == [] and type(got) is list
        assert method(texts) == []
    assert method([]) is not method([])


class Text(str):
    pass


class IterSeq:
    """A sequence whose iteration gives other items than indexing: the batch iterates."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        if isinstance(self.length, Exception):
            raise self.length
        return self.length

    def __getitem__(self, i):
        return "indexed"

    def __iter__(self):
        return iter(self.items)


def test_sequence_kinds(codec):
    words = WORDS[:6]
    expected = singles(codec, "encode", words)
    cases = [
        tuple(words),
        [Text(w) for w in words],             # str subclass items
        type("L", (list,), {})(words),         # list subclass
        IterSeq(words, len(words)),
        IterSeq(words, 2),                     # a length that is wrong only reserves room
        IterSeq(words, 1000),
        IterSeq(words, ValueError("no length")),
    ]
    for texts in cases:
        assert codec.encode_batch(texts) == expected, type(texts)
        assert codec.encode_batch(texts, 2) == expected, type(texts)


def test_sequence_with_a_huge_length_is_converted_item_by_item(codec):
    # The length only reserves room; a length no list could hold must not end the call.
    words = WORDS[:3]
    assert codec.encode_batch(IterSeq(words, 2**40)) == singles(codec, "encode", words)
    # range passes the sequence check; its first item is refused like any other non-str.
    raises_exactly(TypeError, "argument 'texts': 'int' object cannot be converted to 'PyString'",
                   codec.encode_batch, range(2**62))


# --- argument errors -------------------------------------------------------------------------

def gen():
    yield "a"


def prefixed(arg, type_name, target):
    return f"argument '{arg}': '{type_name}' object cannot be converted to '{target}'"


NOT_INT = "argument 'num_threads': '{}' object cannot be interpreted as an integer"

# (positional args, keyword args, exception type, message)
CONVERSION_ERRORS = [
    (("abc",), {}, TypeError, "argument 'texts': Can't extract `str` to `Vec`"),
    ((Text("abc"),), {}, TypeError, "argument 'texts': Can't extract `str` to `Vec`"),
    (("",), {}, TypeError, "argument 'texts': Can't extract `str` to `Vec`"),
    (({"a": "b"},), {}, TypeError, prefixed("texts", "dict", "Sequence")),
    (({"a"},), {}, TypeError, prefixed("texts", "set", "Sequence")),
    ((frozenset(),), {}, TypeError, prefixed("texts", "frozenset", "Sequence")),
    ((gen(),), {}, TypeError, prefixed("texts", "generator", "Sequence")),
    ((iter(["a"]),), {}, TypeError, prefixed("texts", "list_iterator", "Sequence")),
    ((None,), {}, TypeError, prefixed("texts", "NoneType", "Sequence")),
    ((1,), {}, TypeError, prefixed("texts", "int", "Sequence")),
    ((b"ab",), {}, TypeError, prefixed("texts", "int", "PyString")),  # bytes is a sequence of int
    ((["a", 1],), {}, TypeError, prefixed("texts", "int", "PyString")),
    ((["a", b"b", 1],), {}, TypeError, prefixed("texts", "bytes", "PyString")),
    ((["a", None],), {}, TypeError, prefixed("texts", "NoneType", "PyString")),
    ((["a"], -1), {}, OverflowError, "can't convert negative int to unsigned"),
    ((["a"], 2**64), {}, OverflowError, "int too big to convert"),
    ((["a"],), {"num_threads": -(2**70)}, OverflowError, "can't convert negative int to unsigned"),
    ((["a"], 1.5), {}, TypeError, NOT_INT.format("float")),
    ((["a"], "2"), {}, TypeError, NOT_INT.format("str")),
    ((["a"], [2]), {}, TypeError, NOT_INT.format("list")),
    # the texts are converted before num_threads
    (("abc", -1), {}, TypeError, "argument 'texts': Can't extract `str` to `Vec`"),
    (([1], 1.5), {}, TypeError, prefixed("texts", "int", "PyString")),
    (({"a"},), {"num_threads": "x"}, TypeError, prefixed("texts", "set", "Sequence")),
]


@pytest.mark.parametrize("batch", [m[0] for m in METHODS])
def test_conversion_errors(codec, batch):
    method = getattr(codec, batch)
    for args, kwargs, exc_type, message in CONVERSION_ERRORS:
        err = raises_exactly(exc_type, message, method, *args, **kwargs)
        assert err.__cause__ is None


# Items are converted in order and the first bad one ends the call: a str holding a surrogate
# fails with the interpreter's own encoding error for that str, a non-str with the refusal.
BAD_ITEMS = [  # (texts, num_threads, the str whose encoding fails, or the refused type)
    (["\ud800", 1], None, "\ud800"),
    ([1, "\ud800"], None, "int"),
    (["ok", "x\udfff y", None], 2, "x\udfff y"),
    (["ok", b"x", "\ud800"], None, "bytes"),
    (["\U0001f600 \udc00"], 0, "\U0001f600 \udc00"),        # the 4-byte storage form
    (["\u0627" * 200 + "\udbff" + "\u0627"], None, "\u0627" * 200 + "\udbff\u0627"),
    (["\xe9t\xe9", "a\ud800"], -1, "a\ud800"),               # texts before num_threads
]


@pytest.mark.parametrize("batch", [m[0] for m in METHODS])
def test_first_bad_item_fails_the_batch(codec, batch):
    method = getattr(codec, batch)
    for texts, num_threads, bad in BAD_ITEMS:
        if bad in ("int", "bytes"):
            raises_exactly(TypeError, prefixed("texts", bad, "PyString"), method, texts, num_threads)
            continue
        with pytest.raises(UnicodeEncodeError) as info:
            method(texts, num_threads)
        with pytest.raises(UnicodeEncodeError) as own:
            bad.encode("utf-8")
        assert type(info.value) is UnicodeEncodeError
        assert (str(info.value), info.value.object) == (str(own.value), bad)
        assert info.value.__cause__ is None


@pytest.mark.parametrize("batch", [m[0] for m in METHODS])
def test_argument_matching_errors(codec, batch):
    method = getattr(codec, batch)
    full = f"SarfCodec.{batch}()"
    raises_exactly(TypeError, f"{full} missing 1 required positional argument: 'texts'", method)
    raises_exactly(TypeError, f"{full} missing 1 required positional argument: 'texts'",
                   method, num_threads=1)
    raises_exactly(TypeError, f"{full} takes from 1 to 2 positional arguments but 3 were given",
                   method, ["a"], 1, 2)
    raises_exactly(TypeError, f"{full} got multiple values for argument 'texts'",
                   method, ["a"], texts=["b"])
    raises_exactly(TypeError, f"{full} got multiple values for argument 'num_threads'",
                   method, ["a"], 1, num_threads=2)
    # matching comes before any conversion
    raises_exactly(TypeError, f"{full} got an unexpected keyword argument 'threads'",
                   method, "abc", threads=1)
    # another receiver is refused (by the interpreter's method descriptor) before the texts
    with pytest.raises(TypeError) as info:
        getattr(SarfCodec, batch)("not a codec", "abc")
    assert "SarfCodec" in str(info.value) and "texts" not in str(info.value)


class Index:
    def __init__(self, value, log):
        self.value, self.log = value, log

    def __index__(self):
        self.log.append("num_threads")
        return self.value


class LoggedTexts:
    def __init__(self, items, log):
        self.items, self.log = items, log

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        for item in self.items:
            self.log.append("text")
            yield item


def test_texts_are_converted_before_num_threads(codec):
    log = []
    words = WORDS[:3]
    assert codec.encode_batch(LoggedTexts(words, log), Index(2, log)) == singles(codec, "encode", words)
    assert log == ["text", "text", "text", "num_threads"]


def test_num_threads_conversions(codec):
    words = WORDS[:4]
    expected = singles(codec, "encode", words)
    for num_threads in (None, True, False, Index(3, [])):
        assert codec.encode_batch(words, num_threads) == expected
        assert codec.encode_batch(words, num_threads=num_threads) == expected


def test_texts_are_copied_before_the_run(codec):
    words = list(WORDS[:4])
    got = codec.encode_batch(words)
    words[0] = "changed"
    assert got == singles(codec, "encode", WORDS[:4])


# --- docstrings --------------------------------------------------------------------------------

ARGS_DOC = "Args:\n    texts: List of {}\n    num_threads: Number of threads to use (default: CPU count)"
BATCH_DOCS = {
    "encode_batch": [
        "Encode a batch of texts in parallel (releases GIL)",
        None,
        ARGS_DOC.format("texts to encode"),
        "Returns:\n    List of encoded strings in the same order as input",
        'Example:\n    >>> encoded = codec.encode_batch(["\u0627\u0644\u0643\u062a\u0627\u0628", '
        '"\u0627\u0644\u0645\u0639\u0644\u0645"], num_threads=8)',
    ],
    "decode_batch": [
        "Decode a batch of texts in parallel (releases GIL)",
        None,
        ARGS_DOC.format("encoded texts to decode"),
        "Returns:\n    List of decoded strings in the same order as input",
        "Example:\n    >>> decoded = codec.decode_batch(encoded_texts, num_threads=8)",
    ],
    "roundtrip_batch": [
        "Roundtrip test a batch of texts in parallel (releases GIL)",
        ARGS_DOC.format("texts to roundtrip test"),
        "Returns:\n    List of (normalized, decoded, is_consistent) tuples",
    ],
}


@pytest.mark.parametrize("batch", list(BATCH_DOCS))
def test_batch_docstring_and_signature(batch):
    method = getattr(SarfCodec, batch)
    assert method.__text_signature__ == "($self, texts, num_threads=None)"
    sections = method.__doc__.split("\n\n")
    expected = BATCH_DOCS[batch]
    assert len(sections) == len(expected)
    for got, want in zip(sections, expected):
        if want is not None:
            assert got == want
            continue
        # The paragraph on concurrency: names no library and gives no figure.
        assert "worker thread" in got
        assert "rayon" not in got.lower()
        assert not any(c.isdigit() for c in got)


def test_methods_are_listed_in_table_order():
    table = ["from_encrypted", "from_binary", "encrypt_to_file", "encrypt_to_binary_file",
             "encode", "decode", "normalize", "roundtrip", "stats",
             "encode_batch", "decode_batch", "roundtrip_batch"]
    assert [n for n in SarfCodec.__dict__ if n in table] == table


# --- threads -----------------------------------------------------------------------------------

def corpus_like_lines(count: int, seed: int) -> list[str]:
    rng = random.Random(seed)
    return [" ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 15))) for _ in range(count)]


class SignallingTexts:
    """A sequence that sets `copied` once the batch has taken its last text."""

    def __init__(self, items, copied):
        self.items, self.copied = items, copied

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        yield from self.items
        self.copied.set()


def run_beside_a_batch(batch_call, during):
    """Runs batch_call(texts) on a second thread; once the batch has copied its texts, calls
    during() on this thread and returns (during's result, whether the batch was still running,
    the batch's result).

    The switch interval is raised so far that the batch thread gives up the interpreter lock only
    where it blocks or releases it explicitly. This thread therefore gets the lock back only when
    the batch releases it for its run, and, holding it, knows that the batch cannot have returned.
    If the batch did not release the lock, this thread would run only after it had finished."""
    copied, done = threading.Event(), threading.Event()
    out = {}

    def run():
        out["batch"] = batch_call(copied)
        done.set()

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        copied.wait()
        result = during()
        still_running = not done.is_set()
    finally:
        sys.setswitchinterval(old)
    thread.join()
    return result, still_running, out["batch"]


gil_only = pytest.mark.skipif(not getattr(sys, "_is_gil_enabled", lambda: True)(),
                              reason="the ordering argument needs the interpreter lock")


@gil_only
def test_other_thread_calls_encode_while_a_batch_runs(codec):
    lines = corpus_like_lines(200_000, seed=1)
    probe = WORDS[5]
    result, still_running, batch = run_beside_a_batch(
        lambda copied: codec.encode_batch(SignallingTexts(lines, copied), 2),
        lambda: codec.encode(probe))
    assert still_running
    assert result == codec.encode(probe)
    assert batch == singles(codec, "encode", lines)


@gil_only
def test_codec_outlives_the_callers_references_during_a_batch():
    lines = corpus_like_lines(100_000, seed=2)
    reference = SarfCodec(MAP)
    holder = [SarfCodec(MAP)]

    def batch_call(copied):
        return holder[0].decode_batch(SignallingTexts(lines, copied), 2)

    def during():
        holder.clear()  # the batch's own reference is now the only one
        gc.collect()
        # Reuse freed memory, so a codec freed too early would be overwritten.
        junk = [SarfCodec({w: chr(0xE100 + i) for i, w in enumerate(WORDS)}) for _ in range(200)]
        return len(junk)

    _, still_running, batch = run_beside_a_batch(batch_call, during)
    assert still_running
    assert batch == singles(reference, "decode", lines)


def test_concurrent_batches_on_one_codec(codec):
    lines = corpus_like_lines(5000, seed=3)
    expected = {
        "encode_batch": singles(codec, "encode", lines),
        "decode_batch": singles(codec, "decode", lines),
        "roundtrip_batch": singles(codec, "roundtrip", lines),
    }
    jobs = [(name, nt) for name in expected for nt in (None, 2, 0)] * 2
    results = [None] * len(jobs)

    def run(i, name, nt):
        results[i] = getattr(codec, name)(lines, nt)

    threads = [threading.Thread(target=run, args=(i, *job)) for i, job in enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for (name, _), got in zip(jobs, results):
        assert got == expected[name]


# --- pool sizes, in fresh processes -------------------------------------------------------------

linux_only = pytest.mark.skipif(not (os.path.isdir("/proc/self/task")
                                     and hasattr(os, "sched_setaffinity")),
                                reason="needs /proc/self/task and sched_setaffinity")

# Pinned to one CPU, so the platform's CPU count is 1 whatever the machine has. The process-wide
# pool is built by the first batch without num_threads and kept, so the threads it adds stay
# countable. A per-call pool lives only during its call: its workers are counted from a second
# thread while a batch runs, retried with a bigger batch if no count was taken in that window.
CHILD = textwrap.dedent("""
    import json, os, sys, threading, time
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    from quarnelith import _quarnelith as q

    def tasks():
        return len(os.listdir("/proc/self/task"))

    def status_kb(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])

    def settle(base):
        # Workers of a dropped pool end on their own once idle; wait for them.
        give_up = time.monotonic() + 60
        while time.monotonic() < give_up:
            if tasks() <= base:
                return
            time.sleep(0.001)
        raise SystemExit("workers of a dropped pool did not end")

    codec = q.SarfCodec({"\u0627\u0644": "\ue000"})
    texts = ["\u0627\u0644\u0643\u062a\u0627\u0628 " * 8, "", "\ue000 x"] * 5000

    def per_call_workers(num_threads, want):
        base = tasks()
        batch = texts
        for _ in range(8):
            seen = 0
            t = threading.Thread(target=codec.encode_batch, args=(batch, num_threads))
            t.start()
            while t.is_alive():
                seen = max(seen, tasks() - base - 1)  # minus the batch thread
            t.join()
            settle(base)
            if seen >= want:
                return seen
            batch = batch * 2
        return seen

    out = {}
    steps = json.loads(sys.argv[1])
    for step in steps:
        kind = step[0]
        if kind == "set":
            os.environ[step[1]] = step[2]
        elif kind == "process_pool":
            base = tasks()
            for _ in range(3):  # built once, then reused
                codec.encode_batch([])
                codec.encode_batch(texts[:50])
            out.setdefault("process_pool", []).append(tasks() - base)
        elif kind == "per_call":
            out.setdefault("per_call", []).append(per_call_workers(step[1], step[2]))
        elif kind == "tiny_batch":
            # Workers seen while a batch of 10 texts runs with num_threads=step[1].
            base = tasks()
            seen = 0
            for _ in range(5):
                t = threading.Thread(target=codec.encode_batch, args=(texts[:10], step[1]))
                t.start()
                while t.is_alive():
                    seen = max(seen, tasks() - base - 1)
                t.join()
                settle(base)
            out["tiny_batch"] = seen
        elif kind == "surrogate_last":
            # 20,000 long texts, the last with a surrogate: the call must fail before any pool
            # is built or any text is encoded, which would allocate tens of MB for the results.
            long_texts = ["\u0627\u0644\u0643\u062a\u0627\u0628 " * 100] * 19_999 + ["x\\ud800"]
            base = tasks()
            raised = []
            peak_growth = 0
            for num_threads in (None, 4):
                rss = status_kb("VmRSS")
                with open("/proc/self/clear_refs", "w") as f:
                    f.write("5")  # resets the peak (VmHWM) to the current size
                try:
                    codec.encode_batch(long_texts, num_threads)
                except UnicodeEncodeError as e:
                    raised.append(e.object)
                peak_growth = max(peak_growth, status_kb("VmHWM") - rss)
            settle(base)
            out["surrogate_last"] = {"raised": raised, "threads": tasks() - base,
                                     "peak_growth_mb": peak_growth / 1024}
        elif kind == "bad_texts":
            base = tasks()
            try:
                codec.encode_batch(["a", 1])
            except TypeError:
                pass
            try:
                codec.encode_batch(["a"], -1)
            except OverflowError:
                pass
            out["threads_after_bad_args"] = tasks() - base
    out["results_ok"] = all(
        codec.encode_batch(texts[:300], nt) == [codec.encode(s) for s in texts[:300]]
        for nt in (0, 1, 2, None))
    print(json.dumps(out))
""")


def run_child(env_vars, steps, extra_env=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("RAYON_NUM_THREADS", "RAYON_RS_NUM_CPUS")}
    env.update(env_vars)
    env = {k.encode() if isinstance(k, str) else k: v.encode() if isinstance(v, str) else v
           for k, v in env.items()}
    proc = subprocess.run([sys.executable, "-B", "-c", CHILD, json.dumps(steps)], env=env,
                          capture_output=True, timeout=300)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    out = json.loads(proc.stdout)
    assert out["results_ok"]
    return out


# (RAYON_NUM_THREADS, RAYON_RS_NUM_CPUS, default size) with the CPU count 1; None: unset
DEFAULT_SIZE_CASES = [
    (None, None, 1),
    ("3", None, 3),
    ("3", "5", 3),
    ("+4", None, 4),
    ("0004", None, 4),
    ("0", "5", 1),                  # 0: the CPU count, RAYON_RS_NUM_CPUS not consulted
    ("abc", "5", 5),
    ("", "5", 5),
    ("-3", "2", 2),
    (" 3", "2", 2),
    ("3 ", None, 1),
    ("++3", None, 1),
    ("+", "2", 2),
    ("18446744073709551616", "2", 2),  # overflows 64 bits
    (b"\xff3", "2", 2),             # not valid Unicode: as if unset
    (None, "5", 5),
    (None, "+6", 6),
    (None, "0", 1),
    (None, "x", 1),
    (None, "-2", 1),
]


@linux_only
@pytest.mark.parametrize("threads, cpus, size", DEFAULT_SIZE_CASES)
def test_process_pool_has_the_default_size(threads, cpus, size):
    env = {}
    if threads is not None:
        env["RAYON_NUM_THREADS"] = threads
    if cpus is not None:
        env["RAYON_RS_NUM_CPUS"] = cpus
    out = run_child(env, [["process_pool"]])
    assert out["process_pool"] == [size]


@linux_only
def test_per_call_pool_sizes():
    out = run_child({"RAYON_NUM_THREADS": "3"}, [
        ["per_call", 0, 3],        # the default size, from the environment
        ["per_call", 2, 2],        # an explicit count is used as given
        ["per_call", 5, 5],
        ["process_pool"],          # built with the size of that moment
        ["set", "RAYON_NUM_THREADS", "2"],
        ["per_call", 0, 2],        # per-call pools read the environment again
        ["process_pool"],          # the process-wide pool is kept as built
    ])
    assert out["per_call"] == [3, 2, 5, 2]
    assert out["process_pool"] == [3, 0]


@linux_only
def test_failed_conversion_runs_nothing():
    out = run_child({"RAYON_NUM_THREADS": "2"}, [["bad_texts"], ["process_pool"]])
    assert out["threads_after_bad_args"] == 0  # not even the process-wide pool was built
    assert out["process_pool"] == [2]


@linux_only
def test_batch_with_a_surrogate_in_its_last_text_runs_nothing():
    out = run_child({"RAYON_NUM_THREADS": "2"}, [
        ["surrogate_last"],
        ["set", "RAYON_NUM_THREADS", "5"],
        ["process_pool"],          # the size of the first batch that ran, not of the failed one
    ])
    failed = out["surrogate_last"]
    assert failed["raised"] == ["x\ud800"] * 2
    assert failed["threads"] == 0  # the process-wide pool was not built
    assert failed["peak_growth_mb"] < 8, failed  # and no text was encoded
    assert out["process_pool"] == [5]


@linux_only
def test_tiny_batch_starts_no_more_workers_than_texts():
    out = run_child({}, [["tiny_batch", 10**6]])
    assert 0 <= out["tiny_batch"] <= 10


NO_POOL_CHILD = textwrap.dedent("""
    import json, os, resource
    from quarnelith import _quarnelith as q
    codec = q.SarfCodec({"\u0627\u0644": "\ue000"})

    def vm_size():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    # Room for a few more allocations but not for one 8 MiB thread stack.
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + (4 << 20), resource.RLIM_INFINITY))
    out = []
    for num_threads in (2, 0, None):
        try:
            codec.encode_batch(["\u0627\u0644", "b"], num_threads)
            out.append(None)
        except RuntimeError as e:
            out.append([type(e).__name__, str(e)])
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    out.append(codec.encode_batch(["\u0627\u0644", "b"]))  # the process-wide pool is tried again
    print(json.dumps(out))
""")


@linux_only
def test_no_pool_can_be_built():
    import errno
    import resource

    def limit_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (8 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    env = dict(os.environ, RAYON_NUM_THREADS="3")
    env.pop("RAYON_RS_NUM_CPUS", None)
    proc = subprocess.run([sys.executable, "-B", "-c", NO_POOL_CHILD], env=env,
                          capture_output=True, text=True, timeout=120, preexec_fn=limit_stack)
    assert proc.returncode == 0, proc.stderr
    *failures, after = json.loads(proc.stdout)
    # The requested size fails, then the default size (3) fails too; that error is reported.
    message = f"could not build a worker pool of 3 threads: {os.strerror(errno.EAGAIN)} " \
              f"(os error {errno.EAGAIN})"
    assert failures == [["RuntimeError", message]] * 3
    assert after == ["\ue000", "b"]


# --- memory ------------------------------------------------------------------------------------

KEEP_CHILD = textwrap.dedent("""
    import quarnelith as q

    def rss_mb():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4096 / 2**20

    codec = q.SarfCodec({"\\u0627\\u0644": "\\ue000"})
    codec.encode_batch(["warm up", "the pool"])
    before = rss_mb()
    huge = "\\u0627\\u0644\\u0643\\u062a\\u0627\\u0628 " * 4_000_000   # 28 M characters
    result = codec.encode_batch([huge, "x"], None)
    del huge, result
    print(rss_mb() - before)
""")


def test_workers_do_not_keep_the_buffers_of_a_huge_text():
    # The process-wide pool's threads live on; the buffers a 28-million-character text needed
    # (its UTF-8, the normalized and encoded text, the result in 16-bit units: ~250 MB) must
    # not stay with them.
    proc = subprocess.run([sys.executable, "-B", "-c", KEEP_CHILD], capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert float(proc.stdout) < 60, proc.stdout
