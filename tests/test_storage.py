"""Storage of morpheme maps from Python: the four module functions and SarfCodec's file members."""

import base64
import hashlib
import inspect
import json
import os
import random
import subprocess
import sys
import textwrap

import pytest

from quarnelith import _quarnelith as q
from helpers import raises_exactly, write_where_new_files_are_refused

SarfCodec = q.SarfCodec

AL = "\u0627\u0644"                                     # ال
AL_KITAB = "\u0627\u0644\u0643\u062a\u0627\u0628"       # الكتاب, extends ال
KTB = "\u0643\u062a\u0628"                              # كتب
UN = "\u0648\u0646"                                     # ون
MAP = {AL: "\ue000", AL_KITAB: "\ue001", KTB: "\ue002", UN: "\U000f0000", "": "\ue004",
       "q\"\\\n": "\x01"}
TEXTS = ["\u0627\u0644\u0643\u062a\u0627\u0628 \u0643\u062a\u0628\u0648\u0646",
         "\u0623\u0644\u0643\u062a\u0627\u0628\u0629", "plain text 123", ""]

# Each unchanged at light, the first three mapped from medium on, the last only at aggressive.
LEVEL_LETTERS = "\u0624\u0626\u0671\u0629"
LEVEL_RESULTS = {"light": "\u0624\u0626\u0671\u0629", "medium": "\u0648\u064a\u0627\u0629",
                 "aggressive": "\u0648\u064a\u0627\u0647"}

ENOENT = "No such file or directory (os error 2)"
EISDIR = "Is a directory (os error 21)"
NUL_PATH = "file name contained an unexpected NUL byte"
NOT_UTF8 = "stream did not contain valid UTF-8"
CHECKSUM = "Crypto error: Checksum mismatch - file may be corrupted"
DECRYPT = "Crypto error: Decryption failed - invalid file or wrong library version"


def raises_plain(exc_type, message, fn, *args, **kwargs):
    """raises_exactly, and the message is the exception's only argument: no cause, and for
    OSError no errno, strerror or file name of its own."""
    e = raises_exactly(exc_type, message, fn, *args, **kwargs)
    assert e.args == (message,)
    assert e.__cause__ is None
    if exc_type is OSError:
        assert (e.errno, e.strerror, e.filename) == (None, None, None)
    return e


def same_codec(loaded, expected_map, level="medium"):
    reference = SarfCodec(expected_map, level)
    assert loaded.num_morphemes == reference.num_morphemes == len(expected_map)
    assert loaded.stats() == reference.stats()
    for text in TEXTS + list(expected_map):
        assert loaded.encode(text) == reference.encode(text), text
        assert loaded.decode(reference.encode(text)) == reference.decode(reference.encode(text))


def write(path, content):
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    return str(path)


@pytest.fixture
def json_map(tmp_path):
    return write(tmp_path / "map.json", json.dumps(MAP, ensure_ascii=False))


@pytest.fixture
def enc_file(tmp_path, json_map):
    out = str(tmp_path / "map.enc")
    assert q.encrypt_morf_map(json_map, out) == len(MAP)
    return out


@pytest.fixture
def bin_file(tmp_path, json_map):
    out = str(tmp_path / "map.bin")
    assert q.encrypt_morf_map_binary(json_map, out) == len(MAP)
    return out


def edit_enc(path, **fields):
    record = json.loads(open(path, encoding="utf-8").read())
    record.update(fields)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(record, f)
    return path


def b64(raw):
    return base64.b64encode(raw).decode()


ENCRYPTORS = [q.encrypt_morf_map, q.encrypt_morf_map_binary]
LOADERS = [SarfCodec.from_binary, SarfCodec.from_encrypted]


# --- reading the plain JSON map ----------------------------------------------------------------

# (input content or None for a missing file, exception, message); the platform text carries no
# "IO error: " prefix, the JSON errors "Invalid JSON: " and the parser's position.
PLAIN_INPUT_FAILURES = [
    (None, OSError, ENOENT),
    (b"{\"a\": \"\xff\"}", OSError, NOT_UTF8),
    ("[\"a\", \"b\"]", ValueError, "Invalid JSON: invalid type: sequence, expected a map at line 1 column 0"),
    ("{\"a\": 1}", ValueError, "Invalid JSON: invalid type: integer `1`, expected a string at line 1 column 7"),
    ("", ValueError, "Invalid JSON: EOF while parsing a value at line 1 column 0"),
    ("{\"a\": \"b\"} x", ValueError, "Invalid JSON: trailing characters at line 1 column 12"),
    ("{\"a\": \"b\"}\n{}", ValueError, "Invalid JSON: trailing characters at line 2 column 1"),
    ("\ufeff{}", ValueError, "Invalid JSON: expected value at line 1 column 1"),
]


@pytest.mark.parametrize("encrypt", ENCRYPTORS)
@pytest.mark.parametrize("content, exc, message", PLAIN_INPUT_FAILURES)
def test_plain_map_input_failures(tmp_path, encrypt, content, exc, message):
    src = str(tmp_path / "in.json") if content is None else write(tmp_path / "in.json", content)
    out = tmp_path / "out"
    raises_plain(exc, message, encrypt, src, str(out))
    assert not out.exists()


@pytest.mark.parametrize("encrypt", ENCRYPTORS)
def test_plain_map_input_path_errors(tmp_path, encrypt):
    out = tmp_path / "out"
    raises_plain(OSError, NUL_PATH, encrypt, str(tmp_path / "in\0.json"), str(out))
    raises_plain(OSError, EISDIR, encrypt, str(tmp_path), str(out))
    assert not out.exists()


@pytest.mark.parametrize("encrypt", ENCRYPTORS)
def test_output_write_failures(tmp_path, json_map, encrypt):
    raises_plain(OSError, "IO error: " + ENOENT, encrypt, json_map, str(tmp_path / "no" / "out"))
    raises_plain(OSError, "IO error: " + NUL_PATH, encrypt, json_map, str(tmp_path / "o\0ut"))
    raises_plain(OSError, "IO error: " + EISDIR, encrypt, json_map, str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == ["map.json"]
    # The input is read and parsed before the output is written.
    bad = write(tmp_path / "bad.json", "[]")
    with pytest.raises(ValueError, match="^Invalid JSON: "):
        encrypt(bad, str(tmp_path / "no" / "out"))


@pytest.mark.parametrize("encrypt, load", [(q.encrypt_morf_map, SarfCodec.from_encrypted),
                                           (q.encrypt_morf_map_binary, SarfCodec.from_binary)])
def test_same_path_for_input_and_output_replaces_the_map(json_map, encrypt, load):
    assert encrypt(json_map, json_map) == len(MAP)
    same_codec(load(json_map), MAP)


# --- round trips ------------------------------------------------------------------------------

@pytest.mark.parametrize("encrypt, loaders", [
    (q.encrypt_morf_map, [SarfCodec.from_encrypted]),
    (q.encrypt_morf_map_binary, LOADERS),
])
def test_encrypted_map_loads_as_the_dict_codec(tmp_path, json_map, encrypt, loaders):
    out = str(tmp_path / "out")
    assert encrypt(json_map, out) == len(MAP)
    assert sorted(os.listdir(tmp_path)) == ["map.json", "out"]
    for load in loaders:
        same_codec(load(out), MAP)


@pytest.mark.parametrize("save, load", [(SarfCodec.encrypt_to_binary_file, SarfCodec.from_binary),
                                        (SarfCodec.encrypt_to_file, SarfCodec.from_encrypted)])
def test_shared_code_decodes_to_the_morpheme_given_last_after_a_reload(tmp_path, save, load):
    rng = random.Random(11)
    for i in range(90):
        first, last = ("".join(chr(rng.randrange(0x0628, 0x064B)) for _ in range(rng.randrange(1, 6)))
                       for _ in range(2))
        if first == last:
            continue
        codec = SarfCodec({first: "\ue000", last: "\ue000", "x": "\ue001"})
        path = str(tmp_path / f"map{i}")
        save(codec, path)
        assert codec.decode("\ue000") == load(path).decode("\ue000") == last, (first, last)
    # A plain JSON file gives its member order; a dict its insertion order, a key assigned again
    # keeping its first place.
    src = write(tmp_path / "m.json", json.dumps({KTB: "\ue000", UN: "\ue000"}))
    assert q.encrypt_morf_map_binary(src, str(tmp_path / "m.bin")) == 2
    assert SarfCodec.from_binary(str(tmp_path / "m.bin")).decode("\ue000") == UN
    shared = {KTB: "\ue000", UN: "\ue000"}
    shared[KTB] = "\ue000"
    assert SarfCodec(shared).decode("\ue000") == UN


def test_enc_and_bin_layout(tmp_path):
    src = write(tmp_path / "a.json", "{\"a\": \"b\"}")
    assert q.encrypt_morf_map(src, str(tmp_path / "a.enc")) == 1
    text = (tmp_path / "a.enc").read_text()
    record = json.loads(text)
    assert list(record) == ["version", "algorithm", "iv", "data", "checksum", "num_morphemes"]
    assert (record["version"], record["algorithm"], record["num_morphemes"]) == ("1.0", "AES-256-GCM", 1)
    assert len(text) == 214 and text.endswith("\n}")
    assert q.encrypt_morf_map_binary(src, str(tmp_path / "a.bin")) == 1
    raw = (tmp_path / "a.bin").read_bytes()
    assert len(raw) == 81 and raw[:8] == b"SARF\x00\x01\x00\x00" and raw[20:24] == b"\x00\x00\x00\x19"


@pytest.mark.parametrize("encrypt, load", [(q.encrypt_morf_map, SarfCodec.from_encrypted),
                                           (q.encrypt_morf_map_binary, SarfCodec.from_binary)])
def test_duplicate_member_counts_once_with_last_value(tmp_path, encrypt, load):
    src = write(tmp_path / "d.json", "{\"x\": \"\ue000\", \"y\": \"\ue001\", \"x\": \"\ue002\"}")
    out = str(tmp_path / "out")
    assert encrypt(src, out) == 2
    same_codec(load(out), {"x": "\ue002", "y": "\ue001"})


def test_empty_map(tmp_path):
    src = write(tmp_path / "e.json", " {} \n")
    assert q.encrypt_morf_map(src, str(tmp_path / "e.enc")) == 0
    assert q.convert_enc_to_bin(str(tmp_path / "e.enc"), str(tmp_path / "e.bin")) == 0
    assert SarfCodec.from_binary(str(tmp_path / "e.bin")).num_morphemes == 0


@pytest.mark.parametrize("stored_count", [0, 999, 18446744073709551615])
def test_convert_enc_to_bin_counts_the_decrypted_map(tmp_path, enc_file, stored_count):
    edit_enc(enc_file, num_morphemes=stored_count, version="9.9", algorithm="none")
    out = str(tmp_path / "conv.bin")
    assert q.convert_enc_to_bin(enc_file, out) == len(MAP)
    assert q.is_binary_morf_map(out)
    for load in LOADERS:
        same_codec(load(out), MAP)


WRITERS = [  # (writer called with the output path, loaders that read what it wrote)
    (lambda out, src: SarfCodec(MAP).encrypt_to_file(out), [SarfCodec.from_encrypted]),
    (lambda out, src: SarfCodec(MAP).encrypt_to_binary_file(out), LOADERS),
    (lambda out, src: q.encrypt_morf_map(src, out), [SarfCodec.from_encrypted]),
    (lambda out, src: q.encrypt_morf_map_binary(src, out), LOADERS),
]


@pytest.mark.parametrize("writer, loaders", WRITERS)
def test_two_writes_differ_and_both_load(tmp_path, json_map, writer, loaders):
    first, second = str(tmp_path / "one"), str(tmp_path / "two")
    writer(first, json_map)
    writer(second, json_map)
    a, b = open(first, "rb").read(), open(second, "rb").read()
    assert len(a) == len(b) and a != b
    for path in (first, second):
        for load in loaders:
            same_codec(load(path), MAP)


def test_codec_writers_return_none(tmp_path):
    codec = SarfCodec(MAP, "aggressive")
    assert codec.encrypt_to_file(str(tmp_path / "c.enc")) is None
    assert codec.encrypt_to_binary_file(path=str(tmp_path / "c.bin")) is None
    # A codec whose map repeats a Private-Use-Area string is stored with every entry.
    repeated = {AL: "\ue000", KTB: "\ue000"}
    SarfCodec(repeated).encrypt_to_binary_file(str(tmp_path / "r.bin"))
    assert SarfCodec.from_encrypted(str(tmp_path / "r.bin")).num_morphemes == 2


def test_rewrite_keeps_mode_and_follows_a_link(tmp_path):
    target = tmp_path / "t.bin"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    link = tmp_path / "link.bin"
    os.symlink(target, link)
    SarfCodec(MAP).encrypt_to_binary_file(str(link))
    assert os.path.islink(link)
    assert os.stat(target).st_mode & 0o7777 == 0o640
    same_codec(SarfCodec.from_binary(str(target)), MAP)
    assert sorted(os.listdir(tmp_path)) == ["link.bin", "t.bin"]


def test_new_file_mode_follows_umask(tmp_path, json_map):
    old = os.umask(0o027)
    try:
        q.encrypt_morf_map(json_map, str(tmp_path / "n.enc"))
    finally:
        os.umask(old)
    assert os.stat(tmp_path / "n.enc").st_mode & 0o7777 == 0o640


# A write that fails part-way (the file size limit) leaves an existing target as it was.
FAILED_WRITE_SCRIPT = textwrap.dedent("""
    import json, resource, signal, sys
    from quarnelith import _quarnelith as q
    src, enc, bin_ = sys.argv[1:4]
    big = {"m%d" % i: chr(0xE000 + i) for i in range(3000)}
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    results = []
    for call in (lambda: q.encrypt_morf_map(src, enc), lambda: q.encrypt_morf_map_binary(src, bin_),
                 lambda: q.SarfCodec(big).encrypt_to_file(enc),
                 lambda: q.SarfCodec(big).encrypt_to_binary_file(bin_)):
        try:
            call()
            results.append("ok")
        except BaseException as e:
            results.append([type(e).__name__, list(e.args)])
    print(json.dumps(results))
""")


def test_failed_write_leaves_existing_file(tmp_path):
    big = {"m%d" % i: chr(0xE000 + i) for i in range(3000)}
    src = write(tmp_path / "big.json", json.dumps(big))
    enc, bin_ = tmp_path / "keep.enc", tmp_path / "keep.bin"
    enc.write_bytes(b"previous enc")
    bin_.write_bytes(b"previous bin")
    run = subprocess.run([sys.executable, "-B", "-c", FAILED_WRITE_SCRIPT, src, str(enc), str(bin_)],
                         capture_output=True, text=True, check=True)
    too_large = ["OSError", ["IO error: File too large (os error 27)"]]
    assert json.loads(run.stdout) == [too_large] * 4
    assert enc.read_bytes() == b"previous enc" and bin_.read_bytes() == b"previous bin"
    assert sorted(os.listdir(tmp_path)) == ["big.json", "keep.bin", "keep.enc"]


# A directory that refuses new files, holding a map anyone may write: the map is written in place,
# and a write that fails there (the file size limit) leaves the old map loadable.
@pytest.mark.parametrize("call, result, stored", [
    ("q.SarfCodec(big).encrypt_to_binary_file(directory + '/map.bin')",
     "OSError: IO error: File too large (os error 27)", MAP),
    ("q.SarfCodec({'x': '\\ue000'}).encrypt_to_binary_file(directory + '/map.bin')", "ok",
     {"x": "\ue000"}),
], ids=["past_the_limit", "fits"])
def test_in_place_write_keeps_the_old_map_when_it_fails(tmp_path, call, result, stored):
    SarfCodec(MAP).encrypt_to_binary_file(str(tmp_path / "map.bin"))
    assert write_where_new_files_are_refused(tmp_path, call, 200_000) == result
    same_codec(SarfCodec.from_encrypted(str(tmp_path / "map.bin")), stored)
    assert os.listdir(tmp_path) == ["map.bin"]


# --- convert_enc_to_bin failures ------------------------------------------------------------

def test_convert_reading_failures_are_oserror(tmp_path, bin_file):
    out = tmp_path / "out.bin"
    cases = [  # (input, message)
        (bin_file, "IO error: " + NOT_UTF8),
        (str(tmp_path / "missing.enc"), "IO error: " + ENOENT),
        (str(tmp_path), "IO error: " + EISDIR),
        (write(tmp_path / "empty.enc", ""),
         "Crypto error: Invalid encrypted file: EOF while parsing a value at line 1 column 0"),
        (write(tmp_path / "42.enc", "42"), "Crypto error: Invalid encrypted file: invalid type: "
                                           "integer `42`, expected struct EncryptedMorfMap at line 1 column 2"),
        (write(tmp_path / "sarf.enc", "SARF\x00\x01" + "x" * 60),
         "Crypto error: Invalid encrypted file: expected value at line 1 column 1"),
        (write(tmp_path / "bom.enc", "\ufeff{}"),
         "Crypto error: Invalid encrypted file: expected value at line 1 column 1"),
    ]
    for path, message in cases:
        raises_plain(OSError, message, q.convert_enc_to_bin, path, str(out))
    assert not out.exists()


def test_convert_bin_that_is_utf8_is_an_invalid_encrypted_file(tmp_path):
    # A .bin whose bytes happen to be UTF-8 reaches the .enc parser and fails there, as OSError.
    raw = b"SARF\x00\x01\x00\x00" + b"n" * 12 + b"\x00\x00\x00\x00" + b"c" * 32
    path = write(tmp_path / "utf8.bin", raw)
    raises_plain(OSError, "Crypto error: Invalid encrypted file: expected value at line 1 column 1",
                   q.convert_enc_to_bin, path, str(tmp_path / "out"))


def corrupt_data(record):
    data = base64.b64decode(record["data"])
    return {"data": b64(bytes([data[0] ^ 1]) + data[1:])}


# (edit of the .enc record, message of the ValueError)
DECRYPT_FAILURES = [
    (corrupt_data, CHECKSUM),
    (lambda r: {"checksum": r["checksum"][:43]}, "Crypto error: Invalid checksum: Invalid padding"),
    (lambda r: {"checksum": b64(base64.b64decode(r["checksum"])[:31])}, CHECKSUM),
    (lambda r: {"iv": r["iv"][:15] + "\n"}, "Crypto error: Invalid IV: Invalid byte 10, offset 15."),
    (lambda r: {"iv": "AAAAA", "data": "!"}, "Crypto error: Invalid IV: Encoded text cannot have a 6-bit remainder."),
    (lambda r: {"data": r["data"][:5] + "\n" + r["data"][6:]},
     "Crypto error: Invalid data: Invalid byte 10, offset 5."),
    (lambda r: {"iv": b64(b"\x00" * 8)}, "Crypto error: Invalid IV: expected 12 bytes, got 8"),
    (lambda r: {"iv": ""}, "Crypto error: Invalid IV: expected 12 bytes, got 0"),
    (lambda r: {"iv": b64(b"\x00" * 12)}, DECRYPT),
    (lambda r: {"data": b64(b"short"), "checksum": b64(hashlib.sha256(b"short").digest())}, DECRYPT),
]


@pytest.mark.parametrize("edit, message", DECRYPT_FAILURES)
def test_convert_decrypt_failures_are_valueerror(tmp_path, enc_file, edit, message):
    record = json.loads(open(enc_file, encoding="utf-8").read())
    edit_enc(enc_file, **edit(record))
    out = tmp_path / "out.bin"
    raises_plain(ValueError, message, q.convert_enc_to_bin, enc_file, str(out))
    assert not out.exists()
    # The same record read by the codec loader is an OSError with the same text.
    raises_plain(OSError, message, SarfCodec.from_encrypted, enc_file)


def test_convert_write_failure(tmp_path, enc_file):
    raises_plain(OSError, "IO error: " + ENOENT, q.convert_enc_to_bin, enc_file,
                   str(tmp_path / "no" / "out.bin"))
    assert not (tmp_path / "no").exists()


# --- loading a codec ------------------------------------------------------------------------

def bin_bytes(version=1, n=None, length=None, magic=b"SARF"):
    n = 0 if n is None else n
    raw = magic + version.to_bytes(2, "big") + b"\x00\x00" + b"\x00" * 12 + n.to_bytes(4, "big")
    return raw + b"\x00" * ((length or 56) - len(raw))


# (file content or None for missing, message from from_binary, message from from_encrypted)
LOAD_FAILURES = [
    (None, "IO error: " + ENOENT, "IO error: " + ENOENT),
    (b"", "Crypto error: File too small to be valid binary morf_map",
     "Crypto error: Invalid encrypted file: EOF while parsing a value at line 1 column 0"),
    (b"SARF", "Crypto error: File too small to be valid binary morf_map",
     "Crypto error: File too small to be valid binary morf_map"),
    (bin_bytes(length=55), "Crypto error: File too small to be valid binary morf_map",
     "Crypto error: File too small to be valid binary morf_map"),
    (bin_bytes(magic=b"SARG"), "Crypto error: Invalid magic bytes - not a SARF binary file",
     "Crypto error: Invalid encrypted file: expected value at line 1 column 1"),
    (bin_bytes(version=2), "Crypto error: Unsupported binary format version: 2 (expected 1)",
     "Crypto error: Unsupported binary format version: 2 (expected 1)"),
    (bin_bytes(version=256, n=5), "Crypto error: Unsupported binary format version: 256 (expected 1)",
     "Crypto error: Unsupported binary format version: 256 (expected 1)"),
    (bin_bytes(n=100, length=150), "Crypto error: File truncated: expected 156 bytes, got 150",
     "Crypto error: File truncated: expected 156 bytes, got 150"),
    (bin_bytes(), CHECKSUM, CHECKSUM),
    (b"SAR", "Crypto error: File too small to be valid binary morf_map",
     "Crypto error: Invalid encrypted file: expected value at line 1 column 1"),
    (b"\xff" * 60, "Crypto error: Invalid magic bytes - not a SARF binary file", "IO error: " + NOT_UTF8),
]


@pytest.mark.parametrize("content, from_binary_msg, from_encrypted_msg", LOAD_FAILURES)
def test_load_failures_are_oserror(tmp_path, content, from_binary_msg, from_encrypted_msg):
    path = tmp_path / "f"
    if content is not None:
        path.write_bytes(content)
    raises_plain(OSError, from_binary_msg, SarfCodec.from_binary, str(path))
    raises_plain(OSError, from_encrypted_msg, SarfCodec.from_encrypted, str(path), "light")


def test_load_failures_of_real_files(tmp_path, enc_file, bin_file):
    raises_plain(OSError, "Crypto error: Invalid magic bytes - not a SARF binary file",
                   SarfCodec.from_binary, enc_file)
    short_enc = write(tmp_path / "short.enc", "{\"version\": \"1.0\"}")
    raises_plain(OSError, "Crypto error: File too small to be valid binary morf_map",
                   SarfCodec.from_binary, short_enc)
    for load in LOADERS:
        raises_plain(OSError, "IO error: " + EISDIR, load, str(tmp_path))
        raises_plain(OSError, "IO error: " + NUL_PATH, load, str(tmp_path / "a\0b"))
    raw = bytearray(open(bin_file, "rb").read())
    raw[30] ^= 0x40
    changed = write(tmp_path / "changed.bin", bytes(raw))
    for load in LOADERS:
        raises_plain(OSError, CHECKSUM, load, changed)
    raw = bytearray(open(bin_file, "rb").read())
    raw[4:6] = b"\x00\x02"
    raises_plain(OSError, "Crypto error: Unsupported binary format version: 2 (expected 1)",
                   SarfCodec.from_encrypted, write(tmp_path / "v2.bin", bytes(raw)))


def test_bin_header_flags_and_trailing_bytes_are_ignored(tmp_path, bin_file):
    raw = bytearray(open(bin_file, "rb").read())
    raw[6], raw[7] = 0xFF, 0x7F
    path = write(tmp_path / "flags.bin", bytes(raw) + b"tail")
    for load in LOADERS:
        same_codec(load(path), MAP)


@pytest.mark.parametrize("word, level", [("light", "light"), ("aggressive", "aggressive"),
                                         ("medium", "medium"), ("Light", "medium"),
                                         ("", "medium"), (None, "medium")])
@pytest.mark.parametrize("load", LOADERS)
def test_load_normalization_level(bin_file, load, word, level):
    codec = load(bin_file) if word is None else load(bin_file, normalization=word)
    assert codec.normalize(LEVEL_LETTERS) == LEVEL_RESULTS[level]
    assert codec.num_morphemes == len(MAP)


@pytest.mark.parametrize("load", LOADERS)
def test_static_methods_on_an_instance(bin_file, load):
    instance = SarfCodec({"z": "\ue000"})
    codec = getattr(instance, load.__name__)(bin_file, "aggressive")
    assert type(codec) is SarfCodec and codec is not instance
    assert codec.normalize(LEVEL_LETTERS) == LEVEL_RESULTS["aggressive"]
    same_codec(codec, MAP, "aggressive")
    assert instance.num_morphemes == 1


def test_loaded_codecs_are_independent(bin_file):
    a, b = SarfCodec.from_binary(bin_file), SarfCodec.from_binary(bin_file)
    assert a is not b
    del a
    same_codec(b, MAP)


# --- is_binary_morf_map ---------------------------------------------------------------------

@pytest.mark.parametrize("content, expected", [
    (b"SARF", True), (b"SARF\x00\x02 anything", True), (b"SAR", False), (b"", False),
    (b"sarf", False), (b"\xffSARF", False), (b"{\"version\": \"1.0\"}", False),
])
def test_is_binary_morf_map_by_content(tmp_path, content, expected):
    assert q.is_binary_morf_map(write(tmp_path / "f", content)) is expected


def test_is_binary_morf_map_never_raises_for_a_path(tmp_path, enc_file, bin_file):
    assert q.is_binary_morf_map(bin_file) is True
    assert q.is_binary_morf_map(path=enc_file) is False
    for path in (str(tmp_path), str(tmp_path / "missing"), str(tmp_path / "a\0b"), ""):
        assert q.is_binary_morf_map(path) is False


# --- argument matching and conversion -------------------------------------------------------

def refusal(param, type_name="int"):
    return f"argument '{param}': '{type_name}' object cannot be converted to 'PyString'"


CODEC = SarfCodec({})

# (callable, args, kwargs, parameter named in the TypeError); no file exists at "p".
CONVERSION_FAILURES = [
    (q.encrypt_morf_map, (5, "p"), {}, "input_json"),
    (q.encrypt_morf_map, ("p", 5), {}, "output_enc"),
    (q.encrypt_morf_map, ("p",), {"output_enc": b"x"}, "output_enc"),
    (q.encrypt_morf_map_binary, (None, "p"), {}, "input_json"),
    (q.encrypt_morf_map_binary, ("p", 5), {}, "output_bin"),
    (q.convert_enc_to_bin, (5, "p"), {}, "input_enc"),
    (q.convert_enc_to_bin, ("p", 5), {}, "output_bin"),
    (q.is_binary_morf_map, (5,), {}, "path"),
    (SarfCodec.from_binary, (5,), {}, "path"),
    (SarfCodec.from_encrypted, (5,), {}, "path"),
    (SarfCodec.from_binary, ("p", None), {}, "normalization"),
    (SarfCodec.from_encrypted, ("p",), {"normalization": 1}, "normalization"),
    (CODEC.encrypt_to_file, (5,), {}, "path"),
    (CODEC.encrypt_to_binary_file, (None,), {}, "path"),
]


@pytest.mark.parametrize("fn, args, kwargs, param", CONVERSION_FAILURES)
def test_wrong_argument_type_names_the_parameter(tmp_path, monkeypatch, fn, args, kwargs, param):
    monkeypatch.chdir(tmp_path)
    bad = next(v for v in list(args) + list(kwargs.values()) if not isinstance(v, str))
    raises_plain(TypeError, refusal(param, type(bad).__name__), fn, *args, **kwargs)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("fn", [q.encrypt_morf_map, q.encrypt_morf_map_binary, q.convert_enc_to_bin])
def test_both_paths_converted_before_any_file_is_touched(tmp_path, json_map, enc_file, fn):
    src = enc_file if fn is q.convert_enc_to_bin else json_map
    before = sorted(os.listdir(tmp_path))
    param = inspect.signature(fn).parameters
    second = list(param)[1]
    raises_plain(TypeError, refusal(second), fn, src, 5)
    # A missing input is not even looked at when the output path cannot be converted.
    raises_plain(TypeError, refusal(second, "bytes"), fn, str(tmp_path / "missing"), b"out")
    assert sorted(os.listdir(tmp_path)) == before


def test_path_arguments_accept_str_subclass_and_refuse_surrogates(tmp_path, json_map):
    class Path(str):
        pass

    out = Path(tmp_path / "sub.bin")
    assert q.encrypt_morf_map_binary(Path(json_map), output_bin=out) == len(MAP)
    assert q.is_binary_morf_map(out) is True
    same_codec(SarfCodec.from_encrypted(Path(out), Path("medium")), MAP)
    with pytest.raises(UnicodeEncodeError):
        q.encrypt_morf_map(json_map, str(tmp_path) + "/\ud800")
    with pytest.raises(UnicodeEncodeError):
        SarfCodec.from_binary("\udcff")
    assert sorted(os.listdir(tmp_path)) == ["map.json", "sub.bin"]


# (callable, args, kwargs, message)
MATCHING_FAILURES = [
    (q.encrypt_morf_map, (), {},
     "encrypt_morf_map() missing 2 required positional arguments: 'input_json' and 'output_enc'"),
    (q.encrypt_morf_map_binary, ("a",), {},
     "encrypt_morf_map_binary() missing 1 required positional argument: 'output_bin'"),
    (q.convert_enc_to_bin, ("a", "b", "c"), {},
     "convert_enc_to_bin() takes 2 positional arguments but 3 were given"),
    (q.convert_enc_to_bin, ("a",), {"input_enc": "b"},
     "convert_enc_to_bin() got multiple values for argument 'input_enc'"),
    (q.is_binary_morf_map, (), {"file": "a"}, "is_binary_morf_map() got an unexpected keyword argument 'file'"),
    (SarfCodec.from_binary, (), {}, "SarfCodec.from_binary() missing 1 required positional argument: 'path'"),
    (SarfCodec.from_encrypted, ("a", "b", "c"), {},
     "SarfCodec.from_encrypted() takes from 1 to 2 positional arguments but 3 were given"),
    (SarfCodec.from_encrypted, ("a",), {"level": "light"},
     "SarfCodec.from_encrypted() got an unexpected keyword argument 'level'"),
    (CODEC.encrypt_to_file, (), {}, "SarfCodec.encrypt_to_file() missing 1 required positional argument: 'path'"),
    (CODEC.encrypt_to_binary_file, ("a", "b"), {},
     "SarfCodec.encrypt_to_binary_file() takes 1 positional arguments but 2 were given"),
]


@pytest.mark.parametrize("fn, args, kwargs, message", MATCHING_FAILURES)
def test_argument_matching(tmp_path, monkeypatch, fn, args, kwargs, message):
    monkeypatch.chdir(tmp_path)
    raises_plain(TypeError, message, fn, *args, **kwargs)
    assert os.listdir(tmp_path) == []


def test_keyword_arguments(tmp_path, json_map):
    enc, bin_ = str(tmp_path / "k.enc"), str(tmp_path / "k.bin")
    assert q.encrypt_morf_map(output_enc=enc, input_json=json_map) == len(MAP)
    assert q.convert_enc_to_bin(output_bin=bin_, input_enc=enc) == len(MAP)
    same_codec(SarfCodec.from_binary(normalization="light", path=bin_), MAP, "light")
    SarfCodec(MAP).encrypt_to_file(path=enc)
    same_codec(SarfCodec.from_encrypted(path=enc), MAP)


# --- docstrings and the module's names ------------------------------------------------------

DOCS = {
    q.encrypt_morf_map: (
        "(input_json, output_enc)",
        "Encrypt a morf_map JSON file to an encrypted .enc file (legacy format)"),
    q.encrypt_morf_map_binary: (
        "(input_json, output_bin)",
        "Encrypt a morf_map JSON file to binary format (.bin)\n\n"
        "Args:\n"
        "    input_json: Path to input JSON file with morpheme map\n"
        "    output_bin: Path to output .bin file\n\n"
        "Returns:\n"
        "    Number of morphemes in the map\n\n"
        "Example:\n"
        "    >>> encrypt_morf_map_binary(\"morf_map.json\", \"morf_map.bin\")\n"
        "    12345"),
    q.convert_enc_to_bin: (
        "(input_enc, output_bin)",
        "Convert a .enc file to .bin format\n\n"
        "Args:\n"
        "    input_enc: Path to input .enc file\n"
        "    output_bin: Path to output .bin file\n\n"
        "Returns:\n"
        "    Number of morphemes in the map"),
    q.is_binary_morf_map: (
        "(path)",
        "Check if a file is a valid binary morf_map (.bin format)\n\n"
        "Args:\n"
        "    path: Path to file to check\n\n"
        "Returns:\n"
        "    True if file has SARF magic bytes, False otherwise\n\n"
        "Example:\n"
        "    >>> is_binary_morf_map(\"morf_map.bin\")\n"
        "    True\n"
        "    >>> is_binary_morf_map(\"morf_map.enc\")\n"
        "    False"),
    SarfCodec.from_binary: (
        "(path, normalization=\"medium\")",
        "Load codec from binary morf_map file (.bin)\n\n"
        "Explicit method for binary format"),
    SarfCodec.from_encrypted: (
        "(path, normalization=\"medium\")",
        "Load codec from encrypted file (.enc or .bin)\n\n"
        "Auto-detects format based on magic bytes\n\n"
        "Args:\n"
        "    path: Path to encrypted morf_map file (.enc or .bin)\n"
        "    normalization: Normalization level (light, medium, aggressive)\n\n"
        "Example:\n"
        "    >>> codec = SarfCodec.from_encrypted(\"morf_map.bin\")\n"
        "    >>> codec = SarfCodec.from_encrypted(\"morf_map.enc\", \"aggressive\")"),
    SarfCodec.encrypt_to_file: (
        "($self, path)",
        "Encrypt and save morf_map to .enc file (legacy JSON format)"),
    SarfCodec.encrypt_to_binary_file: (
        "($self, path)",
        "Encrypt and save morf_map to .bin file (recommended binary format)"),
}


@pytest.mark.parametrize("fn", list(DOCS), ids=lambda f: f.__name__)
def test_docstring_and_signature(fn):
    signature, doc = DOCS[fn]
    assert fn.__text_signature__ == signature
    assert fn.__doc__ == doc


def test_signatures_and_member_kinds():
    for fn in (q.encrypt_morf_map, q.encrypt_morf_map_binary, q.convert_enc_to_bin, q.is_binary_morf_map):
        kinds = {p.kind for p in inspect.signature(fn).parameters.values()}
        assert kinds == {inspect.Parameter.POSITIONAL_OR_KEYWORD}
        assert fn.__module__ == q.__name__ and fn.__self__ is q
    for name in ("from_binary", "from_encrypted"):
        assert type(SarfCodec.__dict__[name]) is staticmethod
        params = inspect.signature(getattr(SarfCodec, name)).parameters
        assert [(p.name, p.default) for p in params.values()] == [("path", inspect.Parameter.empty),
                                                                   ("normalization", "medium")]
    for name in ("encrypt_to_file", "encrypt_to_binary_file"):
        assert list(inspect.signature(getattr(CODEC, name)).parameters) == ["path"]
    names = list(SarfCodec.__dict__)
    assert names.index("from_encrypted") < names.index("from_binary") < names.index("encrypt_to_file") \
        < names.index("encrypt_to_binary_file") < names.index("encode")


def test_module_names_in_registration_order():
    assert q.__all__ == [
        "SarfCodec", "ZuvrikTokenizer", "NormalizationConfig", "encode", "decode", "normalize",
        "is_arabic", "is_pua", "version", "decode_bytes", "encrypt_morf_map",
        "encrypt_morf_map_binary", "is_binary_morf_map",
        "convert_enc_to_bin", "__version__",
    ]
    for name in q.__all__:
        assert getattr(q, name) is not None
