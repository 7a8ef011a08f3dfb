"""The operations' conventions: dtypes, shapes and the float rule, argument
checks and their messages, progress, cancellation, threads and memory."""

import os
import threading
import tracemalloc

import numpy as np
import pytest
import soundfile

import tarnolim
from test_operations_equal_tool import CLIP, make_input

RATE = 22050


def speech():
    return soundfile.read(CLIP, dtype="int16")[0]


# --- samples in and out ----------------------------------------------------

OPERATIONS = [
    ("stretch", lambda x: tarnolim.stretch(x, RATE, 1.3)),
    ("stream stretch", lambda x: tarnolim.stretch(x, RATE, 0.9, stream=True)),
    ("pitch", lambda x: tarnolim.pitch_shift(x, RATE, 2)),
    ("varispeed", lambda x: tarnolim.pitch_shift(x, RATE, 2, varispeed=True)),
    ("formant", lambda x: tarnolim.formant_shift(x, RATE, 1.3)),
    ("eq", lambda x: tarnolim.equalize(x, RATE, [(300, 6)])),
    ("gain", lambda x: tarnolim.gain(x, RATE, -3)),
    ("fade", lambda x: tarnolim.fade(x, RATE, 0.1, 0.1)),
    ("correct", lambda x: tarnolim.correct(x, RATE, key="C", scale="major")),
]


@pytest.mark.parametrize("name, call", OPERATIONS)
@pytest.mark.parametrize("shape", ["flat", "column", "stereo"])
@pytest.mark.parametrize("dtype", [np.int16, np.uint8, np.float64, np.float32])
def test_result_keeps_dtype_and_shape_convention(name, call, shape, dtype):
    x = speech()[:12000]
    if dtype == np.uint8:
        x = ((x.astype(np.int32) >> 8) + 128).astype(np.uint8)
    elif dtype != np.int16:
        x = (x / 32768.0).astype(dtype)
    if shape == "column":
        x = x[:, None]
    elif shape == "stereo":
        x = np.stack([x, x[::-1]], axis=1)
    y = call(x)
    assert y.dtype == dtype
    assert y.ndim == x.ndim and y.shape[1:] == x.shape[1:]
    assert y.flags.c_contiguous


@pytest.mark.parametrize("name, call", OPERATIONS)
def test_floats_are_worked_on_as_16bit(name, call):
    """A float array as soundfile reads a 16-bit file gives the int16 result / 32768."""
    x16 = speech()[:12000]
    x = soundfile.read(CLIP, dtype="float64")[0][:12000]
    np.testing.assert_array_equal(np.round(x * 32768).astype(np.int16), x16)  # the rule's round trip
    np.testing.assert_array_equal(call(x), call(x16) / 32768.0)


@pytest.mark.parametrize("values, expected", [
    ([0.0, 1.0, -1.0, 0.5, -0.5], [0, 32767, -32768, 16384, -16384]),  # +1 clips to 32767
    ([2.0, -3.0, 1e9], [32767, -32768, 32767]),                       # clipped
    ([0.5 / 32768, 1.5 / 32768, -0.5 / 32768], [0, 2, 0]),           # halves to even
])
def test_float_conversion_rule(values, expected):
    # A gain of 0 dB passes the converted samples through unchanged.
    out = tarnolim.gain(np.array(values), RATE, 0.0)
    np.testing.assert_array_equal(out * 32768, expected)


def test_non_contiguous_input_is_read_as_given():
    x = np.stack([speech()[:5000]] * 2, axis=1)
    left = x[:, 0]  # a strided view
    np.testing.assert_array_equal(tarnolim.gain(left, RATE, -6), tarnolim.gain(left.copy(), RATE, -6))


def test_big_endian_int16_is_read_by_value():
    x = speech()[:5000]
    np.testing.assert_array_equal(tarnolim.gain(x.astype(">i2"), RATE, -6), tarnolim.gain(x, RATE, -6))


def test_empty_input():
    assert tarnolim.gain(np.zeros(0, np.int16), RATE, -6).shape == (0,)
    assert len(tarnolim.analyze(np.zeros((0, 2), np.int16), RATE)) == 0


def test_output_lengths():
    x = speech()
    assert len(tarnolim.stretch(x, RATE, 1.25)) == round(len(x) * 1.25)
    assert len(tarnolim.stretch(x[:3], RATE, 0.25)) == 1
    assert len(tarnolim.pitch_shift(x, RATE, 5)) == len(x)
    assert len(tarnolim.formant_shift(x, RATE, 0.5)) == len(x)
    assert len(tarnolim.correct(x, RATE)) == len(x)


def test_analysis_curve():
    x = speech()
    curve = tarnolim.analyze(x, RATE, hop_ms=20)
    assert len(curve) == int(np.ceil(len(x) / (0.02 * RATE)))
    np.testing.assert_allclose(curve.time[1:] - curve.time[:-1], 0.02, atol=1 / RATE)
    assert curve.voiced.any() and not curve.voiced.all()
    voiced = curve.voiced
    # Hz and cents say the same pitch.
    np.testing.assert_allclose(curve.hz[voiced], 440 * 2 ** ((curve.cents[voiced] - 6900) / 1200), rtol=1e-12)
    assert ((65 <= curve.hz[voiced]) & (curve.hz[voiced] <= 1000)).all()
    assert ((0 <= curve.peak) & (curve.peak <= 65535)).all()


def test_a_tone_has_its_pitch():
    t = np.arange(RATE) / RATE
    x = (0.5 * np.sin(2 * np.pi * 220.0 * t) + 0.2 * np.sin(2 * np.pi * 440.0 * t))
    curve = tarnolim.analyze(x, RATE)
    middle = curve.cents[curve.voiced][10:-10]
    assert len(middle) > 50
    assert np.abs(middle - 5700).max() <= 5  # A3 = 220 Hz


def test_correct_moves_a_detuned_tone_to_the_note():
    t = np.arange(2 * RATE) / RATE
    hz = 220.0 * 2 ** (30 / 1200)  # A3 + 30 cents
    x = 0.5 * np.sin(2 * np.pi * hz * t) + 0.2 * np.sin(2 * np.pi * 2 * hz * t)
    y, plan = tarnolim.correct(x, RATE, return_plan=True)
    assert plan["notes"] and plan["notes"][0]["target_cents"] == 5700
    after = tarnolim.analyze(y, RATE)
    assert abs(np.median(after.cents[after.voiced]) - 5700) <= 5
    assert isinstance(plan["sung"], tarnolim.PitchCurve)
    assert len(plan["corrected_cents"]) == len(plan["sung"])


def test_correct_at_strength_zero_and_on_silence_changes_nothing():
    x = speech()
    np.testing.assert_array_equal(tarnolim.correct(x, RATE, strength=0.0), x)
    silence = np.zeros(20000, np.int16)
    np.testing.assert_array_equal(tarnolim.correct(silence, RATE), silence)


def test_note_names_and_just_intonation():
    assert tarnolim.note_name(6900) == "A4"
    assert tarnolim.note_name(6112) == "C#4+12"
    assert tarnolim.note_name(3970) == "E2-30"
    ratios = [1, 16 / 15, 9 / 8, 6 / 5, 5 / 4, 4 / 3, 45 / 32, 3 / 2, 8 / 5, 5 / 3, 16 / 9, 15 / 8]
    assert tarnolim.just_intonation() == [round(1200 * np.log2(r)) - 100 * d for d, r in enumerate(ratios)]


# --- refused arguments -------------------------------------------------------

X = np.zeros(4000, np.int16)
REFUSED = [
    ("list", lambda: tarnolim.gain([0, 1, 2], RATE, 1), TypeError, "numpy array"),
    ("int32", lambda: tarnolim.gain(X.astype(np.int32), RATE, 1), TypeError, "dtype int16, uint8"),
    ("int8", lambda: tarnolim.gain(X.astype(np.int8), RATE, 1), TypeError, "not int8"),
    ("complex", lambda: tarnolim.gain(X.astype(complex), RATE, 1), TypeError, "dtype"),
    ("channels first", lambda: tarnolim.gain(np.zeros((2, 4000), np.int16), RATE, 1), ValueError, ".T"),
    ("three channels", lambda: tarnolim.gain(np.zeros((4000, 3), np.int16), RATE, 1), ValueError,
     "(frames, 2)"),
    ("3-d", lambda: tarnolim.gain(np.zeros((4, 4, 2), np.int16), RATE, 1), ValueError, "shaped"),
    ("NaN", lambda: tarnolim.gain(np.array([0.0, np.nan]), RATE, 1), ValueError, "not finite"),
    ("rate float", lambda: tarnolim.gain(X, 22050.0, 1), TypeError, "rate must be an int"),
    ("rate low", lambda: tarnolim.gain(X, 999, 1), ValueError, "1000 Hz or more"),
    ("rate bool", lambda: tarnolim.gain(X, True, 1), TypeError, "rate"),
    ("factor", lambda: tarnolim.stretch(X, RATE, 5), ValueError, "factor must be in 0.25 ... 4, not 5"),
    ("factor type", lambda: tarnolim.stretch(X, RATE, "2"), TypeError, "factor must be a number"),
    ("splice without stream", lambda: tarnolim.stretch(X, RATE, 1.2, splice="zero"), ValueError,
     "need stream=True"),
    ("splice name", lambda: tarnolim.stretch(X, RATE, 1.2, stream=True, splice="best"), ValueError,
     "'none', 'zero', 'similar'"),
    ("fade name", lambda: tarnolim.stretch(X, RATE, 1.2, stream=True, fade="cubic"), ValueError, "'power'"),
    ("semitones", lambda: tarnolim.pitch_shift(X, RATE, 25), ValueError, "semitones must be in -24 ... 24"),
    ("cents sum", lambda: tarnolim.pitch_shift(X, RATE, 23, cents=150), ValueError, "semitones + cents / 100"),
    ("glide without varispeed", lambda: tarnolim.pitch_shift(X, RATE, 1, glide_to=3), ValueError,
     "needs varispeed=True"),
    ("glide range", lambda: tarnolim.pitch_shift(X, RATE, 1, varispeed=True, glide_to=30), ValueError,
     "glide_to must be in"),
    ("formant ratio", lambda: tarnolim.formant_shift(X, RATE, 0.1), ValueError, "ratio must be in 0.25 ... 4"),
    ("eleven bands", lambda: tarnolim.equalize(X, RATE, [(100, 1)] * 11), ValueError, "at most 10 bands"),
    ("band pair", lambda: tarnolim.equalize(X, RATE, [(100, 1, 2)]), ValueError, "pair (hz, db)"),
    ("band above half rate", lambda: tarnolim.equalize(X, RATE, [(11025, 1)]), ValueError, "below half the rate"),
    ("band gain", lambda: tarnolim.equalize(X, RATE, [(100, 30)]), ValueError, "band 0 gain (dB) must be in"),
    ("bands type", lambda: tarnolim.equalize(X, RATE, 5), TypeError, "(hz, db) pairs"),
    ("sharpness", lambda: tarnolim.equalize(X, RATE, sharpness=0), ValueError, "sharpness must be in 0.1"),
    ("volume", lambda: tarnolim.equalize(X, RATE, volume=17), ValueError, "volume must be in 0 ... 16"),
    ("balance", lambda: tarnolim.equalize(X, RATE, balance=-2), ValueError, "balance must be in -1 ... 1"),
    ("gain db", lambda: tarnolim.gain(X, RATE, 50), ValueError, "db must be in -96 ... 48"),
    ("fade too long", lambda: tarnolim.fade(X, RATE, 1.0), ValueError, "longer than the input"),
    ("fade negative", lambda: tarnolim.fade(X, RATE, -1.0), ValueError, "fade_in must be in 0 ... 3600"),
    ("channels mode", lambda: tarnolim.channels(X, RATE, "swap"), ValueError, "'diff', 'mean'"),
    ("channels mono", lambda: tarnolim.channels(X, RATE, "diff"), ValueError, "needs a stereo input"),
    ("channels stereo twice", lambda: tarnolim.channels(np.zeros((10, 2), np.int16), RATE, "stereo"), ValueError,
     "already stereo"),
    ("mix b", lambda: tarnolim.mix(X, "b", RATE), TypeError, "b must be a numpy array"),
    ("hop", lambda: tarnolim.analyze(X, RATE, hop_ms=0.5), ValueError, "hop_ms must be in 1 ... 1000"),
    ("reference", lambda: tarnolim.analyze(X, RATE, reference_hz=300), ValueError, "reference_hz"),
    ("tune curve", lambda: tarnolim.tune(X), TypeError, "PitchCurve"),
    ("tune key", lambda: tarnolim.tune(tarnolim.analyze(X, RATE), key="H"), ValueError, "note name"),
    ("tune mode", lambda: tarnolim.tune(tarnolim.analyze(X, RATE), key="A", mode="dorian"), ValueError,
     "'major', 'minor'"),
    ("grid offset", lambda: tarnolim.tune(tarnolim.analyze(X, RATE), grid_offset=101), ValueError,
     "grid_offset must be in -100 ... 100"),
    ("scale without key", lambda: tarnolim.correct(X, RATE, scale="major"), ValueError, "needs a key"),
    ("strength", lambda: tarnolim.correct(X, RATE, strength=1.5), ValueError, "strength must be in 0 ... 1"),
    ("degrees count", lambda: tarnolim.correct(X, RATE, key="C", degrees=[0] * 11), ValueError, "12 values"),
    ("degrees name", lambda: tarnolim.correct(X, RATE, key="C", degrees="pythagorean"), ValueError, "'just'"),
    ("degrees without key", lambda: tarnolim.correct(X, RATE, degrees="just"), ValueError, "need a key"),
    ("target curve order", lambda: tarnolim.correct(X, RATE, target_curve=[(1.0, 5700), (0.5, 5800)]),
     ValueError, "rising time"),
    ("end before start", lambda: tarnolim.correct(X, RATE, start=1.0, end=0.5), ValueError, "end must be in"),
    ("progress", lambda: tarnolim.gain(X, RATE, 1, progress=3), TypeError, "progress must be a callable"),
    ("cancel", lambda: tarnolim.gain(X, RATE, 1, cancel=True), TypeError, "tarnolim.Cancel"),
]


@pytest.mark.parametrize("call, exception, fragment", [pytest.param(*c[1:], id=c[0]) for c in REFUSED])
def test_refused(call, exception, fragment):
    with pytest.raises(exception) as info:
        call()
    assert fragment in str(info.value)


def test_mix_of_different_lengths_and_formats():
    a = np.full(100, 1000, np.int16)
    b = np.full((50, 2), 200, np.uint8)  # 8-bit, on the 16-bit scale (200 - 128) * 256
    out = tarnolim.mix(a, b, RATE)
    assert out.shape == (100, 2) and out.dtype == np.int16
    np.testing.assert_array_equal(out[:50], 1000 + 72 * 256)
    np.testing.assert_array_equal(out[50:], 1000)


# --- progress, cancellation, threads ----------------------------------------

def long_input():
    return np.tile(speech(), 4)


def test_progress_reports_rising_frames_up_to_the_total():
    x = long_input()
    calls = []
    tarnolim.stretch(x, RATE, 1.2, progress=lambda done, total: calls.append((done, total)))
    assert len(calls) >= 2
    assert all(total == len(x) for _, total in calls)
    done = [d for d, _ in calls]
    assert done == sorted(done) and done[-1] == len(x)


@pytest.mark.parametrize("operation", [
    lambda x, **k: tarnolim.stretch(x, RATE, 1.2, **k), lambda x, **k: tarnolim.formant_shift(x, RATE, 1.2, **k),
    lambda x, **k: tarnolim.analyze(x, RATE, **k), lambda x, **k: tarnolim.correct(x, RATE, **k)])
def test_cancel_before_and_during(operation):
    x = long_input()
    token = tarnolim.Cancel()
    token.set()
    with pytest.raises(tarnolim.Cancelled, match="cancelled"):
        operation(x, cancel=token)
    token.clear()
    calls = []

    def stop_after_first(done, total):
        calls.append(done)
        token.set()

    with pytest.raises(tarnolim.Cancelled):
        operation(x, progress=stop_after_first, cancel=token)
    assert len(calls) == 1


def test_an_exception_in_progress_stops_the_work_and_is_raised():
    calls = []

    def fail(done, total):
        calls.append(done)
        raise KeyError("enough")

    with pytest.raises(KeyError, match="enough"):
        tarnolim.pitch_shift(long_input(), RATE, 3, progress=fail)
    assert len(calls) == 1


def test_cancel_from_another_thread():
    x = np.tile(speech(), 4)
    token = tarnolim.Cancel()
    started, cancelled = threading.Event(), threading.Event()
    outcome = []

    def first_block_done(done, total):
        # The work waits here, on its own thread, until the token is set.
        started.set()
        cancelled.wait(60)

    def work():
        try:
            tarnolim.formant_shift(x, RATE, 1.2, progress=first_block_done, cancel=token)
            outcome.append("finished")
        except tarnolim.Cancelled:
            outcome.append("cancelled")

    thread = threading.Thread(target=work)
    thread.start()
    assert started.wait(60)
    token.set()
    cancelled.set()
    thread.join()
    assert outcome == ["cancelled"]


def test_threads_give_the_serial_results():
    inputs = [make_input(kind)[0] for kind in ("16bit-mono", "16bit-stereo", "8bit-mono", "8bit-stereo")]
    jobs = [lambda x: tarnolim.stretch(x, RATE, 1.3), lambda x: tarnolim.formant_shift(x, RATE, 0.8),
            lambda x: tarnolim.pitch_shift(x, RATE, -3), lambda x: tarnolim.analyze(x, RATE).cents]
    tasks = [(job, x) for job in jobs for x in inputs]
    serial = [job(x) for job, x in tasks]
    results = [None] * len(tasks)

    def run(i):
        job, x = tasks[i]
        results[i] = job(x)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(tasks))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for ours, theirs in zip(results, serial):
        np.testing.assert_array_equal(ours, theirs)


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def many_calls(count):
    x = speech()[:3000]
    stereo = np.stack([x, x], axis=1)
    token = tarnolim.Cancel()
    for i in range(count):
        tarnolim.stretch(x, RATE, 1.5)
        tarnolim.gain(stereo, RATE, -3.0, progress=lambda d, t: None)
        tarnolim.channels(stereo, RATE, "diff")
        tarnolim.mix(x, stereo, RATE)
        tarnolim.tune(tarnolim.analyze(x, RATE, hop_ms=50))
        stream = tarnolim.Stream("stretch", RATE, factor=0.9)
        stream.process(x)
        stream.finish()
        try:
            tarnolim.stretch(x, RATE, 9.0)
        except ValueError:
            pass
        token.set()
        try:
            tarnolim.gain(x, RATE, 1.0, cancel=token)
        except tarnolim.Cancelled:
            pass
        token.clear()


def test_ten_thousand_calls_leak_nothing():
    many_calls(100)
    tracemalloc.start()
    rss_before = rss_bytes()
    before = tracemalloc.take_snapshot()
    many_calls(10000)
    after = tracemalloc.take_snapshot()
    rss_after = rss_bytes()
    tracemalloc.stop()
    grown = sum(stat.size_diff for stat in after.compare_to(before, "filename"))
    assert grown < 64 * 1024, f"Python allocations grew by {grown} bytes"
    if not os.environ.get("TARNOLIM_SANITIZED"):
        assert rss_after - rss_before < 8 * 1024 * 1024, f"RSS grew by {rss_after - rss_before} bytes"


def test_every_function_is_documented():
    import tarnolim.raw as raw
    public = [getattr(tarnolim, n) for n in tarnolim.__all__ if n != "raw"]
    exports = [getattr(raw, n) for n in dir(raw) if callable(getattr(raw, n)) and not n.startswith("_")
               and not isinstance(getattr(raw, n), type)]
    assert len(exports) == 33
    for function in public + exports:
        doc = function.__doc__ or ""
        # pybind11 puts the signature on the first line; the text follows it.
        text = doc.split("\n", 1)[1] if doc.startswith(function.__name__ + "(") else doc
        assert len(text.strip()) > 20, function.__name__


@pytest.mark.parametrize("call", [
    lambda x, t: tarnolim.formant_shift(x, RATE, 1.3, threads=t),
    lambda x, t: tarnolim.analyze(x, RATE, threads=t).cents,
    lambda x, t: tarnolim.equalize(x, RATE, [(500, 6)], threads=t),
    lambda x, t: tarnolim.correct(x, RATE, key="D", threads=t)])
def test_thread_count_does_not_change_results(call):
    x = make_input("16bit-stereo")[0]
    one = call(x, 1)
    for threads in (0, 3):
        np.testing.assert_array_equal(call(x, threads), one)


def test_thread_count_is_checked():
    with pytest.raises(ValueError, match="threads must be in 0 ... 1024"):
        tarnolim.gain(X, RATE, 1, threads=-1)
