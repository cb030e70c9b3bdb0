"""Assertions and set-ups shared by the test modules."""

import os
import shutil
import subprocess
import sys
import textwrap

import pytest


def raises_exactly(exc_type, message, fn, *args, **kwargs):
    """fn(*args, **kwargs) raises exc_type itself (not a subclass) whose text is message."""
    with pytest.raises(exc_type) as info:
        fn(*args, **kwargs)
    assert type(info.value) is exc_type
    assert str(info.value) == message
    return info.value


# The child of write_where_new_files_are_refused: it first checks that the directory refuses a new
# file, then runs the call under the file-size limit and prints "ok" or the exception.
_REFUSED_CHILD = textwrap.dedent("""
    import os, resource, sys
    from quarnelith import _quarnelith as q
    directory, limit, call = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    try:
        open(os.path.join(directory, "probe"), "x").close()
        sys.exit("the directory accepts new files")
    except PermissionError:
        pass
    big = {"m%d" % i: chr(0xF0000 + i) for i in range(20000)}   # hundreds of kilobytes as a file
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    try:
        exec(call, {"q": q, "directory": directory, "big": big})
        print("ok")
    except Exception as e:
        print(type(e).__name__ + ": " + str(e))
""")


def write_where_new_files_are_refused(directory, call, limit):
    """Runs call (Python source that may use q, directory and big, a map of 20000 morphemes) in a
    child interpreter with the file-size limit at limit bytes, while directory is 0555 and its
    files 0666, so that our writes go in place. Returns "ok" or "Type: message".

    Root passes directory permissions by, and user nobody cannot reach the interpreter here (it
    lives under /root, mode 0700). So as root the child stays root but runs without the two
    capabilities that pass permissions by (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), dropped from
    its bounding set by setpriv: root is then held to the directory's mode like anyone else."""
    prefix = []
    if os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("as root this needs setpriv (util-linux) to drop CAP_DAC_OVERRIDE")
        prefix = [setpriv, "--bounding-set", "-dac_override,-dac_read_search"]
    for entry in os.listdir(directory):
        os.chmod(os.path.join(directory, entry), 0o666)
    os.chmod(directory, 0o555)
    try:
        run = subprocess.run(prefix + [sys.executable, "-B", "-c", _REFUSED_CHILD, str(directory),
                                       str(limit), call], capture_output=True, text=True)
    finally:
        os.chmod(directory, 0o755)
    assert run.returncode == 0, run.stderr
    return run.stdout.rstrip("\n")
