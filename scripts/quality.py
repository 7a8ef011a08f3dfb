"""Sound quality of the tool next to its peers, measured on the same inputs.

Every row runs the tool and each installed peer that can do the job on the
same generated or recorded input, and measures the outputs the same way:

  aliasing  pitch +3/-5/+12 of a full-band harmonic tone: harmonic energy over
            everything else (Blackman-Harris window, harmonics +-4 bins), dB
  varispeed pitch +3/-5/+12 with the speed (plain resampling) of the same tone:
            harmonic energy over everything else, dB
  delay     pitch +12 on speech: constant time offset of the output, ms
  voices    pitch +3/-5/+12 on voices: share of frames more than 50 cents from
            the asked shift and median |error|, after removing the delay
  onsets    stretch 0.5 ... 2.0 on tone bursts: onset offset / std / max, ms
  flutter   stretch 0.8/1.25 and pitch +3 on a steady tone, and stretch 0.5/2
            at 22.05, 44.1 and 48 kHz: amplitude swing, %
  formant   formant 0.8/1.2 on vowels from 90 to 300 Hz (three phase kinds, and with
            vibrato) and on speech: warp of the mean LPC envelope, the f0 change in
            cents and the share of frames more than 50 cents off
  vibrato   analyze on vibrato, glides and missing-fundamental tones: median
            error, gross (> 50 cents) share, voiced share
  speech    analyze on speech against aubio's track: share within 50 cents of
            the frames both call voiced, share off by more than 600 cents, voiced
            shares
  agree     pitch and stretch on speech: share of frames within 50 cents of the
            input's aubio track moved by the asked change

Run through scripts/quality.sh. Pitch tracks of the outputs come from
aubiopitch (yinfft) for every engine alike.
"""

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import soundfile as sf

RNG_SEED = 20261224


# ---------------------------------------------------------------------------
# Signals

def write(path, x, fs):
    sf.write(path, np.clip(x, -1.0, 1.0), fs, subtype="PCM_16")


def read(path):
    x, fs = sf.read(path, dtype="float64", always_2d=True)
    return x.mean(axis=1), fs


def harmonic_tone(fs, f0, seconds, top_hz, rng, amp=lambda k: k ** -0.5):
    t = np.arange(int(fs * seconds)) / fs
    x = np.zeros_like(t)
    k = 1
    while k * f0 <= top_hz:
        x += amp(k) * np.sin(2 * np.pi * k * f0 * t + rng.uniform(0, 2 * np.pi))
        k += 1
    return 0.5 * x / np.max(np.abs(x))


def tone_bursts(fs, rng, count=24):
    """Bursts of a 330 Hz harmonic tone, 60 ms each, 2 ms attack, at irregular
    starts 180 ... 380 ms apart. Returns the signal."""
    starts, at = [], 0.15
    for _ in range(count):
        starts.append(at)
        at += rng.uniform(0.18, 0.38)
    n = int((at + 0.2) * fs)
    x = np.zeros(n)
    length = int(0.06 * fs)
    t = np.arange(length) / fs
    env = np.minimum(t / 0.002, 1.0) * np.exp(-t / 0.03)
    burst = sum((0.6 / k) * np.sin(2 * np.pi * 330 * k * t) for k in range(1, 9)) * env
    for s in starts:
        i = int(round(s * fs))
        x[i:i + length] += burst
    return 0.5 * x / np.max(np.abs(x))


def pitched(fs, f0_curve, rng, harmonics=None, first=1, amp=lambda k: 1.0 / k):
    """A harmonic tone following an f0 curve (Hz per sample), harmonics first ...
    below 0.45 fs."""
    phase = 2 * np.pi * np.cumsum(f0_curve) / fs
    x = np.zeros_like(f0_curve)
    top = harmonics or int(0.45 * fs / np.max(f0_curve))
    for k in range(first, top + 1):
        x += amp(k) * np.sin(k * phase + rng.uniform(0, 2 * np.pi))
    return 0.5 * x / np.max(np.abs(x))


def vowel(fs, f0, seconds, rng, formants=((700, 110), (1220, 120), (2600, 160), (3300, 200)),
          phases="resonator", vibrato=0.0):
    """A sung /a/: harmonics of f0 (with 4 cents of slow wander, and a 5.5 Hz
    vibrato of +-vibrato cents) at -6 dB/octave
    through four formant resonators. The harmonics start in phase 0.3 k
    ("resonator": the resonators then set their phases), all in sine phase
    ("pulse": a pulse train, the peakiest waveform) or at random ("random");
    for the last two the resonators set only the levels."""
    n = int(fs * seconds)
    t = np.arange(n) / fs
    f = f0 * 2 ** ((4 * np.sin(2 * np.pi * 0.7 * t) + vibrato * np.sin(2 * np.pi * 5.5 * t)) / 1200)
    phase = np.cumsum(f) / fs
    z = lambda hz: np.exp(2j * np.pi * hz / fs)
    def response(hz):
        h = np.ones_like(hz, dtype=complex)
        for fc, bw in formants:
            p = np.exp(-np.pi * bw / fs) * np.exp(2j * np.pi * fc / fs)
            h *= (1 - abs(p) ** 2) / ((1 - p / z(hz)) * (1 - np.conj(p) / z(hz)))
        return h
    if phases == "resonator":
        # Harmonics at -12 dB/octave: a smoothed pulse train, then filtered.
        src = np.zeros(n)
        for k in range(1, int(0.45 * fs / f0)):
            src += np.sin(2 * np.pi * k * phase + 0.3 * k) / k ** 2 * k
        bins = np.fft.rfft(src)
        y = np.fft.irfft(bins * response(np.fft.rfftfreq(n, 1.0 / fs)), n)
    else:
        y = np.zeros(n)
        for k in range(1, int(0.45 * fs / f0)):
            start = 0.0 if phases == "pulse" else rng.uniform(0, 2 * np.pi)
            y += abs(response(np.array([k * f0]))[0]) / k * np.sin(2 * np.pi * k * phase + start)
    return 0.5 * y / np.max(np.abs(y))


SPEECH = [
    ("en-us", "The quick brown fox jumps over the lazy dog, and then it runs far away."),
    ("en+f3", "She sells sea shells by the sea shore on a sunny morning in May."),
    ("de", "Wir fahren morgen früh mit dem Zug nach Berlin und kommen am Abend zurück."),
    ("fr+f2", "Le petit chat dort tranquillement sur le canapé du salon depuis midi."),
    ("es+m3", "Mañana vamos a la playa con nuestros amigos si hace buen tiempo."),
]


def espeak(path, voice, text):
    subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", path, text], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------------------
# Engines: the tool and its peers, one command line each

class Engine:
    def __init__(self, name, pitch=None, stretch=None):
        self.name, self._pitch, self._stretch = name, pitch, stretch

    def can_pitch(self):
        return self._pitch is not None

    def can_stretch(self):
        return self._stretch is not None

    def pitch(self, src, dst, semis):
        run(self._pitch(src, dst, semis))
        return dst

    def stretch(self, src, dst, factor):
        run(self._stretch(src, dst, factor))
        return dst


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError(" ".join(cmd) + ": " + r.stderr.decode(errors="replace")[-400:])


def engines(tool):
    out = [
        Engine("tarnolim",
               lambda s, d, p: [tool, "pitch", s, d, "-s", str(p)],
               lambda s, d, f: [tool, "stretch", s, d, "--factor", str(f)]),
        Engine("tarnolim --stream", None,
               lambda s, d, f: [tool, "stretch", s, d, "--factor", str(f), "--stream"]),
    ]
    if shutil.which("soundstretch"):
        out.append(Engine("soundstretch",
                          lambda s, d, p: ["soundstretch", s, d, "-pitch=%g" % p],
                          lambda s, d, f: ["soundstretch", s, d, "-tempo=%g" % (100 / f - 100)]))
    if shutil.which("rubberband"):
        for flag, label in (("-2", "rubberband R2"), ("-3", "rubberband R3")):
            out.append(Engine(label,
                              lambda s, d, p, fl=flag: ["rubberband", fl, "-q", "-p", str(p), s, d],
                              lambda s, d, f, fl=flag: ["rubberband", fl, "-q", "-t", str(f), s, d]))
    if shutil.which("sox"):
        out.append(Engine("sox",
                          lambda s, d, p: ["sox", s, d, "pitch", str(100 * p)],
                          lambda s, d, f: ["sox", s, d, "tempo", "%.6f" % (1 / f)]))
    return out


# ---------------------------------------------------------------------------
# Measurements

def blackman_harris(n):
    k = np.arange(n) * 2 * np.pi / n
    return 0.35875 - 0.48829 * np.cos(k) + 0.14128 * np.cos(2 * k) - 0.01168 * np.cos(3 * k)


def harmonic_ratio_db(x, fs, f0, n=16384):
    """Energy within +-4 bins of the harmonics of the output's f0 (found within
    +-30 cents of f0) over all other energy, on windows of the steady middle."""
    w = blackman_harris(n)
    mid = x[int(0.5 * fs):len(x) - int(0.5 * fs)]
    spectra = [np.abs(np.fft.rfft(mid[i:i + n] * w)) ** 2
               for i in range(0, len(mid) - n + 1, n // 2)]
    p = np.sum(spectra, axis=0)
    total = p.sum()
    csum = np.concatenate([[0.0], np.cumsum(p)])

    def harmonic(f):
        e, k = 0.0, 1
        while k * f < fs / 2:
            c = int(round(k * f * n / fs))
            lo, hi = max(c - 4, 0), min(c + 5, len(p))
            e += csum[hi] - csum[lo]
            k += 1
        return e

    best = max(harmonic(f0 * 2 ** (c / 1200)) for c in np.arange(-30, 30.01, 0.25))
    return 10 * math.log10(best / max(total - best, 1e-30))


def envelope(x, fs, hop_s=0.001, win_s=0.004):
    hop, win = int(hop_s * fs), int(win_s * fs)
    e = np.sqrt(np.convolve(x * x, np.ones(win) / win, mode="same"))
    return e[::hop]


def delay_ms(x, y, fs, max_ms=200):
    """Lag of y behind x, from the cross-correlation of their log envelopes (1 ms)."""
    a, b = envelope(x, fs), envelope(y, fs)
    n = min(len(a), len(b))
    a = np.log(a[:n] + 1e-4)
    b = np.log(b[:n] + 1e-4)
    a -= a.mean()
    b -= b.mean()
    lags = range(-max_ms, max_ms + 1)
    c = [np.dot(a[max(0, -l):n - max(0, l)], b[max(0, l):n - max(0, -l)]) for l in lags]
    i = int(np.argmax(c))
    frac = 0.0
    if 0 < i < len(c) - 1:
        den = c[i - 1] - 2 * c[i] + c[i + 1]
        frac = 0.5 * (c[i - 1] - c[i + 1]) / den if den != 0 else 0.0
    return lags[i] + frac


AUBIO_BLOCK, AUBIO_HOP = 2048, 256


def aubio_track(path, centred=False):
    """aubiopitch yinfft: (times, cents or nan). A frame counts as voiced when
    aubio gives a pitch within 60 ... 1100 Hz that its neighbours agree with
    within 100 cents (yinfft reports a value for every frame). aubio stamps a
    frame with the start of its last hop, block/2 - hop frames after the
    middle of the block it analysed; `centred` moves the times there, for
    comparing with tracks stamped at their blocks' middles."""
    r = subprocess.run(["aubiopitch", "-i", path, "-p", "yinfft", "-B", str(AUBIO_BLOCK),
                        "-H", str(AUBIO_HOP), "-s", "-45"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, check=True)
    rows = [list(map(float, line.split())) for line in r.stdout.decode().splitlines()
            if line.strip()]
    t = np.array([row[0] for row in rows])
    if centred:
        t = t - (AUBIO_BLOCK / 2 - AUBIO_HOP) / sf.info(path).samplerate
    f = np.array([row[1] for row in rows])
    c = np.full(len(f), np.nan)
    ok = (f > 60) & (f < 1100)
    c[ok] = 1200 * np.log2(f[ok] / 440.0) + 6900
    stable = np.full(len(c), np.nan)
    for i in range(1, len(c) - 1):
        if abs(c[i] - c[i - 1]) < 100 and abs(c[i] - c[i + 1]) < 100:
            stable[i] = c[i]
    return t, stable


def track_at(t, c, times):
    idx = np.clip(np.searchsorted(t, times), 0, len(t) - 1)
    return c[idx]


def compare_tracks(t_in, c_in, t_out, c_out, mapping, cents):
    """Error of the output track against the input's moved by `cents`, on the
    frames that both call voiced; output time t maps to input time mapping(t)."""
    ref = track_at(t_in, c_in, mapping(t_out))
    err = c_out - ref - cents
    err = err[np.isfinite(err)]
    return err


def tool_track(tool, path, fs_hint=None):
    with tempfile.NamedTemporaryFile(suffix=".csv", delete=False) as f:
        csv = f.name
    os.unlink(csv)
    run([tool, "analyze", path, "--csv", csv, "--summary", "--hop", "10"])
    t, c = [], []
    with open(csv) as fh:
        header = fh.readline().strip().split(",")
        it, ic, iv = header.index("time_s"), header.index("cents"), header.index("voiced")
        for line in fh:
            cells = line.rstrip("\n").split(",")
            t.append(float(cells[it]))
            voiced = cells[iv] == "1" and cells[ic] != ""
            c.append(float(cells[ic]) if voiced else np.nan)
    os.unlink(csv)
    return np.array(t), np.array(c)


def lpc_envelope(x, fs, order=None, n_fft=1024):
    """Mean log-magnitude LPC envelope over the loud frames (30 ms Hann)."""
    order = order or int(2 + fs / 1000)
    win = int(0.03 * fs)
    hop = win // 2
    w = np.hanning(win)
    x = np.append(x[0], x[1:] - 0.9 * x[:-1])
    frames = [x[i:i + win] * w for i in range(0, len(x) - win, hop)]
    energy = np.array([np.dot(f, f) for f in frames])
    keep = energy > 0.05 * energy.max()
    acc = np.zeros(n_fft // 2 + 1)
    for f, k in zip(frames, keep):
        if not k:
            continue
        r = np.correlate(f, f, "full")[win - 1:win + order]
        r[0] *= 1.0 + 1e-9
        a = levinson(r, order)
        h = 1.0 / np.abs(np.fft.rfft(a, n_fft))
        acc += 20 * np.log10(h + 1e-12)
    return acc / max(keep.sum(), 1), np.fft.rfftfreq(n_fft, 1.0 / fs)


def levinson(r, order):
    a = np.zeros(order + 1)
    a[0] = 1.0
    e = r[0]
    for i in range(1, order + 1):
        k = -(r[i] + np.dot(a[1:i], r[i - 1:0:-1])) / e
        a[1:i + 1] = a[1:i + 1] + k * a[i - 1::-1][:i]
        e *= 1 - k * k
    return a


def envelope_warp(x, y, fs):
    """The factor a for which the output's mean LPC envelope best matches the
    input's at f / a over 250 ... 4000 Hz (least squares, level removed)."""
    ex, f = lpc_envelope(x, fs)
    ey, _ = lpc_envelope(y, fs)
    band = (f >= 250) & (f <= min(4000, 0.4 * fs))
    best, best_a = None, 1.0
    for a in np.arange(0.6, 1.6, 0.0025):
        ref = np.interp(f[band] / a, f, ex)
        d = ey[band] - ref
        d -= d.mean()
        s = np.dot(d, d)
        if best is None or s < best:
            best, best_a = s, a
    return best_a


def onsets(x, fs):
    """Onset times: upward crossings of a quarter of the peak envelope (0.5 ms
    smoothing), at least 100 ms apart, refined linearly between samples."""
    win = max(1, int(0.0005 * fs))
    e = np.convolve(np.abs(x), np.ones(win) / win, mode="same")
    thr = 0.25 * e.max()
    above = e >= thr
    idx = np.nonzero(above[1:] & ~above[:-1])[0]
    out, last = [], -1e9
    for i in idx:
        t = (i + (thr - e[i]) / (e[i + 1] - e[i])) / fs
        if t - last > 0.1:
            out.append(t)
            last = t
    return np.array(out)


def onset_errors_ms(x, y, fs, factor):
    a, b = onsets(x, fs), onsets(y, fs)
    err = []
    for t in a:
        j = int(np.argmin(np.abs(b - t * factor))) if len(b) else None
        if j is not None and abs(b[j] - t * factor) < 0.08:
            err.append(1000 * (b[j] - t * factor))
        else:
            err.append(80.0)
    return np.array(err)


def swing_percent(x, fs, f0):
    """Peak-to-peak swing of the RMS over two periods of f0, over the mean,
    in the steady middle."""
    win = int(round(2 * fs / f0))
    mid = x[int(0.4 * fs):len(x) - int(0.4 * fs)]
    e = np.sqrt(np.convolve(mid * mid, np.ones(win) / win, mode="valid"))
    return 100 * (e.max() - e.min()) / e.mean()


# ---------------------------------------------------------------------------
# Rows

class Table:
    def __init__(self, columns):
        self.columns, self.rows = columns, []

    def add(self, job, measure, values):
        self.rows.append((job, measure, values))
        print("  %-44s %s" % (job + ": " + measure,
                              "  ".join("%s=%s" % (k, v) for k, v in values.items())),
              file=sys.stderr, flush=True)

    def show(self):
        cols = self.columns
        widths = [max(len(c), 14) for c in cols]
        head = "| job | measured | " + " | ".join(c.ljust(w) for c, w in zip(cols, widths)) + " |"
        print(head)
        print("|---|---|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for job, measure, values in self.rows:
            cells = [str(values.get(c, "")).ljust(w) for c, w in zip(cols, widths)]
            print("| %s | %s | %s |" % (job, measure, " | ".join(cells)))


def fmt(values, pattern="%.1f"):
    return " / ".join(pattern % v for v in values)


def row_aliasing(ctx):
    # 220 Hz has a period of 200.45 frames at 44.1 kHz, 220.5 Hz one of 200:
    # splices at whole frames can continue the second exactly, never the first.
    fs = 44100
    for f0 in (220.0, 220.5):
        src = ctx.path("tone_fullband_%g.wav" % f0)
        write(src, harmonic_tone(fs, f0, 3.0, 21000, np.random.default_rng(RNG_SEED)), fs)
        vals = {}
        for e in ctx.pitchers():
            r = []
            for s in (3, -5, 12):
                y, _ = read(e.pitch(src, ctx.path("alias_%s_%d.wav" % (ctx.slug(e), s)), s))
                r.append(harmonic_ratio_db(y, fs, f0 * 2 ** (s / 12)))
            vals[e.name] = fmt(r)
        ctx.table.add("pitch +3 / -5 / +12, full-band tone %g Hz" % f0, "harmonic / rest, dB",
                      vals)


def row_varispeed(ctx):
    # Pitch and speed together, next to the peers' plain resampling.
    fs = 44100
    src = ctx.path("tone_fullband_varispeed.wav")
    write(src, harmonic_tone(fs, 220.0, 3.0, 21000, np.random.default_rng(RNG_SEED)), fs)
    commands = {"tarnolim": lambda s, d, p: [ctx.tool, "pitch", s, d, "-s", str(p), "--varispeed"]}
    if shutil.which("soundstretch"):
        commands["soundstretch"] = lambda s, d, p: ["soundstretch", s, d,
                                                    "-rate=%.6f" % (100 * (2 ** (p / 12) - 1))]
    if shutil.which("sox"):
        commands["sox"] = lambda s, d, p: ["sox", s, d, "speed", "%.10f" % 2 ** (p / 12)]
    vals = {}
    for name, command in commands.items():
        r = []
        for s in (3, -5, 12):
            dst = ctx.path("varispeed_%s_%d.wav" % (name, s))
            run(command(src, dst, s))
            y, _ = read(dst)
            r.append(harmonic_ratio_db(y, fs, 220.0 * 2 ** (s / 12)))
        vals[name] = fmt(r)
    ctx.table.add("varispeed +3 / -5 / +12, full-band tone 220 Hz", "harmonic / rest, dB", vals)


def row_delay_and_voices(ctx):
    shifts = (3, -5, 12)
    delays = {e.name: {} for e in ctx.pitchers()}
    errors = {e.name: [] for e in ctx.pitchers()}
    for src in ctx.voices():
        x, fs = read(src)
        t_in, c_in = aubio_track(src)
        for e in ctx.pitchers():
            for s in shifts:
                out = e.pitch(src, ctx.path("voice_%s_%d_%s" % (ctx.slug(e), s,
                                                                os.path.basename(src))), s)
                y, _ = read(out)
                d = delay_ms(x, y, fs)
                delays[e.name].setdefault(s, []).append(d)
                t_out, c_out = aubio_track(out)
                errors[e.name].append(
                    compare_tracks(t_in, c_in, t_out, c_out, lambda t, d=d: t - d / 1000, 100 * s))
    vals = {k: fmt([np.median(v[12])], "%+.1f") for k, v in delays.items()}
    ctx.table.add("pitch +12 on speech", "constant time offset, ms", vals)
    vals = {k: "%+.1f ... %+.1f" % (min(min(l) for l in v.values()), max(max(l) for l in v.values()))
            for k, v in delays.items()}
    ctx.table.add("pitch +3 / -5 / +12 on speech", "offset range over voices, ms", vals)
    vals = {}
    for k, v in errors.items():
        err = np.concatenate(v)
        vals[k] = "%.1f %% / %.1f c" % (100 * np.mean(np.abs(err) > 50), np.median(np.abs(err)))
    ctx.table.add("pitch +3 / -5 / +12 on voices", "frames > 50 c / median |err|", vals)


def row_onsets(ctx):
    fs = 44100
    src = ctx.path("bursts.wav")
    x = tone_bursts(fs, np.random.default_rng(RNG_SEED + 1))
    write(src, x, fs)
    for factors in ((0.8, 1.25), (0.5, 2.0), (0.6, 0.7), (1.5, 1.75)):
        vals = {}
        for e in ctx.stretchers():
            parts = []
            for f in factors:
                y, _ = read(e.stretch(src, ctx.path("onset_%s_%g.wav" % (ctx.slug(e), f)), f))
                err = onset_errors_ms(x, y, fs, f)
                parts.append("%+.1f/%.1f/%.1f" % (err.mean(), err.std(), np.abs(err).max()))
            vals[e.name] = "  ".join(parts)
        ctx.table.add("stretch %g / %g on tone bursts" % factors,
                      "onset offset/std/max ms", vals)


def row_flutter(ctx):
    fs, f0 = 44100, 220.0
    src = ctx.path("steady.wav")
    write(src, harmonic_tone(fs, f0, 3.0, 2000, np.random.default_rng(RNG_SEED + 2)), fs)
    vals = {}
    for e in ctx.stretchers():
        r = []
        for f in (0.8, 1.25):
            y, _ = read(e.stretch(src, ctx.path("flutter_%s_%g.wav" % (ctx.slug(e), f)), f))
            r.append(swing_percent(y, fs, f0))
        if e.can_pitch():
            y, _ = read(e.pitch(src, ctx.path("flutter_%s_p3.wav" % ctx.slug(e)), 3))
            r.append(swing_percent(y, fs, f0 * 2 ** 0.25))
        vals[e.name] = fmt(r)
    ctx.table.add("stretch 0.8 / 1.25, pitch +3, steady tone", "amplitude swing, %", vals)
    # The far factors at the common rates: the streaming form's segments are
    # shortest there, and an alignment to the frame is coarsest at 22.05 kHz.
    for fs in (22050, 44100, 48000):
        src = ctx.path("steady_%d.wav" % fs)
        write(src, harmonic_tone(fs, f0, 3.0, 2000, np.random.default_rng(RNG_SEED + 2)), fs)
        vals = {}
        for e in ctx.stretchers():
            r = []
            for f in (0.5, 2.0):
                y, _ = read(e.stretch(src, ctx.path("flutter_%s_%d_%g.wav" % (ctx.slug(e), fs, f)), f))
                r.append(swing_percent(y, fs, f0))
            vals[e.name] = fmt(r)
        ctx.table.add("stretch 0.5 / 2, steady tone at %g kHz" % (fs / 1000), "amplitude swing, %", vals)


def row_formant(ctx):
    """Formant 0.8 / 1.2: warp of the mean LPC envelope, and the change of f0
    frame by frame (median over the frames aubio calls voiced in both, and the
    share more than 50 cents off: octave slips), on vowels of three phase
    kinds, on vowels with a 5.5 Hz vibrato (aubio often follows a harmonic
    under the first formant there, whose move with the formants then reads
    as a change of f0) and on the espeak-ng voices. The peer is rubberband R3 shifting the
    pitch and shifting it back with the formants kept."""
    fs = 22050
    rng = np.random.default_rng(RNG_SEED + 3)
    inputs = []
    for phases in ("resonator", "pulse", "random"):
        for f0 in (90, 110, 150, 220, 300):
            src = ctx.path("vowel_%s_%d.wav" % (phases, f0))
            write(src, vowel(fs, f0, 2.0, rng, phases=phases), fs)
            inputs.append(("%s %d Hz" % (phases, f0), src))
    for f0, vibrato in ((110, 100), (220, 100), (300, 100), (110, 200), (220, 200), (300, 200),
                        (220, 300)):
        src = ctx.path("vowel_vibrato_%d_%d.wav" % (f0, vibrato))
        write(src, vowel(fs, f0, 2.0, rng, vibrato=vibrato), fs)
        inputs.append(("vibrato +-%d c %d Hz" % (vibrato, f0), src))
    for src in ctx.voices():
        inputs.append((os.path.basename(src)[:-4], src))

    def measure(src, out):
        x, fs_in = read(src)
        y, _ = read(out)
        t_in, c_in = aubio_track(src)
        t_out, c_out = aubio_track(out)
        err = compare_tracks(t_in, c_in, t_out, c_out, lambda t: t, 0)
        slips = 100 * np.mean(np.abs(err) > 50) if len(err) else 0.0
        return envelope_warp(x, y, fs_in), np.median(err) if len(err) else 0.0, slips

    rows = {"tarnolim": [], "rubberband R3": []}
    for name, src in inputs:
        tool, peer = [], []
        for ratio in (0.8, 1.2):
            out = ctx.path("formant_%g_%s" % (ratio, os.path.basename(src)))
            run([ctx.tool, "formant", src, out, "--ratio", str(ratio)])
            tool.append(measure(src, out))
            if shutil.which("rubberband"):
                s = 12 * math.log2(ratio)
                mid = ctx.path("rb_mid.wav")
                out2 = ctx.path("rb_formant_%g_%s" % (ratio, os.path.basename(src)))
                run(["rubberband", "-3", "-q", "-p", str(s), src, mid])
                run(["rubberband", "-3", "-q", "-F", "-p", str(-s), mid, out2])
                peer.append(measure(src, out2))
        for key, m in (("tarnolim", tool), ("rubberband R3", peer)):
            if m:
                rows[key].append("%s x%.2f/x%.2f (%+.0f/%+.0f c, %.0f/%.0f %% slips)" % (
                    name, m[0][0], m[1][0], m[0][1], m[1][1], m[0][2], m[1][2]))
    ctx.table.add("formant 0.8 / 1.2 on vowels 90 ... 300 Hz and voices",
                  "LPC envelope warp (f0 change, frames > 50 c)",
                  {k: "; ".join(v) + (" (pitch shift + formant-kept back)" if k != "tarnolim" else "")
                   for k, v in rows.items() if v})


def analysis_cases(fs, rng):
    n = int(4.0 * fs)
    t = np.arange(n) / fs
    cases = []
    for f0 in (100, 150, 300, 600):
        f = f0 * 2 ** (140 * np.sin(2 * np.pi * 5.5 * t) / 1200)
        cases.append(("vibrato %d Hz" % f0, pitched(fs, f, rng), f))
    f = 70 * (1000 / 70) ** (t / t[-1])
    cases.append(("glide 70-1000 Hz", pitched(fs, f, rng), f))
    for f0 in (70, 110, 220, 440, 1000):
        f = np.full(n, float(f0))
        cases.append(("no fundamental %d Hz" % f0, pitched(fs, f, rng, first=2), f))
    return cases


def row_vibrato(ctx):
    fs = 44100
    rng = np.random.default_rng(RNG_SEED + 4)
    results = {"tarnolim": [], "aubio": []}
    for name, x, f in analysis_cases(fs, rng):
        src = ctx.path("analysis_%s.wav" % name.replace(" ", "_"))
        write(src, x, fs)
        truth = lambda times: 1200 * np.log2(np.interp(times, np.arange(len(f)) / fs, f) / 440) + 6900
        tracks = {"tarnolim": tool_track(ctx.tool, src), "aubio": aubio_track(src)}
        for k, (tt, cc) in tracks.items():
            inner = (tt > 0.1) & (tt < len(x) / fs - 0.1)
            best = None
            # Remove a constant analysis delay of up to 30 ms, the same for both.
            for lag in np.arange(-0.03, 0.0301, 0.001):
                err = cc[inner] - truth(tt[inner] - lag)
                voiced = np.isfinite(err)
                med = np.median(np.abs(err[voiced])) if voiced.any() else 1e9
                if best is None or med < best[0]:
                    best = (med, np.mean(np.abs(err[voiced]) > 50) if voiced.any() else 1.0,
                            voiced.mean())
            results[k].append((name, best))
    names = [n for n, _ in results["tarnolim"]]
    for i, name in enumerate(names):
        vals = {}
        for k in ("tarnolim", "aubio"):
            med, gross, voiced = results[k][i][1]
            vals[k] = "%.1f c / %.1f %% / %.0f %%" % (med, 100 * gross, 100 * voiced)
        ctx.table.add("analyze, " + name, "median err / gross / voiced", vals)


def row_speech(ctx):
    """Our analysis against aubio's track of the same voice (times at the
    blocks' middles): the share of the frames both call voiced within 50
    cents, the share off by more than 600 cents (octave and fifth errors), and the share
    of all frames each calls voiced."""
    vals = {"tarnolim": [], "aubio": []}
    for src in ctx.voices():
        t_a, c_a = aubio_track(src, centred=True)
        t_t, c_t = tool_track(ctx.tool, src)
        ref = track_at(t_a, c_a, t_t)
        both = np.isfinite(ref) & np.isfinite(c_t)
        d = c_t[both] - ref[both]
        agree = np.mean(np.abs(d) < 50) if both.any() else 0.0
        far = np.mean(np.abs(d) > 600) if both.any() else 0.0
        name = os.path.basename(src)[:-4].replace("speech_", "")
        vals["tarnolim"].append("%s %.0f%% / %.1f%% / %.0f%%" % (name, 100 * agree, 100 * far,
                                                               100 * np.mean(np.isfinite(c_t))))
        vals["aubio"].append("%.0f%%" % (100 * np.mean(np.isfinite(c_a))))
    ctx.table.add("analyze on speech", "within 50 c of aubio / over 600 c off / voiced",
                  {k: "; ".join(v) for k, v in vals.items()})


def row_agree(ctx):
    vals = {}
    for e in ctx.engines:
        shares = []
        for src in ctx.voices():
            x, fs = read(src)
            t_in, c_in = aubio_track(src)
            errs = []
            if e.can_pitch():
                for s in (3, -5, 12):
                    out = e.pitch(src, ctx.path("agree_%s_%d_%s" % (ctx.slug(e), s,
                                                                    os.path.basename(src))), s)
                    y, _ = read(out)
                    d = delay_ms(x, y, fs)
                    t_out, c_out = aubio_track(out)
                    errs.append(compare_tracks(t_in, c_in, t_out, c_out,
                                               lambda t, d=d: t - d / 1000, 100 * s))
            if e.can_stretch():
                for f in (0.8, 1.25):
                    out = e.stretch(src, ctx.path("agree_%s_%g_%s" % (ctx.slug(e), f,
                                                                      os.path.basename(src))), f)
                    t_out, c_out = aubio_track(out)
                    errs.append(compare_tracks(t_in, c_in, t_out, c_out,
                                               lambda t, f=f: t / f, 0))
            err = np.concatenate(errs)
            shares.append(100 * np.mean(np.abs(err) <= 50))
        vals[e.name] = "%.0f %% (min %.0f %%)" % (np.mean(shares), np.min(shares))
    ctx.table.add("pitch and stretch on speech", "frames within 50 c of aubio", vals)


class Context:
    def __init__(self, tool, work, files):
        self.tool, self.work, self.files = tool, work, files
        self.engines = engines(tool)
        self.table = Table([e.name for e in self.engines] + ["aubio"])
        self._voices = None

    def path(self, name):
        return os.path.join(self.work, name)

    def slug(self, e):
        return e.name.replace(" ", "_").replace("-", "")

    def pitchers(self):
        return [e for e in self.engines if e.can_pitch()]

    def stretchers(self):
        return [e for e in self.engines if e.can_stretch()]

    def voices(self):
        if self._voices is None:
            self._voices = []
            for voice, text in SPEECH:
                p = self.path("speech_%s.wav" % voice.replace("+", "_"))
                espeak(p, voice, text)
                self._voices.append(p)
            self._voices += self.files
        return self._voices


ROWS = {"aliasing": row_aliasing, "varispeed": row_varispeed, "delay": row_delay_and_voices,
        "voices": None, "onsets": row_onsets, "flutter": row_flutter, "formant": row_formant,
        "vibrato": row_vibrato, "speech": row_speech, "agree": row_agree}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--keep", help="keep the generated files in this directory")
    ap.add_argument("--only", help="comma-separated rows: " + ", ".join(ROWS))
    ap.add_argument("files", nargs="*", help="WAV files to use beside the generated voices")
    a = ap.parse_args()
    work = a.keep or tempfile.mkdtemp(prefix="tarnolim-quality-")
    os.makedirs(work, exist_ok=True)
    ctx = Context(os.path.abspath(a.tool), work, [os.path.abspath(f) for f in a.files])
    wanted = a.only.split(",") if a.only else list(ROWS)
    done = set()
    for name in wanted:
        fn = ROWS.get(name if name != "voices" else "delay")
        if fn is None:
            sys.exit("quality: unknown row " + name)
        if fn in done:
            continue
        done.add(fn)
        fn(ctx)
    ctx.table.show()
    if not a.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
