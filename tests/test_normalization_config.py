"""NormalizationConfig: constructor, six bool properties, the exact errors, the class shape."""

import builtins
import inspect
import re
import weakref

import numpy as np
import pytest

from quarnelith import _quarnelith as q
from helpers import raises_exactly

C = q.NormalizationConfig
NAMES = ["normalize_alef", "normalize_taa_marbouta", "normalize_alef_maqsura",
         "strip_diacritics", "remove_tatweel", "normalize_digits"]


def settings(config):
    return [getattr(config, name) for name in NAMES]


@pytest.mark.parametrize("args, kwargs, expected", [
    ((), {}, [False, False, False, False, True, False]),
    ((True,), {}, [True, False, False, False, True, False]),
    ((), {"remove_tatweel": False}, [False] * 6),
    ((False, True, True, False, False, True), {}, [False, True, True, False, False, True]),
    ((True,), {"normalize_digits": True, "remove_tatweel": False},
     [True, False, False, False, False, True]),
    ((np.bool_(True),), {"strip_diacritics": np.True_}, [True, False, False, True, True, False]),
])
def test_constructor_sets_given_values_and_defaults(args, kwargs, expected):
    values = settings(C(*args, **kwargs))
    assert values == expected
    assert all(type(v) is bool for v in values)


def conversion(name, type_name):
    return f"argument '{name}': '{type_name}' object cannot be converted to 'PyBool'"


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {"normalize_alef": 1}, conversion("normalize_alef", "int")),
    ((), {"normalize_digits": None}, conversion("normalize_digits", "NoneType")),
    # the first failing parameter in parameter order, whatever the keyword order
    ((), {"normalize_digits": None, "normalize_alef": 1}, conversion("normalize_alef", "int")),
    ((True, True, True, True, "yes"), {}, conversion("remove_tatweel", "str")),
    ((True,) * 7, {}, "NormalizationConfig.__new__() takes from 0 to 6 positional arguments "
                      "but 7 were given"),
    ((True,), {"normalize_alef": True},
     "NormalizationConfig.__new__() got multiple values for argument 'normalize_alef'"),
    ((), {"normalize_alef": 1, "normalise_alef": True},
     "NormalizationConfig.__new__() got an unexpected keyword argument 'normalise_alef'"),
])
def test_constructor_errors(args, kwargs, message):
    raises_exactly(TypeError, message, C, *args, **kwargs)


@pytest.mark.parametrize("name", NAMES)
def test_setter_stores_and_refuses_non_bools(name):
    config = C()
    setattr(config, name, True)
    assert getattr(config, name) is True
    for bad, type_name in ((0, "int"), (None, "NoneType"), ("True", "str")):
        raises_exactly(TypeError, conversion(name, type_name), setattr, config, name, bad)
        assert getattr(config, name) is True
    setattr(config, name, np.False_)
    assert getattr(config, name) is False
    # the other settings are untouched
    assert settings(config) == [n == "remove_tatweel" and n != name for n in NAMES]


def test_properties_cannot_be_deleted():
    config = C(normalize_digits=True)
    raises_exactly(AttributeError, "can't delete attribute", delattr, config, "normalize_digits")
    assert config.normalize_digits is True


def test_no_other_attributes():
    config = C()
    with pytest.raises(AttributeError):
        config.colour = True
    assert not hasattr(config, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(config)


def test_class_shape():
    assert C.__name__ == "NormalizationConfig"
    assert C.__text_signature__ == (
        "(normalize_alef=False, normalize_taa_marbouta=False, normalize_alef_maqsura=False, "
        "strip_diacritics=False, remove_tatweel=True, normalize_digits=False)")
    assert C.__doc__ == "Python-facing normalization config"
    assert C.__bases__ == (object,)
    properties = [name for name, value in vars(C).items() if type(value).__name__ ==
                  "getset_descriptor" and not name.startswith("__")]
    assert properties == NAMES
    assert all(getattr(C, name).__doc__ == "" for name in NAMES)
    # no repr, comparison or methods of its own: the defaults of object apply
    assert "__repr__" not in vars(C) and "__eq__" not in vars(C) and "__hash__" not in vars(C)
    assert re.fullmatch(r"<NormalizationConfig object at 0x[0-9a-f]+>", repr(C()))
    # A module that the default reprs leave out, so documentation tools and error reports work.
    assert C.__module__ == "builtins" and repr(C) == "<class 'NormalizationConfig'>"
    assert inspect.getmodule(C) is builtins
    assert C() != C()
    with pytest.raises(TypeError):
        type("Sub", (C,), {})


def test_nothing_takes_a_config_for_a_level():
    raises_exactly(TypeError, "argument 'normalization': 'NormalizationConfig' object cannot be "
                   "converted to 'PyString'", q.SarfCodec, {}, C())
