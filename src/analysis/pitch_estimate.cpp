// Pitch estimate; see pitch_estimate.hpp.
#include "analysis/pitch_estimate.hpp"

#include <cmath>
#include <cstddef>

#include "frame/samples.hpp"

namespace tarnolim::analysis {

namespace {

constexpr int kRefineCandidates = kPeriodCandidates;

// a[s + offset], or 0 outside the profile.
std::int32_t At(const std::int32_t* a, int count, int s, int offset) noexcept {
    const std::int64_t i = static_cast<std::int64_t>(s) + offset;
    return (i < 0 || i >= count) ? 0 : a[i];
}

std::int64_t Abs64(std::int64_t v) noexcept { return v < 0 ? -v : v; }

}  // namespace

double CentsToHz(Cents cents, double referenceHz) noexcept {
    return std::pow(2.0, static_cast<double>(cents - 6900) / 1200.0) * referenceHz;
}

SemitoneScore ScoreSemitone(const std::int32_t* a, int count, int s) noexcept {
    const std::int32_t b = At(a, count, s, 0);
    const std::int32_t up12 = At(a, count, s, 12);
    const std::int32_t up24 = At(a, count, s, 24);
    // Integer sums first (at most 5 * 65535), then the weighted sum in the
    // order written, truncated toward zero.
    const std::int32_t support = At(a, count, s, 19) + At(a, count, s, 28) + At(a, count, s, 34);
    const std::int32_t penalty = At(a, count, s, -12) + At(a, count, s, 7) + At(a, count, s, 16) +
                                 At(a, count, s, -19) + At(a, count, s, -7);
    const double score = 0.9 * up12 + b + 0.8 * up24 + 0.7 * support - 0.6 * penalty;
    SemitoneScore result;
    result.score = TruncToInt(score);
    // The second test follows the first: equal octave and double octave at
    // or above the base make the double octave dominant.
    result.partial = 1;
    if (up12 >= b && up12 >= up24) result.partial = 2;
    if (up24 >= b && up24 >= up12) result.partial = 4;
    return result;
}

bool PickStrongestSemitone(const PitchInputs& in, SemitonePick* pick, AllocGate* gate) noexcept {
    const int count = in.params->semitoneCount;
    const int steps = in.params->stepsPerSemitone;
    Scratch<std::int32_t> profile(static_cast<std::size_t>(count), gate);
    if (!profile.ok()) return false;
    std::int32_t* a = profile.Get();
    std::int32_t peak = 0;
    for (int s = 0; s < count; ++s) {
        a[s] = in.spectrum[steps / 2 + static_cast<std::int64_t>(s) * steps];
        if (a[s] > peak) peak = a[s];
    }
    const std::int32_t floor = peak / 100;
    for (int s = 0; s < count; ++s) {
        if (a[s] < floor) a[s] = 0;
    }
    // No score can reach -327680 (the penalties sum to at most 0.6 * 5 *
    // 65535), so some semitone always replaces the start.
    int bestScore = -327680;
    SemitonePick best;
    for (int s = 0; s < count; ++s) {
        const SemitoneScore sc = ScoreSemitone(a, count, s);
        if (sc.score > bestScore) {
            bestScore = sc.score;
            best.semitone = s;
            best.partial = sc.partial;
        }
    }
    *pick = best;
    return true;
}

Cents ClimbAmplitude(const PitchInputs& in, Cents t0) noexcept {
    const int rate = in.params->sampleRate;
    const double x = in.referenceHz;
    const int j = ChooseLevel(rate, in.samplesPerPeriod, CentsToHz(t0, x));
    const std::int16_t* level = in.pyramid->level[j];
    const int count = in.pyramid->count[j];
    const double levelRate = LevelRate(rate, j);
    Cents t = t0;
    double middle = 0.0;
    for (int step = 25; step >= 1; step /= 5) {
        // The five probes of a step are independent: taken together, then
        // compared in order. The middle one probes the cent where the last
        // step ended, which that step has probed already on the same level,
        // so its amplitude is taken over.
        double frequency[5];
        double amplitude[5];
        for (int k = 0; k < 5; ++k) frequency[k] = CentsToHz(t + (k - 2) * step, x);
        if (step == 25) {
            ProbeAmplitudes(level, count, levelRate, frequency, 5, in.table, in.probes, amplitude);
        } else {
            const double outer[4] = {frequency[0], frequency[1], frequency[3], frequency[4]};
            double found[4];
            ProbeAmplitudes(level, count, levelRate, outer, 4, in.table, in.probes, found);
            amplitude[0] = found[0];
            amplitude[1] = found[1];
            amplitude[2] = middle;
            amplitude[3] = found[2];
            amplitude[4] = found[3];
        }
        double best = 0.0;
        int bestK = 2;
        for (int k = 0; k < 5; ++k) {
            if (amplitude[k] > best) {
                best = amplitude[k];
                bestK = k;
            }
        }
        t += (bestK - 2) * step;
        middle = amplitude[bestK];
    }
    return t;
}

Cents RefineByPeriodDifference(const PitchInputs& in, Cents t) noexcept {
    const int n = in.params->frameCount;
    const int rate = in.params->sampleRate;
    const double x = in.referenceHz;
    const std::int16_t* signal = in.pyramid->level[0];

    // Five periods of t, in samples; 5 * rate formed in double, as the int
    // product would overflow for very high rates.
    const int periods = TruncToInt(5.0 * rate / CentsToHz(t, x));
    if (periods < 0 || periods > n / 2) return t;
    const std::int64_t start = n / 2 - periods;

    // Lags of the eleven candidates; if any would read past the last sample
    // (index start + m + periods), the search is not made at all.
    double lagFraction[kRefineCandidates];
    std::int64_t lagWhole[kRefineCandidates];
    for (int c = 0; c < kRefineCandidates; ++c) {
        const double lag = 5.0 * rate / CentsToHz(t - 5 + c, x);
        if (!(lag >= 0.0)) return t;
        const int m = TruncToInt(lag);
        if (start + m + periods > static_cast<std::int64_t>(n) - 1) return t;
        lagWhole[c] = m;
        lagFraction[c] = lag - m;
    }

    // The samples that the sums read, from start to start + m + P, converted
    // once for all eleven candidates; the vector sums take them from there.
    // Without the scratch (or without SSE2) the sums run as in the plain form.
    double sums[kRefineCandidates];
    bool summed = false;
#if defined(__SSE2__)
    std::int64_t span = 0;
    for (const std::int64_t m : lagWhole) span = m > span ? m : span;
    Scratch<double> converted;
    // Fifteen zeros past the end for the vector sums' wide loads.
    if (converted.Allocate(static_cast<std::size_t>(span + periods + 16))) {
        double* xd = converted.Get();
        for (std::int64_t i = 0; i <= span + periods; ++i) xd[i] = signal[start + i];
        const bool widest = in.probes == ProbeWidth::kAvx512 &&
                            avx512::PeriodDifferenceSums(xd, lagWhole, lagFraction, periods, sums);
        if (widest) {
            // eight candidates to a register
        } else if (in.wide) {
            avx2::PeriodDifferenceSums(xd, lagWhole, lagFraction, periods, sums);
        } else {
            sse2::PeriodDifferenceSums(xd, lagWhole, lagFraction, periods, sums);
        }
        summed = true;
    }
#endif
    if (!summed) {
        for (int c = 0; c < kRefineCandidates; ++c) {
            const double fr = lagFraction[c];
            const std::int16_t* ahead = signal + start + lagWhole[c];
            const std::int16_t* here = signal + start;
            double sum = 0.0;
            for (int i = 0; i < periods; ++i) {
                sum += std::fabs((1.0 - fr) * ahead[i] + fr * ahead[i + 1] - here[i]);
            }
            sums[c] = sum;
        }
    }
    // The first candidate becomes the best whatever its sum; a later one
    // replaces it only when its sum is strictly smaller.
    int best = 0;
    for (int c = 1; c < kRefineCandidates; ++c) {
        if (sums[c] < sums[best]) best = c;
    }
    return t - 5 + best;
}

int MeasurePeakLevel(const PitchInputs& in, Cents pitch) noexcept {
    const AnalysisParams& p = *in.params;
    const std::int64_t n = p.frameCount;
    const std::int64_t rate = p.sampleRate;
    // A window of 1 / levelWindow seconds (R / levelWindow rounded up), or of
    // -levelWindow frames; in 64 bits so that no setting overflows.
    std::int64_t window = p.levelWindow > 0 ? (p.levelWindow + rate - 1) / p.levelWindow
                                            : -static_cast<std::int64_t>(p.levelWindow);
    const std::int64_t twoPeriods = TruncToInt(2.0 * p.sampleRate / CentsToHz(pitch, in.referenceHz));
    if (window < twoPeriods) window = twoPeriods;
    if (window > n) window = n;
    const std::int64_t start = n / 2 - window / 2;

    const int channels = p.channels;
    const std::int64_t first = start * channels;
    const std::int64_t last = (start + window) * channels;
    std::int64_t smallest = 32767;
    std::int64_t largest = -32768;
    DispatchSampleType<BitsRule::kSixteenIsWide>(p.bitsPerSample, [&]<typename T>() {
        using S = SampleFormat<T>;
        for (std::int64_t i = first; i < last; ++i) {
            const std::int64_t v = S::Load(in.wave, i);
            if (v < smallest) smallest = v;
            if (v > largest) largest = v;
        }
        // The extremes of the stored values, then on the 16-bit scale.
        smallest = S::To16BitScale(static_cast<int>(smallest));
        largest = S::To16BitScale(static_cast<int>(largest));
    });
    const std::int64_t magnitude = Abs64(largest) > Abs64(smallest) ? Abs64(largest) : Abs64(smallest);
    const std::int64_t level = 2 * magnitude;
    return level > 65535 ? 65535 : static_cast<int>(level);
}

int MeasureHarmonicLevel(const PitchInputs& in, Cents pitch) noexcept {
    const int rate = in.params->sampleRate;
    const double f0 = CentsToHz(pitch, in.referenceHz);
    // Each harmonic on its own level. The level falls as the frequency rises,
    // so harmonics that share a level come one after another and are probed
    // together; the amplitudes are then summed in harmonic order.
    constexpr int kHarmonics = 8;
    double frequency[kHarmonics];
    int level[kHarmonics];
    double amplitude[kHarmonics];
    for (int k = 0; k < kHarmonics; ++k) {
        frequency[k] = (k + 1) * f0;
        level[k] = ChooseLevel(rate, in.samplesPerPeriod, frequency[k]);
    }
    for (int first = 0; first < kHarmonics;) {
        int end = first + 1;
        while (end < kHarmonics && level[end] == level[first]) ++end;
        const int j = level[first];
        ProbeAmplitudes(in.pyramid->level[j], in.pyramid->count[j], LevelRate(rate, j),
                        frequency + first, end - first, in.table, in.probes, amplitude + first);
        first = end;
    }
    double sum = 0.0;
    for (int k = 0; k < kHarmonics; ++k) sum += amplitude[k];
    const int total = TruncToInt(sum);
    return total > 65535 ? 65535 : total;
}

bool EstimatePitch(const PitchInputs& in, int* pitchCents, int* peakLevel, int* harmonicLevel,
                   AllocGate* gate) noexcept {
    SemitonePick pick;
    if (!PickStrongestSemitone(in, &pick, gate)) return false;
    const Cents octaves = pick.partial == 2 ? 1200 : (pick.partial == 4 ? 2400 : 0);
    const Cents t0 = (static_cast<Cents>(in.params->lowestNote) + pick.semitone) * 100 + octaves;
    const Cents t = ClimbAmplitude(in, t0) - octaves;
    const Cents pitch = RefineByPeriodDifference(in, t);
    // Everything is measured before anything is stored.
    const int peak = peakLevel != nullptr ? MeasurePeakLevel(in, pitch) : 0;
    const int harmonic = harmonicLevel != nullptr ? MeasureHarmonicLevel(in, pitch) : 0;
    if (peakLevel != nullptr) *peakLevel = peak;
    if (harmonicLevel != nullptr) *harmonicLevel = harmonic;
    if (pitchCents != nullptr) *pitchCents = SaturateToInt(pitch);
    return true;
}

}  // namespace tarnolim::analysis
