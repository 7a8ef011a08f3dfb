"""Every call that would make an export reach outside its arrays, or that
passes the wrong kind of array, is refused with the documented exception and
a message saying what was expected, and leaves the arrays as they were."""

import numpy as np
import pytest

import tarnolim.raw as raw

I16 = np.zeros(1000, np.int16)
U8 = np.zeros(1000, np.uint8)


def out16(n=1000):
    return np.zeros(n, np.int16)


def read_only16():
    a = np.zeros(1000, np.int16)
    a.flags.writeable = False
    return a


def unaligned16():
    return np.zeros(2001, np.uint8)[1:].view(np.int16)


def state(**fields):
    base = dict(sampleRate=8000, bitsPerSample=16, channels=1)
    base.update(fields)
    return raw.StretchState(**base)


ANALYSIS = dict(frameCount=2048, sampleRate=22050, bitsPerSample=16, channels=1, lowestNote=36, semitoneCount=48,
                stepsPerSemitone=1)

CASES = [
    # kind of array
    ("list for a wave", lambda: raw.TimeStretch([0] * 10, 10, out16(), 16, 1, 3, 0, 0, 0), TypeError,
     "must be a numpy array of int16"),
    ("int32 for 16-bit", lambda: raw.WndFunc(np.zeros(10, np.int32), 10, 16, 1, 0), TypeError, "dtype int16"),
    ("int16 for 8-bit", lambda: raw.WndFunc(out16(), 10, 8, 1, 0), TypeError, "dtype uint8"),
    ("big-endian int16", lambda: raw.WndFunc(np.zeros(10, ">i2"), 10, 16, 1, 0), TypeError, "dtype int16"),
    ("float64 for samples", lambda: raw.FFTWave(np.zeros(8), np.zeros(5), np.zeros(5), 8), TypeError, "int16"),
    ("strided view", lambda: raw.WndFunc(out16()[::2], 10, 16, 1, 0), ValueError, "C-contiguous"),
    ("read-only output", lambda: raw.WndFunc(read_only16(), 10, 16, 1, 0), ValueError, "read-only"),
    ("unaligned int16", lambda: raw.WndFunc(unaligned16(), 10, 16, 1, 0), ValueError, "aligned"),
    ("12 bits", lambda: raw.WndFunc(out16(), 10, 12, 1, 0), ValueError, "bitsPerSample must be 8 or 16"),
    ("3 channels", lambda: raw.WndFunc(out16(), 10, 16, 3, 0), ValueError, "channels must be 1"),
    ("int out of range", lambda: raw.ZQ_Cent2Freq(2 ** 31, 440.0), TypeError, "incompatible"),
    # stretch family
    ("TimeStretch source short", lambda: raw.TimeStretch(I16, 1001, out16(), 16, 1, 300, 0, 0, 0), ValueError,
     "source holds 1000 frames"),
    ("TimeStretch dest short", lambda: raw.TimeStretch(I16, 1000, out16(), 16, 1, 300, 0, 0, 701), ValueError,
     "dest holds 1000 frames"),
    ("TimeStretch negative destIndex", lambda: raw.TimeStretch(I16, 1000, out16(), 16, 1, 300, 0, 0, -1),
     ValueError, "frames -1"),
    ("TimeStretch stereo counts frames", lambda: raw.TimeStretch(I16, 501, out16(), 16, 2, 30, 0, 0, 0),
     ValueError, "source holds 500 frames"),
    ("TimeStretch in place", lambda: (lambda a: raw.TimeStretch(a, 500, a[500:], 16, 1, 30, 0, 0, 0))(out16()),
     ValueError, "must not overlap"),
    ("PitchShift reads past the end", lambda: raw.PitchShift(I16, out16(), 16, 1, 0, 0, 0, 501, 2.0, 2.0),
     ValueError, "reads source position 1000"),
    ("PitchShift copy past the end", lambda: raw.PitchShift(I16, out16(), 16, 1, 600, 1100, 0, 500, 1.0, 1.0),
     ValueError, "source holds 1000 frames"),
    ("PitchShift before the start", lambda: raw.PitchShift(I16, out16(), 16, 1, 10, 0, 0, 100, -1.0, -1.0),
     ValueError, "reads source position -1"),
    ("PitchShift dest short", lambda: raw.PitchShift(I16, out16(), 16, 1, 0, 0, 900, 1001, 0.5, 0.5), ValueError,
     "dest holds 1000 frames"),
    ("PitchShift whole rate one frame past", lambda: raw.PitchShift(I16, out16(), 16, 1, 0, 7, 0, 1000, 1.0, 1.0),
     ValueError, "reads source position 999"),
    ("TimeStretch_ps dest short", lambda: raw.TimeStretch_ps(I16, out16(3999), state(), 1.5, 1.0, 0),
     ValueError, "dest (block and segment behind it) holds 3999"),
    ("TimeStretch_ps source short", lambda: raw.TimeStretch_ps(I16, out16(4400), state(), 1.5, 1.0, 0),
     ValueError, "this block may read frames 0"),
    ("TimeStretch_ps carry outside", lambda: raw.TimeStretch_ps(np.zeros(9000, np.int16), out16(4400),
                                                                state(carryFrames=100, carryIndex=4301),
                                                                1.5, 1.0, 0), ValueError, "moves the carried"),
    ("TimeStretch_ps before the source", lambda: raw.TimeStretch_ps(np.zeros(9000, np.int16), out16(4400),
                                                                    state(spliceOffset=-1), 1.5, 1.0, 0),
     ValueError, "may read frames -1"),
    ("TimeStretch_ps alignment slack", lambda: raw.TimeStretch_ps(np.zeros(9000, np.int16), out16(4400),
                                                                  state(readPos=2 * 2900), 1.5, 1.0, 2),
     ValueError, "any offset"),
    ("TimeStretch_ps equal spans", lambda: raw.TimeStretch_ps(I16, out16(4400), state(), 1.0, 1.0, 0),
     ValueError, "source holds 1000 frames"),
    ("TimeStretch_ps format of state", lambda: raw.TimeStretch_ps(I16, out16(), state(bitsPerSample=8), 1.5, 1.0,
                                                                  0), TypeError, "dtype uint8"),
    ("PitchShift_ps frame after the block", lambda: raw.PitchShift_ps(out16(100), out16(200), 200, 400, 16, 1),
     ValueError, "source holds 100 frames"),
    ("PitchShift_ps copy", lambda: raw.PitchShift_ps(out16(100), out16(200), 202, 202, 16, 1), ValueError,
     "copies 202 bytes"),
    ("PitchShift_ps dest short", lambda: raw.PitchShift_ps(out16(1000), out16(100), 400, 202, 16, 1), ValueError,
     "dest holds 100 frames"),
    ("PitchShift_ff source short", lambda: raw.PitchShift_ff(I16, out16(), 990, 0, 8, 4, 16, 1), ValueError,
     "source holds 1000 frames"),
    ("PitchShift_ff dest short", lambda: raw.PitchShift_ff(I16, out16(), 0, 990, 8, 4, 16, 1), ValueError,
     "dest holds 1000 frames"),
    ("time map pairCount", lambda: raw.tscnvd_g2n(np.zeros((3, 2), np.int32), 4, 0), ValueError,
     "holds 3 pairs"),
    ("time map odd", lambda: raw.tscnvd_g2n(np.zeros(3, np.int32), 1, 0), ValueError, "pairs"),
    ("time map dtype", lambda: raw.tscnvd_g2n(np.zeros((3, 2), np.int64), 3, 0), TypeError, "int32"),
    # spectral
    ("FFTWave count", lambda: raw.FFTWave(out16(), np.zeros(600), np.zeros(600), 1000), ValueError,
     "invalid argument"),
    ("FFTWave samples short", lambda: raw.FFTWave(out16(), np.zeros(600), np.zeros(600), 1024), ValueError,
     "samples holds 1000"),
    ("FFTWave half spectrum short", lambda: raw.FFTWave(out16(1024), np.zeros(512), np.zeros(513), 1024),
     ValueError, "magnitude holds 512"),
    ("FFTWave shared outputs", lambda: (lambda a: raw.FFTWave(out16(8), a[:5], a[4:], 8))(np.zeros(10)),
     ValueError, "must not overlap"),
    ("InvFFTWave samples short", lambda: raw.InvFFTWave(out16(1000), np.zeros(513), np.zeros(513), 1024),
     ValueError, "samples holds 1000"),
    ("WndFunc past the end", lambda: raw.WndFunc(out16(), 501, 16, 2, 0), ValueError, "holds 500 frames"),
    ("ShiftWaveFormant past the end", lambda: raw.ShiftWaveFormant(out16(), 1024, 16, 1, 0, 1.2), ValueError,
     "holds 1000 frames"),
    ("ShiftWaveFormant not a power of two", lambda: raw.ShiftWaveFormant(out16(), 1000, 16, 1, 0, 1.2),
     ValueError, "invalid argument"),
    ("ShiftWaveFormant ratio", lambda: raw.ShiftWaveFormant(out16(), 512, 16, 1, 0, -1.0), ValueError,
     "invalid argument"),
    # analysis
    ("analysis wave short", lambda: raw.ZQ_AnalyzeWaveData2(out16(2047), None, raw.AnalysisParams(**ANALYSIS)),
     ValueError, "holds 2047 frames"),
    ("analysis spectrum short", lambda: raw.ZQ_AnalyzeWaveData2(out16(2048), np.zeros(47, np.uint16),
                                                                raw.AnalysisParams(**ANALYSIS)), ValueError,
     "spectrum holds 47"),
    ("analysis spectrum dtype", lambda: raw.ZQ_AnalyzeWaveData2(out16(2048), np.zeros(48, np.int16),
                                                                raw.AnalysisParams(**ANALYSIS)), TypeError,
     "uint16"),
    ("analysis parameters", lambda: raw.ZQ_AnalyzeWaveData2(out16(2048), None, raw.AnalysisParams(
        **dict(ANALYSIS, stepsPerSemitone=21))), ValueError, "invalid parameters"),
    ("analysis out of memory", lambda: raw.ZQ_AnalyzeWaveData2(out16(2048), None, raw.AnalysisParams(
        **dict(ANALYSIS, semitoneCount=2 ** 31 - 1, stepsPerSemitone=20))), MemoryError, "scratch memory"),
    ("GetWavePitch frameCount", lambda: raw.GetWavePitch(I16, 0, 100, 0, 16, 1, 1001), ValueError,
     "holds 1000 frames"),
    ("TunePitch curve short", lambda: raw.TunePitch(np.zeros(99, np.int32), np.zeros(100, np.int32),
                                                    raw.TuneParams(pointCount=100, applyLength=100)), ValueError,
     "curve holds 99"),
    ("TunePitch flags short", lambda: raw.TunePitch(np.zeros(100, np.int32), np.zeros(99, np.int32),
                                                    raw.TuneParams(pointCount=100, applyLength=100)), ValueError,
     "flags holds 99"),
    ("TunePitch degree table short", lambda: raw.TunePitch(np.zeros(100, np.int32), np.zeros(100, np.int32),
                                                           raw.TuneParams(pointCount=100), np.zeros(11, np.int32)),
     ValueError, "degreeOffsets holds 11"),
    # level
    ("GetWVol past the end", lambda: raw.GetWVol(I16, 16, 1, 10, 100), ValueError, "holds 1000 frames"),
    ("GetWVol before the start", lambda: raw.GetWVol(I16, 16, 1, -1, 100), ValueError, "before frame 0"),
    ("GetWVol start beyond int", lambda: raw.GetWVol(I16, 16, 1, 2 ** 30, 4), ValueError, "int range"),
    ("RangeWaveData past the end", lambda: raw.RangeWaveData(I16, 16, 2, 400, 101), ValueError,
     "holds 500 frames"),
    ("RangeWaveData before the start", lambda: raw.RangeWaveData(I16, 16, 1, -1, 10), ValueError,
     "before frame 0"),
    ("ChWaveVolume past the end", lambda: raw.ChWaveVolume(out16(), 16, 1, 0, 1001, 0.5, 0.5, 0), ValueError,
     "holds 1000 frames"),
    ("ChWaveVolume before the start", lambda: raw.ChWaveVolume(out16(), 16, 1, -1, 10, 0.5, 0.5, 0), ValueError,
     "before frame 0"),
    ("Matrix past the end", lambda: raw.Matrix(out16(), 2004, 16, 2, 1), ValueError, "holds 500 frames"),
    ("Mono2Ste dest short", lambda: raw.Mono2Ste(I16, out16(1999), 16, 1000), ValueError, "dest holds 999"),
    ("Mono2Ste source short", lambda: raw.Mono2Ste(I16, out16(2002), 16, 1001), ValueError,
     "source holds 1000"),
    ("AddWaveData past the end", lambda: raw.AddWaveData(out16(), I16, 100, 901, 0, 16, 1), ValueError,
     "dest holds 1000"),
    ("AddWaveData source past the end", lambda: raw.AddWaveData(out16(), I16, 100, 0, 901, 16, 1), ValueError,
     "source holds 1000"),
    ("AddWaveData negative index", lambda: raw.AddWaveData(out16(), I16, 100, -1, 0, 16, 1), ValueError,
     "negative"),
    ("Equalize past the end", lambda: raw.Equalize(raw.EqBlock(), out16(), np.zeros(1001), 2002, 16, 1, 1.0, 0.0),
     ValueError, "wave holds 1000"),
    ("Equalize work short", lambda: raw.Equalize(raw.EqBlock(), out16(), np.zeros(999), 2000, 16, 1, 1.0, 0.0),
     ValueError, "workBuffer holds 999"),
    ("Equalize work dtype", lambda: raw.Equalize(raw.EqBlock(), out16(), np.zeros(1000, np.float32), 2000, 16, 1,
                                                 1.0, 0.0), TypeError, "float64"),
    ("QuickSort keys short", lambda: raw.QuickSort(np.zeros(9, np.int32), np.zeros(10, np.int32), 10), ValueError,
     "keys holds 9"),
    ("QuickSort values short", lambda: raw.QuickSort(np.zeros(10, np.int32), np.zeros(9, np.int32), 10),
     ValueError, "values holds 9"),
    ("EqSettings row", lambda: raw.EqSettings(44100, 4.0, [1000.0] * 9, [0.0] * 10), ValueError,
     "exactly 10"),
    ("record field", lambda: raw.StretchState(sampleRat=1), TypeError, "unknown field"),
]


@pytest.mark.parametrize("call, exception, fragment", [pytest.param(*c[1:], id=c[0]) for c in CASES])
def test_refused(call, exception, fragment):
    with pytest.raises(exception, match=None) as info:
        call()
    assert fragment in str(info.value)


def test_refused_call_writes_nothing():
    dest = np.full(1000, 7, np.int16)
    with pytest.raises(ValueError):
        raw.TimeStretch(np.ones(2000, np.int16), 2000, dest, 16, 1, 300, 0, 0, 701)
    assert (dest == 7).all()
    wave = np.full(1000, 7, np.int16)
    with pytest.raises(ValueError):
        raw.ChWaveVolume(wave, 16, 1, -1, 10, 0.5, 0.5, 0)
    assert (wave == 7).all()


def test_stream_block_with_room_for_every_offset_is_accepted():
    source = np.zeros(9000, np.int16)
    raw.TimeStretch_ps(source, out16(4000), state(readPos=2 * 2900), 1.5, 1.0, 0)  # no alignment: no slack
    raw.TimeStretch_ps(source, out16(4000), state(readPos=2 * 2868), 1.5, 1.0, 2)


@pytest.mark.parametrize("bits, channels, frames", [(16, 1, 1000), (8, 2, 500), (16, 2, 500)])
def test_exact_fit_is_accepted(bits, channels, frames):
    """The checks are exact where the reads are known: the last frame may be used."""
    dtype = np.uint8 if bits == 8 else np.int16
    wave = np.zeros(frames * channels, dtype)
    raw.WndFunc(wave, frames, bits, channels, 0)
    raw.GetWVol(wave, bits, channels, 0, frames)
    raw.RangeWaveData(wave, bits, channels, frames - 1, 1)
    raw.PitchShift(wave, np.zeros_like(wave), bits, channels, 0, 0, 0, frames // 2, 1.9, 1.9)
    raw.PitchShift_ff(wave, np.zeros_like(wave), 0, 0, frames - 10, 10, bits, channels)
