"""How the package's functions take and give samples.

Arrays of int16 (16-bit, silence 0) and uint8 (8-bit, silence 128) are used
as they are: shape (n,) or (n, 1) is mono, (n, 2) interleaved stereo, the
layout soundfile reads. Floating-point arrays hold values in -1 ... 1, as
soundfile reads them with dtype='float64' or 'float32', and work at 16 bits:

    int16 = clip(round(x * 32768), -32768, 32767)     (halves to even)
    x     = int16 / 32768

so a float array that soundfile read from a 16-bit file comes back exactly,
and values beyond -1 ... 1 are clipped. The result has the input's dtype
and shape convention: (n,) stays (m,), (n, 1) stays (m, 1), (n, 2) stays
(m, 2); a mono input that becomes stereo is (m, 2).
"""

import numbers

import numpy as np

FLOAT_SCALE = 32768.0


class Signal:
    """One input brought to the library's layout: flat interleaved samples,
    channels and bits, with the caller's conventions to give the result in."""

    def __init__(self, samples, name="samples"):
        if not isinstance(samples, np.ndarray):
            raise TypeError(f"{name} must be a numpy array (int16, uint8 or float in -1 ... 1), "
                            f"not {type(samples).__name__}")
        if samples.ndim == 1:
            self.channels, self.column = 1, False
        elif samples.ndim == 2 and samples.shape[1] in (1, 2):
            self.channels, self.column = samples.shape[1], True
        elif samples.ndim == 2 and samples.shape[0] in (1, 2):
            raise ValueError(f"{name} must be shaped (frames,) or (frames, channels), not {samples.shape}: "
                             f"for channels first, pass {name}.T")
        else:
            raise ValueError(f"{name} must be shaped (frames,) for mono or (frames, 2) for stereo, "
                             f"not {samples.shape}")
        dtype = samples.dtype
        self.float_dtype = None
        if dtype.kind == "f":
            if not np.isfinite(samples).all():
                raise ValueError(f"{name} holds values that are not finite (NaN or infinity)")
            self.float_dtype = dtype
            flat = np.clip(np.round(samples.astype(np.float64) * FLOAT_SCALE), -32768, 32767).astype(np.int16)
            self.bits = 16
        elif dtype.kind == "i" and dtype.itemsize == 2:
            flat, self.bits = samples.astype(np.int16, copy=False), 16
        elif dtype.kind == "u" and dtype.itemsize == 1:
            flat, self.bits = samples.astype(np.uint8, copy=False), 8
        else:
            raise TypeError(f"{name} must have dtype int16, uint8 or a float dtype (values in -1 ... 1), "
                            f"not {dtype}")
        self.samples = np.ascontiguousarray(flat).reshape(-1)
        self.frames = self.samples.size // self.channels

    def give(self, flat, channels=None):
        """A result of the library, flat, in the caller's conventions."""
        channels = self.channels if channels is None else channels
        if self.float_dtype is not None:
            flat = (flat.astype(np.float64) / FLOAT_SCALE).astype(self.float_dtype)
        if channels == 1 and not self.column:
            return flat
        return flat.reshape(-1, channels)


def check_rate(rate):
    if isinstance(rate, bool) or not isinstance(rate, numbers.Integral):
        raise TypeError(f"rate must be an int (Hz), not {type(rate).__name__}")
    if not 1000 <= rate <= 2147483647:
        raise ValueError(f"rate must be 1000 Hz or more, not {rate}")
    return int(rate)


def check_real(value, name, low, high):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    value = float(value)
    if not low <= value <= high:
        raise ValueError(f"{name} must be in {low:g} ... {high:g}, not {value:g}")
    return value


def check_int(value, name, low, high):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be in {low} ... {high}, not {value}")
    return int(value)


def check_choice(value, name, choices):
    """The code of a named choice; choices maps names to codes."""
    if not isinstance(value, str) or value not in choices:
        raise ValueError(f"{name} must be one of {', '.join(map(repr, choices))}, not {value!r}")
    return choices[value]


def check_progress(progress):
    if progress is not None and not callable(progress):
        raise TypeError("progress must be a callable taking (frames_done, frames_total), or None")
    return progress
