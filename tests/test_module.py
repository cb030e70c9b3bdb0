"""Module entry, registration and the calling conventions shared by every function."""

import importlib
import sys

import pytest

from quarnelith import _quarnelith as q
from helpers import raises_exactly

# The complete registration order.
FULL_ALL = [
    "SarfCodec", "ZuvrikTokenizer", "NormalizationConfig",
    "encode", "decode", "normalize", "is_arabic", "is_pua", "version", "decode_bytes",
    "encrypt_morf_map", "encrypt_morf_map_binary", "is_binary_morf_map", "convert_enc_to_bin",
    "__version__",
]


# --- registration --------------------------------------------------------------------------

def test_reimport_returns_same_module_and_registers_once():
    before = list(q.__all__)
    name = q.__name__
    try:
        del sys.modules[name]
        again = importlib.import_module(name)
    finally:
        sys.modules[name] = q
    assert again is q
    assert q.__all__ == before
    assert len(set(before)) == len(before)


def test_all_follows_registration_order():
    present = list(q.__all__)
    assert present == FULL_ALL
    for name in present:
        assert hasattr(q, name), name


def test_package_reexports_the_module_names():
    import quarnelith
    assert quarnelith.__all__ == q.__all__
    assert quarnelith.normalize is q.normalize


def test_version():
    assert q.version() == "0.3.12"
    assert q.__version__ == "0.3.12"


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"x": 1}), ((None,), {})])
def test_version_refuses_arguments(args, kwargs):
    with pytest.raises(TypeError, match=r"\bversion\(\) takes no"):
        q.version(*args, **kwargs)


def test_module_docstring():
    doc = q.__doc__
    assert "\n" not in doc
    assert doc.startswith("quarnelith._quarnelith - ")
    assert doc.endswith("for high-performance Arabic tokenization")


DOCS = [
    ("encode", "(text, morf_map)", "Encode text with a morpheme map (v2 API)"),
    ("decode", "(text, morf_map)", "Decode text with a morpheme map (v2 API)"),
    ("normalize", '(text, level="medium")', "Normalize Arabic text"),
    ("is_arabic", "(ch)", "Check if character is Arabic"),
    ("is_pua", "(ch)", "Check if character is PUA"),
    ("version", "()", "Get version"),
    ("decode_bytes", "(text)", "Decode GPT-2 style byte-encoded text"),
]


@pytest.mark.parametrize("name, signature, doc", DOCS, ids=[d[0] for d in DOCS])
def test_function_docstring_and_signature(name, signature, doc):
    if not hasattr(q, name):
        pytest.skip(f"{name} is not registered yet")
    fn = getattr(q, name)
    assert fn.__text_signature__ == signature
    assert fn.__doc__ == doc
    assert fn.__name__ == name
    assert fn.__self__ is q
    assert fn.__module__ == q.__name__


# --- argument matching ---------------------------------------------------------------------

MATCHING = [
    # too many positional: all parameters required / some optional
    ("is_pua", ("a", "b"), {}, "is_pua() takes 1 positional arguments but 2 were given"),
    ("is_arabic", ("a", "b", "c"), {},
     "is_arabic() takes 1 positional arguments but 3 were given"),
    ("normalize", ("a", "light", "x"), {},
     "normalize() takes from 1 to 2 positional arguments but 3 were given"),
    # counted before any keyword is looked at
    ("normalize", ("a", "b", "c"), {"bogus": 1},
     "normalize() takes from 1 to 2 positional arguments but 3 were given"),
    # multiple values
    ("normalize", ("a",), {"text": "b"}, "normalize() got multiple values for argument 'text'"),
    ("normalize", ("a", "light"), {"level": "light"},
     "normalize() got multiple values for argument 'level'"),
    ("is_arabic", ("a",), {"ch": "b"}, "is_arabic() got multiple values for argument 'ch'"),
    # unexpected keyword, before conversion of the others
    ("normalize", ("a",), {"levle": "light"},
     "normalize() got an unexpected keyword argument 'levle'"),
    ("is_pua", (), {"c": "a"}, "is_pua() got an unexpected keyword argument 'c'"),
    ("normalize", (1,), {"TEXT": "a"}, "normalize() got an unexpected keyword argument 'TEXT'"),
    # missing required
    ("normalize", (), {}, "normalize() missing 1 required positional argument: 'text'"),
    ("normalize", (), {"level": "light"},
     "normalize() missing 1 required positional argument: 'text'"),
    ("is_arabic", (), {}, "is_arabic() missing 1 required positional argument: 'ch'"),
    ("encode", (), {}, "encode() missing 2 required positional arguments: 'text' and 'morf_map'"),
    ("decode", (), {}, "decode() missing 2 required positional arguments: 'text' and 'morf_map'"),
    ("encode", (), {"morf_map": {}}, "encode() missing 1 required positional argument: 'text'"),
]


@pytest.mark.parametrize("name, args, kwargs, message", MATCHING)
def test_argument_matching_messages(name, args, kwargs, message):
    if not hasattr(q, name):
        pytest.skip(f"{name} is not registered yet")
    raises_exactly(TypeError, message, getattr(q, name), *args, **kwargs)


def test_keywords_fill_parameters():
    assert q.normalize(level="aggressive", text="\u0629") == "\u0647"
    assert q.is_arabic(ch="\u0627") is True
    assert q.is_pua(ch="\ue000") is True


# --- conversions ---------------------------------------------------------------------------

class Outer:
    class Inner:
        pass


CONVERSION = [
    ("normalize", (5,), {}, "argument 'text': 'int' object cannot be converted to 'PyString'"),
    ("normalize", (None,), {},
     "argument 'text': 'NoneType' object cannot be converted to 'PyString'"),
    ("normalize", (b"abc",), {},
     "argument 'text': 'bytes' object cannot be converted to 'PyString'"),
    ("normalize", (Outer.Inner(),), {},
     "argument 'text': 'Outer.Inner' object cannot be converted to 'PyString'"),
    ("normalize", ("a",), {"level": 2},
     "argument 'level': 'int' object cannot be converted to 'PyString'"),
    # the first parameter is converted first
    ("normalize", (1, None), {}, "argument 'text': 'int' object cannot be converted to 'PyString'"),
    ("is_arabic", (0x627,), {}, "argument 'ch': 'int' object cannot be converted to 'PyString'"),
    ("is_pua", (["a"],), {}, "argument 'ch': 'list' object cannot be converted to 'PyString'"),
]


@pytest.mark.parametrize("name, args, kwargs, message", CONVERSION)
def test_conversion_refusal_is_rewritten(name, args, kwargs, message):
    err = raises_exactly(TypeError, message, getattr(q, name), *args, **kwargs)
    # the refusal had no cause, so neither has its rewritten form
    assert err.__cause__ is None


class Text(str):
    def __str__(self):
        return "not this"


def test_str_subclass_is_accepted():
    assert q.normalize(Text("\u0623\u064e"), Text("light")) == "\u0627"
    assert q.normalize(Text("\u0629"), level=Text("aggressive")) == "\u0647"
    assert q.is_arabic(Text("\u0627")) is True
    assert q.is_pua(Text("\ue000")) is True


@pytest.mark.parametrize("args", [("a\udc80b",), ("a", "\ud800")], ids=["text", "level"])
def test_lone_surrogate_raises_interpreter_encoding_error(args):
    bad = next(a for a in args if any(0xD800 <= ord(c) <= 0xDFFF for c in a))
    with pytest.raises(UnicodeEncodeError) as expected:
        bad.encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as info:
        q.normalize(*args)
    assert type(info.value) is UnicodeEncodeError
    assert str(info.value) == str(expected.value)


# --- sub-interpreters ----------------------------------------------------------------------

def test_second_interpreter_is_refused():
    interpreters = None
    for mod in ("_interpreters", "_xxsubinterpreters"):
        try:
            interpreters = importlib.import_module(mod)
            break
        except ImportError:
            pass
    if interpreters is None or not hasattr(interpreters, "exec"):
        pytest.skip("this interpreter has no low-level sub-interpreter module")
    # The legacy configuration admits single-phase extension modules, so the import reaches
    # the module entry, which must refuse the second interpreter.
    try:
        iid = interpreters.create("legacy")
    except (TypeError, ValueError) as e:
        pytest.skip(f"cannot create a legacy sub-interpreter: {e}")
    try:
        failure = interpreters.exec(iid, "import quarnelith._quarnelith")
    finally:
        interpreters.destroy(iid)
    assert failure is not None, "the sub-interpreter imported the module"
    assert failure.type.__name__ == "ImportError"
    assert "sub-interpreter" in failure.msg
    # The owning interpreter is unaffected.
    assert q.normalize("\u0623") == "\u0627"
    assert importlib.import_module(q.__name__) is q
