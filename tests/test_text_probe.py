"""The text probe (tools/text_probe.cpp, built with the C++ tests): its three commands over JSON
Lines, as a reference-checking script drives it. Skips when the C++ tests were not built."""

import json
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
PROBE = Path(os.environ.get("QUARNELITH_TEXT_PROBE", ROOT / "build" / "cpp" / "text_probe"))

pytestmark = pytest.mark.skipif(
    not PROBE.exists(), reason=f"{PROBE} not built (make cpp-test builds it)")


def run_probe(*args, lines):
    result = subprocess.run([str(PROBE), *args], input="".join(line + "\n" for line in lines),
                            capture_output=True, text=True, encoding="utf-8", timeout=60)
    return result.returncode, [json.loads(line) for line in result.stdout.splitlines()]


TEXT = "see http://ex.com/\u0643\u062a\u0627\u0628. mail a@b.cd \U0001F468\u200d\U0001F469 /usr/x"


def test_graphemes_gives_the_clusters_of_each_line():
    status, out = run_probe("graphemes", lines=[json.dumps(t) for t in ("\u0628\u064e\r\n", "")])
    assert status == 0
    assert out == [["\u0628\u064e", "\r\n"], []]


@pytest.mark.parametrize("kind, expected", [
    ("url", [[4, 27]]),
    ("email", [[33, 39]]),
    ("winpath", []),
    ("unixpath", [[10, 18], [52, 58]]),
])
def test_find_gives_byte_offsets_of_every_match(kind, expected):
    status, out = run_probe("find", kind, lines=[json.dumps(TEXT)])
    assert status == 0
    assert out == [expected]
    assert all(TEXT.encode()[s:e].decode() for s, e in expected)


def test_protect_gives_protected_and_restored_text():
    status, out = run_probe("protect", "urls,emails,paths", lines=[json.dumps(TEXT)])
    assert status == 0
    (result,) = out
    assert result["restored"] == TEXT
    assert result["text"] == ("see \ue800URL2\uf8ff mail \ue801EMAIL1\uf8ff "
                              "\U0001F468\u200d\U0001F469 \ue803UNIXPATH0\uf8ff")


def test_a_failed_write_is_an_error():
    with open("/dev/full", "w") as full:
        result = subprocess.run([str(PROBE), "graphemes"], input=json.dumps("a") + "\n",
                                stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
    assert result.returncode == 1
    assert "cannot write standard output: No space left on device" in result.stderr


def test_bad_lines_and_arguments_are_reported():
    status, out = run_probe("graphemes", lines=["not json", json.dumps("a")])
    assert status == 1
    assert "error" in out[0] and out[1] == ["a"]
    for args in (("find", "path"), ("protect", ""), ("protect", "urls,x"), ("nothing",)):
        assert run_probe(*args, lines=[])[0] == 2
