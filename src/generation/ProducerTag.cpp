/*
 * Prepares a short tag clip that leads into the drop of a take, the point where its energy rises
 * sharply. buildProducerTag drives the work: chooseClip decodes the clips and picks one with a
 * beat count, stretchToLength fits it to that count, and findDropPosition searches the take for
 * the drop. The stretch length must be known before the search, because the drop may not lie so
 * early that the tag would start before the take. The level is then set from the take's loudness
 * at that spot, and a faint echo and an end fade are added. The functions share no state and leave
 * the take unchanged.
 */
#include "generation/ProducerTag.h"

#include "generation/TagClips.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

double clipRms(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (const float s : samples)
        sum += (double) s * (double) s;
    return samples.empty() ? 0.0 : std::sqrt(sum / (double) samples.size());
}

// A clip of -1 means nothing fitted. The ratio is the wanted length over the decoded length, so
// above 1 means slower; decoded holds the chosen clip before stretching.
struct ClipChoice
{
    int clip = -1;
    double beats = 0.0;
    double ratio = 1.0;
    int length = 0;
    std::vector<float> decoded;
};

// The clip and whole-or-half beat count whose length needs the least stretch, with a
// small pull toward the clip whose loudness is closest to the beat's.
ClipChoice chooseClip(int takeLength, double rate, double beat, double loudness)
{
    ClipChoice best;
    double bestScore = 0.0;
    for (int clip = 0; clip < numTagClips; ++clip)
    {
        auto decoded = decodeTagClip(clip, rate);
        if (decoded.empty())
            continue;
        // The 0.01 keeps the logarithm below finite for a silent clip; buildProducerTag adds the
        // same amount to the take's loudness, so the two compare evenly.
        const double clipLoudness = clipRms(decoded) + 0.01;
        bool chosen = false;
        // Counts half beats, so the lengths tried run from 1 to 8 beats.
        for (int half = 2; half <= 16; ++half)
        {
            const double beats = 0.5 * half;
            const int n = (int) std::round(beats * beat);
            const double r = (double) n / (double) decoded.size();
            // Rejects stretches outside 0.82 to 1.2 and lengths that leave less than a quarter
            // second of the take. With a beat of 22050 samples and a clip of 50000, 2 beats give
            // 0.88 and 2.5 beats give 1.10, while 3 beats give 1.32 and drop out.
            if (r < 0.82 || r > 1.2 || (double) n > (double) takeLength - 0.25 * rate)
                continue;
            // Logarithms make shortening and lengthening by the same factor cost the same. In the
            // case above 2.5 beats win, 0.098 against 0.126. A clip twice as loud as the take pays
            // about 0.055, as much as a stretch of under 6 percent.
            const double score = 0.08 * std::abs(std::log(clipLoudness / loudness)) + std::abs(std::log(r));
            if (best.clip < 0 || score < bestScore)
            {
                best.clip = clip;
                best.beats = beats;
                best.ratio = r;
                best.length = n;
                bestScore = score;
                chosen = true;
            }
        }
        // Moved only after the inner loop, which still reads the decoded size for each beat count.
        // A better clip later on replaces it.
        if (chosen)
            best.decoded = std::move(decoded);
    }
    return best;
}

double wholeBufferPeak(const std::vector<float>& samples)
{
    double peak = 0.0;
    for (const float s : samples)
        peak = std::max(peak, (double) std::abs(s));
    return peak;
}

// One similarity score of the search: normalised correlation between the input from s and
// the output built so far from q, with a small cost for straying from the nominal position.
double similarity(const std::vector<float>& input, const std::vector<double>& out, const std::vector<double>& weight,
                  int s, int q, int window, int hop, int targetLength)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    // Compares only the part where a new window overlaps output already written, and every eighth
    // sample of it, since this runs for each candidate start.
    for (int k = 0; k < window - hop && q + k < targetLength; k += 8)
    {
        const double x = input[(size_t) (s + k)];
        // The output is still a sum of windowed pieces; dividing by the summed window weight
        // brings it back to signal level before the comparison.
        const double y = out[(size_t) (q + k)] / std::max(weight[(size_t) (q + k)], 1.0e-6);
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    // The small terms make silence score 0 instead of dividing by zero.
    return xy / std::sqrt((xx + 1.0e-12) * (yy + 1.0e-12));
}

std::vector<float> linearResample(const std::vector<float>& samples, int targetLength)
{
    std::vector<float> out((size_t) targetLength, 0.0f);
    if (samples.empty())
        return out;
    // Maps first sample to first and last to last: 3 samples stretched to 5 are read at 0, 0.5, 1,
    // 1.5 and 2. A target of one sample takes the first.
    const double step = targetLength > 1 ? (double) (samples.size() - 1) / (double) (targetLength - 1) : 0.0;
    for (int i = 0; i < targetLength; ++i)
    {
        const double position = (double) i * step;
        const auto index = std::min((size_t) position, samples.size() - 1);
        const auto next = std::min(index + 1, samples.size() - 1);
        out[(size_t) i] = samples[index] + (samples[next] - samples[index]) * (float) (position - (double) index);
    }
    return out;
}
} // namespace

// Averages the RMS of the channels rather than measuring their mix, so a level of 0.2 beside a
// silent channel gives 0.1. The range is cut at the buffer's end; an empty range or negative start
// gives 0.
double meanRms(const juce::AudioBuffer<float>& buffer, int start, int length)
{
    const int n = std::min(length, buffer.getNumSamples() - start);
    if (n < 1 || start < 0)
        return 0.0;
    const int channels = buffer.getNumChannels();
    if (buffer.hasBeenCleared())
        return 0.0;
    double total = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* v = buffer.getReadPointer(c, start);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) v[i] * (double) v[i];
        total += std::sqrt(sum / (double) n);
    }
    return total / (double) std::max(1, channels);
}

// Every failure returns an empty vector, which chooseClip skips. The result is one channel,
// trimmed and at the target rate.
std::vector<float> decodeTagClip(int clipIndex, double targetRate)
{
    const auto text = tagClipText(clipIndex);
    if (text.isEmpty() || !std::isfinite(targetRate) || targetRate <= 0.0)
        return {};

    juce::MemoryOutputStream bytes;
    if (!juce::Base64::convertFromBase64(bytes, text))
        return {};
    juce::WavAudioFormat wav;
    // The stream keeps its own copy of the bytes because getMemoryBlock returns a temporary; the
    // reader owns the stream.
    const std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::MemoryInputStream(bytes.getMemoryBlock(), true), true));
    // The limit counts samples, not seconds: 441000 is ten seconds at 44.1 kHz and less at higher
    // rates. It also keeps the length within an int.
    if (reader == nullptr || reader->lengthInSamples < 1 || reader->lengthInSamples > 10 * 44100
        || !(reader->sampleRate > 0.0))
        return {};
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> clip(1, length);
    if (!reader->read(&clip, 0, length, 0, true, false))
        return {};
    const float* v = clip.getReadPointer(0);
    const double clipRate = reader->sampleRate;

    // Keep 20 ms before the first sound and 40 ms after the last.
    int first = 0;
    while (first < length && std::abs(v[first]) < 0.008f)
        ++first;
    // A clip entirely below the threshold is not emptied: first goes back to 0, last runs down to
    // 0, and up to 40 ms from the start remain.
    if (first == length)
        first = 0;
    int last = length - 1;
    while (last > first && std::abs(v[last]) < 0.008f)
        --last;
    const int begin = std::max(0, first - (int) std::lround(0.02 * clipRate));
    const int end = std::min(last + (int) std::lround(0.04 * clipRate), length - 1);

    const int m = std::max(2, (int) std::lround((double) (end - begin + 1) * targetRate / clipRate));
    std::vector<float> out((size_t) m);
    const double step = clipRate / targetRate;
    for (int i = 0; i < m; ++i)
    {
        const double position = (double) begin + (double) i * step;
        // Rounding the length can put the last position past the end. Both indices then stop at
        // the same sample, so the interpolation adds nothing.
        const int index = std::min((int) position, end);
        const int next = std::min(index + 1, end);
        out[(size_t) i] = v[index] + (v[next] - v[index]) * (float) (position - (double) index);
    }
    return out;
}

// Overlaps short windows of the input at a fixed output spacing, taking each from near its
// proportional place. The windows play at their original speed, so length changes while pitch
// stays; linearResample, used for very short input, shifts the pitch.
std::vector<float> stretchToLength(const std::vector<float>& samples, int targetLength, double sampleRate)
{
    if (targetLength < 1)
        return {};
    // At 44.1 kHz the window is 1764 samples, the hop 441 and the search reaches 264 samples to
    // each side.
    const int window = (int) (0.04 * sampleRate);
    const int hop = window / 4;
    const int tolerance = (int) (0.006 * sampleRate);
    const int inputLength = (int) samples.size();
    // Too short to window: a plain resample still gives the asked length.
    if (hop < 1 || inputLength < window)
        return linearResample(samples, targetLength);

    const double ratio = (double) targetLength / (double) inputLength;
    std::vector<double> out((size_t) (targetLength + window), 0.0);
    std::vector<double> weight(out.size(), 0.0);
    // Last start from which a full window still fits, which keeps the reads in similarity inside
    // the input.
    const int lastStart = std::max(0, inputLength - window);

    for (int q = 0; q < targetLength; q += hop)
    {
        int s0 = std::clamp((int) ((double) q / ratio), 0, lastStart);
        // The first window has no output to line up with, so it stays at the start of the input.
        if (q > 0)
        {
            // Lower than any possible score, so the first candidate is always accepted.
            double bestScore = -2.0;
            int bestStart = s0;
            const int nominal = s0;
            for (int s = std::max(0, nominal - tolerance); s <= std::min(nominal + tolerance, lastStart); s += 8)
            {
                // The cost reaches only 0.015 at the edge of the search, so it settles near ties
                // in favour of the nominal start and hardly hinders a clearly better match.
                const double score = similarity(samples, out, weight, s, q, window, hop, targetLength)
                                   - 0.015 * std::abs(s - nominal) / (double) std::max(1, tolerance);
                if (score > bestScore)
                {
                    bestScore = score;
                    bestStart = s;
                }
            }
            s0 = bestStart;
        }
        for (int i = 0; i < window && q + i < targetLength && s0 + i < inputLength; ++i)
        {
            // The half-sample offset keeps the weight above zero at both window ends. Weights are
            // summed beside the signal, so uneven overlap at the start and end can be divided out
            // afterwards.
            const double w = 0.5 - 0.5 * std::cos(2.0 * pi * ((double) i + 0.5) / (double) window);
            out[(size_t) (q + i)] += w * samples[(size_t) (s0 + i)];
            weight[(size_t) (q + i)] += w;
        }
    }

    std::vector<float> result((size_t) targetLength);
    const int fade = std::max(1, (int) (0.008 * sampleRate));
    for (int i = 0; i < targetLength; ++i)
    {
        // Fades over 8 ms at each end, reaching exactly zero on the first and last sample.
        const double edge = std::min({ 1.0, (double) i / fade, (double) (targetLength - 1 - i) / fade });
        result[(size_t) i] = (float) (out[(size_t) i] / std::max(weight[(size_t) i], 1.0e-6) * edge);
    }
    return result;
}

// Scans 10 ms frames for a lasting rise in energy and returns its sample position. Without one it
// answers with beat sixteen, or with earliest if that is later, and found is false.
DropPosition findDropPosition(const juce::AudioBuffer<float>& take, double sampleRate, double bpm, int earliest)
{
    const int length = take.getNumSamples();
    const double beat = sampleRate * 60.0 / bpm;
    const auto fallback = [&] {
        // At 120 BPM and 44.1 kHz this is 16 times 22050, or 352800 samples, eight seconds in.
        const auto sixteenBeats = (juce::int64) std::llround(16.0 * beat);
        if (sixteenBeats >= earliest)
            return DropPosition { (int) std::min((juce::int64) length, sixteenBeats), false };
        return DropPosition { earliest, false };
    };
    // Comes before any use of the fallback, which could not round an infinite beat such as a BPM
    // of 0 gives.
    if (!std::isfinite(beat) || beat <= 0.0)
        return { earliest, false };

    const int h = std::max(1, (int) (0.01 * sampleRate));
    const int frames = (int) std::min(45.0 * sampleRate, (double) length) / h;
    // Beat length in frames: 50 at 120 BPM and 44.1 kHz.
    const int a = std::max(2, (int) (beat / h));

    // Running sums of the frame energies, broadband and below 160 Hz.
    std::vector<double> raw((size_t) frames + 1, 0.0), low((size_t) frames + 1, 0.0);
    // Coefficient of a one-pole low-pass. Its state is kept per channel across frames, as a
    // restart at each frame would distort the low energy.
    const double lowCoefficient = 1.0 - std::exp(-2.0 * pi * 160.0 / sampleRate);
    std::vector<double> lowState((size_t) take.getNumChannels(), 0.0);
    for (int f = 0; f < frames; ++f)
    {
        double rawEnergy = 0.0, lowEnergy = 0.0;
        for (int c = 0; c < take.getNumChannels(); ++c)
        {
            const float* v = take.getReadPointer(c, f * h);
            double& y = lowState[(size_t) c];
            for (int i = 0; i < h; ++i)
            {
                const double x = v[i];
                y += (x - y) * lowCoefficient;
                rawEnergy += x * x;
                lowEnergy += y * y;
            }
        }
        // Entry f holds the sum of all frames before f, so the mean over frames i to j is one
        // subtraction and one division, whatever the span.
        raw[(size_t) f + 1] = raw[(size_t) f] + rawEnergy / h;
        low[(size_t) f + 1] = low[(size_t) f] + lowEnergy / h;
    }
    const double average = frames > 0 ? raw[(size_t) frames] / frames : 0.0;
    const auto R = [&](int i) { return raw[(size_t) i]; };
    const auto Lo = [&](int i) { return low[(size_t) i]; };

    int best = -1;
    // A rise must beat this score to count. Four times the energy, in the lows as well, scores
    // about 2.08 and passes; three times scores about 1.65 and does not.
    double bestScore = 1.8;
    // Leaves two beats of history before the first candidate and two beats to look ahead after the
    // last. If the take is too short for that, the loop never runs and the fallback answers.
    const int firstCandidate = std::max(2 * a, (int) std::ceil((double) earliest / h));
    for (int b = firstCandidate; b <= frames - 2 * a - 1; ++b)
    {
        const double after = (R(b + a) - R(b)) / a;
        const double before = (R(b) - R(b - 2 * a)) / (2 * a);
        const double secondAfter = (R(b + 2 * a) - R(b + a)) / a;
        const int soon = std::min(frames, b + 12);
        const double onset = (R(soon) - R(b)) / std::max(1, soon - b);
        const double lowRatio = ((Lo(b + a) - Lo(b)) / a + 1.0e-7) / ((Lo(b) - Lo(b - 2 * a)) / (2 * a) + 1.0e-7);
        // The next beat must not be near silence, the beat after it must stay up so that a single
        // hit does not count, and the first 12 frames must already be louder so that the rise
        // starts here.
        if (after > std::max(0.25 * average, 1.0e-5) && secondAfter > 1.5 * before && onset > 1.5 * before)
        {
            const double score = 0.5 * std::log(lowRatio) + std::log((after + 1.0e-7) / (before + 1.0e-7));
            if (score > bestScore)
            {
                bestScore = score;
                best = b;
            }
        }
        // Ends the search once half a beat passes without a better score. The first strong rise
        // thus wins over a bigger one later in the take, yet its exact frame can still move.
        if (best >= 0 && b - best > a / 2)
            break;
    }
    if (best >= 0)
        return { best * h, true };
    return fallback();
}

ProducerTag buildProducerTag(const juce::AudioBuffer<float>& take, double sampleRate, double bpm)
{
    ProducerTag tag;
    if (std::isfinite(sampleRate))
        tag.sampleRate = sampleRate;
    const int takeLength = take.getNumSamples();
    // A take under two seconds or a tempo outside 30 to 300 BPM returns the tag with only its
    // sample rate set.
    if (!std::isfinite(sampleRate) || !std::isfinite(bpm) || sampleRate < 8000.0 || bpm < 30.0 || bpm > 300.0
        || (double) takeLength < 2.0 * sampleRate)
        return tag;

    const double beat = sampleRate * 60.0 / bpm;
    const double loudness = meanRms(take, 0, (int) std::min(12.0 * sampleRate, (double) takeLength)) + 0.01;
    auto choice = chooseClip(takeLength, sampleRate, beat, loudness);
    if (choice.clip < 0)
        return tag;

    const int n = choice.length;
    const auto stretched = stretchToLength(choice.decoded, n, sampleRate);
    const int lead = (int) std::lround(0.03 * sampleRate);
    // The tag plus a gap of 30 ms must fit before the drop, so that sum is the earliest position
    // allowed.
    const auto drop = findDropPosition(take, sampleRate, bpm, lead + n);
    tag.clipIndex = choice.clip;
    tag.beats = choice.beats;
    tag.stretchRatio = choice.ratio;
    tag.dropPosition = drop.position;
    tag.dropFound = drop.found;
    // Cannot be negative: the drop lies at or after lead plus n, and chooseClip left a quarter
    // second of room in the take.
    tag.startSample = drop.position - lead - n;

    // About 6 dB under the lower of the beat's level there and a 0.32 peak ceiling.
    const double peak = wholeBufferPeak(stretched);
    double squares = 0.0;
    for (const float s : stretched)
        squares += (double) s * (double) s;
    const double rms = std::sqrt(squares / (double) n + 1.0e-12);
    const double target = std::clamp(meanRms(take, tag.startSample, n) * 0.75, 0.045, 0.11);
    // The smaller of the two limits is used, then roughly halved. A take level of 0.12 gives a
    // target of 0.09; with a tag RMS of 0.15 and peak of 0.8 the limits are 0.6 and 0.4, so the
    // gain is about 0.2.
    const double gain = std::pow(10.0, -0.3) * std::min(0.32 / std::max(peak, 0.001), target / rms);

    tag.audio.setSize(1, n);
    tag.audio.clear();
    float* out = tag.audio.getWritePointer(0);
    const int echo = (int) std::lround(0.5 * beat);
    for (int j = 0; j < n; ++j)
        out[j] = (float) (gain * stretched[(size_t) j]);
    // Reads the dry clip rather than the output, so there is one echo and no chain of repeats. It
    // comes half a beat later and stops at n, keeping the tag's length.
    for (int j = 0; echo + j < n; ++j)
        out[echo + j] += (float) (gain * 0.12 * stretched[(size_t) j]);

    // The echo is cut off at the end of the buffer while it may still sound; this 15 ms ramp
    // prevents a click there.
    const int fade = std::min((int) (0.015 * sampleRate), n);
    tag.audio.applyGainRamp(0, n - fade, fade, 1.0f, 0.0f);
    return tag;
}
