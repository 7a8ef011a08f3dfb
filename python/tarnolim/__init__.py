"""tarnolim: time stretch, pitch shift, formant shift, pitch analysis and
correction, equaliser, gain, fade, mixing and channels for 8/16-bit PCM audio
held in numpy arrays.

    import soundfile, tarnolim
    x, rate = soundfile.read("voice.wav", dtype="int16")
    y = tarnolim.stretch(x, rate, 1.25)

Samples: int16 or uint8 arrays, shape (n,) mono or (n, 2) stereo, or floats
in -1 ... 1 (worked on as 16-bit: int16 = clip(round(x * 32768)), back as
int16 / 32768). Results have the input's dtype and shape convention. Every
function takes the sample rate in Hz after the samples.

Long operations release the GIL (threads run in parallel) and take
progress=callable(frames_done, frames_total), called between blocks of
work, and cancel=tarnolim.Cancel(), whose set() stops the operation between
two blocks with tarnolim.Cancelled. An exception raised by the progress
callback stops the work and is raised by the call.

tarnolim.raw holds the 33 routines of libtarnolim, one function each.
"""

from . import raw
from ._operations import (PitchCurve, analyze, channels, correct, equalize, fade, formant_shift, gain,
                          just_intonation, levels, mix, note_name, pitch_shift, Stream, stretch, tune)
from ._process import Cancel, Cancelled

__all__ = ["Cancel", "Cancelled", "PitchCurve", "Stream", "analyze", "channels", "correct", "equalize", "fade",
           "formant_shift", "gain", "just_intonation", "levels", "mix", "note_name", "pitch_shift", "raw",
           "stretch", "tune"]

# help() names the package, not the module each piece is written in.
for _name in __all__:
    if _name != "raw":
        globals()[_name].__module__ = __name__
del _name
