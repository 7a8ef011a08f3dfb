"""The block-wise form: blocks of any size give, joined, the whole-signal
function's output sample for sample; wrong blocks are refused."""

import numpy as np
import pytest

import tarnolim
from test_operations_equal_tool import make_input

RATE = 22050

OPERATIONS = [
    ("stretch", dict(factor=1.25)),
    ("stretch", dict(factor=0.6, stream=True, splice="zero")),
    ("pitch_shift", dict(semitones=-3)),
    ("pitch_shift", dict(semitones=2, cents=30, varispeed=True)),
    ("formant_shift", dict(ratio=0.8)),
    ("equalize", dict(bands=[(200, -6), (2500, 5)], balance=0.3)),
    ("gain", dict(db=4.5)),
    ("fade", dict(fade_in=0.4, fade_out=0.7)),
]


def run_in_blocks(stream, x, sizes):
    parts, i, k = [], 0, 0
    while i < len(x):
        n = sizes[k % len(sizes)]
        parts.append(stream.process(x[i:i + n]))
        i, k = i + n, k + 1
    parts.append(stream.finish())
    return np.concatenate(parts)


@pytest.mark.parametrize("kind", ["16bit-mono", "16bit-stereo", "8bit-mono", "8bit-stereo"])
@pytest.mark.parametrize("operation, settings", OPERATIONS, ids=lambda v: v if isinstance(v, str) else None)
@pytest.mark.parametrize("sizes", [[65536], [1], [4410, 7, 1023, 30000], [100000]], ids=str)
def test_blocks_join_into_the_whole_output(kind, operation, settings, sizes):
    x = make_input(kind)[0]
    if sizes == [1]:
        x = x[:16000]  # one frame a call: a shorter signal, longer than the fades
    stream = tarnolim.Stream(operation, RATE, channels=x.ndim, dtype=x.dtype, **settings)
    joined = run_in_blocks(stream, x, sizes)
    whole = getattr(tarnolim, operation)(x, RATE, **settings)
    assert joined.dtype == whole.dtype and joined.shape == whole.shape
    np.testing.assert_array_equal(joined, whole)
    assert stream.output_frames(len(x)) == len(whole)


def test_glide_and_channels_in_blocks():
    x = make_input("16bit-stereo")[0]
    stream = tarnolim.Stream("pitch_shift", RATE, channels=2, semitones=-2, varispeed=True, glide_to=5,
                             total_frames=len(x))
    np.testing.assert_array_equal(run_in_blocks(stream, x, [3000]),
                                  tarnolim.pitch_shift(x, RATE, -2, varispeed=True, glide_to=5))
    stream = tarnolim.Stream("channels", RATE, channels=2, mode="diff")
    np.testing.assert_array_equal(run_in_blocks(stream, x, [5000]), tarnolim.channels(x, RATE, "diff"))
    mono = x[:, 0].copy()
    stream = tarnolim.Stream("channels", RATE, mode="stereo")
    out = run_in_blocks(stream, mono, [777])
    assert out.shape == (len(mono), 2)
    np.testing.assert_array_equal(out, tarnolim.channels(mono, RATE, "stereo"))


def test_float_blocks():
    x = make_input("16bit-mono")[0]
    stream = tarnolim.Stream("gain", RATE, dtype=np.float32, db=-6)
    out = run_in_blocks(stream, (x / 32768).astype(np.float32), [10000])
    assert out.dtype == np.float32
    np.testing.assert_array_equal(out, tarnolim.gain(x, RATE, -6) / np.float32(32768))


def test_latency_is_what_is_held():
    x = make_input("16bit-mono")[0]
    stream = tarnolim.Stream("formant_shift", RATE, ratio=1.2)
    ready = len(stream.process(x))
    assert ready >= len(x) - stream.latency


STEREO = np.zeros((100, 2), np.int16)
MONO = np.zeros(100, np.int16)
REFUSED = [
    ("operation", lambda: tarnolim.Stream("reverse", RATE), ValueError, "operation must be one of"),
    ("setting", lambda: tarnolim.Stream("gain", RATE, db=60), ValueError, "db must be in"),
    ("unknown setting", lambda: tarnolim.Stream("gain", RATE, db=1, volume=2), TypeError, "volume"),
    ("missing setting", lambda: tarnolim.Stream("stretch", RATE), TypeError, "factor"),
    ("channels", lambda: tarnolim.Stream("gain", RATE, channels=3, db=1), ValueError, "channels must be in 1 ... 2"),
    ("dtype", lambda: tarnolim.Stream("gain", RATE, dtype=np.int32, db=1), TypeError, "dtype int16, uint8"),
    ("glide length", lambda: tarnolim.Stream("pitch_shift", RATE, varispeed=True, glide_to=3), ValueError,
     "total_frames"),
    ("channels mode", lambda: tarnolim.Stream("channels", RATE, mode="diff"), ValueError, "needs a stereo input"),
    ("block channels", lambda: tarnolim.Stream("gain", RATE, db=1).process(STEREO), ValueError,
     "block must have 1 channel"),
    ("block dtype", lambda: tarnolim.Stream("gain", RATE, db=1).process(MONO.astype(np.uint8)), TypeError,
     "block must have dtype int16"),
    ("block type", lambda: tarnolim.Stream("gain", RATE, db=1).process([1, 2]), TypeError, "numpy array"),
]


@pytest.mark.parametrize("call, exception, fragment", [pytest.param(*c[1:], id=c[0]) for c in REFUSED])
def test_refused(call, exception, fragment):
    with pytest.raises(exception) as info:
        call()
    assert fragment in str(info.value)


def test_no_input_after_finish():
    stream = tarnolim.Stream("gain", RATE, db=1)
    stream.process(MONO)
    stream.finish()
    with pytest.raises(ValueError, match="has finished"):
        stream.process(MONO)


def test_fade_longer_than_the_input_is_refused_at_the_end():
    stream = tarnolim.Stream("fade", RATE, fade_out=1.0)
    stream.process(MONO)
    with pytest.raises(ValueError):
        stream.finish()
