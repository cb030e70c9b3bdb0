"""The one-shot module functions encode and decode, and decode_bytes."""

import pytest
from hypothesis import given, settings, strategies as st

from quarnelith import _quarnelith as q
from helpers import raises_exactly

AL = "\u0627\u0644"                                     # ال
AL_KITAB = "\u0627\u0644\u0643\u062a\u0627\u0628"       # الكتاب, extends ال
KTB = "\u0643\u062a\u0628"                              # كتب
MAP = {AL: "\ue000", AL_KITAB: "\ue001", KTB: "\ue002", "\u0648\u0646": "\U000f0000"}


# --- encode / decode -------------------------------------------------------------------------

def test_encode_with_empty_map_is_normalize_at_medium():
    text = "\u0623\u064e\u0644 \u0624\u0626\u0671\u0629 \u0661\u0640  "
    assert q.encode(text, {}) == q.normalize(text, "medium")
    assert q.encode(text, {}) == "\u0627\u0644 \u0648\u064a\u0627\u0629 1  "


def test_decode_with_empty_map_is_byte_decode_and_clean_up():
    assert q.decode("  \u0628\u0120\u064e 1\u01202 \ue000 .", {}) == "\u0628\u064e 12 \ue000."
    assert q.decode("\u0120\u0120\u010a", {}) == ""


@pytest.mark.parametrize("morf_map", [{}, MAP, {"": "\ue000"}, {"a": ""}])
def test_empty_text(morf_map):
    assert q.encode("", morf_map) == ""
    assert q.decode("", morf_map) == ""


ENCODE = [
    ("longer key wins", AL_KITAB, "\ue001"),
    ("shorter key where the longer breaks off", AL + "\u0643\u062a\u0627", "\ue000\u0643\u062a\u0627"),
    ("harakat removed before matching", "\u0643\u064e\u062a\u0628\u0652", "\ue002"),
    ("always medium", "\u0648\u0624\u0646\u0629", "\u0648\U000f0000\u0629"),
    ("no keys", "abc", "abc"),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in ENCODE], ids=[c[0] for c in ENCODE])
def test_encode(text, expected):
    assert q.encode(text, MAP) == expected
    assert q.encode(morf_map=MAP, text=text) == expected


DECODE = [
    ("values to morphemes", "\ue001 \ue000\ue002", AL_KITAB + " " + AL + KTB),
    ("unknown PUA stays", "\ue0ff", "\ue0ff"),
    ("byte stand-ins first, clean-up last", "\u0120\ue002\u0120.", KTB + "."),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in DECODE], ids=[c[0] for c in DECODE])
def test_decode(text, expected):
    assert q.decode(text, MAP) == expected
    assert q.decode(morf_map=MAP, text=text) == expected


def test_decode_of_encode_gives_the_morphemes_back():
    text = "\u0623\u0644\u0643\u062a\u0627\u0628 " + KTB + " \u0648\u0646"
    assert q.decode(q.encode(text, MAP), MAP) == AL_KITAB + " " + KTB + " \u0648\u0646"


def test_shared_value_decodes_to_one_of_its_morphemes():
    shared = {AL: "\ue000", KTB: "\ue000"}
    assert q.encode(AL, shared) == q.encode(KTB, shared) == "\ue000"
    assert q.decode("\ue000", shared) in (AL, KTB)


class ShadowDict(dict):
    """A dict subclass whose Python-level views lie; the storage is what counts."""

    def items(self):
        return [(KTB, "\ue0ff")]

    def keys(self):
        return [KTB]

    def __iter__(self):
        return iter([KTB])

    def __getitem__(self, key):
        return "\ue0ff"


class Text(str):
    pass


def test_dict_and_str_subclasses_are_accepted():
    m = ShadowDict({Text(AL): Text("\ue000")})
    assert q.encode(Text(AL + KTB), m) == "\ue000" + KTB
    assert q.decode(Text("\ue000\ue0ff"), m) == AL + "\ue0ff"


@pytest.mark.parametrize("fn", [q.encode, q.decode], ids=["encode", "decode"])
def test_encode_decode_errors(fn):
    name = fn.__name__
    cases = [
        # the dict check is prefixed, its entries are not
        (("a", [("a", "b")]), {}, "argument 'morf_map': 'list' object cannot be converted to 'PyDict'"),
        (("a", None), {}, "argument 'morf_map': 'NoneType' object cannot be converted to 'PyDict'"),
        (("a", {"a": 1}), {}, "'int' object cannot be converted to 'PyString'"),
        (("a", {1: "a"}), {}, "'int' object cannot be converted to 'PyString'"),
        (("a", {"a": "b", "c": b"d"}), {}, "'bytes' object cannot be converted to 'PyString'"),
        # text is converted first
        ((1, []), {}, "argument 'text': 'int' object cannot be converted to 'PyString'"),
        ((None, {1: 2}), {}, "argument 'text': 'NoneType' object cannot be converted to 'PyString'"),
        # argument matching
        ((), {}, f"{name}() missing 2 required positional arguments: 'text' and 'morf_map'"),
        (("a",), {}, f"{name}() missing 1 required positional argument: 'morf_map'"),
        (("a", {}, 1), {}, f"{name}() takes 2 positional arguments but 3 were given"),
        (("a",), {"text": "b"}, f"{name}() got multiple values for argument 'text'"),
        (("a", {}), {"map": {}}, f"{name}() got an unexpected keyword argument 'map'"),
    ]
    for args, kwargs, message in cases:
        err = raises_exactly(TypeError, message, fn, *args, **kwargs)
        assert err.__cause__ is None
    for args in [("a\ud800", {}), ("a", {"\udc00": "x"}), ("a", {"x": "\udc00"})]:
        with pytest.raises(UnicodeEncodeError):
            fn(*args)


# --- decode_bytes ----------------------------------------------------------------------------

def byte_to_char_table():
    """The byte-to-character display of byte-level BPE, built from its definition."""
    shown = [*range(0x21, 0x7F), *range(0xA1, 0xAD), *range(0xAE, 0x100)]
    chars = list(shown)
    n = 0
    for b in range(256):
        if b not in shown:
            shown.append(b)
            chars.append(256 + n)
            n += 1
    return {chr(c): chr(b) for b, c in zip(shown, chars)}


BYTE_DECODER = byte_to_char_table()


def reference_decode_bytes(text):
    return "".join(BYTE_DECODER.get(ch, ch) if ord(ch) > 0xFF else ch for ch in text)


DECODE_BYTES = [
    ("empty", "", ""),
    ("space", "\u0120", " "),
    ("line feed", "\u010a", "\n"),
    ("nul", "\u0100", "\x00"),
    ("delete", "\u0121", "\x7f"),
    ("last C1", "\u0141", "\x9f"),
    ("no-break space", "\u0142", "\xa0"),
    ("soft hyphen", "\u0143", "\xad"),
    ("unchanged neighbours", "\u00ff\u0144\u00a0\u00ad\u00e9", "\u00ff\u0144\u00a0\u00ad\u00e9"),
    ("arabic and PUA unchanged", "\u0627\u0644\ue000\U000f0000", "\u0627\u0644\ue000\U000f0000"),
    ("characters are not joined into bytes", "\u00d8\u00a7", "\u00d8\u00a7"),
    ("no spacing clean-up", "  a\u0120\u0120b . ", "  a  b . "),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in DECODE_BYTES],
                         ids=[c[0] for c in DECODE_BYTES])
def test_decode_bytes(text, expected):
    assert q.decode_bytes(text) == expected
    assert q.decode_bytes(text=Text(text)) == expected


def test_decode_bytes_maps_exactly_the_68_stand_ins():
    changed = {ch: out for ch, out in BYTE_DECODER.items() if ch != out}
    assert sorted(map(ord, changed)) == list(range(0x100, 0x144))
    for ch, out in changed.items():
        assert q.decode_bytes("a" + ch + "\u0628") == "a" + out + "\u0628"


def test_decode_bytes_errors():
    raises_exactly(TypeError, "decode_bytes() missing 1 required positional argument: 'text'",
                   q.decode_bytes)
    raises_exactly(TypeError, "decode_bytes() takes 1 positional arguments but 2 were given",
                   q.decode_bytes, "a", "b")
    raises_exactly(TypeError, "argument 'text': 'bytes' object cannot be converted to 'PyString'",
                   q.decode_bytes, b"\xc4\xa0")
    with pytest.raises(UnicodeEncodeError):
        q.decode_bytes("\ud800")


@settings(max_examples=300, deadline=None)
@given(st.text(alphabet=st.one_of(st.characters(min_codepoint=0xF0, max_codepoint=0x150),
                                  st.characters(exclude_categories=("Cs",))),
               max_size=60))
def test_decode_bytes_matches_reference(text):
    assert q.decode_bytes(text) == reference_decode_bytes(text)


# --- the one-shot functions agree with a codec ------------------------------------------------

STABLE_LETTERS = [chr(c) for c in range(0x0621, 0x064B)
                  if c not in (0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0640, 0x0649)]


@st.composite
def distinct_value_maps(draw):
    keys = draw(st.lists(st.text(alphabet=st.sampled_from(STABLE_LETTERS), min_size=1,
                                 max_size=3), max_size=15, unique=True))
    values = draw(st.lists(st.integers(0xE000, 0xE020).map(chr), min_size=len(keys),
                           max_size=len(keys), unique=True))
    return dict(zip(keys, values))


TEXT = st.text(alphabet=st.one_of(st.sampled_from(STABLE_LETTERS + [" ", ".", "1", "\u0624",
                                                                    "\u0629", "\u064e"]),
                                  st.integers(0xE000, 0xE020).map(chr),
                                  st.characters(exclude_categories=("Cs",))),
               max_size=40)


@settings(max_examples=200, deadline=None)
@given(morf_map=distinct_value_maps(), text=TEXT)
def test_functions_agree_with_a_medium_codec(morf_map, text):
    codec = q.SarfCodec(morf_map)
    assert q.encode(text, morf_map) == codec.encode(text)
    assert q.decode(text, morf_map) == codec.decode(text)
