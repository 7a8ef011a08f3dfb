"""tarnolim.raw against the exports called through ctypes: the same inputs
give the same samples, values and records, bit for bit, and no raw call
writes outside the arrays it is given (guard bytes around every output)."""

import ctypes

import numpy as np
import pytest

import tarnolim.raw as raw
from conftest import (AnalysisParamsC, EqSettingsC, Guarded, StretchStateC, TuneParamsC,
                      dtype_of, ptr, random_wave, voice_like)

FORMATS = [pytest.param(b, c, id=f"{b}bit-{'mono' if c == 1 else 'stereo'}")
           for b in (8, 16) for c in (1, 2)]


def test_version_queries(lib):
    assert raw.ZQ_GetDllVer() == lib.ZQ_GetDllVer() == 130
    assert raw.GetDllVer() == lib.GetDllVer() == 20100826


@pytest.mark.parametrize("name, args", [
    ("ZQ_Cent2Freq", (6900, 0.0)), ("ZQ_Cent2Freq", (-2147483648, 440.0)),
    ("ZQ_Cent2Freq", (2147483647, 442.0)), ("ZQ_Cent2Freq", (1234, -0.0)),
    ("ZQ_Freq2Cent", (440.0, 0.0)), ("ZQ_Freq2Cent", (0.0, 440.0)),
    ("ZQ_Freq2Cent", (float("nan"), 440.0)), ("ZQ_Freq2Cent", (1e300, 1e-300)),
    ("ZQ_Freq2Cent", (261.6255653005986, 440.0)),
    ("ZQ_Nnum2Freq", (60, 440.0)), ("ZQ_Nnum2Freq", (-2147483648, 0.0)),
    ("ZQ_Freq2Nnum", (1000.0, 0.0)), ("ZQ_Freq2Nnum", (-5.0, 440.0)),
])
def test_pitch_units(lib, name, args):
    ours, theirs = getattr(raw, name)(*args), getattr(lib, name)(*args)
    assert type(ours) is type(theirs)
    np.testing.assert_array_equal(ours, theirs)


# --- stretch and pitch -------------------------------------------------------

@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("segment, prev_end, target, dest_index", [
    (300, 0, 0, 0),        # continuation, no search
    (300, 700, 1000, 50),  # search around target
    (300, -1, 200, 0),     # search against silence before the source
    (300, 1900, -1, 0),    # fade out to silence
    (99, 1950, 1990, 10),  # near the end: a short segment
    (2, 5, 500, 3),        # no overlap at all
])
def test_time_stretch(lib, bits, channels, segment, prev_end, target, dest_index):
    rng = np.random.default_rng(11)
    source = random_wave(rng, bits, channels, 2000)
    dest = Guarded(random_wave(rng, bits, channels, dest_index + segment))
    expected = dest.view.copy()
    end_c = ctypes.c_int(0)
    lib.TimeStretch(ptr(source), 2000, ptr(expected), bits, channels, segment, prev_end, target, dest_index,
                    ctypes.byref(end_c))
    end = raw.TimeStretch(source, 2000, dest.view, bits, channels, segment, prev_end, target, dest_index)
    dest.check()
    assert end == end_c.value
    np.testing.assert_array_equal(dest.view, expected)


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("source_start, source_end, dest_start, dest_end, rate_start, rate_end", [
    (0, 500, 0, 500, 1.0, 1.0),       # plain copy
    (10, 20, 5, 400, 1.0, 1.0),       # whole positions, one frame read past
    (0, 0, 0, 499, 2.0, 2.0),
    (3, 0, 7, 900, 0.5, 0.5),
    (0, 0, 0, 600, 1.0, 2.0),         # glide up
    (900, 0, 0, 300, -1.5, -0.5),     # reading backward
    (0, 0, 0, 100, float("nan"), 1.0),
])
def test_pitch_shift(lib, bits, channels, source_start, source_end, dest_start, dest_end, rate_start, rate_end):
    rng = np.random.default_rng(12)
    source = random_wave(rng, bits, channels, 1000)
    dest = Guarded(random_wave(rng, bits, channels, 1000))
    expected = dest.view.copy()
    lib.PitchShift(ptr(source), ptr(expected), bits, channels, source_start, source_end, dest_start, dest_end,
                   rate_start, rate_end)
    raw.PitchShift(source, dest.view, bits, channels, source_start, source_end, dest_start, dest_end,
                   rate_start, rate_end)
    dest.check()
    np.testing.assert_array_equal(dest.view, expected)


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("source_span, output_span, splice_mode", [
    (1.25, 1.0, 0), (0.8, 1.0, 1), (1.5, 1.0, 2), (0.7, 1.0, 6), (1.3, 1.0, 9), (0.75, 0.9, 2), (1.0, 1.0, 2),
])
def test_streaming_stretch_over_a_stream(lib, bits, channels, source_span, output_span, splice_mode):
    rng = np.random.default_rng(13)
    rate = 8000
    frames = 40000
    source = voice_like(rng, bits, channels, frames, rate=rate)
    block = int(output_span * (rate // 2))
    segment = int(rate * output_span / 20)
    bpf = channels * bits // 8
    fields = dict(sampleRate=rate, bitsPerSample=bits, channels=channels, readPos=0, basePos=0)
    state = raw.StretchState(**fields)
    state_c = StretchStateC(**fields)
    dest = Guarded(np.zeros((block + segment) * channels, dtype_of(bits)))
    expected = dest.view.copy()
    advance = int(block * source_span / output_span) * bpf
    for _ in range(6):
        lib.TimeStretch_ps(ptr(source), ptr(expected), ctypes.byref(state_c), source_span, output_span,
                           splice_mode)
        raw.TimeStretch_ps(source, dest.view, state, source_span, output_span, splice_mode)
        dest.check()
        np.testing.assert_array_equal(dest.view, expected)
        assert [getattr(state, f) for f, _ in StretchStateC._fields_] == \
            [getattr(state_c, f) for f, _ in StretchStateC._fields_]
        state.readPos += advance
        state_c.readPos += advance


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("source_frames, dest_frames", [(300, 300), (300, 451), (451, 300), (1, 7), (0, 5)])
def test_streaming_resample(lib, bits, channels, source_frames, dest_frames):
    rng = np.random.default_rng(14)
    bpf = channels * bits // 8
    source = random_wave(rng, bits, channels, source_frames + 1)  # the frame after the block
    dest = Guarded(random_wave(rng, bits, channels, dest_frames))
    expected = dest.view.copy()
    lib.PitchShift_ps(ptr(source), ptr(expected), source_frames * bpf, dest_frames * bpf, bits, channels)
    raw.PitchShift_ps(source, dest.view, source_frames * bpf, dest_frames * bpf, bits, channels)
    dest.check()
    np.testing.assert_array_equal(dest.view, expected)


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("source_index, dest_index, hop, ramp", [(0, 0, 8, 4), (17, 230, 200, 100), (5, 5, 3, 9),
                                                                 (0, 0, 10, 0)])
def test_crossfade_mix(lib, bits, channels, source_index, dest_index, hop, ramp):
    rng = np.random.default_rng(15)
    source = random_wave(rng, bits, channels, 600)
    dest = Guarded(random_wave(rng, bits, channels, 600))
    expected = dest.view.copy()
    lib.PitchShift_ff(ptr(source), ptr(expected), source_index, dest_index, hop, ramp, bits, channels)
    raw.PitchShift_ff(source, dest.view, source_index, dest_index, hop, ramp, bits, channels)
    dest.check()
    np.testing.assert_array_equal(dest.view, expected)


TIME_MAP = np.array([[0, 0], [100, 250], [400, 300], [1000, 1200]], dtype=np.int32)


@pytest.mark.parametrize("name", ["tscnvd_g2n", "tscnvd_n2g", "tscnvd_g2nms", "tscnvd_n2gms"])
@pytest.mark.parametrize("position", [-5, 0, 1, 99, 100, 333, 999, 1000, 5000, 2147483647])
@pytest.mark.parametrize("pairs", [4, 3, 1])
def test_time_maps(lib, name, position, pairs):
    expected = getattr(lib, name)(ptr(TIME_MAP), pairs, position)
    assert getattr(raw, name)(TIME_MAP, pairs, position) == expected
    # The same table as records and as pairs.
    records = [raw.TimeMapPair(gPos=int(g), nPos=int(n)) for g, n in TIME_MAP]
    assert getattr(raw, name)(records, pairs, position) == expected
    assert getattr(raw, name)([tuple(map(int, p)) for p in TIME_MAP], pairs, position) == expected


@pytest.mark.parametrize("name", ["tscnvd_b2x", "tscnvd_x2b"])
@pytest.mark.parametrize("percent", [0, 50, 100, 237, -100])
@pytest.mark.parametrize("position", [-1, 0, 150, 999, 1000, 2000])
def test_scaled_time_maps(lib, name, percent, position):
    expected = getattr(lib, name)(ptr(TIME_MAP), 4, percent, position)
    assert getattr(raw, name)(TIME_MAP, 4, percent, position) == expected


def test_time_map_without_table(lib):
    assert raw.tscnvd_g2n(None, 4, 10) == lib.tscnvd_g2n(None, 4, 10) == 0


# --- spectral ----------------------------------------------------------------

@pytest.mark.parametrize("count", [2, 8, 1024, 3, 0])
def test_fft_round_trip(lib, count):
    rng = np.random.default_rng(16)
    samples = rng.integers(-32768, 32768, max(count, 1), dtype=np.int16)
    half = max(count // 2 + 1, 1)
    magnitude, phase = Guarded(np.zeros(half)), Guarded(np.zeros(half))
    mag_c, ph_c = np.zeros(half), np.zeros(half)
    status = lib.FFTWave(ptr(samples), ptr(mag_c), ptr(ph_c), count)
    if status == 2:
        with pytest.raises(ValueError):
            raw.FFTWave(samples, magnitude.view, phase.view, count)
        return
    raw.FFTWave(samples, magnitude.view, phase.view, count)
    magnitude.check()
    phase.check()
    np.testing.assert_array_equal(magnitude.view, mag_c)
    np.testing.assert_array_equal(phase.view, ph_c)
    back, back_c = Guarded(np.zeros(count, np.int16)), np.zeros(count, np.int16)
    assert lib.InvFFTWave(ptr(back_c), ptr(mag_c), ptr(ph_c), count) == 0
    raw.InvFFTWave(back.view, magnitude.view, phase.view, count)
    back.check()
    np.testing.assert_array_equal(back.view, back_c)


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("window", [0, 1, 2, 3, 4])
def test_windows(lib, bits, channels, window):
    rng = np.random.default_rng(17)
    wave = Guarded(random_wave(rng, bits, channels, 301))
    expected = wave.view.copy()
    lib.WndFunc(ptr(expected), 301, bits, channels, window)
    raw.WndFunc(wave.view, 301, bits, channels, window)
    wave.check()
    np.testing.assert_array_equal(wave.view, expected)


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("ratio", [1.3, 0.7, 1.0])
def test_formant_shift(lib, bits, channels, ratio):
    rng = np.random.default_rng(18)
    wave = Guarded(voice_like(rng, bits, channels, 1024))
    expected = wave.view.copy()
    assert lib.ShiftWaveFormant(ptr(expected), 1024, bits, channels, 0, ratio) == 0
    raw.ShiftWaveFormant(wave.view, 1024, bits, channels, 0, ratio)
    wave.check()
    np.testing.assert_array_equal(wave.view, expected)


# --- analysis ----------------------------------------------------------------

@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("channel_mode, steps, level_window", [(0, 1, 0), (1, 5, 100), (2, 20, -512), (3, 3, 50)])
def test_analysis(lib, bits, channels, channel_mode, steps, level_window):
    rng = np.random.default_rng(19)
    frames = 2048
    wave = voice_like(rng, bits, channels, frames)
    fields = dict(frameCount=frames, sampleRate=22050, bitsPerSample=bits, channels=channels, lowestNote=36,
                  semitoneCount=48, stepsPerSemitone=steps, channelMode=channel_mode, levelWindow=level_window)
    spectrum = Guarded(np.zeros(48 * steps, np.uint16))
    spectrum_c = np.zeros(48 * steps, np.uint16)
    out_c = [ctypes.c_int(0) for _ in range(3)]
    assert lib.ZQ_AnalyzeWaveData2(ptr(wave), ptr(spectrum_c), *[ctypes.byref(v) for v in out_c],
                                   ctypes.byref(AnalysisParamsC(**fields)), 440.0, 8.0) == 0
    result = raw.ZQ_AnalyzeWaveData2(wave, spectrum.view, raw.AnalysisParams(**fields), 440.0, 8.0)
    spectrum.check()
    assert result == tuple(v.value for v in out_c)
    np.testing.assert_array_equal(spectrum.view, spectrum_c)
    assert raw.ZQ_AnalyzeWaveData2(wave, None, raw.AnalysisParams(**fields), 440.0, 8.0, levels=False) is None


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("position, period, frames", [(0, 100, 1000), (500, 123, 1000), (990, 200, 1000),
                                                      (-50, 80, 1000), (10, -5, 1000), (0, 100, 0)])
def test_wave_pitch(lib, bits, channels, position, period, frames):
    rng = np.random.default_rng(20)
    wave = random_wave(rng, bits, channels, 1000)
    assert raw.GetWavePitch(wave, position, period, 0, bits, channels, frames) == \
        lib.GetWavePitch(ptr(wave), position, period, 0, bits, channels, frames)


@pytest.mark.parametrize("fields, with_table", [
    (dict(pointCount=300, applyStart=0, applyLength=300), False),
    (dict(pointCount=300, applyStart=50, applyLength=100, gridOffset=30), False),
    (dict(pointCount=300, applyStart=0, applyLength=300, useDegreeTable=1, keyNote=10, keyMode=1), True),
    (dict(pointCount=300, applyStart=-20, applyLength=1000), True),
    (dict(pointCount=0, applyStart=0, applyLength=10), False),
])
def test_tune_pitch(lib, fields, with_table):
    rng = np.random.default_rng(21)
    curve = (6000 + np.cumsum(rng.integers(-20, 21, 300))).astype(np.int32)
    flags = rng.choice(np.array([0, 0, 0, 1, 2], np.int32), 300)
    table = np.array([0, -10, 4, 16, -14, -2, -17, 2, 14, 0, 18, -12], np.int32) if with_table else None
    expected = curve.copy()
    assert lib.TunePitch(ptr(expected), ptr(flags), ctypes.byref(TuneParamsC(**fields)), ptr(table)) == 0
    guarded = Guarded(curve)
    raw.TunePitch(guarded.view, flags, raw.TuneParams(**fields), table)
    guarded.check()
    np.testing.assert_array_equal(guarded.view, expected)


# --- level -------------------------------------------------------------------

@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("block_index, block_frames", [(0, 100), (3, 250), (0, 0), (9, 100)])
def test_block_peaks(lib, bits, channels, block_index, block_frames):
    rng = np.random.default_rng(22)
    wave = random_wave(rng, bits, channels, 1000)
    out = [ctypes.c_int(0), ctypes.c_int(0)]
    assert lib.GetWVol(ptr(wave), bits, channels, block_index, block_frames, *map(ctypes.byref, out)) == 0
    assert raw.GetWVol(wave, bits, channels, block_index, block_frames) == tuple(v.value for v in out)


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("start, count", [(0, 1000), (123, 456), (999, 1), (5, 0)])
def test_ranges(lib, bits, channels, start, count):
    rng = np.random.default_rng(23)
    wave = random_wave(rng, bits, channels, 1000)
    out = [ctypes.c_int(0) for _ in range(4)]
    assert lib.RangeWaveData(ptr(wave), bits, channels, start, count, *map(ctypes.byref, out)) == 0
    assert raw.RangeWaveData(wave, bits, channels, start, count) == tuple(v.value for v in out)


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("start, end, g0, g1, half", [
    (0, 1000, 0.5, 0.5, 0), (100, 900, 0.0, 2.0, 0), (0, 1000, 1.0, 3.0, 1), (10, 500, 2.0, 0.25, 1),
    (0, 1000, 1.0, 1.0, 0), (0, 1000, float("nan"), 1.0, 0), (500, 400, 2.0, 2.0, 0)])
def test_gain_ramps(lib, bits, channels, start, end, g0, g1, half):
    rng = np.random.default_rng(24)
    wave = Guarded(random_wave(rng, bits, channels, 1000))
    expected = wave.view.copy()
    assert lib.ChWaveVolume(ptr(expected), bits, channels, start, end, g0, g1, half) == 0
    raw.ChWaveVolume(wave.view, bits, channels, start, end, g0, g1, half)
    wave.check()
    np.testing.assert_array_equal(wave.view, expected)


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("mode", [0, 1, 2, 3, 4, 5])
@pytest.mark.parametrize("extra_bytes", [0, 1, 3])
def test_matrix(lib, bits, channels, mode, extra_bytes):
    rng = np.random.default_rng(25)
    wave = Guarded(random_wave(rng, bits, channels, 500))
    expected = wave.view.copy()
    byte_count = wave.view.nbytes - 4 * channels * bits // 8 + extra_bytes
    lib.Matrix(ptr(expected), byte_count, bits, channels, mode)
    raw.Matrix(wave.view, byte_count, bits, channels, mode)
    wave.check()
    np.testing.assert_array_equal(wave.view, expected)


@pytest.mark.parametrize("bits", [8, 16])
def test_mono_to_stereo(lib, bits):
    rng = np.random.default_rng(26)
    source = random_wave(rng, bits, 1, 333)
    dest = Guarded(np.zeros(666, dtype_of(bits)))
    expected = dest.view.copy()
    lib.Mono2Ste(ptr(source), ptr(expected), bits, 333)
    raw.Mono2Ste(source, dest.view, bits, 333)
    dest.check()
    np.testing.assert_array_equal(dest.view, expected)


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("frames, dest_index, source_index", [(500, 0, 0), (100, 400, 17), (0, 0, 0)])
def test_mix(lib, bits, channels, frames, dest_index, source_index):
    rng = np.random.default_rng(27)
    source = random_wave(rng, bits, channels, 500)
    dest = Guarded(random_wave(rng, bits, channels, 500))
    expected = dest.view.copy()
    assert lib.AddWaveData(ptr(expected), ptr(source), frames, dest_index, source_index, bits, channels) == 0
    raw.AddWaveData(dest.view, source, frames, dest_index, source_index, bits, channels)
    dest.check()
    np.testing.assert_array_equal(dest.view, expected)


def eq_settings(rate):
    centres = [31.25 * 2 ** i for i in range(10)]
    gains = [6.0, -3.0, 0.0, 12.0, -12.0, 2.5, 0.0, -6.0, 4.0, 9.0]
    return centres, gains


@pytest.mark.parametrize("bits, channels", FORMATS)
@pytest.mark.parametrize("rate, sharpness, volume, balance", [(44100, 4.0, 1.0, 0.0), (8000, 1.5, 0.8, 0.4),
                                                              (22050, 10.0, 1.7, -0.6)])
def test_equalizer_over_blocks(lib, bits, channels, rate, sharpness, volume, balance):
    rng = np.random.default_rng(28)
    centres, gains = eq_settings(rate)
    settings = raw.EqSettings(rate, sharpness, centres, gains)
    settings_c = EqSettingsC(rate, sharpness, (ctypes.c_double * 10)(*centres), (ctypes.c_double * 10)(*gains))
    block = raw.EqBlock()
    block_c = np.zeros(190)
    raw.SetEqPrm(settings, block)
    lib.SetEqPrm(ctypes.byref(settings_c), ptr(block_c))
    np.testing.assert_array_equal(block.values(), block_c)
    for frames in (700, 1, 333):  # the histories carry across calls
        wave = Guarded(random_wave(rng, bits, channels, frames))
        expected = wave.view.copy()
        work, work_c = Guarded(np.zeros(frames)), np.zeros(frames)
        assert lib.Equalize(ptr(block_c), ptr(expected), ptr(work_c), expected.nbytes, bits, channels, volume,
                            balance) == 0
        raw.Equalize(block, wave.view, work.view, wave.view.nbytes, bits, channels, volume, balance)
        wave.check()
        work.check()
        np.testing.assert_array_equal(wave.view, expected)
        np.testing.assert_array_equal(block.values(), block_c)


@pytest.mark.parametrize("count, key_range", [(1000, 1 << 31), (1000, 3), (1, 10), (0, 10), (500, 1)])
def test_sort(lib, count, key_range):
    rng = np.random.default_rng(29)
    keys = rng.integers(-key_range, key_range, max(count, 1), dtype=np.int64).astype(np.int32)
    values = np.arange(keys.size, dtype=np.int32)
    keys_c, values_c = keys.copy(), values.copy()
    assert lib.QuickSort(ptr(keys_c), ptr(values_c), count) == 0
    raw.QuickSort(keys, values, count)
    np.testing.assert_array_equal(keys, keys_c)
    np.testing.assert_array_equal(values, values_c)
