#include "sound/SampleBank.h"

#include "beat/Eight08Calibration.h"
#include "core/RegularFile.h"
#include "core/SimdDispatch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace
{
constexpr int eight08Track = 4;
constexpr int bassTrack = 5;

int decimationFor(double sampleRate) { return std::max(1, (int) std::floor(sampleRate / 8000.0)); }

// Each of the lanes' lags, whose sums c and e have run up to i = from, adds its terms from there
// to its own end, n - lag - k, and gives its sums.
void finishLagSums(const double* x, const double* squares, int n, int lag, int from, int lanes, double* c,
                   double* e, double* cross, double* energyB)
{
    for (int k = 0; k < lanes; ++k)
    {
        for (int i = from; i + lag + k < n; ++i)
        {
            c[k] += x[i] * x[i + lag + k];
            e[k] += squares[i + lag + k];
        }
        cross[k] = c[k];
        energyB[k] = e[k];
    }
}

// The lag sums of the correlation below, cross = sum of x[i] x[i + lag] and energyB = sum of
// x[i + lag]^2 over i < n - lag, for the lags from lag to lag + Lanes - 1 side by side. Each lag
// keeps its own two sums and adds its terms in the order of i, so every sum is the double a loop
// over that lag alone gives; the lags run together up to the shortest one's end and each finishes
// on its own.
template <int Lanes>
void lagSumsSideBySide(const double* x, const double* squares, int n, int lag, double* cross, double* energyB)
{
    constexpr auto size = static_cast<std::size_t>(Lanes);
    double c[size] {}, e[size] {};
    const int together = n - (lag + Lanes - 1);
    for (int i = 0; i < together; ++i)
        for (int k = 0; k < Lanes; ++k)
        {
            c[k] += x[i] * x[i + lag + k];
            e[k] += squares[i + lag + k];
        }
    finishLagSums(x, squares, n, lag, together, Lanes, c, e, cross, energyB);
}

#if defined(__SSE2__)
// The same for sixteen lags, four to a 256-bit vector.
ZARVIK_AVX2_TARGET void sixteenLagSums(const double* x, const double* squares, int n, int lag, double* cross,
                                        double* energyB)
{
    constexpr int lanes = 16;
    __m256d c0 = _mm256_setzero_pd(), c1 = c0, c2 = c0, c3 = c0, e0 = c0, e1 = c0, e2 = c0, e3 = c0;
    const int together = n - (lag + lanes - 1);
    for (int i = 0; i < together; ++i)
    {
        const __m256d xi = _mm256_broadcast_sd(x + i);
        const double* shifted = x + i + lag;
        const double* shiftedSquares = squares + i + lag;
        c0 = _mm256_add_pd(c0, _mm256_mul_pd(xi, _mm256_loadu_pd(shifted)));
        c1 = _mm256_add_pd(c1, _mm256_mul_pd(xi, _mm256_loadu_pd(shifted + 4)));
        c2 = _mm256_add_pd(c2, _mm256_mul_pd(xi, _mm256_loadu_pd(shifted + 8)));
        c3 = _mm256_add_pd(c3, _mm256_mul_pd(xi, _mm256_loadu_pd(shifted + 12)));
        e0 = _mm256_add_pd(e0, _mm256_loadu_pd(shiftedSquares));
        e1 = _mm256_add_pd(e1, _mm256_loadu_pd(shiftedSquares + 4));
        e2 = _mm256_add_pd(e2, _mm256_loadu_pd(shiftedSquares + 8));
        e3 = _mm256_add_pd(e3, _mm256_loadu_pd(shiftedSquares + 12));
    }
    alignas(32) double c[lanes], e[lanes];
    _mm256_store_pd(c, c0);
    _mm256_store_pd(c + 4, c1);
    _mm256_store_pd(c + 8, c2);
    _mm256_store_pd(c + 12, c3);
    _mm256_store_pd(e, e0);
    _mm256_store_pd(e + 4, e1);
    _mm256_store_pd(e + 8, e2);
    _mm256_store_pd(e + 12, e3);
    _mm256_zeroupper();
    finishLagSums(x, squares, n, lag, together, lanes, c, e, cross, energyB);
}
#endif

// The correlation of the signal with itself shifted by each lag from minLag to maxLag,
// normalised to -1..1, into c[lag]. Each lag's three sums add x[i] x[i + lag], x[i]^2 and
// x[i + lag]^2 over i < n - lag in the order of i: x[i]^2 summed up to n - lag is a running sum
// shared by all lags, the other two are summed per lag, several lags side by side.
void normalisedCorrelations(const std::vector<double>& x, int minLag, int maxLag, std::vector<double>& c)
{
    const int n = (int) x.size();
    std::vector<double> squares((size_t) n), runningEnergy((size_t) n + 1);
    for (int i = 0; i < n; ++i)
    {
        squares[(size_t) i] = x[(size_t) i] * x[(size_t) i];
        runningEnergy[(size_t) i + 1] = runningEnergy[(size_t) i] + squares[(size_t) i];
    }
    constexpr int most = 16;
    double cross[most], energyB[most];
#if defined(__SSE2__)
    const bool wide = simd::useAvx2();
#endif
    for (int lag = minLag; lag <= maxLag;)
    {
        const int left = maxLag - lag + 1;
        int lanes = 0;
#if defined(__SSE2__)
        if (wide && left >= 16)
        {
            sixteenLagSums(x.data(), squares.data(), n, lag, cross, energyB);
            lanes = 16;
        }
#endif
        if (lanes == 0 && left >= 4)
        {
            lagSumsSideBySide<4>(x.data(), squares.data(), n, lag, cross, energyB);
            lanes = 4;
        }
        if (lanes == 0)
        {
            lagSumsSideBySide<1>(x.data(), squares.data(), n, lag, cross, energyB);
            lanes = 1;
        }
        for (int k = 0; k < lanes; ++k)
        {
            const double energyA = runningEnergy[(size_t) (n - lag - k)];
            c[(size_t) (lag + k)] = cross[k] / std::sqrt(std::max(energyA * energyB[k], 1e-20));
        }
        lag += lanes;
    }
}
} // namespace

PitchEstimate estimateWindowPitch(const juce::AudioBuffer<float>& buffer, double sampleRate, double startSeconds)
{
    const int decimation = decimationFor(sampleRate);
    const double decimatedRate = sampleRate / decimation;
    const int start = (int) std::floor(startSeconds * sampleRate);
    const int n = std::min((buffer.getNumSamples() - start) / decimation, 2048);
    if (n < 512)
        return {};

    const float* source = buffer.getReadPointer(0);
    std::vector<double> x((size_t) n);
    double mean = 0.0;
    for (int i = 0; i < n; ++i)
        mean += x[(size_t) i] = source[start + i * decimation];
    mean /= n;
    double power = 0.0;
    for (auto& v : x)
    {
        v -= mean;
        power += v * v;
    }
    if (power / n < 1e-6)
        return {};

    const int minLag = std::max(2, (int) std::floor(decimatedRate / 1600.0));
    const int maxLag = std::min((int) std::floor(decimatedRate / 38.0), n / 3);
    if (maxLag < minLag)
        return {};

    std::vector<double> c((size_t) maxLag + 1, 0.0);
    double best = 0.0;
    int lag = minLag;
    normalisedCorrelations(x, minLag, maxLag, c);
    for (int l = minLag; l <= maxLag; ++l)
    {
        if (c[(size_t) l] > best)
        {
            best = c[(size_t) l];
            lag = l;
        }
    }
    if (best < 0.86)
        return {};

    // A multiple of the period correlates as well as the period itself; the first peak
    // near the best one is the fundamental.
    for (int m = minLag + 1; m < maxLag; ++m)
        if (c[(size_t) m] >= 0.98 * best && c[(size_t) m] >= c[(size_t) m - 1] && c[(size_t) m] >= c[(size_t) m + 1])
        {
            lag = m;
            break;
        }

    double refined = lag;
    if (lag > minLag && lag < maxLag)
    {
        const double a = c[(size_t) lag - 1], b = c[(size_t) lag], d = c[(size_t) lag + 1];
        const double den = a - 2.0 * b + d;
        if (std::abs(den) > 1e-12)
            refined += std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
    }
    return { 69.0 + 12.0 * std::log2(decimatedRate / refined / 440.0), true };
}

PitchEstimate estimateSamplePitch(const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (sampleRate <= 0.0 || buffer.getNumChannels() == 0)
        return {};
    // Without a pitch in the early window no later one can confirm it, so it is not sought.
    const auto early = estimateWindowPitch(buffer, sampleRate, 0.04);
    if (!early.found)
        return {};
    const auto later = estimateWindowPitch(buffer, sampleRate, 0.1);
    if (later.found && std::abs(early.pitch - later.pitch) <= 0.45)
        return { 0.5 * (early.pitch + later.pitch), true };
    return {};
}

juce::String sampleNameOf(const juce::File& file)
{
    const auto fileName = file.getFileName();
    const int dot = fileName.lastIndexOfChar('.');
    return dot > 0 ? fileName.substring(0, dot) : fileName;
}

std::shared_ptr<juce::AudioBuffer<float>> readWholeFile(juce::AudioFormatReader& reader)
{
    const auto length = (int) std::min<juce::int64>(reader.lengthInSamples, std::numeric_limits<int>::max());
    auto buffer = std::make_shared<juce::AudioBuffer<float>>((int) reader.numChannels, std::max(0, length));
    reader.read(buffer.get(), 0, buffer->getNumSamples(), 0, true, true);
    return buffer;
}

SampleSlot makeSampleSlot(std::shared_ptr<const juce::AudioBuffer<float>> buffer, double sampleRate,
                          const juce::File& file)
{
    SampleSlot slot;
    slot.buffer = std::move(buffer);
    slot.sampleRate = sampleRate;
    slot.path = file.getFullPathName();
    slot.name = sampleNameOf(file);
    slot.inKitFolder = isKitFolderPath(slot.path);
    return slot;
}

bool isKitFolderPath(const juce::String& path) noexcept
{
    return path.containsIgnoreCase("Drum Samples") || path.containsIgnoreCase("/DrumKits/")
           || path.containsIgnoreCase("\\DrumKits\\") || path.containsIgnoreCase("ZARVIK Trelm/Kits")
           || path.containsIgnoreCase("ZARVIK Trelm\\Kits");
}

void applyPitchEstimate(SampleSlot& slot) { applyPitchEstimate(slot, estimateSamplePitch(*slot.buffer, slot.sampleRate)); }

void applyPitchEstimate(SampleSlot& slot, const PitchEstimate& estimate)
{
    slot.pitchDetected = estimate.found;
    if (!estimate.found)
        return;
    slot.rootNote = (int) std::nearbyint(estimate.pitch);
    slot.fineTuneCents = (float) ((estimate.pitch - slot.rootNote) * 100.0);
}

int SampleBank::slotIndex(int type, int variant) noexcept
{
    if (type < 0 || type > 7)
        return -1;
    if (variant < 0)
        return type;
    return 8 + type * 8 + std::min(variant, 7);
}

SampleSlot SampleBank::getSample(int type, int variant) const
{
    const int index = slotIndex(type, variant);
    if (index < 0)
        return {};
    const std::lock_guard<std::recursive_mutex> guard(lock);
    return slots[(size_t) index];
}

std::unique_ptr<juce::AudioFormatReader> openBasicFormatReader(const juce::File& file, const safe_audio::Limits& limits)
{
    // A pipe or device named as a sample would block or never end: only plain files are read.
    if (!regular_file::isRegularFile(file))
        return nullptr;
    return safe_audio::openReader(file, limits);
}

bool SampleBank::loadSample(int type, const juce::File& file, int variant)
{
    const int index = slotIndex(type, variant);
    if (index < 0)
        return false;

    const auto reader = openBasicFormatReader(file);
    if (reader == nullptr)
        return false;

    auto slot = makeSampleSlot(readWholeFile(*reader), reader->sampleRate, file);
    applyPitchEstimate(slot);

    // An 808 or bass sample that the user (or the program's defaults) has calibrated is
    // tuned by that record rather than by a guess from its first tenth of a second.
    if (type == eight08Track || type == bassTrack)
    {
        const auto calibration = Eight08CalibrationStore::instance().lookup(file.getFullPathName());
        if (calibration.confidence > 0.5f || calibration.manualOverride)
        {
            slot.rootNote = calibration.rootNote;
            slot.fineTuneCents = calibration.fineTuneCents;
            slot.pitchDetected = true;
        }
    }

    {
        const std::lock_guard<std::recursive_mutex> guard(lock);
        std::swap(slots[(size_t) index], slot);
    }
    retire(std::move(slot));
    return true;
}

void SampleBank::clearSample(int type, int variant)
{
    const int index = slotIndex(type, variant);
    if (index < 0)
        return;
    SampleSlot old;
    {
        const std::lock_guard<std::recursive_mutex> guard(lock);
        std::swap(slots[(size_t) index], old);
    }
    retire(std::move(old));
}

bool isHeldOnlyBy(const SampleSlot& slot, long holders) noexcept
{
    if (slot.buffer.use_count() > holders)
        return false;
    // The count may have just dropped on the audio thread; whatever that thread read of the
    // record before letting go happens before the record is destroyed here.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

void SampleBank::retire(SampleSlot old)
{
    // Out of its slot, a record reaches no new voice, so once this list is the only holder of
    // its buffer no voice plays it any more.
    const std::lock_guard<std::mutex> guard(retireLock);
    if (!isHeldOnlyBy(old, 1))
        retired.push_back(std::move(old));
    pruneRetired();
}

void SampleBank::releaseRetiredSamples()
{
    const std::lock_guard<std::mutex> guard(retireLock);
    pruneRetired();
}

void SampleBank::pruneRetired()
{
    retired.erase(std::remove_if(retired.begin(), retired.end(), [](const SampleSlot& s) { return isHeldOnlyBy(s, 1); }),
                  retired.end());
}

std::shared_ptr<SampleBank> snapshotSampleBank(const SampleBank& live)
{
    auto copy = std::make_shared<SampleBank>();
    const std::lock_guard<std::recursive_mutex> guard(live.lock);
    copy->slots = live.slots;
    return copy;
}
