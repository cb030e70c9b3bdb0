"""A first look at quarnelith: normalization of a few Arabic lines at the three levels."""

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


if __name__ == "__main__":
    main()
