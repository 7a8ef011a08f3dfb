/*
 * tarnolim: audio signal-processing routines over raw 8/16-bit PCM buffers.
 *
 * Conventions shared by every export:
 *  - Wave buffers are owned by the caller. 8-bit samples are unsigned bytes
 *    with silence at 128; 16-bit samples are signed little-endian values with
 *    silence at 0; stereo is interleaved, left first. Only the four format
 *    pairs (8|16 bits) x (1|2 channels) are meaningful; each export says which
 *    value of each it tests and treats every other value as the other format.
 *  - Extents count sample frames unless a declaration says bytes.
 *  - Doubles become ints or samples by truncation toward zero unless stated.
 *  - No export throws, logs, keeps global state or starts a thread; any number
 *    of threads may call any export at once on separate buffers and records.
 *    Scratch memory is taken zero-filled inside a call and released before it
 *    returns; nothing keeps a pointer to caller memory after a call.
 *  - Status results, where an export has them: 0 success, 1 out of memory,
 *    2 invalid argument; a failing call writes nothing.
 *  - Every call is free of undefined behaviour for every argument value as
 *    long as the pointers describe memory of the sizes stated; values that do
 *    not fit are saturated, never wrapped or converted out of range.
 */
#ifndef TARNOLIM_H
#define TARNOLIM_H

#include <stdint.h>

#if defined(_WIN32)
#  define TARNOLIM_CALL __cdecl
#  if defined(TARNOLIM_STATIC)
#    define TARNOLIM_API
#  elif defined(TARNOLIM_BUILDING)
#    define TARNOLIM_API __declspec(dllexport)
#  else
#    define TARNOLIM_API __declspec(dllimport)
#  endif
#else
#  define TARNOLIM_CALL
#  if defined(TARNOLIM_BUILDING) && !defined(TARNOLIM_STATIC)
#    define TARNOLIM_API __attribute__((visibility("default")))
#  else
#    define TARNOLIM_API
#  endif
#endif

#if defined(__cplusplus)
#  define TARNOLIM_NOEXCEPT noexcept
extern "C" {
#else
#  define TARNOLIM_NOEXCEPT
#endif

/* ------------------------------------------------------------------------ */
/* Caller-owned records: plain runs of 32-bit ints or of doubles.           */
/* ------------------------------------------------------------------------ */

/* State of one streaming time stretch (TimeStretch_ps). The caller sets all
 * eight fields before the first call, the last three to 0; the call reads the
 * first five and keeps the last three. Positions are in bytes. */
typedef struct StretchState {
    int32_t sampleRate;
    int32_t bitsPerSample; /* 8 selects 8-bit, any other value 16-bit */
    int32_t channels;      /* 1 mono, 2 interleaved stereo */
    int32_t readPos;       /* stream byte of output frame 0 of this call */
    int32_t basePos;       /* stream byte of the first frame of source */
    int32_t carryFrames;   /* frames of the last segment past the block end */
    int32_t carryIndex;    /* output frame where those frames lie */
    int32_t spliceOffset;  /* splice shift carried into the next segment */
} StretchState;

/* One corresponding point of the g and n time lines of a time map. */
typedef struct TimeMapPair {
    int32_t gPos;
    int32_t nPos;
} TimeMapPair;

/* Parameters of ZQ_AnalyzeWaveData2; read only. */
typedef struct AnalysisParams {
    int32_t frameCount;       /* > 0 */
    int32_t sampleRate;       /* Hz, > 0 */
    int32_t bitsPerSample;    /* 8 or 16 */
    int32_t channels;         /* 1 or 2 */
    int32_t lowestNote;       /* note number of the first semitone */
    int32_t semitoneCount;    /* > 0 */
    int32_t stepsPerSemitone; /* 1 ... 20 */
    int32_t channelMode;      /* 0 mean, 1 half difference, 2 left, 3 right */
    int32_t levelWindow;      /* > 0: 1/levelWindow s; <= 0: -levelWindow frames */
} AnalysisParams;

/* Parameters of TunePitch; read only. */
typedef struct TuneParams {
    int32_t pointCount;     /* points in the curve and in the flags */
    int32_t applyStart;     /* first corrected point */
    int32_t applyLength;    /* corrected points; <= 0 corrects nothing */
    int32_t gridOffset;     /* targets lie at gridOffset + 100 k cents */
    int32_t useDegreeTable; /* > 0 enables the degree table (with keyNote >= 1) */
    int32_t keyNote;        /* 1 ... 12 (pitch class + 1); <= 0 disables the table */
    int32_t keyMode;        /* 1: table tonic three semitones above keyNote */
} TuneParams;

/* Band settings read by SetEqPrm. */
typedef struct EqSettings {
    double sampleRate;   /* Hz */
    double sharpness;    /* alpha = 2 sin(w0) / sharpness, i.e. Q = sharpness / 4 */
    double centreHz[10]; /* centre frequency of bands 0 ... 9 */
    double gainDb[10];   /* gain at the centre in dB; 0 leaves a band out */
} EqSettings;

/* One peaking filter of the equaliser with the history of two channels. */
typedef struct EqBand {
    double gainDb; /* 0 when the band is off */
    double b0, b1, b2;
    double a0, a1, a2;
    double history[2][6]; /* per channel: x[n-1..n-3], y[n-1..n-3] */
} EqBand;

/* The equaliser block: written whole by SetEqPrm, histories kept by
 * Equalize from one call to the next. */
typedef struct EqBlock {
    EqBand bands[10];
} EqBlock;

/* ------------------------------------------------------------------------ */
/* Version queries                                                          */
/* ------------------------------------------------------------------------ */

/* Returns 130. Reads and writes nothing. */
TARNOLIM_API int TARNOLIM_CALL ZQ_GetDllVer(void) TARNOLIM_NOEXCEPT;
/* Returns the build date stamp 20100826 (yyyymmdd). */
TARNOLIM_API int TARNOLIM_CALL GetDllVer(void) TARNOLIM_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Pitch units. Note 69 and 6900 cents sound at referenceHz; a referenceHz  */
/* of 0.0 or -0.0 selects 440 Hz, every other value is used as given.       */
/* ------------------------------------------------------------------------ */

/* pow(2, (cents - 6900) / 1200) * referenceHz. The difference is exact for
 * every int (it is formed in 64 bits). */
TARNOLIM_API double TARNOLIM_CALL ZQ_Cent2Freq(int cents, double referenceHz) TARNOLIM_NOEXCEPT;
/* Cents of a frequency, rounded to nearest with halves upward. Divides by
 * ln 2 rounded to single precision. INT_MIN when frequency / referenceHz has
 * no logarithm (zero, negative, NaN); values beyond the int range saturate
 * to INT_MIN / INT_MAX. */
TARNOLIM_API int TARNOLIM_CALL ZQ_Freq2Cent(double frequency, double referenceHz) TARNOLIM_NOEXCEPT;
/* pow(2, (noteNumber - 69) / 12) * referenceHz. */
TARNOLIM_API double TARNOLIM_CALL ZQ_Nnum2Freq(int noteNumber, double referenceHz) TARNOLIM_NOEXCEPT;
/* Note number of a frequency, rounded as ZQ_Freq2Cent, with the same results
 * where there is no logarithm or the value does not fit. */
TARNOLIM_API int TARNOLIM_CALL ZQ_Freq2Nnum(double frequency, double referenceHz) TARNOLIM_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* One-shot time stretch and pitch shift                                    */
/* ------------------------------------------------------------------------ */

/* Writes one segment of a waveform-similarity overlap-add stretch (source
 * and dest separate, positions in frames). With n = segmentFrames / 3: if
 * prevEnd lies in the window target +- n (cut at 0 and at sourceFrames -
 * segmentFrames) the segment starts there, else the window is searched for
 * the start whose n frames best match those from prevEnd (squared
 * differences plus a penalty n * 3.2768 per frame of distance); reference
 * frames outside the source count as silence (128 or 0). The first n frames
 * crossfade linearly from the frames at prevEnd (silence if prevEnd < 0);
 * the rest copy. Writes min(segmentFrames, sourceFrames - prevEnd,
 * sourceFrames - start) frames at dest frame destIndex, nothing if <= 0.
 * *nextEnd (unless null) receives start + segmentFrames, saturated; -1 when
 * target < 0, which fades out to silence. bitsPerSample 8 selects 8-bit,
 * channels 1 mono. dest holds destIndex + segmentFrames frames. Returns 0. */
TARNOLIM_API int TARNOLIM_CALL TimeStretch(const void* source, int sourceFrames, void* dest,
                                           int bitsPerSample, int channels, int segmentFrames,
                                           int prevEnd, int target, int destIndex,
                                           int* nextEnd) TARNOLIM_NOEXCEPT;

/* Resamples source frames from sourceStart into dest frames destStart ...
 * destEnd - 1 (separate buffers) by linear interpolation at a rate (source
 * frames per output frame) gliding linearly from rateStart to rateEnd: frame k
 * reads x = sourceStart + k (k g + rateStart), g = (rateEnd - rateStart) / 2N,
 * N = destEnd - destStart, and frames trunc(x) and trunc(x) + 1 (always, even
 * at weight 0). Values truncated toward zero. Rates of exactly 1.0 with
 * sourceEnd - sourceStart == N copy; otherwise sourceEnd is unused. Writes
 * nothing when N <= 0 or a rate is not finite. bitsPerSample 8 selects 8-bit,
 * channels 1 mono, other values 16-bit / stereo. Returns 0. */
TARNOLIM_API int TARNOLIM_CALL PitchShift(const void* source, void* dest, int bitsPerSample,
                                          int channels, int sourceStart, int sourceEnd,
                                          int destStart, int destEnd, double rateStart,
                                          double rateEnd) TARNOLIM_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Streaming time stretch and pitch shift                                   */
/* ------------------------------------------------------------------------ */

/* Writes one block of blockFrames = trunc(outputSpan * (sampleRate / 2))
 * frames of a streaming stretch into dest, sampleRate / 2 an int division,
 * reading sourceSpan / outputSpan source frames per output frame from source
 * frame (readPos - basePos) / bytesPerFrame. The block is built of segments
 * of trunc(sampleRate * outputSpan / 20) frames: two thirds copied, one
 * third crossfaded into the lead-in of the next segment. spliceMode: mod 4
 * the alignment (1 zero crossings, 2 similarity search, else none), >> 2 the
 * shape (0 equal power, 1 linear, else their mean); 8-bit equal power acts on
 * values centred on 128 (silence stays 128); crossfades saturate. Equal spans
 * copy the block and leave carried frames and state alone. dest is the
 * stream's own buffer of blockFrames + segmentFrames frames, passed to every
 * call: the frames behind the block are carried into the next call, which
 * moves them to the front. The call keeps carryFrames, carryIndex and
 * spliceOffset and never writes the first five fields; the caller advances
 * readPos by blockFrames * sourceSpan / outputSpan frames (in bytes) between
 * calls. The state's format: bitsPerSample 8 selects 8-bit, channels 1 mono,
 * other values 16-bit / stereo; bytesPerFrame is that of the selected format.
 * Refused (nothing written, state unchanged): a null state, a span that is
 * not finite, segmentFrames < 1 (equal spans too), or, when the spans
 * differ, carryFrames / carryIndex < 0, carryFrames > blockFrames (the first
 * segment would end past the buffer), or carried frames that lie past
 * blockFrames + segmentFrames.
 * Returns 0. */
TARNOLIM_API int TARNOLIM_CALL TimeStretch_ps(const void* source, void* dest, StretchState* state,
                                              double sourceSpan, double outputSpan,
                                              int spliceMode) TARNOLIM_NOEXCEPT;

/* Resamples a block of sourceBytes into destBytes (separate buffers) by
 * integer linear interpolation: with M and N the frame counts (bytes / bytes
 * per frame, truncated), output frame i reads frames q = iM / N and q + 1 with
 * weights (N - r) / N and r / N, r = iM mod N, the sum divided truncating.
 * Frame q + 1 is read only where its weight is not zero, so a source shorter
 * than the destination reads the one frame after the block. iM is formed in
 * 64 bits (no overflow). Equal byte counts copy destBytes bytes. Writes
 * nothing when N <= 0 or sourceBytes < 0. bitsPerSample 8 selects 8-bit,
 * channels 1 mono. Returns 0. */
TARNOLIM_API int TARNOLIM_CALL PitchShift_ps(const void* source, void* dest, int sourceBytes,
                                             int destBytes, int bitsPerSample,
                                             int channels) TARNOLIM_NOEXCEPT;

/* Adds source frames sourceIndex ... + hopFrames + rampFrames - 1 into dest
 * frames from destIndex (read and written; must not overlap source) under a
 * trapezoidal gain w, a running sum of steps of 1 / rampFrames: up over the
 * first rampFrames frames (the first frame already at 1 / rampFrames), down
 * from frame hopFrames on, both where both apply. Adds trunc(w (x - 128)) to
 * 8-bit and trunc(w x) to 16-bit samples; the sum saturates to 0 ... 255 /
 * -32768 ... 32767 instead of wrapping. rampFrames < 1 adds nothing.
 * bitsPerSample 8 selects 8-bit, channels 1 mono. Returns 0. */
TARNOLIM_API int TARNOLIM_CALL PitchShift_ff(const void* source, void* dest, int sourceIndex,
                                             int destIndex, int hopFrames, int rampFrames,
                                             int bitsPerSample, int channels) TARNOLIM_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Time-map conversions through a table of pairCount pairs whose columns    */
/* ascend. The gPos E of the last pair ends both time lines: inputs at or   */
/* beyond it give E (scaled as the function scales), negative inputs give   */
/* 0. Otherwise the segment i with searched column at pair i + 1 above the  */
/* input is interpolated linearly (inputs below the first pair extend the   */
/* first segment) and the result, plus 1e-10, truncated toward zero.        */
/* A null table, pairCount < 2, an input that no pair lies above within the */
/* table, a segment that does not rise, and percent 0 in tscnvd_x2b give 0; */
/* results beyond the int range saturate. The table is read only.           */
/* ------------------------------------------------------------------------ */

/* g position to n position. */
TARNOLIM_API int TARNOLIM_CALL tscnvd_g2n(const TimeMapPair* timeMap, int pairCount,
                                          int position) TARNOLIM_NOEXCEPT;
/* n position to g position. */
TARNOLIM_API int TARNOLIM_CALL tscnvd_n2g(const TimeMapPair* timeMap, int pairCount,
                                          int position) TARNOLIM_NOEXCEPT;
/* g time to n time in milliseconds; the table counts in units of 10 ms
 * (input / 10.0 is looked up, the result times 10; at the end E * 10). */
TARNOLIM_API int TARNOLIM_CALL tscnvd_g2nms(const TimeMapPair* timeMap, int pairCount,
                                            int position) TARNOLIM_NOEXCEPT;
/* n time to g time in milliseconds. */
TARNOLIM_API int TARNOLIM_CALL tscnvd_n2gms(const TimeMapPair* timeMap, int pairCount,
                                            int position) TARNOLIM_NOEXCEPT;
/* g position to n position scaled by percent / 100 (the interpolated value
 * times percent / 100.0; at the end E * percent / 100 in integers). */
TARNOLIM_API int TARNOLIM_CALL tscnvd_b2x(const TimeMapPair* timeMap, int pairCount, int percent,
                                          int position) TARNOLIM_NOEXCEPT;
/* Scaled n position back to the g time line: looks up position * 100.0 /
 * percent in the n column. */
TARNOLIM_API int TARNOLIM_CALL tscnvd_x2b(const TimeMapPair* timeMap, int pairCount, int percent,
                                          int position) TARNOLIM_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Spectral processing                                                      */
/* ------------------------------------------------------------------------ */

/* Forward FFT of count 16-bit values (one plain sequence: no format pair)
 * to the half spectrum: magnitude[k] and phase[k] (radians, -pi ... pi) of
 * X[k] = (1/count) sum x[n] e^(-2 pi i n k / count), k = 0 ... count/2.
 * Not windowed; samples is only read; magnitude and phase must not overlap
 * it or each other. Returns 0; 2 (nothing written) when count is not a power
 * of two of at least 2 or a pointer is null; 1 (nothing written) when the
 * two scratch arrays of count doubles cannot be allocated. */
TARNOLIM_API int TARNOLIM_CALL FFTWave(const int16_t* samples, double* magnitude, double* phase,
                                       int count) TARNOLIM_NOEXCEPT;
/* Inverse of FFTWave: count/2 + 1 magnitudes and phases, completed by their
 * Hermitian mirror, back to count 16-bit values written to samples. Each
 * real part is truncated toward zero (a round trip may bring a point one
 * step nearer zero) and saturated to -32768 ... 32767; a non-finite one
 * gives 0. Returns 0; 2 or 1 as FFTWave, with nothing written. */
TARNOLIM_API int TARNOLIM_CALL InvFFTWave(int16_t* samples, const double* magnitude,
                                          const double* phase, int count) TARNOLIM_NOEXCEPT;
/* Multiplies frameCount frames in place by a periodic window, one value per
 * frame at positions 0, 1/frameCount, ... (a running sum): 0 Hann,
 * 1 Hamming, 2 triangle, 3 square root of Hann. 8-bit samples are scaled
 * about 128, 16-bit about 0, truncating toward zero. bitsPerSample 8
 * selects 8-bit, channels 1 mono. Another windowType, frameCount <= 0 or a
 * null wave change nothing. Returns 0. */
TARNOLIM_API int TARNOLIM_CALL WndFunc(void* wave, int frameCount, int bitsPerSample, int channels,
                                       int windowType) TARNOLIM_NOEXCEPT;
/* Moves the formants of a block of frameCount frames by ratio (above 1 up,
 * below 1 down) while its harmonics stay in place, in place, each channel
 * as one spectrum of frameCount points. 8-bit samples work as
 * (s - 128) * 256 and return as v / 256 + 128; a round trip may bring values
 * one step nearer silence. bitsPerSample 8 selects 8-bit, channels 1 mono;
 * reserved is ignored. ratio exactly 1.0 returns 0 untouched. Returns 0;
 * 2 (buffer untouched) for a null wave, a frameCount that is not a power of
 * two of at least 2, or a ratio that is not positive and finite; 1 when
 * scratch memory cannot be had, each channel then written whole or not at
 * all. */
TARNOLIM_API int TARNOLIM_CALL ShiftWaveFormant(void* wave, int frameCount, int bitsPerSample,
                                                int channels, int reserved,
                                                double ratio) TARNOLIM_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Pitch analysis and correction                                            */
/* ------------------------------------------------------------------------ */

/* Analyses the middle of one block (wave: params->frameCount frames in the
 * format of bitsPerSample 8|16 and channels 1|2; read only). Writes, to each
 * non-null destination: spectrum, semitoneCount * stepsPerSemitone values,
 * bin i the probe amplitude * pi/2 (capped at 65535) of note lowestNote +
 * (i - stepsPerSemitone/2) / stepsPerSemitone (the half truncated), 0 above
 * sampleRate/2; pitchCents, the pitch in cents (6900 at
 * referenceHz); peakLevel, twice the largest sample magnitude around frame
 * n/2 on the 16-bit scale (0 ... 65535); harmonicLevel, the summed amplitude
 * of harmonics 1 ... 8 (0 ... 65535). referenceHz <= 0 selects 440 Hz;
 * samplesPerPeriod is clamped to 4 ... 100.
 * Returns 0; 2 (invalid argument: null wave or params, frameCount or
 * sampleRate <= 0, other format values, semitoneCount <= 0, stepsPerSemitone
 * outside 1 ... 20, channelMode outside 0 ... 3); 1 (out of memory). On 1 or
 * 2 nothing is written. Choices: a probe window of fewer than four samples
 * measures 0; the period-difference search is skipped (the climbed pitch
 * stands) when five periods exceed frameCount/2 or a candidate's delayed
 * samples would run past the last frame, so a block should hold about ten
 * periods; a pitch outside the int range saturates; a NaN referenceHz
 * probes nothing (all-zero spectrum), a NaN samplesPerPeriod probes on the
 * coarsest level; a 16-bit mono buffer that is not 2-byte aligned is copied
 * to scratch memory first. */
TARNOLIM_API int TARNOLIM_CALL ZQ_AnalyzeWaveData2(const void* wave, uint16_t* spectrum,
                                                   int* pitchCents, int* peakLevel,
                                                   int* harmonicLevel,
                                                   const AnalysisParams* params,
                                                   double referenceHz,
                                                   double samplesPerPeriod) TARNOLIM_NOEXCEPT;

/* Distance in frames from position to the highest frame among position +
 * trunc(0.95 period) ... position + trunc(1.05 period), both bounds lowered
 * to frameCount - 1; the earliest of equal frames wins. A frame's value is
 * its sample, or the sum of both samples for stereo (8-bit: raw bytes).
 * bitsPerSample 8 selects 8-bit, any other value 16-bit; channels 1 mono,
 * any other value stereo; reserved is ignored. Reads only; allocates
 * nothing. Returns period when the window is empty (negative period).
 * Choices: a window that would start before frame 0 starts at frame 0;
 * frameCount < 1 returns period and reads nothing; a result beyond the int
 * range saturates. */
TARNOLIM_API int TARNOLIM_CALL GetWavePitch(const void* wave, int position, int period,
                                            int reserved, int bitsPerSample, int channels,
                                            int frameCount) TARNOLIM_NOEXCEPT;

/* Pulls the pitch curve (cents, pointCount ints, in place) in the apply range
 * toward the nearest grid note (gridOffset + 100 k, halves up), decided on
 * the curve smoothed over +-15 points and applied as corrections smoothed
 * over +-10 points. flags (pointCount ints, read only): 0 ordinary, 1 no
 * pitch (never changed, never averaged), other values corrected but not
 * averaged. The degree table (12 ints of cents per degree above the tonic)
 * bends the targets when useDegreeTable > 0 and keyNote >= 1; pitch class 9
 * keeps its place. Returns 0. Choices: pointCount <= 0 changes nothing; the
 * apply range is cut to the curve; a null degreeOffsets leaves the table
 * off; values beyond the int range saturate; when scratch memory cannot be
 * had the curve is untouched and the result is 1. */
TARNOLIM_API int TARNOLIM_CALL TunePitch(int* curve, const int* flags, const TuneParams* params,
                                         const int* degreeOffsets) TARNOLIM_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Level, mixing and equalisation                                           */
/* ------------------------------------------------------------------------ */

/* Peak |sample| of each channel over the frames blockIndex * blockFrames
 * ... + blockFrames - 1, on the 16-bit scale: 0 ... 32768 (8-bit data
 * |byte - 128| * 256). Only reads wave. bitsPerSample 16 reads 16-bit, any
 * other value 8-bit; channels 1 reads mono (peakRight = peakLeft), any other
 * value stereo. Both peaks are always written. Returns 0; blockFrames <= 0
 * reports 0 peaks. A block start that does not fit an int, or a non-empty
 * block starting before frame 0, reads nothing, reports 0 peaks and
 * returns 2. */
TARNOLIM_API int TARNOLIM_CALL GetWVol(const void* wave, int bitsPerSample, int channels,
                                       int blockIndex, int blockFrames, int* peakLeft,
                                       int* peakRight) TARNOLIM_NOEXCEPT;

/* Largest and smallest sample of each channel over frameCount frames from
 * startFrame, on the 16-bit scale (8-bit: (byte - 128) * 256). Only reads
 * wave. bitsPerSample 8 reads bytes, any other value 16-bit; channels 1 reads
 * mono (right = left), any other value stereo. All four results are always
 * written. An empty range reports the starting values -32768 (maxima) and
 * 32767 (minima), rescaled for 8-bit data to -8421376 and 8355584. Returns 0;
 * a non-empty range starting before frame 0 reads nothing, reports as an
 * empty range and returns 2. */
TARNOLIM_API int TARNOLIM_CALL RangeWaveData(const void* wave, int bitsPerSample, int channels,
                                             int startFrame, int frameCount, int* maxLeft,
                                             int* minLeft, int* maxRight,
                                             int* minRight) TARNOLIM_NOEXCEPT;

/* Multiplies frames startFrame ... endFrame - 1 in place by a gain that
 * starts at startGain and moves by a step added after every frame: halfRamp
 * 0 spreads (endGain - startGain) over the range (the last frame gets one
 * step short of endGain); halfRamp != 0 holds startGain up to and including
 * the middle frame (startFrame + endFrame) / 2 and then rises (endGain >=
 * startGain), or else falls to endGain at the middle frame and holds (so a
 * NaN gain takes the falling form). Products truncate toward zero and
 * saturate (8-bit: (byte - 128) * g + 128, limited to 0 ... 255); a NaN
 * product stores silence, an infinite one saturates. bitsPerSample 8 reads
 * bytes, any other value 16-bit; channels 1 mono, any other value stereo.
 * Both gains 1.0 return 0 without touching the buffer. Returns 0; a
 * non-empty range starting before frame 0 changes nothing and returns 2. */
TARNOLIM_API int TARNOLIM_CALL ChWaveVolume(void* wave, int bitsPerSample, int channels,
                                            int startFrame, int endFrame, double startGain,
                                            double endGain, int halfRamp) TARNOLIM_NOEXCEPT;

/* Rewrites the whole frames of a stereo buffer of byteCount bytes in place,
 * both channels receiving: mode 1 (left - right) / 2, 2 (left + right) / 2
 * (16-bit: toward zero; 8-bit on the raw bytes, the half difference
 * recentred by + 128), 3 left, 4 right. Trailing bytes of a partial frame,
 * channels other than 2 and other modes leave the buffer untouched.
 * bitsPerSample 8 reads bytes, any other value 16-bit. Returns 0. */
TARNOLIM_API int TARNOLIM_CALL Matrix(void* wave, int byteCount, int bitsPerSample, int channels,
                                      int mode) TARNOLIM_NOEXCEPT;

/* Writes each of frameCount mono samples of source to both channels of
 * frame i of dest (frameCount stereo frames; must not overlap source).
 * bitsPerSample 16 copies 16-bit values, any other value bytes. Returns 0. */
TARNOLIM_API int TARNOLIM_CALL Mono2Ste(const void* source, void* dest, int bitsPerSample,
                                        int frameCount) TARNOLIM_NOEXCEPT;

/* Adds frameCount frames of source from frame sourceIndex into dest from
 * frame destIndex, in place, saturating: 16-bit d + s limited to -32768 ...
 * 32767; 8-bit (bitsPerSample 8, any other value is 16-bit) d + s - 128
 * limited to 0 ... 255. channels 2 mixes stereo, any other value mono.
 * Returns 0; with frameCount > 0 and an index below 0 nothing is written and
 * the result is 2. */
TARNOLIM_API int TARNOLIM_CALL AddWaveData(void* dest, const void* source, int frameCount,
                                           int destIndex, int sourceIndex, int bitsPerSample,
                                           int channels) TARNOLIM_NOEXCEPT;

/* Computes the ten peaking filters of eqBlock from settings (read only) and
 * clears both channels' histories; writes all 190 doubles of eqBlock. A band
 * whose centre is not below sampleRate / 2 (or is NaN) is stored with gainDb
 * 0, i.e. off. Stable filters need sampleRate > 0 and sharpness > 0. Returns
 * 0. */
TARNOLIM_API int TARNOLIM_CALL SetEqPrm(const EqSettings* settings,
                                        EqBlock* eqBlock) TARNOLIM_NOEXCEPT;

/* Runs the (byteCount / channels) / (bitsPerSample / 8) whole frames of wave
 * in place through the bands of eqBlock whose gainDb is not 0, one channel
 * after the other, then multiplies by volume (stereo: the left channel also by
 * 1 - balance when balance > 0, the right by 1 + balance when balance < 0),
 * truncates toward zero and saturates to the format. A NaN result stores
 * silence, an infinite one saturates. workBuffer: scratch of at least one
 * double per frame, overwritten. The histories carry across calls on the same
 * block; byteCount 0 changes nothing. Returns 0; a format other than
 * bitsPerSample 8 or 16 and channels 1 or 2 changes nothing (buffer, work
 * array, block) and returns 2. */
TARNOLIM_API int TARNOLIM_CALL Equalize(EqBlock* eqBlock, void* wave, double* workBuffer,
                                        int byteCount, int bitsPerSample, int channels,
                                        double volume, double balance) TARNOLIM_NOEXCEPT;

/* Sorts elementCount keys ascending in place and applies the same moves to
 * values, which stay paired with their keys. Not stable: equal keys end in
 * the order the queue-driven partition gives. Keys that occur once need no
 * more than a radix sort's work; around repeated keys the work grows with the
 * square of elementCount when every pivot is the smallest key of its
 * segment. Takes two ints per element of scratch,
 * except for elementCount <= 1 or all keys equal (nothing moves). Returns 0;
 * 1 when the scratch cannot be allocated, with both arrays untouched. */
TARNOLIM_API int TARNOLIM_CALL QuickSort(int* keys, int* values, int elementCount) TARNOLIM_NOEXCEPT;

#if defined(__cplusplus)
} /* extern "C" */
#endif

/* Record layouts are fixed: the same on every platform. */
#if defined(__cplusplus)
#  include <cstddef>
#  define TARNOLIM_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#  include <stddef.h>
#  if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#    define TARNOLIM_STATIC_ASSERT(c, m) _Static_assert(c, m)
#  else
#    define TARNOLIM_STATIC_ASSERT_CAT2(a, b) a##b
#    define TARNOLIM_STATIC_ASSERT_CAT(a, b) TARNOLIM_STATIC_ASSERT_CAT2(a, b)
#    define TARNOLIM_STATIC_ASSERT(c, m) \
        typedef char TARNOLIM_STATIC_ASSERT_CAT(tarnolim_assert_, __LINE__)[(c) ? 1 : -1]
#  endif
#endif
TARNOLIM_STATIC_ASSERT(sizeof(StretchState) == 32, "StretchState is 8 ints");
TARNOLIM_STATIC_ASSERT(offsetof(StretchState, readPos) == 12, "StretchState layout");
TARNOLIM_STATIC_ASSERT(offsetof(StretchState, spliceOffset) == 28, "StretchState layout");
TARNOLIM_STATIC_ASSERT(sizeof(TimeMapPair) == 8, "TimeMapPair is 2 ints");
TARNOLIM_STATIC_ASSERT(offsetof(TimeMapPair, nPos) == 4, "TimeMapPair layout");
TARNOLIM_STATIC_ASSERT(sizeof(AnalysisParams) == 36, "AnalysisParams is 9 ints");
TARNOLIM_STATIC_ASSERT(offsetof(AnalysisParams, lowestNote) == 16, "AnalysisParams layout");
TARNOLIM_STATIC_ASSERT(offsetof(AnalysisParams, levelWindow) == 32, "AnalysisParams layout");
TARNOLIM_STATIC_ASSERT(sizeof(TuneParams) == 28, "TuneParams is 7 ints");
TARNOLIM_STATIC_ASSERT(offsetof(TuneParams, gridOffset) == 12, "TuneParams layout");
TARNOLIM_STATIC_ASSERT(offsetof(TuneParams, keyMode) == 24, "TuneParams layout");
TARNOLIM_STATIC_ASSERT(sizeof(EqSettings) == 22 * 8, "EqSettings is 22 doubles");
TARNOLIM_STATIC_ASSERT(offsetof(EqSettings, centreHz) == 16, "EqSettings layout");
TARNOLIM_STATIC_ASSERT(offsetof(EqSettings, gainDb) == 96, "EqSettings layout");
TARNOLIM_STATIC_ASSERT(sizeof(EqBand) == 19 * 8, "EqBand is 19 doubles");
TARNOLIM_STATIC_ASSERT(offsetof(EqBand, a0) == 32, "EqBand layout");
TARNOLIM_STATIC_ASSERT(offsetof(EqBand, history) == 56, "EqBand layout");
TARNOLIM_STATIC_ASSERT(sizeof(EqBlock) == 190 * 8, "EqBlock is 190 doubles");

#endif /* TARNOLIM_H */
