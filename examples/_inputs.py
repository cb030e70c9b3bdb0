"""What the corpus examples run on: the corpus beside the project when it is there, otherwise a few
hundred lines and a small morpheme map of their own; and the files that worker processes load
(a codec's .bin, a tokenizer's directory), since neither object can be pickled to them."""

import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import NamedTuple

import quarnelith as q

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"
FIXTURE_MAP = ROOT / "build" / "fixtures" / "morf_map_basic.json"

SENTENCES = [
    "ذهب الطلاب إلى المدرسة صباحاً مع المعلمين",
    "قرأتُ الكتابَ الجديدَ في المكتبةِ العامة",
    "وصلت الرسالة بالبريد الإلكتروني يوم الخميس",
    "تُعقد الندوة في قاعة المؤتمرات الكبرى بالجامعة",
    "سيسافر الوفد إلى القاهرة في الأسبوع المقبل",
    "كتبت الطالبات مقالات عن تاريخ الأندلس",
    "ارتفعت أسعار النفط في الأسواق العالمية",
    "يحب الأطفال اللعب في الحدائق والملاعب",
    "بِسْمِ اللَّهِ الرَّحْمَٰنِ الرَّحِيمِ",
    "قرأتُ ٣ كتبٍ في سنة ٢٠٢٤ — ما أجملَ القراءةَ!",
    "افتح الملف ثم اضغط على زر الحفظ (Ctrl+S)",
    "والمدرسون يكتبونها للطلاب بالعربية",
]

# Clitics and a few stems, written as the medium normalization leaves them.
SMALL_MAP = {m: chr(0xE000 + i) for i, m in enumerate([
    "ال", "وال", "بال", "لل", "و", "ب", "ل", "س", "ون", "ين", "ات", "ها", "هم", "ة",
    "كتاب", "مدرس", "طالب", "رسال", "مكتب", "عرب", "سواق", "ندو", "جامع"])}


def sample_lines(count: int = 300) -> list[str]:
    """count distinct lines made of SENTENCES, for runs without the corpus."""
    n = len(SENTENCES)
    return [f"{SENTENCES[i % n]}، {SENTENCES[(5 * i + 3) % n]} ({i})" for i in range(count)]


def corpus_files() -> list[Path]:
    """The corpus's text files in name order, or [] when ../shared is not beside the project."""
    return sorted(CORPUS.glob("*.txt"))


def read_lines(path: Path) -> list[str]:
    """The non-blank lines of a text file; '#' lines (license notices) are skipped."""
    return [s for s in path.read_text(encoding="utf-8").splitlines()
            if s.strip() and not s.startswith("#")]


def default_map() -> dict[str, str]:
    """The 4,000-morpheme map made from the corpus by tools/make_fixture_map.py (made on first
    use), or SMALL_MAP without the corpus."""
    if not corpus_files():
        return SMALL_MAP
    if not FIXTURE_MAP.exists():
        subprocess.run([sys.executable, str(ROOT / "tools" / "make_fixture_map.py")], check=True)
    return json.loads(FIXTURE_MAP.read_text(encoding="utf-8"))


def write_codec_file(morf_map: dict[str, str], path: Path) -> Path:
    """Stores morf_map as an encrypted .bin at path, the file each worker process loads."""
    path.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        plain = Path(tmp) / "morf_map.json"
        plain.write_text(json.dumps(morf_map, ensure_ascii=False), encoding="utf-8")
        q.encrypt_morf_map_binary(str(plain), str(path))
    return path


def char_tokenizer(morf_map: dict[str, str]) -> q.ZuvrikTokenizer:
    """A small tokenizer whose tokens are single characters: ASCII, the Arabic block and the
    map's Private-Use-Area characters (so each morpheme is one token). Its rules join each
    character's UTF-8 bytes from the left; a character outside these stays bytes of id 1."""
    chars = [chr(c) for c in range(128)] + [chr(c) for c in range(0x600, 0x700)]
    chars = list(dict.fromkeys(chars + list(morf_map.values())))
    vocab = {c: 4 + i for i, c in enumerate(chars)}  # ids 0 to 3 are the special ids
    merges = {}
    for c in chars:
        b = c.encode()
        for end in range(2, len(b) + 1):
            merges.setdefault((b[:end - 1], b[end - 1:end]), b[:end])
    return q.ZuvrikTokenizer(vocab, [(*pair, joined) for pair, joined in merges.items()],
                             morf_map)


class Timed(NamedTuple):
    result: object
    seconds: float


def timed(fn, *args) -> Timed:
    """fn(*args) and its wall time."""
    start = time.perf_counter()
    result = fn(*args)
    return Timed(result, time.perf_counter() - start)


def print_rates(what: str, size: int, target: Path, rows: list[tuple[str, float]]) -> None:
    """Prints what was done, then each step's seconds and megabytes of input a second."""
    mb = size / 1e6
    print(f"{what}, {mb:.1f} MB -> {target}")
    for label, seconds in rows:
        print(f"{label:<42} {seconds:6.2f} s {mb / seconds:8.1f} MB/s")
