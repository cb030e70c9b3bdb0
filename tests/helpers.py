"""Assertions shared by the test modules."""

import pytest


def raises_exactly(exc_type, message, fn, *args, **kwargs):
    """fn(*args, **kwargs) raises exc_type itself (not a subclass) whose text is message."""
    with pytest.raises(exc_type) as info:
        fn(*args, **kwargs)
    assert type(info.value) is exc_type
    assert str(info.value) == message
    return info.value
