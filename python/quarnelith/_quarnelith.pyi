from typing import Sequence, SupportsIndex

__all__: list[str]
__version__: str

class SarfCodec:
    """Python wrapper for SarfCodec - the main encode/decode interface"""

    def __new__(cls, morf_map: dict[str, str], normalization: str = "medium") -> SarfCodec: ...
    @staticmethod
    def from_encrypted(path: str, normalization: str = "medium") -> SarfCodec:
        """Load codec from encrypted file (.enc or .bin)"""
    @staticmethod
    def from_binary(path: str, normalization: str = "medium") -> SarfCodec:
        """Load codec from binary morf_map file (.bin)"""
    def encrypt_to_file(self, path: str) -> None:
        """Encrypt and save morf_map to .enc file (legacy JSON format)"""
    def encrypt_to_binary_file(self, path: str) -> None:
        """Encrypt and save morf_map to .bin file (recommended binary format)"""
    def encode(self, text: str) -> str:
        """Encode text (normalize + morpheme -> PUA)"""
    def decode(self, text: str) -> str:
        """Decode text (byte decode + PUA -> morpheme + post-process)"""
    def normalize(self, text: str) -> str:
        """Normalize text only"""
    def roundtrip(self, text: str) -> tuple[str, str, bool]:
        """Roundtrip test"""
    @property
    def num_morphemes(self) -> int:
        """Get number of morphemes"""
    def stats(self) -> dict[str, int]:
        """Get statistics as dict"""
    def encode_batch(
        self, texts: Sequence[str], num_threads: SupportsIndex | None = None
    ) -> list[str]:
        """Encode a batch of texts in parallel (releases GIL)"""
    def decode_batch(
        self, texts: Sequence[str], num_threads: SupportsIndex | None = None
    ) -> list[str]:
        """Decode a batch of texts in parallel (releases GIL)"""
    def roundtrip_batch(
        self, texts: Sequence[str], num_threads: SupportsIndex | None = None
    ) -> list[tuple[str, str, bool]]:
        """Roundtrip test a batch of texts in parallel (releases GIL)"""

_ByteSequence = bytes | bytearray | Sequence[SupportsIndex]

class ZuvrikTokenizer:
    """Python-facing tokenizer class"""

    def __new__(
        cls,
        vocab: dict[str, int] | None = None,
        merges: Sequence[tuple[_ByteSequence, _ByteSequence, _ByteSequence]] | None = None,
        morpheme_map: dict[str, str] | None = None,
    ) -> ZuvrikTokenizer: ...
    @staticmethod
    def from_pretrained(path: str) -> ZuvrikTokenizer:
        """Load tokenizer from directory"""
    @property
    def vocab_size(self) -> int:
        """Get vocabulary size"""
    def encode(self, text: str, add_special_tokens: bool = True) -> list[int]:
        """Encode text to token IDs"""
    def encode_batch(
        self, texts: Sequence[str], add_special_tokens: bool = True, padding: bool = False
    ) -> list[list[int]]:
        """Encode batch of texts"""
    def decode(self, ids: Sequence[SupportsIndex], skip_special_tokens: bool = True) -> str:
        """Decode token IDs to text"""
    def decode_batch(
        self, batch_ids: Sequence[Sequence[SupportsIndex]], skip_special_tokens: bool = True
    ) -> list[str]:
        """Decode batch of token IDs"""
    def tokenize(self, text: str) -> list[str]:
        """Tokenize text to subwords"""
    def save_pretrained(self, path: str, encrypt: bool = False) -> None:
        """Save tokenizer to directory

        The files are plain JSON whatever `encrypt` says: encrypt=True writes the same files
        and warns (UserWarning) that they are not encrypted."""
class NormalizationConfig:
    """Python-facing normalization config"""

    def __new__(
        cls,
        normalize_alef: bool = False,
        normalize_taa_marbouta: bool = False,
        normalize_alef_maqsura: bool = False,
        strip_diacritics: bool = False,
        remove_tatweel: bool = True,
        normalize_digits: bool = False,
    ) -> NormalizationConfig: ...
    normalize_alef: bool
    normalize_taa_marbouta: bool
    normalize_alef_maqsura: bool
    strip_diacritics: bool
    remove_tatweel: bool
    normalize_digits: bool

def encode(text: str, morf_map: dict[str, str]) -> str:
    """Encode text with a morpheme map (v2 API)"""

def decode(text: str, morf_map: dict[str, str]) -> str:
    """Decode text with a morpheme map (v2 API)"""

def normalize(text: str, level: str = "medium") -> str:
    """Normalize Arabic text"""

def is_arabic(ch: str) -> bool:
    """Check if character is Arabic"""

def is_pua(ch: str) -> bool:
    """Check if character is PUA"""

def version() -> str:
    """Get version"""

def decode_bytes(text: str) -> str:
    """Decode GPT-2 style byte-encoded text"""

def encrypt_morf_map(input_json: str, output_enc: str) -> int:
    """Encrypt a morf_map JSON file to an encrypted .enc file (legacy format)"""

def encrypt_morf_map_binary(input_json: str, output_bin: str) -> int:
    """Encrypt a morf_map JSON file to binary format (.bin)"""

def is_binary_morf_map(path: str) -> bool:
    """Check if a file is a valid binary morf_map (.bin format)"""

def convert_enc_to_bin(input_enc: str, output_bin: str) -> int:
    """Convert a .enc file to .bin format"""
