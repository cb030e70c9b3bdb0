"""normalize, is_arabic and is_pua."""

import random
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

from quarnelith import _quarnelith as q

LEVELS = ("light", "medium", "aggressive")

# --- a slow reference: drop these, map the rest one character at a time ------------------

DROPPED = frozenset(
    [*range(0x064B, 0x0653), 0x0670, 0x0640, 0x200B, 0x200C, 0x200D, 0xFEFF,
     *range(0x202A, 0x202F), *range(0x2066, 0x206A)]
)
MAPPED = {0x0623: "\u0627", 0x0625: "\u0627", 0x0622: "\u0627", 0x0649: "\u064a",
          **{0x0660 + d: str(d) for d in range(10)}}
MAPPED_MEDIUM = {0x0624: "\u0648", 0x0626: "\u064a", 0x0671: "\u0627"}
MAPPED_AGGRESSIVE = {0x0629: "\u0647"}


def reference(text, level):
    table = dict(MAPPED)
    if level in ("medium", "aggressive"):
        table.update(MAPPED_MEDIUM)
    if level == "aggressive":
        table.update(MAPPED_AGGRESSIVE)
    return "".join(table.get(ord(c), c) for c in text if ord(c) not in DROPPED)


# --- normalize -----------------------------------------------------------------------------

MARKS_ONLY = (
    "\u064b\u064c\u064d\u064e\u064f\u0650\u0651\u0652\u0670\u0640"
    "\u200b\u200c\u200d\ufeff\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"
)
SAME = object()  # expected output equals the input

# (case id, input, light, medium, aggressive)
NORMALIZE = [
    ("empty", "", "", "", ""),
    ("marks and zero width only", MARKS_ONLY, "", "", ""),
    ("hamza alefs", "\u0623\u0625\u0622", "\u0627\u0627\u0627", "\u0627\u0627\u0627",
     "\u0627\u0627\u0627"),
    ("alef maqsura", "\u0649", "\u064a", "\u064a", "\u064a"),
    ("arabic-indic digits", "".join(chr(0x0660 + d) for d in range(10)),
     "0123456789", "0123456789", "0123456789"),
    ("extended digits stay", "".join(chr(0x06F0 + d) for d in range(10)), SAME, SAME, SAME),
    ("medium letters", "\u0624\u0626\u0671", SAME, "\u0648\u064a\u0627", "\u0648\u064a\u0627"),
    ("teh marbuta", "\u0629", SAME, SAME, "\u0647"),
    ("marks that stay", "\u0653\u0654\u0655\u065f\u200e\u200f\u2060", SAME, SAME, SAME),
    ("range neighbours stay", "\u064a\u0672\u063f\u066f\u200a\u202f\u2065\u206a\ufefe\ufb50",
     SAME, SAME, SAME),
    ("shadda and fatha on one letter", "\u0628\u0651\u064e", "\u0628", "\u0628", "\u0628"),
    ("word", "\u0645\u064f\u062d\u064e\u0645\u0651\u064e\u062f",
     "\u0645\u062d\u0645\u062f", "\u0645\u062d\u0645\u062f", "\u0645\u062d\u0645\u062f"),
    ("hamza alef with mark", "\u0625\u0650\u0644\u064e\u0649",
     "\u0627\u0644\u064a", "\u0627\u0644\u064a", "\u0627\u0644\u064a"),
    ("all levels in one word", "\u0645\u064e\u0633\u0652\u0624\u064f\u0648\u0644\u064e\u0629",
     "\u0645\u0633\u0624\u0648\u0644\u0629", "\u0645\u0633\u0648\u0648\u0644\u0629",
     "\u0645\u0633\u0648\u0648\u0644\u0647"),
    ("white space kept, not collapsed", " \u0628 \u064e\t\u0640 \n\u00a0\u3000 ",
     " \u0628 \t \n\u00a0\u3000 ", " \u0628 \t \n\u00a0\u3000 ", " \u0628 \t \n\u00a0\u3000 "),
    ("latin, pua, emoji, tatweel between", "Hi\u0640!\ue000\U000f0000\U0001f600\u200d\U0001f600",
     "Hi!\ue000\U000f0000\U0001f600\U0001f600", "Hi!\ue000\U000f0000\U0001f600\U0001f600",
     "Hi!\ue000\U000f0000\U0001f600\U0001f600"),
    ("nul survives", "a\x00\u064eb", "a\x00b", "a\x00b", "a\x00b"),
]


@pytest.mark.parametrize(
    "text, expected, level",
    [pytest.param(text, text if exp is SAME else exp, level, id=f"{cid}-{level}")
     for cid, text, *row in NORMALIZE for level, exp in zip(LEVELS, row)],
)
def test_normalize_levels(text, expected, level):
    assert q.normalize(text, level) == expected
    assert reference(text, level) == expected  # keeps the reference honest


PROBE = "\u0624\u0626\u0671\u0629"
BY_LEVEL = {
    "light": PROBE,
    "medium": "\u0648\u064a\u0627\u0629",
    "aggressive": "\u0648\u064a\u0627\u0647",
}


@pytest.mark.parametrize("level, effective", [
    ("light", "light"), ("aggressive", "aggressive"), ("medium", "medium"),
    ("LIGHT", "medium"), ("Light", "medium"), ("AGGRESSIVE", "medium"), ("", "medium"),
    (" light", "medium"), ("light ", "medium"), ("light\x00", "medium"),
    ("aggressive\x00", "medium"), ("ligh", "medium"), ("heavy", "medium"), ("\u0644", "medium"),
])
def test_level_parsing(level, effective):
    assert q.normalize(PROBE, level) == BY_LEVEL[effective]
    assert q.normalize(PROBE, level=level) == BY_LEVEL[effective]


class Text(str):
    pass


def test_level_defaults_to_medium():
    assert q.normalize(PROBE) == BY_LEVEL["medium"]


@pytest.mark.parametrize("level, type_name", [(None, "NoneType"), (1, "int"), (b"light", "bytes")])
def test_level_must_be_str(level, type_name):
    with pytest.raises(TypeError) as info:
        q.normalize("\u0628", level)
    assert str(info.value) == (
        f"argument 'level': '{type_name}' object cannot be converted to 'PyString'")


def test_normalize_returns_new_str_and_keeps_input():
    text = "\u0623\u064e" * 1000
    copy = "".join(list(text))
    assert q.normalize(text) == "\u0627" * 1000
    assert text == copy
    assert type(q.normalize("plain")) is str


# Characters the passes touch, their neighbours, and anything else.
INTERESTING = sorted(DROPPED | set(MAPPED) | set(MAPPED_MEDIUM) | set(MAPPED_AGGRESSIVE)
                     | {0x0653, 0x0654, 0x0655, 0x0672, 0x200E, 0x200F, 0x2060, 0x202F, 0x06F0})
TEXT = st.text(
    alphabet=st.one_of(st.sampled_from([chr(c) for c in INTERESTING]),
                       st.characters(exclude_categories=("Cs",))),
    max_size=60,
)


@settings(max_examples=300, deadline=None)
@given(text=TEXT, level=st.sampled_from(LEVELS))
def test_normalize_matches_reference_and_is_idempotent(text, level):
    out = q.normalize(text, level)
    assert out == reference(text, level)
    assert q.normalize(out, level) == out


# --- is_arabic / is_pua --------------------------------------------------------------------

ARABIC_RANGES = [(0x0600, 0x06FF), (0x0750, 0x077F), (0x08A0, 0x08FF), (0xFB50, 0xFDFF),
                 (0xFE70, 0xFEFF)]
PUA_RANGES = [(0xE000, 0xF8FF), (0xF0000, 0xFFFFD)]


def in_ranges(cp, ranges):
    return any(lo <= cp <= hi for lo, hi in ranges)


# (code point, is_arabic, is_pua)
CHARS = [
    (0x0600, True, False), (0x06FF, True, False), (0x0627, True, False), (0x05FF, False, False),
    (0x0700, False, False), (0x074F, False, False), (0x0750, True, False), (0x077F, True, False),
    (0x0780, False, False), (0x089F, False, False), (0x08A0, True, False), (0x08FF, True, False),
    (0x0900, False, False), (0xFB4F, False, False), (0xFB50, True, False), (0xFDFF, True, False),
    (0xFE00, False, False), (0xFE6F, False, False), (0xFE70, True, False), (0xFEFF, True, False),
    (0xFF00, False, False), (ord("a"), False, False), (0x0000, False, False),
    (0xE000, False, True), (0xF8FF, False, True), (0xF900, False, False),
    (0xEFFFF, False, False), (0xF0000, False, True), (0xFFFFD, False, True),
    (0xFFFFE, False, False), (0xFFFFF, False, False), (0x100000, False, False),
    (0x10FFFD, False, False), (0x10FFFF, False, False),
]


@pytest.mark.parametrize("cp, arabic, pua", CHARS, ids=[f"U+{c[0]:04X}" for c in CHARS])
def test_character_tests(cp, arabic, pua):
    assert q.is_arabic(chr(cp)) is arabic
    assert q.is_pua(chr(cp)) is pua


@settings(max_examples=500, deadline=None)
@given(st.characters(exclude_categories=("Cs",)))  # lone surrogates are refused, tested below
def test_character_tests_match_ranges(ch):
    assert q.is_arabic(ch) is in_ranges(ord(ch), ARABIC_RANGES)
    assert q.is_pua(ch) is in_ranges(ord(ch), PUA_RANGES)


@pytest.mark.parametrize("fn", [q.is_arabic, q.is_pua], ids=["is_arabic", "is_pua"])
@pytest.mark.parametrize("arg", ["", "ab", "\u0627\u064e", "\U0001f600\u200d"])
def test_character_tests_need_one_code_point(fn, arg):
    with pytest.raises(ValueError) as info:
        fn(arg)
    assert type(info.value) is ValueError
    assert str(info.value) == "expected a string of length 1"


@pytest.mark.parametrize("fn", [q.is_arabic, q.is_pua], ids=["is_arabic", "is_pua"])
@pytest.mark.parametrize("arg", ["\ud800", "\udfff", "\ud800\ud800", "a\udc80"])
def test_character_tests_refuse_lone_surrogates_before_counting(fn, arg):
    with pytest.raises(UnicodeEncodeError) as expected:
        arg.encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as info:
        fn(arg)
    assert str(info.value) == str(expected.value)


@pytest.mark.parametrize("fn", [q.is_arabic, q.is_pua], ids=["is_arabic", "is_pua"])
@pytest.mark.parametrize("arg, type_name", [(0x627, "int"), (None, "NoneType"), (b"a", "bytes")])
def test_character_tests_refuse_non_str(fn, arg, type_name):
    with pytest.raises(TypeError) as info:
        fn(arg)
    assert type(info.value) is TypeError
    assert str(info.value) == f"argument 'ch': '{type_name}' object cannot be converted to 'PyString'"


# --- the roads: CPython's str storage and UTF-8 --------------------------------------------
# normalize and SarfCodec.normalize read the str's own storage (1, 2 or 4 bytes per character)
# and write the result's; SarfCodec.encode normalizes from that storage into UTF-8; batches and
# the module function encode normalize the text's UTF-8 form in the core. All read one table, and
# each must give the reference's str, in its narrowest storage form (a str in a wider form than
# its characters need compares unequal to an equal one).

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "corpus"
CORPUS_FILES = ("msa.txt", "diacritized.txt", "diacritized_classical.txt", "words.txt")


def assert_roads_agree(texts, level):
    codec = q.SarfCodec({}, level)
    batch = codec.encode_batch(texts, 1)
    for text, from_utf8 in zip(texts, batch):
        expected = reference(text, level)
        results = {"normalize": q.normalize(text, level),
                   "SarfCodec.normalize": codec.normalize(text),
                   "SarfCodec.encode": codec.encode(text), "encode_batch": from_utf8}
        if level == "medium":
            results["encode"] = q.encode(text, {})
        for road, result in results.items():
            assert result == expected, (road, text, level)
            assert type(result) is str


@pytest.mark.parametrize("name", CORPUS_FILES)
def test_roads_agree_on_every_corpus_line(name):
    path = CORPUS / name
    if not path.exists():
        pytest.skip(f"corpus file {path} not found (../shared/corpus beside the checkout)")
    lines = path.read_text(encoding="utf-8").splitlines()
    for level in LEVELS:
        assert_roads_agree(lines, level)


# Characters by the storage width they need: below U+0100, below U+10000 (surrogates left out)
# and astral. The wide pools lean on what normalization touches, so that results often narrow:
# Arabic-Indic digits become ASCII and dropped characters leave only Latin-1.
NARROW = [chr(c) for c in range(0x100)]
TOUCHED = [chr(c) for c in INTERESTING]
WIDE = TOUCHED * 8 + [chr(c) for c in [*range(0x0600, 0x0700), 0x2000, 0x206A, 0xD7FF, 0xE000,
                                       0xF8FF, 0xFB50, 0xFE70, 0xFEFE, 0xFFFD, 0xFFFF]]
ASTRAL = ["\U00010000", "\U0001f600", "\U000f0000", "\U000ffffd", "\U0010ffff"]
SURROGATES = ["\ud800", "\udbff", "\udc00", "\udfff"]


def random_texts(rng, pools, count=3000):
    texts = []
    for _ in range(count):
        alphabet = [c for pool in rng.sample(pools, rng.randint(1, len(pools))) for c in pool]
        texts.append("".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40))))
    return texts


@pytest.mark.parametrize("width, pools", [
    (1, [NARROW]),
    (2, [NARROW, WIDE, TOUCHED]),
    (4, [NARROW, WIDE, TOUCHED, ASTRAL]),
])
def test_roads_agree_on_random_strings_of_each_width(width, pools):
    rng = random.Random(width)
    texts = random_texts(rng, pools)
    if width == 4:
        texts = [t + rng.choice(ASTRAL) for t in texts]  # every text in the 4-byte form
    for level in LEVELS:
        assert_roads_agree(texts, level)
        assert_roads_agree([Text(t) for t in texts[:200]], level)  # a str subclass's storage


@pytest.mark.parametrize("text", [
    "\ud800", "a\udfffb", "\u0628\u064e\ud800", "\u064e\u064e\udc00\u0627", "\u200b\udbff",
    "\U0001f600\ud800", "\ud83d\ude00", "\u0660\U000f0000\u064b\udc80\U0010ffff",
    "\u0627" * 500 + "\udfff",
])
def test_roads_raise_the_same_encoding_error_for_a_lone_surrogate(text):
    with pytest.raises(UnicodeEncodeError) as expected:
        text.encode("utf-8")
    calls = [lambda: q.normalize(text), lambda: q.normalize(text, "light"),
             lambda: q.normalize(text, None),  # the text's error comes before the level's
             lambda: q.SarfCodec({}).normalize(text), lambda: q.SarfCodec({}).encode(text),
             lambda: q.SarfCodec({"a": "b"}).encode(text), lambda: q.encode(text, {}),
             lambda: q.SarfCodec({}).encode_batch([text])]
    for call in calls:
        with pytest.raises(UnicodeEncodeError) as info:
            call()
        assert type(info.value) is UnicodeEncodeError
        assert info.value.args == expected.value.args


def test_lone_surrogates_at_random_places_are_refused_by_both_roads():
    rng = random.Random(7)
    for text in random_texts(rng, [NARROW, WIDE, ASTRAL], count=500):
        at = rng.randint(0, len(text))
        bad = text[:at] + rng.choice(SURROGATES) + text[at:]
        with pytest.raises(UnicodeEncodeError) as expected:
            bad.encode("utf-8")
        for call in (q.normalize, q.SarfCodec({}).encode, q.SarfCodec({"a": "b"}).decode):
            with pytest.raises(UnicodeEncodeError) as info:
                call(bad)
            assert info.value.args == expected.value.args


def test_level_error_stays_when_the_text_has_a_utf8_form():
    with pytest.raises(TypeError) as info:
        q.normalize("\u0628\U0001f600", None)
    assert str(info.value) == (
        "argument 'level': 'NoneType' object cannot be converted to 'PyString'")
