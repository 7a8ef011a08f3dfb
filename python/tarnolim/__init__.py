"""tarnolim: time stretch, pitch shift, formant shift, pitch analysis, equaliser
and levels for 8/16-bit PCM audio held in numpy arrays.

``tarnolim.raw`` holds the 33 routines of libtarnolim, one function each, with
their C names and arguments and every buffer checked against what the routine
reads and writes.
"""

from . import raw

__all__ = ["raw"]
