#!/usr/bin/env bash
# The speed table: tarnolim beside the program people would pick instead,
# each pair measured in the same run on the same input. Builds the
# benchmarks and the tool (Release), writes 60 s of 44.1 kHz 16-bit
# synthetic speech (espeak-ng, resampled and repeated with sox; stereo adds a
# second channel 2.5 ms later at 0.8 gain, as a second microphone would hear
# it), runs the Google Benchmark programs on it and the tool against
# soundstretch and aubiopitch (on every core, then both held to one core), and
# prints one Markdown table with the ratios.
#   scripts/bench.sh
#   TARNOLIM_BENCH_REPETITIONS=N   benchmark repetitions, medians taken (default 3)
#   TARNOLIM_BENCH_RUNS=N          runs of each whole command, medians taken (default 5)
#   TARNOLIM_JOBS=N                parallel build jobs (default 4)
#   TARNOLIM_BENCH_KEEP=DIR        keep the inputs and the JSON results in DIR
# RTF is seconds of audio per second of CPU time on one core. A row whose
# benchmark is not built (a peer library missing, a case not written yet)
# shows n/a. Not part of the test suite: timings say nothing about
# correctness, and the machine may be busy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=build/bench
jobs=${TARNOLIM_JOBS:-4}
reps=${TARNOLIM_BENCH_REPETITIONS:-3}
runs=${TARNOLIM_BENCH_RUNS:-5}

for tool in espeak-ng sox soundstretch aubiopitch /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
done

echo "-- building the benchmarks and the tool (Release, $build)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNOLIM_BUILD_TESTS=OFF -DTARNOLIM_BUILD_BENCHMARKS=ON \
  -DTARNOLIM_BUILD_TOOLS=ON -DTARNOLIM_BUILD_EXAMPLES=OFF >/dev/null
targets=()
for b in bench/*_bench.cpp; do targets+=(--target "tarnolim_$(basename "$b" .cpp)"); done
cmake --build "$build" -j "$jobs" "${targets[@]}" --target tarnolim_tool >/dev/null

if [ -n "${TARNOLIM_BENCH_KEEP:-}" ]; then
  work=$TARNOLIM_BENCH_KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tarnolim-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

echo "-- 60 s of speech ($work)" >&2
espeak-ng -v en -s 150 -w "$work/voice.wav" \
  "The quick brown fox jumps over the lazy dog. A stretch of ordinary speech, read at an even pace, \
with pauses between the sentences. Numbers like three hundred and forty two, and names of places far away. \
She sells sea shells by the sea shore, and the shells she sells are surely sea shells."
sox "$work/voice.wav" -r 44100 -b 16 -c 1 "$work/speech-mono.wav" repeat 20 trim 0 60
sox "$work/speech-mono.wav" -c 2 "$work/speech-stereo.wav" remix 1 1v0.8 delay 0 0.0025 trim 0 60
sox "$work/speech-stereo.wav" -t raw -e signed -b 16 -L "$work/speech-stereo.raw"
export TARNOLIM_BENCH_SPEECH="$work/speech-stereo.raw"

# Only the cases the table reads, so that a run takes minutes, not more.
declare -A filter=(
  [stretch]='BM_TimeStretch/|BM_TimeStretchPs/mode:(2|6)/|BM_PeerSoundTouchStretch'
  [analysis]='BM_Analysis_PitchOnly$|BM_Analysis_Default$|BM_Aubio_YinFft'
  [spectral]='BM_FFTWave$|BM_InvFFTWave$|Floor|BM_Fftw3RealForward'
  [level]='BM_Equalize|BM_ChWaveVolume|BM_MemcpyPeer|BM_GetWVol|BM_RangeWaveData|BM_Matrix|BM_Mono2Ste|BM_AddWaveData|BM_QuickSort/|BM_StdSortPairsPeer'
)
for b in bench/*_bench.cpp; do
  name=$(basename "$b" _bench.cpp)
  exe="$build/bench/tarnolim_${name}_bench"
  [ -x "$exe" ] || continue
  echo "-- $name benchmarks" >&2
  "$exe" --benchmark_filter="${filter[$name]:-.}" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out_format=json \
    --benchmark_out="$work/$name.json" >/dev/null
done

echo "-- the tool against soundstretch and aubiopitch ($runs runs each, in turn)" >&2
/usr/bin/python3 - "$build/tools/tarnolim" "$work" "$runs" > "$work/tool.json" <<'EOF'
import json, os, statistics, subprocess, sys, time
tool, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
stereo = os.path.join(work, "speech-stereo.wav")
out = os.path.join(work, "out.wav")
pairs = {
    "stretch": ([tool, "stretch", stereo, out, "--factor", "1.25"],
                ["soundstretch", stereo, out, "-tempo=-20"]),
    "pitch": ([tool, "pitch", stereo, out, "--semitones", "3"],
              ["soundstretch", stereo, out, "-pitch=3"]),
    "analyze": ([tool, "analyze", stereo],
                ["aubiopitch", "-i", stereo, "-p", "yinfft", "-B", "2048", "-H", "441"]),
}

# The one-core runs hold both programs to a single processor of those this
# script may use, as on a small machine: threads then cost instead of help.
one_core = min(os.sched_getaffinity(0))

def run(cmd, single=False):
    start = time.monotonic()
    pin = (lambda: os.sched_setaffinity(0, {one_core})) if single else None
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=null, stderr=null, preexec_fn=pin)
        _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("bench.sh: %s failed with status %d" % (" ".join(cmd), status))
    return wall, usage.ru_utime + usage.ru_stime

result = {}
for single in (False, True):
    for job, (ours, peer) in pairs.items():
        run(ours, single), run(peer, single)  # warm-up: page cache, loader
        times = {"ours": [], "peer": []}
        for _ in range(runs):  # in turn, so that a drift of the machine hits both
            times["ours"].append(run(ours, single))
            times["peer"].append(run(peer, single))
        result[job + ("-1core" if single else "")] = {
            who: {"wall": statistics.median(t[0] for t in ts), "cpu": statistics.median(t[1] for t in ts)}
            for who, ts in times.items()}
json.dump(result, sys.stdout)
EOF

/usr/bin/python3 - "$work" <<'EOF'
import json, os, re, sys
work = sys.argv[1]
runs = {}
for f in os.listdir(work):
    if f.endswith(".json") and f != "tool.json":
        with open(os.path.join(work, f)) as fh:
            data = json.load(fh)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            runs[b.get("run_name", b["name"])] = b
with open(os.path.join(work, "tool.json")) as fh:
    tool = json.load(fh)

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
def seconds(name):
    b = runs.get(name)
    return None if b is None else b["cpu_time"] * SCALE[b.get("time_unit", "ns")]
def rtf(name):
    b = runs.get(name)
    if b is None:
        return None
    for key in ("audio_s_per_s", "realtime"):
        if key in b:
            return b[key]
    return None
def find(pattern):
    for name in sorted(runs):
        if re.search(pattern, name):
            return name
    return None

def fmt(v, unit=""):
    if v is None:
        return "n/a"
    if unit == "ms":
        return "%.1f ms" % (v * 1e3)
    if unit == "us":
        return "%.0f µs" % (v * 1e6)
    if unit == "s":
        return "%.2f s" % v
    return "%.0f" % v
def ratio(a, b):
    return "n/a" if a is None or b is None or b == 0 else "%.2f×" % (a / b)
def pair(values, unit=""):
    return " / ".join(fmt(v, unit) for v in values)
def ratios(pairs):
    return " / ".join(ratio(a, b) for a, b in pairs)

rows = []
# Stretch: higher RTF is better, ratio = ours / peer.
ts = [rtf("BM_TimeStretch/channels:%d" % c) for c in (1, 2)]
st = [rtf("BM_PeerSoundTouchStretch/channels:%d/quickseek:0" % c) for c in (1, 2)]
sq = [rtf("BM_PeerSoundTouchStretch/channels:%d/quickseek:1" % c) for c in (1, 2)]
rows.append(("`TimeStretch` ×1.25, segment 2205, mono / stereo", "RTF " + pair(ts),
             "SoundTouch default %s (quick-seek %s)" % (pair(st), pair(sq)), ratios(zip(ts, st))))
for mode in (2, 6):
    ps = [rtf("BM_TimeStretchPs/mode:%d/channels:%d" % (mode, c)) for c in (1, 2)]
    rows.append(("`TimeStretch_ps` similarity splice (mode %d), mono / stereo" % mode, "RTF " + pair(ps),
                 "SoundTouch default " + pair(st), ratios(zip(ps, st))))
# Analysis: RTF against aubio's yinfft.
yin = rtf(find(r"^BM_Aubio_YinFft") or "")
for label, name in (("pitch only", "BM_Analysis_PitchOnly"), ("all four outputs", "BM_Analysis_Default")):
    a = rtf(name)
    rows.append(("`ZQ_AnalyzeWaveData2`, 8192 frames every 10 ms, L 36, 48 semitones × 5 steps, " + label,
                 "RTF " + fmt(a), "aubio yinfft, 2048 window, hop 441: " + fmt(yin), ratio(a, yin)))
# FFT: time per call, ratio = ours / the floor of libm calls it must pay
# (lower is better).
fft, inv = seconds("BM_FFTWave"), seconds("BM_InvFFTWave")
floor = seconds(find(r"^BM_FFTWave.*Floor") or "")
invFloor = seconds(find(r"^BM_InvFFTWave.*Floor") or "")
fftw = seconds(find(r"^BM_Fftw3RealForwardMagnitudePhase$") or "BM_Fftw3RealForward")
rows.append(("`FFTWave` / `InvFFTWave` 4096 points", pair([fft, inv], "us"),
             "libm floor %s; FFTW r2c + magnitude/phase %s" % (pair([floor, invFloor], "us"), fmt(fftw, "us")),
             "%s / %s the floor" % (ratio(fft, floor), ratio(inv, invFloor))))
# Equalize: ratio = plain loop / ours (higher is better).
eq = seconds(find(r"^BM_Equalize/2$") or find(r"^BM_EqualizeTenBands$") or "")
eqp = seconds(find(r"^BM_EqualizePlainBiquadPeer/2$") or "")
rows.append(("`Equalize`, ten bands, 60 s stereo", fmt(eq, "ms"), "plain double biquad loop " + fmt(eqp, "ms"),
             ratio(eqp, eq)))
# Level and mixing: share of memcpy's speed on the same buffer, mono and
# stereo where the benchmark has both (these take fractions of a millisecond).
def ms2(v):
    return "n/a" if v is None else "%.2f ms" % (v * 1e3)
mems = {c: seconds("BM_MemcpyPeer/%d" % c) for c in (1, 2)}
for name, label in (("BM_ChWaveVolume", "`ChWaveVolume` gain 0.5"), ("BM_ChWaveVolumeRamp", "`ChWaveVolume` ramp"),
                    ("BM_GetWVol", "`GetWVol`"), ("BM_RangeWaveData", "`RangeWaveData`"),
                    ("BM_Matrix", "`Matrix`"), ("BM_Mono2Ste", "`Mono2Ste`"), ("BM_AddWaveData", "`AddWaveData`")):
    chans = [c for c in (1, 2) if seconds("%s/%d" % (name, c)) is not None]
    if not chans:
        if name != "BM_ChWaveVolume":
            continue
        chans = [2]
    times = [seconds("%s/%d" % (name, c)) for c in chans]
    shares = ["n/a" if t is None or mems[c] is None else "%.0f %%" % (100 * mems[c] / t) for c, t in zip(chans, times)]
    rows.append((label + ", 60 s " + " / ".join("mono" if c == 1 else "stereo" for c in chans),
                 " / ".join(ms2(t) for t in times),
                 "memcpy of the buffer " + " / ".join(ms2(mems[c]) for c in chans),
                 " / ".join(shares) + " of memcpy"))
# QuickSort: ratio = std::sort / ours (higher is better).
qs = [seconds("BM_QuickSort/order:%d/n:%d" % k) for k in ((0, 1000000), (1, 100000), (1, 400000))]
ss = [seconds("BM_StdSortPairsPeer/order:%d/n:%d" % k) for k in ((0, 1000000), (1, 100000), (1, 400000))]
rows.append(("`QuickSort`, 1e6 random keys / 1e5 ascending / 4e5 ascending", pair(qs, "ms"),
             "std::sort of pairs " + pair(ss, "ms"), ratios(zip(ss, qs))))
ordered = [seconds("BM_QuickSort/order:%d/n:1000000" % o) for o in (1, 2, 3)]
rows.append(("`QuickSort`, 1e6 ascending / descending / all equal", pair(ordered, "ms"),
             "its own random 1e6: " + fmt(qs[0], "ms"), ratios((o, qs[0]) for o in ordered) + " the random time"))
# The tool: whole commands, wall time, ratio = peer / ours (higher is better).
ours = [tool[j]["ours"]["wall"] for j in ("stretch", "pitch", "analyze")]
peer = [tool[j]["peer"]["wall"] for j in ("stretch", "pitch", "analyze")]
cpu = [tool[j]["ours"]["cpu"] for j in ("stretch", "pitch", "analyze")]
peercpu = [tool[j]["peer"]["cpu"] for j in ("stretch", "pitch", "analyze")]
rows.append(("tool, 60 s stereo: stretch / pitch / analyze (wall)", pair(ours, "s") + " (CPU " + pair(cpu, "s") + ")",
             "soundstretch %s, aubiopitch %s" % (pair(peer[:2], "s"), fmt(peer[2], "s")), ratios(zip(peer, ours))))
# The same commands by CPU time: what the threads cost beside what they save.
rows.append(("tool, 60 s stereo: stretch / pitch / analyze (CPU)", pair(cpu, "s"),
             "soundstretch %s, aubiopitch %s" % (pair(peercpu[:2], "s"), fmt(peercpu[2], "s")),
             ratios(zip(peercpu, cpu))))
# Both programs held to one processor: the speed a small machine would see.
ours1 = [tool[j + "-1core"]["ours"]["wall"] for j in ("stretch", "pitch", "analyze")]
peer1 = [tool[j + "-1core"]["peer"]["wall"] for j in ("stretch", "pitch", "analyze")]
rows.append(("tool, 60 s stereo, one core: stretch / pitch / analyze (wall)", pair(ours1, "s"),
             "soundstretch %s, aubiopitch %s" % (pair(peer1[:2], "s"), fmt(peer1[2], "s")), ratios(zip(peer1, ours1))))

print("| job | tarnolim | best peer, same run | ratio |")
print("|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
print()
print("Ratios: stretch and analysis RTF ours / peer; FFT time ours / floor; Equalize, sort and the tool "
      "peer time / ours; level exports memcpy time / ours.")
EOF
