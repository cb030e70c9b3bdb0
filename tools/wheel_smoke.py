"""Smoke test of an installed quarnelith wheel, run by tools/test_wheel.sh inside a fresh virtual
environment outside the source tree.

Each check is a function marked @check; they all run, and the run fails if any of them does.
A new part of the public API gets its check as one more such function.
"""

import os
import subprocess
import sys
import sysconfig
import tempfile
import traceback
from pathlib import Path

CHECKS = []


def check(fn):
    CHECKS.append(fn)
    return fn


# What every manylinux system provides: glibc's libraries, the dynamic loader, the kernel's vDSO
# and the GCC runtime, by name without the version (/proc/self/maps shows libstdc++.so.6.0.30).
# Anything else the extension loads has to come from the wheel.
SYSTEM_LIBRARIES = {"linux-vdso", "libc", "libm", "libdl", "librt", "libpthread", "libutil",
                    "libresolv", "libstdc++", "libgcc_s"}


def is_system_library(path):
    name = os.path.basename(path).partition(".so")[0]
    return name in SYSTEM_LIBRARIES or name.startswith("ld-linux")


def mapped_shared_objects():
    """The files of the shared objects mapped into this process."""
    paths = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and ".so" in fields[5]:
                paths.add(os.path.realpath(fields[5].strip()))
    return paths


# Taken before quarnelith is imported: what the interpreter and this script loaded themselves.
LOADED_BEFORE = mapped_shared_objects()

import quarnelith as q  # noqa: E402

PACKAGE_DIR = Path(q.__file__).resolve().parent
LIBS_DIR = PACKAGE_DIR.parent / "quarnelith.libs"
EXTENSION = Path(q._quarnelith.__file__).resolve()

CODEC_MAP = {"ال": "\ue000", "كتاب": "\ue001"}
LINES = [f"الكتاب الجديد {i} كتاب" for i in range(300)] + ["", "مكتبة", "abc"]


def expect(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: got {actual!r}, expected {expected!r}")


@check
def installed_from_the_wheel():
    site_packages = Path(sysconfig.get_paths()["platlib"]).resolve()
    expect(sys.prefix != sys.base_prefix, True, "running in a virtual environment")
    expect(PACKAGE_DIR.parent, site_packages, "directory quarnelith was imported from")
    expect(q.__version__, q.version(), "__version__")


@check
def normalization():
    expect(q.normalize("أَهْلاً وَسَهْلاً"), "اهلا وسهلا", "normalize with harakat")
    expect(q.normalize("رقم ١٢٣", level="light"), "رقم 123", "normalize Arabic-Indic digits")


@check
def codec_round_trip():
    codec = q.SarfCodec(CODEC_MAP, normalization="medium")
    encoded = codec.encode("الكتاب الجديد")
    expect(encoded, "\ue000\ue001 \ue000جديد", "encode")
    expect(codec.decode(encoded), "الكتاب الجديد", "decode")
    expect(codec.num_morphemes, 2, "num_morphemes")


@check
def codec_batches():
    codec = q.SarfCodec(CODEC_MAP)
    singles = [codec.encode(line) for line in LINES]
    expect(codec.encode_batch(LINES), singles, "encode_batch on the process-wide pool")
    expect(codec.encode_batch(LINES, num_threads=2), singles, "encode_batch on 2 threads")
    expect(codec.decode_batch(singles, num_threads=2), [codec.decode(s) for s in singles],
           "decode_batch")


@check
def binary_map_file_round_trip():
    codec = q.SarfCodec(CODEC_MAP)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "morf_map.bin")
        codec.encrypt_to_binary_file(path)
        expect(q.is_binary_morf_map(path), True, "is_binary_morf_map of the written file")
        loaded = q.SarfCodec.from_encrypted(path)
        expect(loaded.num_morphemes, codec.num_morphemes, "num_morphemes after loading")
        expect([loaded.encode(line) for line in LINES[:5]],
               [codec.encode(line) for line in LINES[:5]], "encode after loading")

        # A flipped bit in the sealed part must fail the authentication tag, so the cipher of the
        # carried libcrypto really ran.
        data = bytearray(Path(path).read_bytes())
        data[-1] ^= 0x01
        Path(path).write_bytes(data)
        try:
            q.SarfCodec.from_encrypted(path)
        except OSError as err:
            expect(str(err).startswith("Crypto error"), True, f"message of {err!r}")
        else:
            raise AssertionError("a tampered .bin file loaded")


@check
def tokenizer_round_trip():
    tok = q.ZuvrikTokenizer(
        {"a": 4, "b": 5, "ab": 6, "\ue000": 7},
        [(b"a", b"b", b"ab"), (b"\xee", b"\x80", b"\xee\x80"),
         (b"\xee\x80", b"\x80", "\ue000".encode())],
        {"ال": "\ue000"})
    expect(tok.encode("الab"), [2, 7, 6, 3], "tokenizer encode")
    expect(tok.decode([2, 7, 6, 3]), "الab", "tokenizer decode")
    expect(tok.encode_batch(["ab", ""], padding=True), [[2, 6, 3], [2, 3, 0]], "encode_batch")
    with tempfile.TemporaryDirectory() as tmp:
        tok.save_pretrained(tmp)
        loaded = q.ZuvrikTokenizer.from_pretrained(tmp)
        expect(loaded.vocab_size, 4, "vocab_size after loading")
        expect(loaded.encode("الab ab"), tok.encode("الab ab"), "encode after loading")


@check
def linked_libraries_come_from_the_package():
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    out = subprocess.run(["ldd", str(EXTENSION)], capture_output=True, text=True, check=True,
                         env=env).stdout
    foreign = []
    for line in out.splitlines():
        name, _, rest = line.strip().partition(" => ")
        if is_system_library(name.split(" (")[0]):
            continue
        resolved = rest.split(" (")[0]
        if not resolved or resolved == "not found" or \
                not Path(resolved).resolve().is_relative_to(LIBS_DIR):
            foreign.append(line.strip())
    if foreign:
        raise AssertionError(f"{EXTENSION.name} links libraries from outside {LIBS_DIR}:\n  "
                             + "\n  ".join(foreign))


def loaded_libraries_come_from_the_package():
    """Runs after every other check: what quarnelith's import and use mapped into the process."""
    foreign = [p for p in sorted(mapped_shared_objects() - LOADED_BEFORE)
               if not is_system_library(p) and not Path(p).is_relative_to(PACKAGE_DIR)
               and not Path(p).is_relative_to(LIBS_DIR)]
    if foreign:
        raise AssertionError("loaded from outside the package:\n  " + "\n  ".join(foreign))


def main():
    failed = 0
    for fn in CHECKS + [loaded_libraries_come_from_the_package]:
        try:
            fn()
        except Exception:
            failed += 1
            print(f"wheel smoke: {fn.__name__} FAILED", flush=True)
            traceback.print_exc(file=sys.stdout)
        else:
            print(f"wheel smoke: {fn.__name__} ok", flush=True)
    total = len(CHECKS) + 1
    print(f"wheel smoke: {total - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
