/*
 * Measures tempo, loudness, brightness, onset rate and key from one audio reader in a single pass
 * over the samples. analyseAudioFile checks the format, then readAnalysisWindow feeds the samples
 * both to a KeyDetector and to the 10 ms loudness envelope in SignalPass. Onsets and tempo come
 * from the rises of that envelope, the key from the chroma the detector has summed, so estimate is
 * called after the pass has ended. hasLoudnessMovement has the last word on tempo and can cancel
 * it. A failed read or a signal that is too quiet leaves valid false.
 */
#include "generation/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Krumhansl–Kessler probe-tone ratings, indexed by the interval above the tonic.
constexpr std::array<double, 12> majorProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr std::array<double, 12> minorProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

constexpr int minimumAcceptedFrames = 8;

// Pearson correlation of the chroma with one profile rotated to the given tonic. The caller must
// already have removed the mean from the chroma; only the profile is centred here.
double keyCorrelation(const std::array<double, 12>& centredChroma, const std::array<double, 12>& profile, int tonic)
{
    const double mean = std::accumulate(profile.begin(), profile.end(), 0.0) / 12.0;
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        const double x = centredChroma[static_cast<size_t>(i)];
        // The added 12 keeps the index from going negative, as % keeps the sign of its left
        // operand: for tonic 9 and i 0, -9 becomes 3, the minor third above the tonic.
        const double y = profile[static_cast<size_t>(((i - tonic) % 12 + 12) % 12)] - mean;
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    // A flat chroma has xx = 0; the floor makes its correlation 0 instead of 0 / 0.
    return xy / std::sqrt(std::max(xx * yy, 1e-12));
}

struct PeakBand
{
    int lo, hi;
};

// 75 Hz to 2000 Hz: below lies the bass rumble, above the partials that blur the chroma.
PeakBand peakBand(double sampleRate)
{
    // The numerators are 75 and 2000 times the 8192-sample frame, so at 48 kHz the band is bins 12
    // to 341. The limits 2 and 4094 keep the neighbours k - 1 and k + 1 that processFrame reads
    // off the DC and Nyquist bins.
    return { std::max(static_cast<int>(614400.0 / sampleRate), 2),
             std::min(static_cast<int>(16384000.0 / sampleRate), 4094) };
}

float logMagnitude(float m) { return std::log(std::max(m, 1e-12f)); }

struct TempoLags
{
    int lagMin, lagMax;
};

// Fast genres would otherwise be heard at half tempo.
TempoLags tempoLags(const juce::String& genreId)
{
    // Lags count 10 ms envelope steps, so a tempo is 6000 / lag: 31 to 40 spans about 194 down to
    // 150 BPM.
    if (genreId == "dnb")
        return { 31, 40 };
    const bool fast = genreId == "trap" || genreId == "drill" || genreId == "phonk";
    const double highest = fast ? 175.0 : 170.0;
    const double lowest = fast ? 125.0 : 70.0;
    return { static_cast<int>(6000.0 / highest), static_cast<int>(6000.0 / lowest) };
}

// Keeps the rises in loudness and drops the decays, which mark no onset: 0.1, 0.4, 0.3 becomes 0,
// 0.3, 0.
std::vector<double> onsetFlux(const std::vector<double>& envelope)
{
    std::vector<double> flux(envelope.size(), 0.0);
    for (size_t i = 1; i < envelope.size(); ++i)
        flux[i] = std::max(envelope[i] - envelope[i - 1], 0.0);
    return flux;
}

int countOnsets(const std::vector<double>& flux)
{
    const size_t n = flux.size();
    // Twice the mean flux, so the bar follows the file's own level. An empty flux would divide by
    // zero; analyseAudioFile gets here with at least 800 steps.
    const double threshold = 2.0 * std::accumulate(flux.begin(), flux.end(), 0.0) / static_cast<double>(n);
    int onsets = 0;
    size_t previous = 0;
    for (size_t i = 1; i + 1 < n; ++i)
    {
        // At least 8 envelope steps (80 ms) apart, so one hit's ringing counts once.
        if (flux[i] > threshold && flux[i] > flux[i - 1] && flux[i] >= flux[i + 1] && i - previous >= 8)
        {
            ++onsets;
            previous = i;
        }
    }
    return onsets;
}

void measureTempo(AudioFeatures& features, const std::vector<double>& flux, const juce::String& genreId)
{
    const TempoLags lags = tempoLags(genreId);
    // The flux's energy at lag 0 normalises r, which makes it independent of loudness. As flux has
    // no negative values, r stays between 0 and 1 and can serve as the confidence.
    const double s2 = std::inner_product(flux.begin(), flux.end(), flux.begin(), 0.0);
    double best = -1.0;
    int bestLag = 0;
    for (int lag = lags.lagMin; lag <= lags.lagMax; ++lag)
    {
        double r = 0.0;
        for (size_t k = static_cast<size_t>(lag); k < flux.size(); ++k)
            r += flux[k] * flux[k - static_cast<size_t>(lag)];
        r /= std::max(s2, 1e-12);
        // The strict comparison keeps the shorter lag, hence the faster tempo, on a tie. A flux of
        // zeros gives r = 0 throughout and ends with the first lag at confidence 0.
        if (r > best)
        {
            best = r;
            bestLag = lag;
        }
    }
    if (bestLag > 0)
    {
        features.confidence = std::clamp(best, 0.0, 1.0);
        features.bpm = 6000.0 / bestLag;
    }
}

// What one pass over the analysis window collects.
struct SignalPass
{
    std::vector<double> envelope;
    int64_t samples = 0;
    int64_t crossings = 0;
    double totalEnergy = 0.0;
};

// Returns false at the first failed read or non-finite sample. The detector and the pass are then
// half filled and must be discarded, as analyseAudioFile does.
bool readAnalysisWindow(juce::AudioFormatReader& reader, KeyDetector& detector, SignalPass& pass)
{
    const double sr = reader.sampleRate;
    const int64_t length = reader.lengthInSamples;
    // Long files skip their intro; at most 90 seconds are read.
    const int64_t start = static_cast<double>(length) > 60.0 * sr ? static_cast<int64_t>(10.0 * sr) : 0;
    const int64_t end = std::min(start + static_cast<int64_t>(90.0 * sr), length);
    const int hop = std::max(static_cast<int>(std::round(sr / 100.0)), 1);

    constexpr int blockSize = 4096;
    juce::AudioBuffer<float> block(2, blockSize);
    double previous = 0.0;
    double windowEnergy = 0.0;
    int windowFill = 0;

    for (int64_t pos = start; pos < end; pos += blockSize)
    {
        const int n = static_cast<int>(std::min<int64_t>(blockSize, end - pos));
        block.clear();
        if (!reader.read(&block, 0, n, pos, true, true))
            return false;

        // A mix panned to one side still gets measured on the side that carries it.
        const int channel = reader.numChannels >= 2 && block.getRMSLevel(1, 0, n) > block.getRMSLevel(0, 0, n) ? 1 : 0;
        const float* data = block.getReadPointer(channel);
        for (int i = 0; i < n; ++i)
        {
            const double x = data[i];
            if (!std::isfinite(x))
                return false;
            detector.pushSample(static_cast<float>(x));
            ++pass.samples;
            windowEnergy += x * x;
            pass.totalEnergy += x * x;
            if ((x > 0.0) != (previous > 0.0))
                ++pass.crossings;
            previous = x;
            if (++windowFill == hop)
            {
                // windowFill and windowEnergy carry over from block to block, so the steps stay
                // evenly spaced; a last partial step is dropped.
                pass.envelope.push_back(std::sqrt(windowEnergy / hop));
                windowEnergy = 0.0;
                windowFill = 0;
            }
        }
    }
    return true;
}
} // namespace

// The Hann window tapers a frame to zero at both ends to limit spectral leakage. transform is
// twice the frame size because JUCE's frequency-only transform needs that much working space.
KeyDetector::KeyDetector(double rate)
    : sampleRate(rate), window(frameSize), frame(frameSize, 0.0f), transform(2 * frameSize, 0.0f)
{
    for (int j = 0; j < frameSize; ++j)
        window[static_cast<size_t>(j)] = static_cast<float>(0.5 - 0.5 * std::cos(twoPi * j / (frameSize - 1)));
}

void KeyDetector::pushSample(float sample)
{
    frame[static_cast<size_t>(fillCount)] = sample;
    if (++fillCount == frameSize)
    {
        processFrame();
        fillCount = 0;
    }
}

void KeyDetector::processFrame()
{
    for (size_t j = 0; j < static_cast<size_t>(frameSize); ++j)
        transform[j] = frame[j] * window[j];
    std::fill(transform.begin() + frameSize, transform.end(), 0.0f);
    fft.performFrequencyOnlyForwardTransform(transform.data());

    const PeakBand band = peakBand(sampleRate);
    if (band.lo > band.hi)
        return;

    const auto m = [this](int k) { return transform[static_cast<size_t>(k)]; };
    double total = 0.0;
    float top = 0.0f;
    for (int k = band.lo; k <= band.hi; ++k)
    {
        total += m(k);
        top = std::max(top, m(k));
    }
    if (top < 0.01f)
        return;

    const float floor = 0.12f * top;
    std::array<double, 12> frameChroma {};
    double tonal = 0.0;
    for (int k = band.lo; k <= band.hi; ++k)
    {
        // A peak lies above its left neighbour and not below its right one, so two equal bins side
        // by side count once.
        if (m(k) < floor || m(k) <= m(k - 1) || m(k) < m(k + 1))
            continue;
        const float a = logMagnitude(m(k - 1));
        const float b = logMagnitude(m(k));
        const float c = logMagnitude(m(k + 1));
        const float d = a - 2.0f * b + c;
        // Fits a parabola through the three log magnitudes to place the peak between bins: a = -1,
        // b = 0, c = -2 gives d = -3 and an offset of -0.17, towards the stronger left side.
        const float offset = std::abs(d) > 1e-12f ? std::clamp(0.5f * (a - c) / d, -0.5f, 0.5f) : 0.0f;
        const double f = (k + static_cast<double>(offset)) * sampleRate / frameSize;
        // MIDI note number: bin 82 at 44.1 kHz is 441.4 Hz, so p is 69.06 and the pitch class 9,
        // an A.
        const double p = 69.0 + 12.0 * std::log2(f / 440.0);
        const double n = std::nearbyint(p);
        // Peaks between the equal-tempered pitches are noise or inharmonic partials.
        if (std::abs(p - n) > 0.35)
            continue;
        const int pitchClass = (static_cast<int>(n) % 12 + 12) % 12;
        frameChroma[static_cast<size_t>(pitchClass)] += std::sqrt(static_cast<double>(m(k)));
        tonal += m(k);
    }

    // Less than a fifth of the band's magnitude in pitched peaks: a drum or noise frame.
    if (total <= 0.0 || tonal / total < 0.2)
        return;
    const double frameSum = std::accumulate(frameChroma.begin(), frameChroma.end(), 0.0);
    if (frameSum <= 0.0)
        return;
    // An accepted frame adds 1 in total, so loud passages weigh no more than quiet ones.
    for (size_t i = 0; i < 12; ++i)
        accumulators[i] += frameChroma[i] / frameSum;
    ++acceptedFrames;
}

KeyEstimate KeyDetector::estimate() const
{
    KeyEstimate result;
    const double sum = std::accumulate(accumulators.begin(), accumulators.end(), 0.0);
    if (sum <= 1e-9 || acceptedFrames < minimumAcceptedFrames)
        return result;

    std::array<double, 12> centred {};
    for (size_t i = 0; i < 12; ++i)
    {
        result.chroma[i] = accumulators[i] / sum;
        centred[i] = result.chroma[i] - 1.0 / 12.0;
    }

    double best = -2.0, second = -2.0;
    for (int candidate = 0; candidate < 24; ++candidate)
    {
        const bool minor = candidate >= 12;
        const int tonic = candidate % 12;
        const double r = keyCorrelation(centred, minor ? minorProfile : majorProfile, tonic);
        if (r > best)
        {
            second = best;
            best = r;
            result.key = tonic;
            result.minor = minor;
        }
        else if (r > second)
        {
            second = r;
        }
    }

    // A close runner-up means the chroma fits two keys about equally: too weak to use.
    const double separation = std::clamp(3.0 * (best - second), 0.0, 1.0);
    // A best of 0.8 and a second of 0.7 give a separation of 0.3 and a confidence of 0.24; an
    // exact tie gives 0.
    result.confidence = std::clamp(best, 0.0, 1.0) * separation;
    if (best < 0.5 || result.confidence < 0.08)
    {
        // The chroma stays filled in, and minor still holds the mode of the rejected winner.
        result.key = -1;
        result.confidence = 0.0;
    }
    return result;
}

// AudioLearning.cpp reads these names back from stored JSON, so renaming one cuts off the records
// already saved.
juce::var AudioFeatures::toVar() const
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty("valid", valid);
    object->setProperty("bpm", bpm);
    object->setProperty("confidence", confidence);
    object->setProperty("rms", rms);
    object->setProperty("onsetRate", onsetRate);
    object->setProperty("brightness", brightness);
    object->setProperty("key", key);
    object->setProperty("minor", minor);
    object->setProperty("keyConfidence", keyConfidence);
    juce::Array<juce::var> chromaValues;
    for (double c : chroma)
        chromaValues.add(c);
    object->setProperty("chroma", chromaValues);
    return juce::var(object.get());
}

AudioFeatures analyseAudioFile(juce::AudioFormatReader& reader, const juce::String& genreId)
{
    const double sr = reader.sampleRate;
    // Written as a negated range so that a NaN sample rate is refused too.
    if (!(sr >= 8000.0 && sr <= 192000.0) || static_cast<double>(reader.lengthInSamples) < 8.0 * sr
        || reader.numChannels < 1 || reader.numChannels > 8)
        return {};

    KeyDetector detector(sr);
    SignalPass pass;
    if (!readAnalysisWindow(reader, detector, pass))
        return {};

    AudioFeatures features;
    const double sampleCount = static_cast<double>(std::max<int64_t>(pass.samples, 1));
    features.rms = std::sqrt(pass.totalEnergy / sampleCount);
    // rms is already set, but valid stays false. 800 steps are 8 seconds of envelope.
    if (features.rms < 1e-4 || pass.envelope.size() < 800)
        return features;

    // One crossing in 12 samples reaches 1; at 48 kHz that is a 2 kHz sine.
    features.brightness = std::clamp(12.0 * static_cast<double>(pass.crossings) / sampleCount, 0.0, 1.0);

    const std::vector<double> flux = onsetFlux(pass.envelope);
    features.onsetRate = countOnsets(flux) / (static_cast<double>(pass.samples) / sr);
    measureTempo(features, flux, genreId);

    // Must follow measureTempo, since the normalised correlation can be high even for the tiny
    // ripples of a steady tone. The key is still measured.
    if (!hasLoudnessMovement(pass.envelope))
    {
        features.bpm = 0.0;
        features.confidence = 0.0;
        features.onsetRate = 0.0;
    }

    const KeyEstimate key = detector.estimate();
    features.key = key.key;
    features.minor = key.minor;
    features.keyConfidence = key.confidence;
    features.chroma = key.chroma;
    features.valid = true;
    return features;
}

bool hasLoudnessMovement(const std::vector<double>& envelope)
{
    if (envelope.size() < 5)
        return false;

    double windowSum = 0.0, sumW = 0.0, sumW2 = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < envelope.size(); ++i)
    {
        windowSum += envelope[i] * envelope[i];
        // Sliding sum of five squares, complete from i = 4 on. The size check above ensures that
        // step exists, so count is at least 1 when it divides.
        if (i >= 5)
            windowSum -= envelope[i - 5] * envelope[i - 5];
        if (i >= 4)
        {
            const double w = std::sqrt(std::max(windowSum / 5.0, 0.0));
            sumW += w;
            sumW2 += w * w;
            ++count;
        }
    }
    const double mean = sumW / static_cast<double>(count);
    const double variance = sumW2 / static_cast<double>(count) - mean * mean;
    if (mean <= 1e-8)
        return false;
    // Deviation relative to the mean, so the level does not matter: loudness alternating between
    // 0.9 and 1.1 gives 0.1 and passes, 0.97 and 1.03 gives 0.03 and fails.
    return std::sqrt(std::max(variance, 0.0)) / mean >= 0.06;
}
