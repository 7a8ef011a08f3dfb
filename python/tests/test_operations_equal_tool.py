"""The package's operations give what the tool writes for the same input and
settings, sample for sample: the tool runs on a WAV file, the package on the
same samples as numpy arrays."""

import csv
import pathlib
import subprocess

import numpy as np
import pytest
import soundfile

import tarnolim

CLIP = pathlib.Path(__file__).resolve().parents[2] / "tools" / "data" / "speech.wav"


def clip_16bit():
    samples, rate = soundfile.read(CLIP, dtype="int16")
    return samples, rate


def make_input(kind):
    """Inputs in the four formats, made from the speech clip."""
    mono, rate = clip_16bit()
    if kind.endswith("stereo"):
        # The right channel lags and is quieter, so the channels differ.
        right = np.concatenate([np.zeros(441, np.int16), mono[:-441]]) // 2
        samples = np.stack([mono, right], axis=1).astype(np.int16)
    else:
        samples = mono
    if kind.startswith("8bit"):
        samples = ((samples.astype(np.int32) >> 8) + 128).astype(np.uint8)
    return samples, rate


KINDS = ["16bit-mono", "16bit-stereo", "8bit-mono", "8bit-stereo"]


def write_wav(path, samples, rate):
    # soundfile writes 8-bit files from int16 on the 16-bit scale, exactly.
    subtype = "PCM_U8" if samples.dtype == np.uint8 else "PCM_16"
    soundfile.write(path, as_16bit_scale(samples), rate, subtype=subtype)


def as_16bit_scale(samples):
    """Samples as soundfile reads them into int16: 8-bit ones as (byte - 128) * 256."""
    if samples.dtype == np.uint8:
        return ((samples.astype(np.int16) - 128) * 256).astype(np.int16)
    return samples


def run_tool(tool, *arguments):
    done = subprocess.run([str(tool), *map(str, arguments)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def tool_output(tool, tmp_path, samples, rate, command, *options, inputs=None):
    paths = []
    for i, s in enumerate(inputs if inputs is not None else [samples]):
        path = tmp_path / f"in{i}.wav"
        write_wav(path, s, rate)
        paths.append(path)
    out = tmp_path / "out.wav"
    run_tool(tool, command, *paths, out, *options)
    info = soundfile.info(out)
    written, _ = soundfile.read(out, dtype="int16", always_2d=False)
    return written, info


def assert_same_samples(ours, theirs, info, expected_dtype):
    assert ours.dtype == expected_dtype
    if expected_dtype == np.uint8:
        assert info.subtype == "PCM_U8"
    np.testing.assert_array_equal(as_16bit_scale(ours), theirs)


CASES = [
    ("stretch", ["--factor", "1.25"], lambda x, r: tarnolim.stretch(x, r, 1.25)),
    ("stretch", ["--factor", "0.8"], lambda x, r: tarnolim.stretch(x, r, 0.8)),
    ("stretch", ["--factor", "1.5", "--stream"], lambda x, r: tarnolim.stretch(x, r, 1.5, stream=True)),
    ("stretch", ["--factor", "0.7", "--stream", "--splice", "zero", "--fade", "linear"],
     lambda x, r: tarnolim.stretch(x, r, 0.7, stream=True, splice="zero", fade="linear")),
    ("stretch", ["--factor", "1.1", "--stream", "--splice", "none", "--fade", "mean"],
     lambda x, r: tarnolim.stretch(x, r, 1.1, stream=True, splice="none", fade="mean")),
    ("stretch", ["--factor", "1.2", "--stream", "--splice", "none"],
     lambda x, r: tarnolim.stretch(x, r, 1.2, stream=True, splice="none")),
    ("stretch", ["--factor", "0.9", "--stream", "--fade", "power"],
     lambda x, r: tarnolim.stretch(x, r, 0.9, stream=True, fade="power")),
    ("pitch", ["--semitones", "3"], lambda x, r: tarnolim.pitch_shift(x, r, 3)),
    ("pitch", ["--semitones", "-4.5"], lambda x, r: tarnolim.pitch_shift(x, r, -4, cents=-50)),
    ("pitch", ["--semitones", "-5", "--varispeed"], lambda x, r: tarnolim.pitch_shift(x, r, -5, varispeed=True)),
    ("pitch", ["--semitones", "0", "--varispeed", "--glide-to", "12"],
     lambda x, r: tarnolim.pitch_shift(x, r, 0, varispeed=True, glide_to=12)),
    ("formant", ["--ratio", "1.2"], lambda x, r: tarnolim.formant_shift(x, r, 1.2)),
    ("formant", ["--ratio", "0.8"], lambda x, r: tarnolim.formant_shift(x, r, 0.8)),
    ("eq", ["--band", "120:-6", "--band", "3000:4", "--sharpness", "4", "--volume", "0.9"],
     lambda x, r: tarnolim.equalize(x, r, [(120, -6), (3000, 4)], sharpness=4, volume=0.9)),
    ("eq", ["--band", "500:12", "--balance", "0.4"], lambda x, r: tarnolim.equalize(x, r, [(500, 12)], balance=0.4)),
    ("gain", ["--db", "-6"], lambda x, r: tarnolim.gain(x, r, -6)),
    ("gain", ["--db", "9.5"], lambda x, r: tarnolim.gain(x, r, 9.5)),
    ("fade", ["--in", "0.5", "--out", "1.5"], lambda x, r: tarnolim.fade(x, r, 0.5, 1.5)),
    ("fade", ["--out", "0.25"], lambda x, r: tarnolim.fade(x, r, fade_out=0.25)),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("command, options, call", [pytest.param(*c, id=f"{c[0]} {' '.join(c[1])}")
                                                    for c in CASES])
def test_equals_tool(tool, tmp_path, kind, command, options, call):
    samples, rate = make_input(kind)
    theirs, info = tool_output(tool, tmp_path, samples, rate, command, *options)
    ours = call(samples, rate)
    assert_same_samples(ours, theirs, info, samples.dtype)
    assert ours.shape[1:] == samples.shape[1:]


@pytest.mark.parametrize("kind", ["16bit-stereo", "8bit-stereo"])
@pytest.mark.parametrize("mode", ["diff", "mean", "left", "right"])
def test_channels_equal_tool(tool, tmp_path, kind, mode):
    samples, rate = make_input(kind)
    theirs, info = tool_output(tool, tmp_path, samples, rate, "channels", "--mode", mode)
    assert_same_samples(tarnolim.channels(samples, rate, mode), theirs, info, samples.dtype)


@pytest.mark.parametrize("kind", ["16bit-mono", "8bit-mono"])
def test_mono_to_stereo_equals_tool(tool, tmp_path, kind):
    samples, rate = make_input(kind)
    theirs, info = tool_output(tool, tmp_path, samples, rate, "channels", "--mode", "stereo")
    ours = tarnolim.channels(samples, rate, "stereo")
    assert ours.shape == (samples.shape[0], 2)
    assert_same_samples(ours, theirs, info, samples.dtype)


@pytest.mark.parametrize("kind_a, kind_b, length_b", [
    ("16bit-mono", "16bit-mono", 20000), ("16bit-stereo", "16bit-mono", None), ("8bit-mono", "16bit-stereo", 30000),
    ("8bit-stereo", "8bit-mono", None), ("16bit-mono", "8bit-mono", 90000)])
def test_mix_equals_tool(tool, tmp_path, kind_a, kind_b, length_b):
    a, rate = make_input(kind_a)
    b, _ = make_input(kind_b)
    b = b[::-1].copy()
    if length_b is not None:
        b = np.resize(b, (length_b,) + b.shape[1:])
    theirs, info = tool_output(tool, tmp_path, None, rate, "mix", inputs=[a, b])
    ours = tarnolim.mix(a, b, rate)
    expected_dtype = np.int16 if np.int16 in (a.dtype, b.dtype) else np.uint8
    assert_same_samples(ours, theirs, info, expected_dtype)


def tool_curve(tool, tmp_path, samples, rate, *options):
    path, table = tmp_path / "in.wav", tmp_path / "curve.csv"
    write_wav(path, samples, rate)
    run_tool(tool, "analyze", path, "--csv", table, *options)
    with open(table, newline="") as f:
        return list(csv.DictReader(f))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("hop_ms", [10.0, 3.7])
def test_analysis_equals_tool(tool, tmp_path, kind, hop_ms):
    samples, rate = make_input(kind)
    rows = tool_curve(tool, tmp_path, samples, rate, "--hop", hop_ms)
    curve = tarnolim.analyze(samples, rate, hop_ms=hop_ms)
    assert len(curve) == len(rows)
    assert [f"{t:.4f}" for t in curve.time] == [r["time_s"] for r in rows]
    np.testing.assert_array_equal(curve.voiced, [r["voiced"] == "1" for r in rows])
    np.testing.assert_array_equal(curve.cents[curve.voiced], [int(r["cents"]) for r in rows if r["voiced"] == "1"])
    np.testing.assert_array_equal(curve.peak, [int(r["peak_level"]) for r in rows])
    np.testing.assert_array_equal(curve.harmonic, [int(r["harmonic_level"]) for r in rows])
    voiced_hz = [f"{h:.2f}" for h in curve.hz[curve.voiced]]
    assert voiced_hz == [r["hz"] for r in rows if r["voiced"] == "1"]
    assert [n for n in curve.notes() if n] == [r["note"] for r in rows if r["voiced"] == "1"]


@pytest.mark.parametrize("options, keywords", [
    ([], {}), (["--grid-offset", "30"], dict(grid_offset=30)), (["--key", "A", "--mode", "minor"],
                                                                dict(key="A", mode="minor")),
    (["--key", "Eb"], dict(key="Eb"))])
def test_tune_equals_tool(tool, tmp_path, options, keywords):
    samples, rate = make_input("16bit-mono")
    rows = tool_curve(tool, tmp_path, samples, rate, "--tune", *options)
    curve = tarnolim.analyze(samples, rate)
    tuned = tarnolim.tune(curve, **keywords)
    assert tuned.dtype == np.int32
    np.testing.assert_array_equal(tuned[curve.voiced], [int(r["tuned_cents"]) for r in rows if r["voiced"] == "1"])


@pytest.mark.parametrize("kind", KINDS)
def test_levels_equal_tool_info(tool, tmp_path, kind):
    samples, rate = make_input(kind)
    path = tmp_path / "in.wav"
    write_wav(path, samples, rate)
    report = run_tool(tool, "info", path).stdout
    levels = tarnolim.levels(samples)
    assert f"frames:    {len(samples)}\n" in report
    if samples.ndim == 1:
        assert f"peak:      {levels['peak_left']} (" in report
        assert f"range:     {levels['min_left']} ... {levels['max_left']}\n" in report
        assert (levels["peak_right"], levels["max_right"]) == (levels["peak_left"], levels["max_left"])
    else:
        assert f"peak:      left {levels['peak_left']} (" in report
        assert f"right {levels['peak_right']} (" in report
        assert (f"range:     left {levels['min_left']} ... {levels['max_left']}, "
                f"right {levels['min_right']} ... {levels['max_right']}\n") in report
    # An independent count of the same: the 16-bit scale.
    scaled = as_16bit_scale(samples).astype(np.int32).reshape(len(samples), -1)
    assert levels["max_left"] == scaled[:, 0].max() and levels["min_left"] == scaled[:, 0].min()
    assert levels["peak_left"] == np.abs(scaled[:, 0]).max()
