__all__: list[str]
__version__: str

def normalize(text: str, level: str = "medium") -> str:
    """Normalize Arabic text"""

def is_arabic(ch: str) -> bool:
    """Check if character is Arabic"""

def is_pua(ch: str) -> bool:
    """Check if character is PUA"""

def version() -> str:
    """Get version"""
