"""A first look at quarnelith: normalization of a few Arabic lines at the three levels, then a
small morpheme codec: encode, decode, a batch on worker threads, and the map stored encrypted;
last a tiny byte-level BPE tokenizer over the same morphemes, saved and loaded back."""

import tempfile
from pathlib import Path

import quarnelith as q

LINES = [
    "بِسْمِ اللَّهِ الرَّحْمَٰنِ الرَّحِيمِ",
    "إِنَّ مَعَ الْعُسْرِ يُسْرًا",
    "مؤسسة الأمم المتحدة للتربية والعلم والثقافة",
    "قرأتُ ٣ كتبٍ في سنة ٢٠٢٤ — ما أجملَ القراءةَ!",
    "ٱلْحَمْدُ لِلَّهِ رَبِّ ٱلْعَٰلَمِينَ",
]


def main() -> None:
    print(f"quarnelith {q.version()}\n")
    for line in LINES:
        print(f"input      : {line}")
        for level in ("light", "medium", "aggressive"):
            print(f"{level:<11}: {q.normalize(line, level)}")
        print()
    print("is_arabic('ب') =", q.is_arabic("ب"), "  is_pua('\\ue000') =", q.is_pua("\ue000"))

    # A tiny morpheme map: the article, two clitics and two stems, each to a Private-Use-Area code.
    morf_map = {"ال": "\ue000", "و": "\ue001", "ب": "\ue002", "كتاب": "\ue003", "مدرسة": "\ue004"}
    codec = q.SarfCodec(morf_map)
    text = "ذهبت الى المدرسة والكتاب بيدي"
    encoded = codec.encode(text)
    print(f"\n{codec!r}")
    print("encoded    :", encoded.encode("unicode_escape").decode())
    print("decoded    :", codec.decode(encoded))
    print("roundtrip  :", codec.roundtrip(text))
    print("batch      :", codec.decode_batch(codec.encode_batch(LINES[2:4])))

    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "morf_map.bin"
        codec.encrypt_to_binary_file(str(path))
        loaded = q.SarfCodec.from_encrypted(str(path))
        print(f"stored     : {path.name}, {path.stat().st_size} bytes, "
              f"binary={q.is_binary_morf_map(str(path))}, reloaded {loaded!r}")

    # A tiny tokenizer: the morphemes as characters, rules that join the three bytes of U+E000
    # (the article) and the two of each letter of "كتاب", ranked by their order in the list.
    merges = [(b"\xee", b"\x80", b"\xee\x80"), (b"\xee\x80", b"\x80", "\ue000".encode())]
    vocab = {"\ue000": 4, " ": 5}
    for i, letter in enumerate("كتاب"):
        first, second = letter.encode()
        merges.append((bytes([first]), bytes([second]), letter.encode()))
        vocab[letter] = 6 + i
    tokenizer = q.ZuvrikTokenizer(vocab, merges, {"ال": "\ue000"})
    ids = tokenizer.encode("الكتاب كتاب")
    print(f"\n{tokenizer!r}")
    print("ids        :", ids)
    print("tokens     :", [t.encode("unicode_escape").decode() for t in tokenizer.tokenize("الكتاب")])
    print("decoded    :", tokenizer.decode(ids))
    with tempfile.TemporaryDirectory() as tmp:
        tokenizer.save_pretrained(tmp)
        loaded = q.ZuvrikTokenizer.from_pretrained(tmp)
        print(f"saved      : {sorted(p.name for p in Path(tmp).iterdir())}, reloaded {loaded!r}, "
              f"same ids: {loaded.encode('الكتاب كتاب') == ids}")


if __name__ == "__main__":
    main()
