"""Shared fixtures: the built library through ctypes (the oracle for
tarnolim.raw), the built tool, seeded random audio and guarded buffers."""

import ctypes
import os
import pathlib

import numpy as np
import pytest

import tarnolim.raw as raw


def _built(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: run the tests through ctest, which points it at the build")
    return pathlib.Path(path)


class StretchStateC(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in (
        "sampleRate", "bitsPerSample", "channels", "readPos", "basePos",
        "carryFrames", "carryIndex", "spliceOffset")]


class AnalysisParamsC(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in (
        "frameCount", "sampleRate", "bitsPerSample", "channels", "lowestNote",
        "semitoneCount", "stepsPerSemitone", "channelMode", "levelWindow")]


class TuneParamsC(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in (
        "pointCount", "applyStart", "applyLength", "gridOffset", "useDegreeTable",
        "keyNote", "keyMode")]


class EqSettingsC(ctypes.Structure):
    _fields_ = [("sampleRate", ctypes.c_double), ("sharpness", ctypes.c_double),
                ("centreHz", ctypes.c_double * 10), ("gainDb", ctypes.c_double * 10)]


P = ctypes.c_void_p
I = ctypes.c_int
D = ctypes.c_double
PI = ctypes.POINTER(ctypes.c_int)

SIGNATURES = {
    "ZQ_GetDllVer": (I, []),
    "GetDllVer": (I, []),
    "ZQ_Cent2Freq": (D, [I, D]),
    "ZQ_Freq2Cent": (I, [D, D]),
    "ZQ_Nnum2Freq": (D, [I, D]),
    "ZQ_Freq2Nnum": (I, [D, D]),
    "TimeStretch": (I, [P, I, P, I, I, I, I, I, I, PI]),
    "PitchShift": (I, [P, P, I, I, I, I, I, I, D, D]),
    "TimeStretch_ps": (I, [P, P, ctypes.POINTER(StretchStateC), D, D, I]),
    "PitchShift_ps": (I, [P, P, I, I, I, I]),
    "PitchShift_ff": (I, [P, P, I, I, I, I, I, I]),
    "tscnvd_g2n": (I, [P, I, I]),
    "tscnvd_n2g": (I, [P, I, I]),
    "tscnvd_g2nms": (I, [P, I, I]),
    "tscnvd_n2gms": (I, [P, I, I]),
    "tscnvd_b2x": (I, [P, I, I, I]),
    "tscnvd_x2b": (I, [P, I, I, I]),
    "FFTWave": (I, [P, P, P, I]),
    "InvFFTWave": (I, [P, P, P, I]),
    "WndFunc": (I, [P, I, I, I, I]),
    "ShiftWaveFormant": (I, [P, I, I, I, I, D]),
    "ZQ_AnalyzeWaveData2": (I, [P, P, PI, PI, PI, ctypes.POINTER(AnalysisParamsC), D, D]),
    "GetWavePitch": (I, [P, I, I, I, I, I, I]),
    "TunePitch": (I, [P, P, ctypes.POINTER(TuneParamsC), P]),
    "GetWVol": (I, [P, I, I, I, I, PI, PI]),
    "RangeWaveData": (I, [P, I, I, I, I, PI, PI, PI, PI]),
    "ChWaveVolume": (I, [P, I, I, I, I, D, D, I]),
    "Matrix": (I, [P, I, I, I, I]),
    "Mono2Ste": (I, [P, P, I, I]),
    "AddWaveData": (I, [P, P, I, I, I, I, I]),
    "SetEqPrm": (I, [ctypes.POINTER(EqSettingsC), P]),
    "Equalize": (I, [P, P, P, I, I, I, D, D]),
    "QuickSort": (I, [P, P, I]),
}


@pytest.fixture(scope="session")
def lib():
    library = ctypes.CDLL(str(_built("TARNOLIM_LIBRARY")))
    for name, (result, arguments) in SIGNATURES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


@pytest.fixture(scope="session")
def tool():
    return _built("TARNOLIM_TOOL")


def ptr(array):
    """The address of a numpy array's first element, for ctypes."""
    return None if array is None else array.ctypes.data_as(ctypes.c_void_p)


def dtype_of(bits):
    return np.uint8 if bits == 8 else np.int16


def random_wave(rng, bits, channels, frames):
    """Seeded noise over the whole sample range, interleaved, flat."""
    if bits == 8:
        return rng.integers(0, 256, frames * channels, dtype=np.uint8)
    return rng.integers(-32768, 32768, frames * channels, dtype=np.int16)


def voice_like(rng, bits, channels, frames, rate=22050, hz=180.0):
    """A harmonic tone with a little noise: something with a pitch."""
    t = np.arange(frames) / rate
    x = sum(np.sin(2 * np.pi * hz * k * t) / k for k in range(1, 6)) * 0.3
    x = x + rng.normal(0, 0.01, frames)
    x = np.repeat(x[:, None], channels, axis=1).reshape(-1)
    if bits == 8:
        return np.clip(np.round(x * 127 + 128), 0, 255).astype(np.uint8)
    return np.clip(np.round(x * 32767), -32768, 32767).astype(np.int16)


GUARD = 0xA5


class Guarded:
    """An array with guard bytes around it: .view is what a call sees, and
    check() asserts that nothing was written outside it."""

    PAD = 64

    def __init__(self, values):
        values = np.ascontiguousarray(values)
        self.itemsize = values.itemsize
        pad = self.PAD // self.itemsize
        raw_bytes = np.full(values.nbytes + 2 * self.PAD, GUARD, dtype=np.uint8)
        self.store = raw_bytes.view(values.dtype)
        self.view = self.store[pad:pad + values.size]
        self.view[...] = values.reshape(-1)
        self.pad = pad

    def check(self):
        bytes_ = self.store.view(np.uint8)
        assert (bytes_[:self.PAD] == GUARD).all(), "written before the buffer"
        assert (bytes_[-self.PAD:] == GUARD).all(), "written after the buffer"
