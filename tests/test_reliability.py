"""The situations users create around batches: forked worker processes, programs that end while
daemon threads are inside a batch, and allocation failure. Each runs in a child process."""

import concurrent.futures
import json
import os
import subprocess
import sys
import textwrap

import pytest

linux_only = pytest.mark.skipif(not sys.platform.startswith("linux"),
                                reason="needs fork, /dev/zero and RLIMIT_AS")


def run_script(script, timeout=120, **env):
    proc = subprocess.run([sys.executable, "-B", "-W", "ignore::DeprecationWarning", "-c",
                           textwrap.dedent(script)],
                          env=dict(os.environ, **env), capture_output=True, text=True,
                          timeout=timeout)
    return proc


# The parent runs a batch on the process-wide pool, then forks. fork() copies the pool object
# but none of its threads, so a child that reused it would wait for ever; the alarm and the
# pool's timeout turn such a hang into a failure.
FORK_CHILD = """
    import json, multiprocessing, os, signal
    from quarnelith import _quarnelith as q

    codec = q.SarfCodec({"\\u0627\\u0644": "\\ue000"})
    texts = ["\\u0627\\u0644\\u0643\\u062a\\u0627\\u0628 %d" % i for i in range(100)]
    expected = [codec.encode(t) for t in texts]
    assert codec.encode_batch(texts) == expected

    def work(n):
        return (codec.encode_batch(texts[:n]) == expected[:n]
                and codec.decode_batch(expected[:n]) == [codec.decode(e) for e in expected[:n]])

    out = {}
    pid = os.fork()
    if pid == 0:
        signal.alarm(10)
        os._exit(0 if work(100) and work(2) else 1)
    out["fork"] = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    with multiprocessing.get_context("fork").Pool(2) as pool:
        out["fork_pool"] = pool.map_async(work, [2, 100, 7, 50]).get(timeout=30)
    out["parent"] = work(100)
    print(json.dumps(out))
"""


@linux_only
def test_batches_in_forked_children():
    proc = run_script(FORK_CHILD)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == {"fork": 0, "fork_pool": [True] * 4, "parent": True}


# Daemon threads loop over batches (process-wide and per-call pools) while the main thread ends.
# At exit the interpreter ends each daemon thread when it asks for the lock back.
EXIT_CHILD = """
    import threading, time
    from quarnelith import _quarnelith as q

    codec = q.SarfCodec({"\\u0627\\u0644": "\\ue000"})
    texts = ["\\u0627\\u0644\\u0643\\u062a\\u0627\\u0628 " * 20] * 2000

    def loop(num_threads):
        while True:
            codec.encode_batch(texts, num_threads)

    for num_threads in (None, None, 2, 0):
        threading.Thread(target=loop, args=(num_threads,), daemon=True).start()
    time.sleep(0.05)
"""


def test_interpreter_exit_while_daemon_threads_run_batches():
    runs = 100
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as ex:
        procs = list(ex.map(lambda _: run_script(EXIT_CHILD, timeout=60, RAYON_NUM_THREADS="2"),
                            range(runs)))
    failed = [(p.returncode, p.stderr[-300:]) for p in procs if p.returncode != 0]
    assert failed == [], f"{len(failed)} of {runs} runs did not exit normally"


# Allocation failure under a lowered address-space limit, in the core (a long text's roundtrip),
# in a batch worker, and in the map readers given an endless file.
MEMORY_CHILD = """
    import json, os, resource
    from quarnelith import _quarnelith as q

    codec = q.SarfCodec({"\\u0627\\u0644": "\\ue000"})
    codec.encode_batch(["a", "b"])  # the process-wide pool's threads, started before the limit
    big = "\\u0627\\u0644\\u0643\\u062a\\u0627\\u0628 " * 3_000_000  # 21 M characters
    codec.normalize(big)  # its UTF-8 form is made and kept by the str before the limit

    def vm_size():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    calls = {
        "roundtrip": lambda: codec.roundtrip(big),
        "encode_batch": lambda: codec.encode_batch([big, "x"]),
        "decode_batch": lambda: codec.decode_batch(["x", big]),
        "from_encrypted": lambda: q.SarfCodec.from_encrypted("/dev/zero"),
        "from_binary": lambda: q.SarfCodec.from_binary("/dev/zero"),
        "encrypt_morf_map": lambda: q.encrypt_morf_map("/dev/zero", os.devnull),
    }
    out = {}
    limit = vm_size() + (48 << 20)
    for name, call in calls.items():
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        try:
            call()
            out[name] = "returned"
        except BaseException as e:
            out[name] = type(e).__name__
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    out["usable_after"] = (codec.encode_batch(["\\u0627\\u0644", "b"]) == ["\\ue000", "b"]
                           and codec.roundtrip("\\u0627\\u0644")[2])
    print(json.dumps(out))
"""


@linux_only
def test_allocation_failure_is_memory_error():
    proc = run_script(MEMORY_CHILD, RAYON_NUM_THREADS="2")
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout)
    assert out.pop("usable_after") is True
    assert out == dict.fromkeys(out, "MemoryError") and len(out) == 6, out
