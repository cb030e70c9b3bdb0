"""Arabic normalization, morpheme encoding and byte-level BPE for language models."""

from . import _quarnelith
from ._quarnelith import *  # noqa: F401,F403

__all__ = list(_quarnelith.__all__)
__version__ = _quarnelith.__version__
