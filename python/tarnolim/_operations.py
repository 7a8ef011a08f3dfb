"""The whole-signal operations: argument checks with messages that say what
was expected, the sample conventions of _samples, and the processing
library underneath (tarnolim._process)."""

import numpy as np

from . import _process
from ._samples import Signal, check_choice, check_int, check_progress, check_rate, check_real

SAMPLES_DOC = """\
  samples      int16 or uint8 array, shape (n,) mono or (n, 2) stereo; floats in -1 ... 1
               are worked on as 16-bit (int16 = clip(round(x * 32768)), back as int16 / 32768)
  rate         sample rate in Hz, an int of 1000 or more"""

CONTROL_DOC = """\
  progress     callable(frames_done, frames_total), called between blocks of work; an
               exception it raises stops the work and is raised here
  cancel       a tarnolim.Cancel; its set() stops the work with tarnolim.Cancelled
  threads      threads for work that splits into independent parts (the blocks of a
               formant shift): 1 the calling thread only, 0 every core; results do not
               depend on it"""

RESULT_DOC = """\
Returns the result in the input's dtype and shape convention.
Raises TypeError for an array or argument of the wrong type, ValueError for a wrong
shape or a value out of range, MemoryError when memory runs out."""


def _doc(summary, arguments, returns="", example=""):
    text = f"{summary}\n\nArguments:\n{SAMPLES_DOC}\n{arguments}\n{CONTROL_DOC}\n\n"
    text += (returns + "\n" if returns else "") + RESULT_DOC
    if example:
        text += "\n\nExample:\n" + example
    return text


def _run(function, signal, rate, *settings, progress=None, cancel=None, threads=1, channels=None):
    flat = function(signal.samples, rate, signal.channels, signal.bits, *settings, check_progress(progress),
                    _cancel(cancel), _threads(threads))
    return signal.give(flat, channels)


def _threads(threads):
    return check_int(threads, "threads", 0, 1024)


def _cancel(cancel):
    if cancel is not None and not isinstance(cancel, _process.Cancel):
        raise TypeError(f"cancel must be a tarnolim.Cancel or None, not {type(cancel).__name__}")
    return cancel


SPLICES = {"none": 0, "zero": 1, "similar": 2}
FADES = {"power": 0, "linear": 1, "mean": 2}
# The shape that fits the splice: linear after an alignment (the sides are in
# phase), equal power without one.
FADE_MATCHED = 3


def _stretch_settings(factor, stream=False, splice=None, fade=None):
    factor = check_real(factor, "factor", 0.25, 4.0)
    if not stream and (splice is not None or fade is not None):
        raise ValueError("splice and fade choose how the streaming form joins its segments: they need stream=True")
    splice_code = check_choice("similar" if splice is None else splice, "splice", SPLICES)
    fade_code = FADE_MATCHED if fade is None else check_choice(fade, "fade", FADES)
    return factor, bool(stream), splice_code, fade_code


def stretch(samples, rate, factor, *, stream=False, splice=None, fade=None, progress=None, cancel=None,
            threads=1):
    rate = check_rate(rate)
    settings = _stretch_settings(factor, stream, splice, fade)
    signal = Signal(samples)
    return _run(_process.stretch, signal, rate, *settings, progress=progress, cancel=cancel, threads=threads)


stretch.__doc__ = _doc(
    "Change the duration by a factor while keeping the pitch.\n\n"
    "By default 60 ms waveform-similarity overlap-add segments are laid, each started where it best\n"
    "continues the last. stream=True runs the block-wise streaming form instead.",
    """\
  factor       duration x F, 0.25 ... 4 (1.25 is 25% longer)
  stream       block-wise streaming form (blocks of ten 10 ... 50 ms segments, shorter as
               the factor departs from 1) instead of one-shot overlap-add segments
  splice       with stream: splice alignment, 'none', 'zero' (upward zero crossings) or
               'similar' (similarity search, the default)
  fade         with stream: crossfade shape, 'power' (equal power), 'linear' or 'mean' (their
               mean); by default linear after an alignment and power with splice 'none'""",
    "The output holds round(n * factor) frames, at least 1.",
    "  slow = tarnolim.stretch(x, 44100, 1.25)\n"
    "  fast = tarnolim.stretch(x, 44100, 0.8, stream=True, splice='zero', fade='linear')")


def _pitch_settings(semitones=0.0, cents=0.0, varispeed=False, glide_to=None):
    check_real(semitones, "semitones", -24.0, 24.0)
    check_real(cents, "cents", -2400.0, 2400.0)
    shift = check_real(float(semitones) + float(cents) / 100.0, "semitones + cents / 100", -24.0, 24.0)
    glide = glide_to is not None
    if glide and not varispeed:
        raise ValueError("glide_to glides the rate of plain resampling: it needs varispeed=True")
    target = check_real(glide_to, "glide_to", -24.0, 24.0) if glide else 0.0
    return shift, bool(varispeed), glide, target


def pitch_shift(samples, rate, semitones=0.0, *, cents=0.0, varispeed=False, glide_to=None, progress=None,
                cancel=None, threads=1):
    rate = check_rate(rate)
    settings = _pitch_settings(semitones, cents, varispeed, glide_to)
    signal = Signal(samples)
    return _run(_process.pitch_shift, signal, rate, *settings, progress=progress, cancel=cancel, threads=threads)


pitch_shift.__doc__ = _doc(
    "Shift the pitch by semitones, keeping the duration (or not, with varispeed).\n\n"
    "By default 60 ms grains are resampled and laid 40 ms apart under crossfades, each grain\n"
    "taken from where the source best continues the previous one.",
    """\
  semitones    shift in semitones, -24 ... 24 (+12 an octave up)
  cents        added to the shift (100 cents a semitone); the sum stays in -24 ... 24 semitones
  varispeed    plain resampling: pitch and duration change together, like a tape played faster
  glide_to     with varispeed: the shift glides linearly from the shift at the start to
               glide_to semitones (-24 ... 24) at the end""",
    "The output is as long as the input; with varispeed as long as the input takes at the mean rate.",
    "  up = tarnolim.pitch_shift(x, 44100, 3)\n"
    "  bend = tarnolim.pitch_shift(x, 44100, 0, varispeed=True, glide_to=12)")


def _formant_settings(ratio):
    return (check_real(ratio, "ratio", 0.25, 4.0),)


def formant_shift(samples, rate, ratio, *, progress=None, cancel=None, threads=1):
    rate = check_rate(rate)
    (ratio,) = _formant_settings(ratio)
    signal = Signal(samples)
    return _run(_process.formant_shift, signal, rate, ratio, progress=progress, cancel=cancel, threads=threads)


formant_shift.__doc__ = _doc(
    "Move the formants by a ratio while the pitch stays.\n\n"
    "Sine-windowed blocks of about 40 ms (a power of two) overlap by three quarters.",
    "  ratio        formant ratio, 0.25 ... 4: above 1 moves them up (a smaller voice), below 1 down",
    "The output is as long as the input.",
    "  small = tarnolim.formant_shift(x, 44100, 1.2)")


def _equalize_settings(rate, bands=(), sharpness=4.0, volume=1.0, balance=0.0):
    try:
        bands = [tuple(band) for band in bands]
    except TypeError:
        raise TypeError("bands must be a sequence of (hz, db) pairs") from None
    if len(bands) > 10:
        raise ValueError(f"at most 10 bands, not {len(bands)}")
    checked = []
    for i, band in enumerate(bands):
        if len(band) != 2:
            raise ValueError(f"band {i} must be a pair (hz, db), not {band!r}")
        hz = check_real(band[0], f"band {i} centre (Hz)", 0.0, rate / 2)
        if hz <= 0.0 or hz >= rate / 2:
            raise ValueError(f"band {i} centre must lie above 0 and below half the rate ({rate / 2:g} Hz), "
                             f"not {hz:g}")
        checked.append((hz, check_real(band[1], f"band {i} gain (dB)", -48.0, 24.0)))
    sharpness = check_real(sharpness, "sharpness", 0.1, 100.0)
    volume = check_real(volume, "volume", 0.0, 16.0)
    balance = check_real(balance, "balance", -1.0, 1.0)
    return checked, sharpness, volume, balance


def equalize(samples, rate, bands=(), *, sharpness=4.0, volume=1.0, balance=0.0, progress=None, cancel=None,
             threads=1):
    rate = check_rate(rate)
    settings = _equalize_settings(rate, bands, sharpness, volume, balance)
    signal = Signal(samples)
    return _run(_process.equalize, signal, rate, *settings, progress=progress, cancel=cancel, threads=threads)


equalize.__doc__ = _doc(
    "Ten-band equaliser of peaking filters, then volume and stereo balance.",
    """\
  bands        up to 10 (hz, db) pairs: centre frequency above 0 and below rate / 2, gain
               -48 ... 24 dB at the centre
  sharpness    narrowness of every band, 0.1 ... 100 (Q = sharpness / 4)
  volume       linear volume factor after the filters, 0 ... 16
  balance      stereo balance, -1 ... 1: above 0 lowers the left channel, below 0 the right""",
    "The output is as long as the input.",
    "  eq = tarnolim.equalize(x, 44100, [(120, -6), (3000, 4)], sharpness=4, volume=0.9)")


def _gain_settings(db):
    return (check_real(db, "db", -96.0, 48.0),)


def gain(samples, rate, db, *, progress=None, cancel=None, threads=1):
    rate = check_rate(rate)
    (db,) = _gain_settings(db)
    signal = Signal(samples)
    return _run(_process.gain, signal, rate, db, progress=progress, cancel=cancel, threads=threads)


gain.__doc__ = _doc(
    "Change the volume by a gain in dB; samples driven past full scale saturate.",
    "  db           gain in dB, -96 ... 48 (-6 halves the level)",
    "The output is as long as the input.",
    "  quiet = tarnolim.gain(x, 44100, -6)")


def _fade_frames(rate, fade_in, fade_out):
    # Rounded to the nearest frame, halves away from zero.
    return [int(np.floor(check_real(seconds, name, 0.0, 3600.0) * rate + 0.5))
            for name, seconds in (("fade_in", fade_in), ("fade_out", fade_out))]


def fade(samples, rate, fade_in=0.0, fade_out=0.0, *, progress=None, cancel=None, threads=1):
    rate = check_rate(rate)
    fade_in = check_real(fade_in, "fade_in", 0.0, 3600.0)
    fade_out = check_real(fade_out, "fade_out", 0.0, 3600.0)
    signal = Signal(samples)
    frames = _fade_frames(rate, fade_in, fade_out)
    for name, seconds, n in zip(("fade_in", "fade_out"), (fade_in, fade_out), frames):
        if n > signal.frames:
            raise ValueError(f"{name} {seconds:.3f} s is longer than the input "
                             f"({signal.frames / rate:.3f} s)")
    return _run(_process.fade, signal, rate, frames[0], frames[1], progress=progress, cancel=cancel,
                threads=threads)


fade.__doc__ = _doc(
    "Fade in at the start and out at the end, by linear ramps.\n\n"
    "The fade-in starts from silence; the fade-out ends one step above it, on the last frame.",
    """\
  fade_in      fade-in length in seconds, 0 ... 3600, at most the input's length
  fade_out     fade-out length in seconds, 0 ... 3600, at most the input's length""",
    "The output is as long as the input.",
    "  faded = tarnolim.fade(x, 44100, fade_in=0.5, fade_out=1.5)")


CHANNEL_MODES = {"diff": 1, "mean": 2, "left": 3, "right": 4, "stereo": 5}


def channels(samples, rate, mode, *, progress=None, cancel=None, threads=1):
    rate = check_rate(rate)
    check_choice(mode, "mode", CHANNEL_MODES)
    signal = Signal(samples)
    (code,) = _channels_code(signal.channels, mode)
    return _run(_process.channels, signal, rate, code, progress=progress, cancel=cancel, threads=threads,
                channels=2)


channels.__doc__ = _doc(
    "Channel matrix: diff, mean, left or right into both channels of a stereo signal, or a mono\n"
    "signal to stereo.",
    """\
  mode         'diff': half the difference (removes what both share); 'mean'; 'left' or
               'right' to both; 'stereo': mono to two channels""",
    "The output is stereo, as long as the input.",
    "  karaoke = tarnolim.channels(x, 44100, 'diff')")


def mix(a, b, rate):
    rate = check_rate(rate)
    first, second = Signal(a, "a"), Signal(b, "b")
    flat, mixed_channels = _process.mix(first.samples, first.channels, first.bits, second.samples,
                                        second.channels, second.bits, rate)
    if mixed_channels == 2:
        first.column = True
    return first.give(flat, mixed_channels)


mix.__doc__ = """Mix b into a, sample by sample with saturation.

Arguments:
  a, b         int16 or uint8 arrays, shape (n,) mono or (n, 2) stereo, or floats in -1 ... 1
               (worked on as 16-bit); a mono signal joins a stereo one in both channels, an
               8-bit one joins a 16-bit one on the 16-bit scale ((byte - 128) * 256)
  rate         the sample rate both share, in Hz, an int of 1000 or more

Returns the mix, as long as the longer input, in a's dtype (int16 when b is 16-bit and a
8-bit) and shape convention (stereo when either is).
Raises TypeError for an array of the wrong type, ValueError for a wrong shape or rate.

Example:
  mixed = tarnolim.mix(voice, music, 44100)"""


def levels(samples):
    signal = Signal(samples)
    return _process.levels(signal.samples, signal.channels, signal.bits)


levels.__doc__ = """Peak and range of each channel, as the tool's info command reports them.

Arguments:
  samples      int16 or uint8 array, shape (n,) mono or (n, 2) stereo, or floats in -1 ... 1
               (measured as 16-bit)

Returns a dict on the 16-bit scale (8-bit data as (byte - 128) * 256): 'frames', 'peak_left'
and 'peak_right' (largest magnitude, 0 ... 32768), 'max_left', 'min_left', 'max_right' and
'min_right'; for mono the right values repeat the left ones.
Raises TypeError for an array of the wrong type, ValueError for a wrong shape.

Example:
  peak_db = 20 * math.log10(tarnolim.levels(x)['peak_left'] / 32768)"""


class PitchCurve:
    """A pitch curve: one point every hop, as numpy arrays of equal length.

    time      float64, seconds of the point's centre
    cents     int32, pitch in cents (6900 is A4 = 440 Hz); meaningful where voiced
    hz        float64, the same pitch in Hz
    voiced    bool, a clear pitch inside the searched range
    peak      int32, peak level, 0 ... 65535 (twice the peak magnitude, 16-bit scale)
    harmonic  int32, level carried by the first eight harmonics, 0 ... 65535
    """

    FIELDS = ("time", "cents", "hz", "voiced", "peak", "harmonic")

    def __init__(self, time, cents, hz, voiced, peak, harmonic):
        self.time = np.ascontiguousarray(time, dtype=np.float64)
        self.cents = np.ascontiguousarray(cents, dtype=np.int32)
        self.hz = np.ascontiguousarray(hz, dtype=np.float64)
        self.voiced = np.ascontiguousarray(voiced, dtype=bool)
        self.peak = np.ascontiguousarray(peak, dtype=np.int32)
        self.harmonic = np.ascontiguousarray(harmonic, dtype=np.int32)
        if len({len(getattr(self, f)) for f in self.FIELDS}) != 1:
            raise ValueError("the curve's arrays must all have the same length")

    def __len__(self):
        return len(self.time)

    def __repr__(self):
        return f"PitchCurve({len(self)} points, {int(self.voiced.sum())} voiced)"

    def notes(self):
        """The note name of every point ('A4', 'C#3+12'), None where unvoiced."""
        return [note_name(int(c)) if v else None for c, v in zip(self.cents, self.voiced)]


def analyze(samples, rate, *, hop_ms=10.0, lowest_note=36, semitones=48, reference_hz=440.0, progress=None,
            cancel=None, threads=1):
    rate = check_rate(rate)
    hop_ms = check_real(hop_ms, "hop_ms", 1.0, 1000.0)
    lowest_note = check_int(lowest_note, "lowest_note", 0, 127)
    semitones = check_int(semitones, "semitones", 1, 127)
    reference_hz = check_real(reference_hz, "reference_hz", 400.0, 480.0)
    signal = Signal(samples)
    curve = _process.analyze(signal.samples, rate, signal.channels, signal.bits, hop_ms, lowest_note, semitones,
                             reference_hz, check_progress(progress), _cancel(cancel), _threads(threads))
    return PitchCurve(**curve)


analyze.__doc__ = f"""Pitch curve: time, cents, Hz, voiced, peak level and harmonic level.

One point every hop from the first frame on; each point analyses a block centred on it
(24 periods of the note below the lowest searched), silence beyond the ends. By default
pitches from C2 to B5 (65 ... 988 Hz) are searched.

Arguments:
{SAMPLES_DOC}
  hop_ms       time between points in milliseconds, 1 ... 1000
  lowest_note  note number of the lowest searched note (36 is C2)
  semitones    semitones searched upward from it, 1 ... 127 (48: four octaves)
  reference_hz frequency of A4 (6900 cents), 400 ... 480 Hz
{CONTROL_DOC}

Returns a PitchCurve (numpy arrays time, cents, hz, voiced, peak, harmonic).
Raises TypeError, ValueError or MemoryError as the other operations.

Example:
  curve = tarnolim.analyze(x, 44100, hop_ms=10)
  print(curve.hz[curve.voiced].mean())"""


def _key_class(key):
    if key is None:
        return -1
    pitch_class = _process.pitch_class_of_name(key) if isinstance(key, str) else -1
    if pitch_class < 0:
        raise ValueError(f"key must be a note name such as 'C', 'F#' or 'Bb', not {key!r}")
    return pitch_class


def tune(curve, *, grid_offset=0, key=None, mode="major"):
    if not isinstance(curve, PitchCurve):
        raise TypeError(f"curve must be a tarnolim.PitchCurve (from tarnolim.analyze), not {type(curve).__name__}")
    grid_offset = check_int(grid_offset, "grid_offset", -100, 100)
    key_class = _key_class(key)
    minor = check_choice(mode, "mode", {"major": False, "minor": True})
    return _process.tune(curve.time, curve.cents, curve.hz, curve.voiced, curve.peak, curve.harmonic,
                         grid_offset, key_class, minor)


tune.__doc__ = """Pull a pitch curve toward the nearest notes.

The voiced points are pulled toward the notes of a grid, decided on the curve smoothed
over +-15 points and applied as corrections smoothed over +-10 points; unvoiced points
are left as they are.

Arguments:
  curve        a PitchCurve from tarnolim.analyze
  grid_offset  shift of the grid of target notes in cents, -100 ... 100
  key          None, or a note name ('C', 'C#', 'Db', ...): bend the targets to just
               intonation in that key (the major third 14 cents low, the fifth 2 cents high, ...)
  mode         with key: 'major' or 'minor'

Returns an int32 array of the tuned pitch in cents, one value per point.
Raises TypeError for a curve of the wrong type, ValueError for a value out of range.

Example:
  tuned = tarnolim.tune(tarnolim.analyze(x, 44100), key='A', mode='minor')"""


SCALES = {"chromatic": 0, "major": 1, "minor": 2}


def correct(samples, rate, *, key=None, scale="chromatic", strength=1.0, grid_offset=0, reference_hz=440.0,
            degrees=None, start=0.0, end=None, target_curve=None, hop_ms=10.0, return_plan=False, progress=None,
            cancel=None, threads=1):
    rate = check_rate(rate)
    key_class = _key_class(key)
    scale_code = check_choice(scale, "scale", SCALES)
    if scale != "chromatic" and key is None:
        raise ValueError(f"scale {scale!r} needs a key")
    strength = check_real(strength, "strength", 0.0, 1.0)
    grid_offset = check_int(grid_offset, "grid_offset", -100, 100)
    reference_hz = check_real(reference_hz, "reference_hz", 400.0, 480.0)
    if degrees is None:
        degrees = [0] * 12
    elif isinstance(degrees, str):
        if degrees != "just":
            raise ValueError(f"degrees must be 'just', None or 12 ints (cents), not {degrees!r}")
        degrees = just_intonation()
    degrees = [check_int(d, "each degree (cents)", -100, 100) for d in degrees]
    if len(degrees) != 12:
        raise ValueError(f"degrees takes 12 values, in cents, not {len(degrees)}")
    if degrees != [0] * 12 and key is None:
        raise ValueError("degrees are referred to the key's tonic: they need a key")
    start = check_real(start, "start", 0.0, float("inf"))
    end_value = -1.0 if end is None else check_real(end, "end", start, float("inf"))
    pairs = []
    if target_curve is not None:
        for point in target_curve:
            t, c = point
            pairs.append((check_real(t, "target_curve time", 0.0, float("inf")),
                          check_real(c, "target_curve cents", -1e6, 1e6)))
        if any(b[0] <= a[0] for a, b in zip(pairs, pairs[1:])):
            raise ValueError("target_curve must be in rising time")
    hop_ms = check_real(hop_ms, "hop_ms", 1.0, 1000.0)
    signal = Signal(samples)
    flat, plan = _process.correct(signal.samples, rate, signal.channels, signal.bits, reference_hz, grid_offset,
                                  key_class, scale_code, degrees, strength, start, end_value, pairs, hop_ms,
                                  check_progress(progress), _cancel(cancel), _threads(threads))
    out = signal.give(flat)
    if not return_plan:
        return out
    curve = PitchCurve(**{f: plan.pop(f) for f in PitchCurve.FIELDS})
    plan["sung"] = curve
    return out, plan


correct.__doc__ = _doc(
    "Correct the pitch of a take toward the notes of a grid, scale or edited curve.\n\n"
    "The take is analysed into a pitch curve, every held note is given a target over the whole\n"
    "curve at once and moved by a slowly varying offset (vibrato and glides stay as sung), and\n"
    "the audio follows the corrected curve through pitch-synchronous grains. Unvoiced stretches\n"
    "keep the input's samples.",
    """\
  key          None, or the key as a note name ('C', 'F#', 'Bb', ...)
  scale        'chromatic' (every semitone a target), 'major' or 'minor' (need a key)
  strength     share of each note's correction applied, 0 ... 1
  grid_offset  shift of the grid of target notes in cents, -100 ... 100
  reference_hz frequency of A4, 400 ... 480 Hz
  degrees      with key: None (equal temperament), 'just' (5-limit just intonation) or 12
               ints, the cents of each degree above the tonic from equal temperament
  start, end   seconds of the take that are corrected (end None: to the end); the
               correction fades in and out over 0.1 s inside the range
  target_curve None, or (seconds, cents) pairs in rising time to follow instead of the
               notes' targets
  hop_ms       time between the points of the analysed curve, 1 ... 1000 ms
  return_plan  also return a dict: the sung PitchCurve ('sung'), 'corrected_cents',
               'offset_cents', 'hop_seconds' and 'notes' (start, end, sung_cents,
               target_cents, correction_cents of every held note)""",
    "The output is as long as the input.",
    "  tuned = tarnolim.correct(x, 44100, key='A', scale='minor', strength=0.8)")


def _channels_code(channels, mode):
    code = check_choice(mode, "mode", CHANNEL_MODES)
    if mode == "stereo" and channels != 1:
        raise ValueError("mode 'stereo' makes a stereo signal of a mono one: the input is already stereo")
    if mode != "stereo" and channels != 2:
        raise ValueError(f"mode {mode!r} needs a stereo input, shaped (frames, 2); mode 'stereo' makes one")
    return (code,)


def _pitch_stream_settings(rate, channels, semitones=0.0, cents=0.0, varispeed=False, glide_to=None,
                           total_frames=None):
    settings = _pitch_settings(semitones, cents, varispeed, glide_to)
    if glide_to is not None and total_frames is None:
        raise ValueError("a glide spreads over the whole input: give total_frames, the input's length in frames")
    total = -1 if total_frames is None else check_int(total_frames, "total_frames", 0, 2 ** 62)
    return (*settings, total)


_STREAMS = {
    "stretch": (_process.open_stretch, lambda rate, channels, factor, **k: _stretch_settings(factor, **k)),
    "pitch_shift": (_process.open_pitch_shift, _pitch_stream_settings),
    "formant_shift": (_process.open_formant_shift, lambda rate, channels, ratio: _formant_settings(ratio)),
    "equalize": (_process.open_equalize, lambda rate, channels, bands=(), **k: _equalize_settings(rate, bands, **k)),
    "gain": (_process.open_gain, lambda rate, channels, db: _gain_settings(db)),
    "fade": (_process.open_fade, lambda rate, channels, fade_in=0.0, fade_out=0.0:
             _fade_frames(rate, fade_in, fade_out)),
    "channels": (_process.open_channels, lambda rate, channels, mode: _channels_code(channels, mode)),
}


class Stream:
    """The block-wise form of an operation, for signals too long to hold at once.

    Stream(operation, rate, channels=1, dtype=numpy.int16, **settings)

    operation    'stretch', 'pitch_shift', 'formant_shift', 'equalize', 'gain', 'fade' or
                 'channels', with the settings of the function of that name (pitch_shift
                 also takes total_frames, the input's length, which a glide needs)
    rate         sample rate in Hz, an int of 1000 or more
    channels     1 mono or 2 stereo: the blocks' layout
    dtype        int16, uint8 or a float dtype (floats in -1 ... 1, worked on as 16-bit)

    process(block) takes a block of any length, shaped (n,) or (n, 2) like the whole
    signal, and returns the output that is ready (possibly none yet); finish() says the
    input has ended and returns the rest. The blocks' output, joined, is the output of
    the whole-signal function on the joined input, sample for sample. latency is the
    number of input frames held before their output is ready; output_frames(n) the
    length of the whole output for n input frames. Memory stays bounded by the
    operation's own span (a fade-out holds its frames until finish()).

    Example:
      s = tarnolim.Stream('stretch', rate, factor=1.25)
      with soundfile.SoundFile('slow.wav', 'w', rate, 1, 'PCM_16') as out:
          for block in soundfile.blocks('voice.wav', blocksize=65536, dtype='int16'):
              out.write(s.process(block))
          out.write(s.finish())
    """

    def __init__(self, operation, rate, channels=1, dtype=np.int16, **settings):
        rate = check_rate(rate)
        if operation not in _STREAMS:
            raise ValueError(f"operation must be one of {', '.join(map(repr, _STREAMS))}, not {operation!r}")
        channels = check_int(channels, "channels", 1, 2)
        try:
            dtype = np.dtype(dtype)
        except TypeError:
            raise TypeError(f"dtype must be int16, uint8 or a float dtype, not {dtype!r}") from None
        probe = Signal(np.zeros((0, channels), dtype))  # checks the dtype, as for every block
        opener, settings_of = _STREAMS[operation]
        self._stream = opener(rate, channels, probe.bits, *settings_of(rate, channels, **settings))
        self._template = Signal(np.zeros((0,) if channels == 1 else (0, 2), dtype))
        self.operation, self.rate, self.channels, self.dtype = operation, rate, channels, dtype

    def _check(self, block):
        signal = Signal(block, "block")
        if signal.channels != self.channels:
            raise ValueError(f"block must have {self.channels} channel{'s' if self.channels == 2 else ''}, "
                             f"as the stream was opened with, not {signal.channels}")
        if block.dtype != self.dtype and not (block.dtype.kind == self.dtype.kind == "i"):
            raise TypeError(f"block must have dtype {self.dtype}, as the stream was opened with, not {block.dtype}")
        return signal

    def process(self, block):
        """Takes a block and returns the output ready so far, in the block's conventions."""
        signal = self._check(block)
        self._template = signal
        return signal.give(self._stream.process(signal.samples), self._stream.output_channels)

    def finish(self):
        """Ends the input and returns the rest of the output."""
        return self._template.give(self._stream.finish(), self._stream.output_channels)

    @property
    def latency(self):
        """Input frames held before their output is ready."""
        return self._stream.latency

    def output_frames(self, input_frames):
        """Frames of the whole output for an input of input_frames frames."""
        return self._stream.output_frames(check_int(input_frames, "input_frames", 0, 2 ** 62))

    def __repr__(self):
        return f"Stream({self.operation!r}, {self.rate} Hz, {self.channels} channel(s), {self.dtype})"


def just_intonation():
    """The twelve degrees of 5-limit just intonation in cents from equal temperament
    (16/15, 9/8, 6/5, 5/4, 4/3, 45/32, 3/2, 8/5, 5/3, 16/9, 15/8), a list of 12 ints."""
    return _process.just_intonation()


def note_name(cents):
    """The nearest note of a pitch in cents and the deviation from it: 'A4', 'C#3+12', 'E2-30'."""
    return _process.note_name(check_int(cents, "cents", -2147483648, 2147483647))
