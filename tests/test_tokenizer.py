"""The ZuvrikTokenizer class: construction and its conversions, encode/decode/tokenize, batches,
the tokenizer directory and the type's shape."""

import json
import os
import pathlib
import warnings
import weakref

import pytest
from hypothesis import given, settings, strategies as st

from quarnelith import _quarnelith as q
from helpers import raises_exactly, write_where_new_files_are_refused

Tok = q.ZuvrikTokenizer

OOR = "out of range integral type conversion attempted"
STR_VEC = "Can't extract `str` to `Vec`"

AL = "\u0627\u0644"        # ال
BEH = "\u0628"             # ب
TATWEEL = "\u0640"
FATHA = "\u064e"


@pytest.fixture(scope="module")
def small():
    return Tok({"a": 4, "b": 5, "ab": 6}, [(b"a", b"b", b"ab")])


# --- construction -------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs", [((), {}), ((None, None, None), {}),
                                          ((), {"vocab": None, "merges": None,
                                                "morpheme_map": None})])
def test_empty_tokenizer(args, kwargs):
    t = Tok(*args, **kwargs)
    assert t.vocab_size == 0
    assert repr(t) == "ZuvrikTokenizer(vocab_size=0)"
    assert t.encode("ab") == [2, 1, 1, 3]
    assert t.encode("ab", add_special_tokens=False) == [1, 1]
    assert t.tokenize("ab") == []
    assert t.decode([2, 1, 1, 3]) == ""


def test_small_tokenizer(small):
    assert small.encode("ab") == [2, 6, 3]
    assert small.tokenize("ab") == ["ab"]
    assert small.decode([2, 6, 3]) == "ab"
    assert small.decode([2, 6, 3], skip_special_tokens=False) == "ab"


def test_merge_rank_is_the_list_position():
    # The pair (b, c) is listed first, so it wins over (a, b) whatever the list holds later.
    t = Tok({"a": 1, "bc": 2, "ab": 3}, [(b"b", b"c", b"bc"), (b"a", b"b", b"ab")])
    assert t.tokenize("abc") == ["a", "bc"]
    t = Tok({"a": 1, "bc": 2, "ab": 3, "c": 4}, [(b"a", b"b", b"ab"), (b"b", b"c", b"bc")])
    assert t.tokenize("abc") == ["ab", "c"]


@pytest.mark.parametrize("merges", [
    [(b"a", [98], bytearray(b"ab"))], [(b"a", (98,), [97, 98])], [(bytearray(b"a"), b"b", b"ab")],
    ((b"a", b"b", b"ab"),),
])
def test_byte_sequences_of_every_kind_give_the_same_rule(merges):
    t = Tok({"ab": 9}, merges)
    assert t.encode("ab", False) == [9]


class Rule(tuple):
    pass


def test_tuple_and_dict_subclasses_are_accepted():
    class D(dict):
        pass
    t = Tok(D({"ab": 9}), [Rule((b"a", b"b", b"ab"))], D({AL: "\ue000"}))
    assert t.encode("ab", False) == [9]
    assert t.tokenize(AL) == []   # the character's token is not in the vocabulary


CONSTRUCTOR_ERRORS = [
    # (kwargs, exception type, message)
    ({"merges": [("a", "b", "ab")]}, TypeError, f"argument 'merges': {STR_VEC}"),
    ({"merges": "ab"}, TypeError, f"argument 'merges': {STR_VEC}"),
    ({"merges": 5}, TypeError, "argument 'merges': 'int' object cannot be converted to 'Sequence'"),
    ({"merges": [[b"a", b"b", b"ab"]]}, TypeError,
     "argument 'merges': 'list' object cannot be converted to 'PyTuple'"),
    ({"merges": [(b"a", b"b")]}, ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ({"merges": [(b"a", b"b", b"c", b"d")]}, ValueError,
     "expected tuple of length 3, but got tuple of length 4"),
    ({"merges": [(b"a", b"b", [256])]}, OverflowError, OOR),
    ({"merges": [(b"a", b"b", [-1])]}, OverflowError, OOR),
    ({"merges": [(b"a", b"b", 5)]}, TypeError,
     "argument 'merges': 'int' object cannot be converted to 'Sequence'"),
    ({"merges": [(b"a", b"b", ["x"])]}, TypeError,
     "argument 'merges': 'str' object cannot be interpreted as an integer"),
    ({"vocab": {"a": 4294967296}}, OverflowError, OOR),
    ({"vocab": {"a": -1}}, OverflowError, OOR),
    ({"vocab": [("a", 1)]}, TypeError, "argument 'vocab': 'list' object cannot be converted to 'PyDict'"),
    ({"vocab": {1: 1}}, TypeError, "argument 'vocab': 'int' object cannot be converted to 'PyString'"),
    ({"vocab": {"a": "1"}}, TypeError,
     "argument 'vocab': 'str' object cannot be interpreted as an integer"),
    ({"morpheme_map": {"a": ""}}, ValueError, "expected a string of length 1"),
    ({"morpheme_map": {"a": "\ue000\ue001"}}, ValueError, "expected a string of length 1"),
    ({"morpheme_map": {"a": 5}}, TypeError,
     "argument 'morpheme_map': 'int' object cannot be converted to 'PyString'"),
    ({"morpheme_map": {5: "x"}}, TypeError,
     "argument 'morpheme_map': 'int' object cannot be converted to 'PyString'"),
    ({"morpheme_map": [("a", "x")]}, TypeError,
     "argument 'morpheme_map': 'list' object cannot be converted to 'PyDict'"),
    # Arguments are converted in order: the first failure is reported.
    ({"vocab": {"a": -1}, "merges": "x"}, OverflowError, OOR),
]


@pytest.mark.parametrize("kwargs, exc, message", CONSTRUCTOR_ERRORS)
def test_constructor_errors(kwargs, exc, message):
    raises_exactly(exc, message, Tok, **kwargs)


def test_constructor_integer_beyond_64_bits_raises_the_interpreters_error():
    for kwargs in ({"vocab": {"a": 2**64}}, {"merges": [(b"a", b"b", [2**64])]}):
        with pytest.raises(OverflowError) as info:
            Tok(**kwargs)
        assert str(info.value) != OOR


@pytest.mark.parametrize("kwargs", [{"vocab": {"\ud800": 1}}, {"morpheme_map": {"\udc00": "x"}},
                                    {"morpheme_map": {"a": "\ud800"}}])
def test_constructor_lone_surrogate_raises_the_encoding_error(kwargs):
    with pytest.raises(UnicodeEncodeError):
        Tok(**kwargs)


def test_vocab_limits_and_shared_ids():
    t = Tok({"a": 4294967295, "b": 7, "c": 7})
    assert t.vocab_size == 3
    assert repr(t) == "ZuvrikTokenizer(vocab_size=3)"
    assert t.encode("a", False) == [4294967295]
    # Of tokens sharing an id, the one given last decodes.
    assert t.decode([7]) == "c"
    assert Tok({"c": 7, "b": 7}).decode([7]) == "b"


def test_argument_matching_messages():
    t = Tok()
    raises_exactly(TypeError, "ZuvrikTokenizer.__new__() takes from 0 to 3 positional arguments "
                   "but 4 were given", Tok, None, None, None, None)
    raises_exactly(TypeError, "ZuvrikTokenizer.__new__() got an unexpected keyword argument 'x'",
                   Tok, x=1)
    raises_exactly(TypeError, "ZuvrikTokenizer.encode() missing 1 required positional argument: "
                   "'text'", t.encode)
    raises_exactly(TypeError, "ZuvrikTokenizer.decode() got multiple values for argument 'ids'",
                   t.decode, [1], ids=[1])
    raises_exactly(TypeError, "ZuvrikTokenizer.from_pretrained() missing 1 required positional "
                   "argument: 'path'", Tok.from_pretrained)


# --- encode, decode, tokenize ------------------------------------------------------------

def test_encode_normalizes_only_tatweel_zero_width_and_controls():
    vocab = {chr(c): c for c in range(128)}
    t = Tok(vocab)
    assert t.encode("a" + TATWEEL + "\u200d\u200b\u0001\u202e" + "b", False) == [97, 98]
    assert t.encode(TATWEEL + "\u200d", True) == [2, 3]
    assert t.encode("", False) == []
    # Diacritics, alef forms, teh marbuta and Arabic-Indic digits stay: two bytes each, unknown.
    for ch in (FATHA, "\u0623", "\u0629", "\u0649", "\u0661"):
        assert t.encode(ch, False) == [1, 1]


def test_morphemes_encode_to_their_characters_and_decode_back():
    t = Tok({"\ue000": 10, "\ue001": 11, " ": 12},
            [(b"\xee", b"\x80", b"\xee\x80"), (b"\xee\x80", b"\x80", "\ue000".encode()),
             (b"\xee\x80", b"\x81", "\ue001".encode())],
            {AL: "\ue000", BEH: "\ue001"})
    assert t.encode(AL + " " + BEH, False) == [10, 12, 11]
    assert t.tokenize(AL + " " + BEH) == ["\ue000", " ", "\ue001"]
    assert t.decode([10, 12, 11]) == AL + " " + BEH


def test_special_ids_are_not_reserved():
    t = Tok({"a": 2})
    assert t.encode("a") == [2, 2, 3]
    assert t.decode([2, 2, 3]) == ""
    assert t.decode([2, 2, 3], skip_special_tokens=False) == "aa"


def test_unknown_id_one_is_never_skipped():
    t = Tok({"x": 1})
    assert t.encode("y", False) == [1]
    assert t.decode([1]) == "x"
    assert t.tokenize("y") == ["x"]
    assert Tok().decode([1, 99, 0]) == ""


def test_decode_runs_the_full_decoder():
    t = Tok({"\u0120": 4, "a": 5, "  ": 6})
    assert t.decode([6, 5, 4, 5, 6]) == "a a"


@pytest.mark.parametrize("call, exc, message", [
    (lambda t: t.encode(5), TypeError, "argument 'text': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.encode("x", add_special_tokens=None), TypeError,
     "argument 'add_special_tokens': 'NoneType' object cannot be converted to 'PyBool'"),
    (lambda t: t.encode("x", add_special_tokens=1), TypeError,
     "argument 'add_special_tokens': 'int' object cannot be converted to 'PyBool'"),
    (lambda t: t.decode([2, -1]), OverflowError, OOR),
    (lambda t: t.decode([2, 4294967296]), OverflowError, OOR),
    (lambda t: t.decode("ab"), TypeError, f"argument 'ids': {STR_VEC}"),
    (lambda t: t.decode(None), TypeError,
     "argument 'ids': 'NoneType' object cannot be converted to 'Sequence'"),
    (lambda t: t.decode([1.5]), TypeError,
     "argument 'ids': 'float' object cannot be interpreted as an integer"),
    (lambda t: t.tokenize(None), TypeError,
     "argument 'text': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda t: t.encode_batch("abc"), TypeError, f"argument 'texts': {STR_VEC}"),
    (lambda t: t.encode_batch(["a", 1]), TypeError,
     "argument 'texts': 'int' object cannot be converted to 'PyString'"),
    (lambda t: t.encode_batch(["a"], padding=None), TypeError,
     "argument 'padding': 'NoneType' object cannot be converted to 'PyBool'"),
    (lambda t: t.decode_batch([[2, 3], "ab"]), TypeError, f"argument 'batch_ids': {STR_VEC}"),
    (lambda t: t.decode_batch("ab"), TypeError, f"argument 'batch_ids': {STR_VEC}"),
    (lambda t: t.decode_batch([[2, -1]]), OverflowError, OOR),
    (lambda t: t.decode_batch([5]), TypeError,
     "argument 'batch_ids': 'int' object cannot be converted to 'Sequence'"),
    (lambda t: t.save_pretrained(pathlib.Path("x")), TypeError,
     "argument 'path': 'PosixPath' object cannot be converted to 'PyString'"),
    (lambda t: t.save_pretrained("x", encrypt=None), TypeError,
     "argument 'encrypt': 'NoneType' object cannot be converted to 'PyBool'"),
    (lambda t: Tok.from_pretrained(pathlib.Path("x")), TypeError,
     "argument 'path': 'PosixPath' object cannot be converted to 'PyString'"),
])
def test_method_argument_errors(call, exc, message):
    raises_exactly(exc, message, call, Tok())


def test_method_through_the_class_refuses_another_receiver():
    with pytest.raises(TypeError):
        Tok.encode(5, "x")


def test_text_with_a_lone_surrogate_raises_the_encoding_error():
    for call in (lambda t: t.encode("a\ud800"), lambda t: t.tokenize("\udc00"),
                 lambda t: t.encode_batch(["ok", "\ud800"])):
        with pytest.raises(UnicodeEncodeError):
            call(Tok())


# --- batches -------------------------------------------------------------------------------

def test_encode_batch_pads_with_zero():
    t = Tok()
    assert t.encode_batch(["ab", ""], padding=True) == [[2, 1, 1, 3], [2, 3, 0, 0]]
    assert t.encode_batch(["ab", ""]) == [[2, 1, 1, 3], [2, 3]]
    assert t.encode_batch([], padding=True) == []
    assert t.encode_batch(["", ""], add_special_tokens=False, padding=True) == [[], []]
    assert t.encode_batch(("ab",), False) == [[1, 1]]


def test_decode_batch(small):
    assert small.decode_batch([]) == []
    assert small.decode_batch([[2, 6, 3], [0, 4, 0], []]) == ["ab", "a", ""]
    assert small.decode_batch(((2, 6, 3),), skip_special_tokens=False) == ["ab"]
    assert small.decode([]) == ""


@settings(max_examples=200, deadline=None)
@given(st.lists(st.text(alphabet="ab \u0628\u0640\u064e\ue000", max_size=12), max_size=6),
       st.booleans())
def test_batches_equal_single_calls(texts, special):
    t = Tok({"a": 4, "b": 5, "ab": 6, " ": 7, BEH: 8},
            [(b"a", b"b", b"ab"), (b"\xd8", b"\xa8", BEH.encode())], {"ba": "\ue000"})
    ids = t.encode_batch(texts, special)
    assert ids == [t.encode(x, special) for x in texts]
    assert t.decode_batch(ids, special) == [t.decode(x, special) for x in ids]


# --- the tokenizer directory ------------------------------------------------------------------

def read_files(path):
    return {name: (path / name).read_text(encoding="utf-8")
            for name in ("vocab.json", "merges.json", "morphemes.json")}


def test_save_and_load_round_trip(tmp_path):
    t = Tok({"b": 7, "a": 7, BEH: 3, "\ue000": 9},
            [(b"a", b"b", b"ab"), (b"\xd8", b"\xa8", b""), (b"\xee", b"\x80", b"\xee\x80"),
             (b"\xee\x80", b"\x80", "\ue000".encode())],
            {AL: "\ue000", "x": "\ue000", BEH: "\U000f0000"})
    assert t.save_pretrained(str(tmp_path / "tok")) is None
    files = read_files(tmp_path / "tok")
    assert files["merges.json"].startswith("[\n  {\n    \"pair\": [\n      [\n        97\n")
    assert not files["vocab.json"].endswith("\n")
    assert json.loads(files["vocab.json"]) == {"b": 7, "a": 7, BEH: 3, "\ue000": 9}
    assert json.loads(files["morphemes.json"]) == {AL: "\ue000", "x": "\ue000",
                                                   BEH: "\U000f0000"}
    loaded = Tok.from_pretrained(str(tmp_path / "tok"))
    assert loaded.vocab_size == 4
    for text in ("ab", AL + " x " + BEH, "b" + TATWEEL + "a"):
        assert loaded.encode(text) == t.encode(text)
        assert loaded.decode(t.encode(text)) == t.decode(t.encode(text))
    # The shared id and the shared character keep the one given last, after a reload too.
    assert loaded.decode([7]) == t.decode([7]) == "a"
    assert loaded.decode(loaded.encode(AL)) == t.decode(t.encode(AL)) == "x"
    # Saving twice, or with encrypt, gives the same files; encrypt=True says they are plain.
    with pytest.warns(UserWarning, match=r"^save_pretrained\(encrypt=True\) does not encrypt: "
                      "the tokenizer files are written as plain JSON$"):
        t.save_pretrained(str(tmp_path / "again"), encrypt=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        loaded.save_pretrained(str(tmp_path / "reloaded"), encrypt=False)
    assert read_files(tmp_path / "again") == files == read_files(tmp_path / "reloaded")
    # Where warnings are errors, the call fails before writing anything.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            t.save_pretrained(str(tmp_path / "never"), encrypt=True)
    assert not (tmp_path / "never").exists()


def test_from_pretrained_on_the_class_or_an_object(tmp_path):
    Tok({"a": 1}).save_pretrained(str(tmp_path))
    for load in (Tok.from_pretrained, Tok().from_pretrained):
        loaded = load(path=str(tmp_path))
        assert type(loaded) is Tok and loaded.vocab_size == 1


def test_directory_errors_are_value_errors(tmp_path):
    missing = str(tmp_path / "missing")
    error = raises_exactly(ValueError, "IO error: No such file or directory (os error 2)",
                           Tok.from_pretrained, missing)
    assert error.__cause__ is None
    (tmp_path / "file").write_text("x")
    raises_exactly(ValueError, "IO error: File exists (os error 17)", Tok().save_pretrained,
                   str(tmp_path / "file"))
    bad = tmp_path / "bad"
    Tok().save_pretrained(str(bad))
    (bad / "merges.json").write_text("[[[[97], [98]], [97, 98]]]")
    raises_exactly(ValueError, "JSON error: invalid length 2, expected struct MergeRule with 3 "
                   "elements at line 1 column 25", Tok.from_pretrained, str(bad))
    (bad / "merges.json").write_text("[" * 100000)
    with pytest.raises(ValueError):
        Tok.from_pretrained(str(bad))


def test_empty_path_is_the_current_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    Tok({"a": 3}).save_pretrained("")
    assert sorted(os.listdir(tmp_path)) == ["merges.json", "morphemes.json", "vocab.json"]
    assert Tok.from_pretrained("").encode("a", False) == [3]


# A directory that refuses new files, holding files anyone may write: the three are written in
# place, and a save that fails there (morphemes.json, written last, past the file size limit)
# leaves the old three.
@pytest.mark.parametrize("call, result, tokens", [
    ("q.ZuvrikTokenizer({'b': 2}, [], big).save_pretrained(directory)",
     "ValueError: IO error: File too large (os error 27)", {"a": 1}),
    ("q.ZuvrikTokenizer({'b': 2}).save_pretrained(directory)", "ok", {"b": 2}),
], ids=["past_the_limit", "fits"])
def test_in_place_save_keeps_the_old_directory_when_it_fails(tmp_path, call, result, tokens):
    Tok({"a": 1}, [], {AL: "\ue000"}).save_pretrained(str(tmp_path))
    before = read_files(tmp_path)
    assert write_where_new_files_are_refused(tmp_path, call, 200_000) == result
    loaded = Tok.from_pretrained(str(tmp_path))
    assert {t: loaded.encode(t, False) for t in tokens} == {t: [i] for t, i in tokens.items()}
    assert loaded.vocab_size == 1
    if result != "ok":
        assert read_files(tmp_path) == before
    assert sorted(os.listdir(tmp_path)) == ["merges.json", "morphemes.json", "vocab.json"]


# --- the type ------------------------------------------------------------------------------

def test_class_docstring_and_signature():
    assert Tok.__doc__ == "Python-facing tokenizer class"
    assert Tok.__text_signature__ == "(vocab=None, merges=None, morpheme_map=None)"
    assert Tok.__name__ == Tok.__qualname__ == "ZuvrikTokenizer"


METHOD_DOCS = [
    ("from_pretrained", "(path)", "Load tokenizer from directory"),
    ("encode", "($self, text, add_special_tokens=True)", "Encode text to token IDs"),
    ("encode_batch", "($self, texts, add_special_tokens=True, padding=False)",
     "Encode batch of texts"),
    ("decode", "($self, ids, skip_special_tokens=True)", "Decode token IDs to text"),
    ("decode_batch", "($self, batch_ids, skip_special_tokens=True)", "Decode batch of token IDs"),
    ("tokenize", "($self, text)", "Tokenize text to subwords"),
    ("save_pretrained", "($self, path, encrypt=False)", "Save tokenizer to directory"),
]


@pytest.mark.parametrize("name, signature, doc", METHOD_DOCS, ids=[d[0] for d in METHOD_DOCS])
def test_method_docstring_and_signature(name, signature, doc):
    method = getattr(Tok, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


def test_members_are_declared_in_table_order():
    names = [d[0] for d in METHOD_DOCS] + ["vocab_size"]
    assert [n for n in Tok.__dict__ if n in names] == names
    assert Tok.__dict__["vocab_size"].__doc__ == "Get vocabulary size"
    assert isinstance(Tok.__dict__["from_pretrained"], staticmethod)


def test_vocab_size_is_read_only():
    t = Tok({"a": 1})
    with pytest.raises(AttributeError):
        t.vocab_size = 5
    assert t.vocab_size == 1


def test_cannot_be_subclassed_and_has_no_dict_or_weak_references():
    with pytest.raises(TypeError):
        class Sub(Tok):
            pass
    t = Tok()
    with pytest.raises(AttributeError):
        t.extra = 1
    assert not hasattr(t, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(t)
