"""The SarfCodec class: constructor, text methods, stats, num_morphemes and the type's shape."""

import subprocess
import sys
import textwrap
import weakref

import pytest
from hypothesis import given, settings, strategies as st

from quarnelith import _quarnelith as q
from helpers import raises_exactly

SarfCodec = q.SarfCodec

# A small morpheme map: overlapping keys, a supplementary value and a key written with a haraka.
AL = "\u0627\u0644"                                     # ال
AL_KITAB = "\u0627\u0644\u0643\u062a\u0627\u0628"       # الكتاب, extends ال
KTB = "\u0643\u062a\u0628"                              # كتب
UN = "\u0648\u0646"                                     # ون
MA_FATHA = "\u0645\u064e"                               # مَ
MAP = {AL: "\ue000", AL_KITAB: "\ue001", KTB: "\ue002", UN: "\U000f0000", MA_FATHA: "\ue003"}

# Each unchanged at light, the first three mapped from medium on, the last only at aggressive.
LEVEL_LETTERS = "\u0624\u0626\u0671\u0629"
LEVEL_RESULTS = {
    "light": "\u0624\u0626\u0671\u0629",
    "medium": "\u0648\u064a\u0627\u0629",
    "aggressive": "\u0648\u064a\u0627\u0647",
}


@pytest.fixture(scope="module")
def codec():
    return SarfCodec(MAP)


# --- constructor -----------------------------------------------------------------------------

# (normalization as given, the level it selects)
LEVEL_WORDS = [
    ("light", "light"), ("aggressive", "aggressive"), ("medium", "medium"),
    ("", "medium"), ("Light", "medium"), ("LIGHT", "medium"), ("Aggressive", "medium"),
    ("light ", "medium"), ("anything", "medium"),
]


@pytest.mark.parametrize("word, level", LEVEL_WORDS)
def test_normalization_word_selects_level(word, level):
    for c in (SarfCodec({}, word), SarfCodec({}, normalization=word),
              SarfCodec(normalization=word, morf_map={"x": "\ue000"})):
        assert c.normalize(LEVEL_LETTERS) == LEVEL_RESULTS[level]
        assert c.encode(LEVEL_LETTERS) == LEVEL_RESULTS[level]


def test_normalization_defaults_to_medium():
    assert SarfCodec({}).encode(LEVEL_LETTERS) == LEVEL_RESULTS["medium"]


def test_empty_map():
    c = SarfCodec({})
    assert c.num_morphemes == 0
    assert repr(c) == "SarfCodec(morphemes=0)"
    assert c.stats() == {"total_morphemes": 0, "basic_pua_codes": 0, "supplementary_pua_codes": 0}
    text = "\u0623\u064e\u0644 \u0661  \u0624\u0629"
    assert c.encode(text) == q.normalize(text)
    # decode still applies the byte-level decode and the spacing clean-up
    assert c.decode("  \u0628\u0120\u064e 1\u01202  ") == "\u0628\u064e 12"


class Key(str):
    """Equal only to itself, so one dict can hold two keys with the same text."""

    __hash__ = object.__hash__

    def __eq__(self, other):
        return self is other


def test_keys_with_the_same_text_keep_the_later_value():
    c = SarfCodec({Key(KTB): "\ue000", Key(KTB): "\ue001"})
    assert c.num_morphemes == 1
    assert c.encode(KTB) == "\ue001"
    assert c.stats()["basic_pua_codes"] == 1


class ShadowDict(dict):
    """A dict subclass whose Python-level views lie; the storage is what counts."""

    def items(self):
        return [(KTB, "\ue0ff")]

    def keys(self):
        return [KTB]

    def values(self):
        return ["\ue0ff"]

    def __iter__(self):
        return iter([KTB])

    def __getitem__(self, key):
        return "\ue0ff"

    def __len__(self):
        return 99


def test_dict_subclass_is_read_from_its_storage():
    c = SarfCodec(ShadowDict({AL: "\ue000"}))
    assert c.num_morphemes == 1
    assert c.encode(AL + KTB) == "\ue000" + KTB


class Text(str):
    def __str__(self):
        return "not this"


def test_str_subclasses_are_accepted():
    c = SarfCodec({Text(KTB): Text("\ue002")}, Text("light"))
    assert c.encode(KTB + "\u0624") == "\ue002\u0624"
    assert c.decode(Text("\ue002")) == KTB


def test_codec_keeps_no_link_to_the_dict():
    d = dict(MAP)
    c = SarfCodec(d)
    d.clear()
    d["x"] = "y"
    assert c.num_morphemes == len(MAP)
    assert c.encode(KTB + "x") == "\ue002x"
    other = SarfCodec(dict(MAP))
    assert c != other
    assert hash(c) != hash(other)


def test_keys_and_values_are_not_inspected():
    # Empty keys and values and values outside the Private Use Area are all accepted.
    c = SarfCodec({"": "\ue000", "ab": "", "x": "y", "\ue005": "z"})
    assert c.num_morphemes == 4
    assert c.encode("abxab\ue005") == "yz"
    assert c.stats() == {"total_morphemes": 4, "basic_pua_codes": 1, "supplementary_pua_codes": 0}


CONSTRUCTOR_ERRORS = [
    # the dict check: prefixed for morf_map
    (([("a", "\ue000")],), {}, "argument 'morf_map': 'list' object cannot be converted to 'PyDict'"),
    ((None,), {}, "argument 'morf_map': 'NoneType' object cannot be converted to 'PyDict'"),
    ((frozenset(),), {}, "argument 'morf_map': 'frozenset' object cannot be converted to 'PyDict'"),
    # ... and it comes before the level
    (([], None), {}, "argument 'morf_map': 'list' object cannot be converted to 'PyDict'"),
    # entries: no prefix; the key before its value
    (({"a": 1},), {}, "'int' object cannot be converted to 'PyString'"),
    (({1: "a"},), {}, "'int' object cannot be converted to 'PyString'"),
    (({b"a": 1.5},), {}, "'bytes' object cannot be converted to 'PyString'"),
    (({"a": "\ue000", "b": None},), {}, "'NoneType' object cannot be converted to 'PyString'"),
    # the level: prefixed, and converted before the entries are walked
    (({}, None), {}, "argument 'normalization': 'NoneType' object cannot be converted to 'PyString'"),
    (({1: 2}, None), {},
     "argument 'normalization': 'NoneType' object cannot be converted to 'PyString'"),
    (({"a": 1},), {"normalization": b"light"},
     "argument 'normalization': 'bytes' object cannot be converted to 'PyString'"),
    # argument matching
    ((), {}, "SarfCodec.__new__() missing 1 required positional argument: 'morf_map'"),
    ((), {"normalization": "light"},
     "SarfCodec.__new__() missing 1 required positional argument: 'morf_map'"),
    (({}, "light", 3), {},
     "SarfCodec.__new__() takes from 1 to 2 positional arguments but 3 were given"),
    (({},), {"morf_map": {}}, "SarfCodec.__new__() got multiple values for argument 'morf_map'"),
    (({},), {"level": "light"}, "SarfCodec.__new__() got an unexpected keyword argument 'level'"),
    # matching comes before any conversion
    ((None,), {"levle": "x"}, "SarfCodec.__new__() got an unexpected keyword argument 'levle'"),
]


@pytest.mark.parametrize("args, kwargs, message", CONSTRUCTOR_ERRORS)
def test_constructor_errors(args, kwargs, message):
    err = raises_exactly(TypeError, message, SarfCodec, *args, **kwargs)
    assert err.__cause__ is None


@pytest.mark.parametrize("args", [({"\ud800": "x"},), ({"x": "a\udc80"},), ({}, "\udfff")],
                         ids=["key", "value", "normalization"])
def test_constructor_lone_surrogate_raises_encoding_error(args):
    with pytest.raises(UnicodeEncodeError):
        SarfCodec(*args)


def test_constructor_reads_every_storage_form_and_leaves_the_strs_as_they_were():
    # Latin-1, 2-byte and 4-byte strs, ASCII too. Their UTF-8 is made without the interpreter's
    # conversion, which would keep a copy in each str (sys.getsizeof counts it) for as long as the
    # caller's dict lives.
    morf_map = {"\xe9t\xe9": "\ue000", "\U0001f600": "\ue001", KTB: "\U000f0000", "ab": "\xff"}
    sizes = [sys.getsizeof(s) for item in morf_map.items() for s in item]
    codec = SarfCodec(morf_map)
    assert [sys.getsizeof(s) for item in morf_map.items() for s in item] == sizes
    assert codec.encode("\xe9t\xe9 \U0001f600 " + KTB + " ab") == "\ue000 \ue001 \U000f0000 \xff"
    assert codec.decode("\ue000\ue001\U000f0000\xff") == "\xe9t\xe9\U0001f600" + KTB + "ab"


# --- text methods ----------------------------------------------------------------------------

# (case id, input, expected encode at medium)
ENCODE = [
    ("empty", "", ""),
    ("longer key wins", AL_KITAB, "\ue001"),
    ("shorter key where the longer breaks off", AL + "\u0643\u062a\u0627", "\ue000\u0643\u062a\u0627"),
    ("adjacent keys", AL + KTB, "\ue000\ue002"),
    ("harakat removed before matching", "\u0643\u064e\u062a\u064e\u0628\u0651", "\ue002"),
    ("alef forms normalized before matching", "\u0623\u0644 \u0625\u0644", "\ue000 \ue000"),
    ("a key written with a haraka never matches", MA_FATHA, "\u0645"),
    ("supplementary value", "\u0645\u0624\u0645\u0646\u0648\u0646", "\u0645\u0648\u0645\u0646\U000f0000"),
    ("no keys: only normalized", "abc \u0661\u0662  ", "abc 12  "),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in ENCODE], ids=[c[0] for c in ENCODE])
def test_encode(codec, text, expected):
    assert codec.encode(text) == expected
    assert codec.encode(text=text) == expected


# (case id, input, expected decode)
DECODE = [
    ("empty", "", ""),
    ("values to morphemes", "\ue001 \ue000\ue002", AL_KITAB + " " + AL + KTB),
    ("supplementary value", "\u0645\U000f0000", "\u0645" + UN),
    ("unknown PUA characters stay", "\ue0ff\U000f0001", "\ue0ff\U000f0001"),
    ("byte stand-ins decoded first", "\u0120\ue000\u0120\ue002\u010a", AL + " " + KTB),
    ("spacing repaired after replacement", "\ue002 .", KTB + "."),
    ("white space trimmed", "\u00a0\ue000\u3000", AL),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in DECODE], ids=[c[0] for c in DECODE])
def test_decode(codec, text, expected):
    assert codec.decode(text) == expected
    assert codec.decode(text=text) == expected


def test_normalize_is_the_level_alone(codec):
    text = "\u0623\u064e" + AL_KITAB + "\u0640 \u0661"
    assert codec.normalize(text) == "\u0627" + AL_KITAB + " 1"
    assert codec.normalize(text=text) == q.normalize(text)


# (case id, input, normalized, decoded, is_consistent)
ROUNDTRIP = [
    ("empty", "", "", "", True),
    ("morphemes", AL_KITAB + KTB, AL_KITAB + KTB, AL_KITAB + KTB, True),
    ("harakat dropped on both sides", "\u0643\u064e\u062a\u0628 \u0623\u0644", KTB + " " + AL,
     KTB + " " + AL, True),
    # every morpheme comes back, but the clean-up changes the spacing
    ("space before full stop", KTB + " .", KTB + " .", KTB + ".", False),
    ("spaces at the ends", "  " + AL + " ", "  " + AL + " ", AL, False),
    ("double space inside", AL + "  " + KTB, AL + "  " + KTB, AL + " " + KTB, False),
    # a value met in the text decodes to its key
    ("value in the text", "\ue003", "\ue003", MA_FATHA, False),
    # as long in UTF-8 as its key: only the bytes tell them apart
    ("value as long as its key", "\U000f0000", "\U000f0000", UN, False),
]


@pytest.mark.parametrize("text, normalized, decoded, consistent", [c[1:] for c in ROUNDTRIP],
                         ids=[c[0] for c in ROUNDTRIP])
def test_roundtrip(codec, text, normalized, decoded, consistent):
    result = codec.roundtrip(text)
    assert type(result) is tuple
    assert result == (normalized, decoded, consistent)
    assert result[2] is consistent
    assert codec.roundtrip(text=text) == result


def test_shared_value_decodes_to_the_same_morpheme_every_time():
    c = SarfCodec({AL: "\ue000", KTB: "\ue000", UN: "\ue000"})
    assert {c.encode(m) for m in (AL, KTB, UN)} == {"\ue000"}
    first = c.decode("\ue000")
    assert first in (AL, KTB, UN)
    assert all(c.decode("\ue000") == first for _ in range(20))
    assert c.roundtrip(first) == (first, first, True)


def test_level_of_the_codec_is_used_by_encode_and_roundtrip():
    light = SarfCodec({"\u0645\u0648\u0645\u0646": "\ue000"}, "light")
    medium = SarfCodec({"\u0645\u0648\u0645\u0646": "\ue000"})
    word = "\u0645\u0624\u0645\u0646"
    assert light.encode(word) == word
    assert medium.encode(word) == "\ue000"
    assert light.roundtrip(LEVEL_LETTERS) == (LEVEL_LETTERS, LEVEL_LETTERS, True)


METHODS = ["encode", "decode", "normalize", "roundtrip"]


@pytest.mark.parametrize("name", METHODS)
def test_text_method_errors(codec, name):
    method = getattr(codec, name)
    full = f"SarfCodec.{name}()"
    raises_exactly(TypeError, f"{full} missing 1 required positional argument: 'text'", method)
    raises_exactly(TypeError, f"{full} takes 1 positional arguments but 2 were given",
                   method, "a", "b")
    raises_exactly(TypeError, f"{full} got multiple values for argument 'text'",
                   method, "a", text="b")
    raises_exactly(TypeError, f"{full} got an unexpected keyword argument 'txt'", method, txt="a")
    raises_exactly(TypeError, f"{full} got an unexpected keyword argument 'txt'",
                   method, 1, txt="a")
    for value, type_name in [(b"abc", "bytes"), (None, "NoneType"), (1, "int"), (["a"], "list")]:
        err = raises_exactly(
            TypeError, f"argument 'text': '{type_name}' object cannot be converted to 'PyString'",
            method, value)
        assert err.__cause__ is None
    with pytest.raises(UnicodeEncodeError):
        method("a\ud800")


@pytest.mark.parametrize("name", METHODS + ["stats"])
def test_method_through_the_class_refuses_another_receiver(name):
    with pytest.raises(TypeError):
        getattr(SarfCodec, name)("not a codec", *(["x"] if name != "stats" else []))


def test_results_are_new_str(codec):
    for name in ("encode", "decode", "normalize"):
        assert type(getattr(codec, name)(Text("abc"))) is str


# --- stats, num_morphemes, repr --------------------------------------------------------------

def test_stats_count_code_points_of_values():
    c = SarfCodec({
        "\ue100": "\ue000",                            # keys are not counted
        "b": "\U000f0000\U000f0001",
        "c": "\uf8ff\uf900\ud7ff",                     # range bounds of the basic area
        "d": "\U000ffffd\U000ffffe\U000fffff\U000effff\U00100000",
        "e": "x\ue001y\u0627",
        "f": "",
    })
    stats = c.stats()
    assert list(stats) == ["total_morphemes", "basic_pua_codes", "supplementary_pua_codes"]
    assert stats == {"total_morphemes": 6, "basic_pua_codes": 3, "supplementary_pua_codes": 3}
    assert all(type(v) is int for v in stats.values())


def test_stats_are_a_fresh_dict_each_call():
    c = SarfCodec({"a": "\ue000", "b": "\U000f0000\U000f0001"})
    first = c.stats()
    assert first == {"total_morphemes": 2, "basic_pua_codes": 1, "supplementary_pua_codes": 2}
    first["total_morphemes"] = 99
    assert c.stats()["total_morphemes"] == 2
    assert c.stats() is not c.stats()


def test_stats_takes_no_arguments(codec):
    for args, kwargs in [((1,), {}), ((), {"x": 1})]:
        with pytest.raises(TypeError) as info:
            codec.stats(*args, **kwargs)
        assert type(info.value) is TypeError
        assert "SarfCodec.stats() takes no" in str(info.value)


def test_num_morphemes_and_repr(codec):
    assert codec.num_morphemes == len(MAP)
    assert type(codec.num_morphemes) is int
    assert repr(codec) == f"SarfCodec(morphemes={len(MAP)})"
    big = SarfCodec({f"k{i}": chr(0xE000 + i) for i in range(1234)})
    assert big.num_morphemes == 1234
    assert repr(big) == "SarfCodec(morphemes=1234)"


def test_num_morphemes_is_read_only(codec):
    with pytest.raises(AttributeError) as info:
        codec.num_morphemes = 3
    assert type(info.value) is AttributeError
    with pytest.raises(AttributeError) as info:
        del codec.num_morphemes
    assert type(info.value) is AttributeError
    assert codec.num_morphemes == len(MAP)


# --- the type ----------------------------------------------------------------------------------

def test_class_docstring_and_signature():
    assert SarfCodec.__doc__ == "Python wrapper for SarfCodec - the main encode/decode interface"
    assert SarfCodec.__text_signature__ == '(morf_map, normalization="medium")'
    assert SarfCodec.__name__ == "SarfCodec"
    assert SarfCodec.__qualname__ == "SarfCodec"


METHOD_DOCS = [
    ("encode", "($self, text)", "Encode text (normalize + morpheme -> PUA)"),
    ("decode", "($self, text)", "Decode text (byte decode + PUA -> morpheme + post-process)"),
    ("normalize", "($self, text)", "Normalize text only"),
    ("roundtrip", "($self, text)", "Roundtrip test"),
    ("stats", "($self)", "Get statistics as dict"),
]


@pytest.mark.parametrize("name, signature, doc", METHOD_DOCS, ids=[d[0] for d in METHOD_DOCS])
def test_method_docstring_and_signature(name, signature, doc):
    method = getattr(SarfCodec, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


def test_num_morphemes_property_doc():
    assert SarfCodec.__dict__["num_morphemes"].__doc__ == "Get number of morphemes"


def test_methods_are_listed_in_table_order():
    # The interpreter lists methods in table order (properties come after all methods).
    text_members = ["encode", "decode", "normalize", "roundtrip", "stats"]
    present = [n for n in SarfCodec.__dict__ if n in text_members]
    assert present == text_members


def test_cannot_be_subclassed():
    with pytest.raises(TypeError) as info:
        class Sub(SarfCodec):
            pass
    assert type(info.value) is TypeError


def test_no_instance_dict_and_no_weak_references(codec):
    with pytest.raises(AttributeError):
        codec.extra = 1
    assert not hasattr(codec, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(codec)


# --- property: decode undoes encode --------------------------------------------------------

# Arabic letters that normalization at medium leaves as they are.
STABLE_LETTERS = [chr(c) for c in range(0x0621, 0x064B)
                  if c not in (0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0640, 0x0649)]
MAPPED_OR_DROPPED = [chr(c) for c in (0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0640, 0x0649,
                                      0x064B, 0x064E, 0x0651, 0x0652, 0x0670, 0x0661, 0x200B)]

# Keys: normalized Arabic morphemes; values: distinct single Private-Use-Area characters, so no
# value is a prefix of a concatenation of others.
MORPHEME = st.text(alphabet=st.sampled_from(STABLE_LETTERS), min_size=1, max_size=4)
PUA_CHAR = st.one_of(st.integers(0xE000, 0xF8FF), st.integers(0xF0000, 0xFFFFD)).map(chr)


@st.composite
def morpheme_maps(draw):
    keys = draw(st.lists(MORPHEME, max_size=25, unique=True))
    values = draw(st.lists(PUA_CHAR, min_size=len(keys), max_size=len(keys), unique=True))
    return dict(zip(keys, values))


# Text the spacing clean-up leaves alone once normalized: no white space at all (every clean-up
# step only removes U+0020 or trims white space), no Private-Use-Area characters (they would be
# decoded) and none of the byte stand-ins U+0100..U+0143. Pieces of it are the map's keys.
OTHER_CHAR = st.characters(
    exclude_categories=("Cs", "Co", "Cc", "Zs", "Zl", "Zp"),
).filter(lambda ch: not 0x100 <= ord(ch) <= 0x143)


@st.composite
def maps_and_texts(draw):
    morf_map = draw(morpheme_maps())
    piece = st.one_of(st.sampled_from(STABLE_LETTERS), st.sampled_from(MAPPED_OR_DROPPED),
                      OTHER_CHAR, *([st.sampled_from(sorted(morf_map))] if morf_map else []))
    return morf_map, "".join(draw(st.lists(piece, max_size=30)))


@settings(max_examples=300, deadline=None)
@given(case=maps_and_texts(), level=st.sampled_from(["light", "medium", "aggressive"]))
def test_decode_undoes_encode(case, level):
    morf_map, text = case
    c = SarfCodec(morf_map, level)
    normalized = c.normalize(text)
    assert c.decode(c.encode(text)) == normalized
    assert c.roundtrip(text) == (normalized, normalized, True)


# encode and decode keep their scratch buffers from call to call; a huge text's must not stay.
KEEP_CHILD = textwrap.dedent("""
    import sys
    import quarnelith as q

    def rss_mb():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4096 / 2**20

    codec = q.SarfCodec({"\\u0627\\u0644": "\\ue000"})
    method = getattr(codec, sys.argv[1])
    method("warm up")
    before = rss_mb()
    huge = "\\u0627\\u0644\\u0643\\u062a\\u0627\\u0628 " * 4_000_000   # 28 M characters
    result = method(huge)
    del huge, result
    print(rss_mb() - before)
""")


@pytest.mark.parametrize("method", ["encode", "decode"])
def test_a_huge_text_leaves_no_buffers_behind(method):
    # Its UTF-8 form, the normalized text and the result take ~200 MB while it runs.
    proc = subprocess.run([sys.executable, "-B", "-c", KEEP_CHILD, method], capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert float(proc.stdout) < 60, proc.stdout
