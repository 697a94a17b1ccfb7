#include "sound/SoundFontSynth.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/SimdDispatch.h"

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int blockFrames = 64;
// The exponential segments fall by about 80 dB over their length.
constexpr float exponentialDrop = -9.226f;

double centsToHz(double cents) { return 8.176 * std::pow(2.0, cents / 1200.0); }

float decibelsToGain(float db) { return db <= -100.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }

float gainToDecibels(float gain) { return gain <= 0.00001f ? -100.0f : 20.0f * std::log10(gain); }

// Segment lengths come from key-scaled times that can reach beyond any sensible length.
int sampleCount(double samples)
{
    if (!(samples > 0.0))
        return 0;
    return samples >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(samples);
}

using Env = SoundFontSynth::EnvelopeState;

// What an exponential segment multiplies its level by over one control period.
float blockFactorOf(float slope) { return std::pow(slope, static_cast<float>(blockFrames)); }

void setLinear(Env& e, int segment, float level, float slope)
{
    e.segment = segment;
    e.exponential = false;
    e.level = level;
    e.slope = slope;
}

[[gnu::noinline]] void enterSegment(Env& e, int fromSegment, float outputRate)
{
    const double rate = outputRate;
    const auto& p = e.parameters;
    switch (fromSegment)
    {
        case Env::none:
            e.samplesUntilNextSegment = sampleCount(p.delay * rate);
            if (e.samplesUntilNextSegment > 0)
                return setLinear(e, Env::delay, 0.0f, 0.0f);
            [[fallthrough]];
        case Env::delay:
        {
            const double attack = e.isVolume ? p.attack * rate : p.attack * static_cast<float>(145 - e.midiVelocity) / 144.0 * rate;
            e.samplesUntilNextSegment = sampleCount(attack);
            if (e.samplesUntilNextSegment > 0)
                return setLinear(e, Env::attack, 0.0f, 1.0f / static_cast<float>(e.samplesUntilNextSegment));
        }
            [[fallthrough]];
        case Env::attack:
            e.samplesUntilNextSegment = sampleCount(p.hold * rate);
            if (e.samplesUntilNextSegment > 0)
                return setLinear(e, Env::hold, 1.0f, 0.0f);
            [[fallthrough]];
        case Env::hold:
        {
            const double decaySamples = p.decay * rate;
            if (e.isVolume)
            {
                const double slope = exponentialDrop / decaySamples;
                e.samplesUntilNextSegment = sampleCount(decaySamples);
                if (p.sustain > 0.0f && e.samplesUntilNextSegment > 0)
                    e.samplesUntilNextSegment = sampleCount(std::log(static_cast<double>(p.sustain)) / slope);
                e.exponential = true;
                e.slope = static_cast<float>(std::exp(slope));
                e.blockFactor = blockFactorOf(e.slope);
            }
            else
            {
                e.samplesUntilNextSegment = sampleCount(p.decay * (1.0 - p.sustain) * rate);
                e.exponential = false;
                e.slope = static_cast<float>(-1.0 / decaySamples);
            }
            if (e.samplesUntilNextSegment > 0)
            {
                e.segment = Env::decay;
                e.level = 1.0f;
                return;
            }
        }
            [[fallthrough]];
        case Env::decay:
            setLinear(e, Env::sustain, p.sustain, 0.0f);
            e.samplesUntilNextSegment = INT_MAX;
            return;
        case Env::sustain:
        {
            e.segment = Env::release;
            e.samplesUntilNextSegment = std::max(1, sampleCount((p.release <= 0.0f ? 0.01 : p.release) * rate));
            const auto samples = static_cast<float>(e.samplesUntilNextSegment);
            e.exponential = e.isVolume;
            e.slope = e.isVolume ? std::exp(exponentialDrop / samples) : -e.level / samples;
            e.blockFactor = blockFactorOf(e.slope);
            return;
        }
        default:
            e.segment = Env::done;
            e.level = 0.0f;
            e.samplesUntilNextSegment = INT_MAX;
            return;
    }
}

// One control period of the envelope. Most periods stay inside their segment, so the step is
// worked in place and only a segment's end calls out.
inline void stepEnvelope(Env& e, float outputRate)
{
    if (e.segment == Env::sustain || e.segment == Env::done)
        return;
    if (e.exponential)
        e.level *= e.blockFactor;
    else
        e.level += e.slope * static_cast<float>(blockFrames);
    e.samplesUntilNextSegment -= blockFrames;
    if (e.samplesUntilNextSegment <= 0)
        enterSegment(e, e.segment, outputRate);
}

void startEnvelope(Env& e, const SoundFontEnvelope& regionEnvelope, bool isVolume, int key, int midiVelocity,
                   float outputRate)
{
    e = Env {};
    e.parameters = regionEnvelope;
    e.isVolume = isVolume;
    e.midiVelocity = midiVelocity;
    // Key-scaled hold and decay are stored in timecents and resolved for this key.
    auto keyScaled = [key](float timecents, float keyScaling) {
        const float tc = timecents + keyScaling * static_cast<float>(60 - key);
        return tc < -10000.0f ? 0.0f : static_cast<float>(std::pow(2.0, tc / 1200.0));
    };
    if (regionEnvelope.keyToHold != 0.0f)
        e.parameters.hold = keyScaled(regionEnvelope.hold, regionEnvelope.keyToHold);
    if (regionEnvelope.keyToDecay != 0.0f)
        e.parameters.decay = keyScaled(regionEnvelope.decay, regionEnvelope.keyToDecay);
    enterSegment(e, Env::none, outputRate);
}

void enterRelease(Env& e, float outputRate) { enterSegment(e, Env::sustain, outputRate); }

void startLfo(SoundFontSynth::Lfo& lfo, float delaySeconds, int frequencyCents, float outputRate)
{
    lfo.samplesUntilStart = sampleCount(static_cast<double>(delaySeconds) * outputRate);
    lfo.level = 0.0f;
    lfo.delta = static_cast<float>(4.0 * centsToHz(frequencyCents) / outputRate);
}

void stepLfo(SoundFontSynth::Lfo& lfo, int frames)
{
    if (lfo.samplesUntilStart > frames)
    {
        lfo.samplesUntilStart -= frames;
        return;
    }
    lfo.level += lfo.delta * static_cast<float>(frames);
    if (lfo.level > 1.0f)
    {
        lfo.delta = -lfo.delta;
        lfo.level = 2.0f - lfo.level;
    }
    else if (lfo.level < -1.0f)
    {
        lfo.delta = -lfo.delta;
        lfo.level = -2.0f - lfo.level;
    }
}
} // namespace

void SoundFontSynth::Lowpass::setCoefficients(double normalisedCutoff)
{
    active = normalisedCutoff < 0.499;
    if (!active)
        return;
    const double k = std::tan(pi * normalisedCutoff);
    const double norm = 1.0 / (1.0 + k * qInverse + k * k);
    a0 = k * k * norm;
    a1 = 2.0 * a0;
    b1 = 2.0 * (k * k - 1.0) * norm;
    b2 = (1.0 - k * qInverse + k * k) * norm;
}

SoundFontSynth::SoundFontSynth(std::shared_ptr<const SoundFontData> data) : font(std::move(data)) {}

std::unique_ptr<SoundFontSynth> SoundFontSynth::load(SoundFontStream& stream)
{
    auto data = loadSoundFontData(stream);
    if (data == nullptr)
        return nullptr;
    return std::unique_ptr<SoundFontSynth>(new (std::nothrow) SoundFontSynth(std::move(data)));
}

std::unique_ptr<SoundFontSynth> SoundFontSynth::copy() const
{
    auto synth = std::unique_ptr<SoundFontSynth>(new (std::nothrow) SoundFontSynth(font));
    if (synth != nullptr)
    {
        synth->outputMode = outputMode;
        synth->rate = rate;
        synth->globalGainDb = globalGainDb;
    }
    return synth;
}

bool SoundFontSynth::shareSamplesOf(const SoundFontSynth& other)
{
    if (font == nullptr || other.font == nullptr || font->samples == other.font->samples
        || *font->samples != *other.font->samples)
        return false;
    auto shared = std::make_shared<SoundFontData>();
    shared->presets = font->presets;
    shared->samples = other.font->samples;
    font = std::move(shared);
    return true;
}

void SoundFontSynth::close()
{
    voices.clear();
    voices.shrink_to_fit();
    font.reset();
}

void SoundFontSynth::setOutput(OutputMode mode, float newRate, float gainDb)
{
    outputMode = mode;
    rate = newRate <= 0.0f ? 44100.0f : newRate;
    globalGainDb = gainDb;
    workedCutoffs.fill(WorkedCutoff {});
}

void SoundFontSynth::setMaxVoices(int n)
{
    voices.resize(std::max(voices.size(), static_cast<std::size_t>(std::max(n, 0))));
    maxVoices = n;
}

bool SoundFontSynth::anyVoicePlaying() const
{
    return std::any_of(voices.begin(), voices.end(), [](const Voice& v) { return v.isPlaying(); });
}

SoundFontSynth::Voice* SoundFontSynth::chooseVoice(const SoundFontRegion& region, int presetIndex, unsigned stamp)
{
    Voice* chosen = nullptr;
    for (auto& v : voices)
    {
        if (!v.isPlaying())
        {
            if (chosen == nullptr)
                chosen = &v;
            if (region.group == 0)
                break;
        }
        // A new note of an exclusive class cuts the earlier ones, like a closed hat choking an
        // open one; the other regions of the same note-on (a stereo pair) keep sounding.
        else if (region.group != 0 && v.playingPreset == presetIndex && v.region->group == region.group
                 && v.playIndex != stamp)
            endQuickly(v);
    }
    if (chosen != nullptr)
        return chosen;
    if (maxVoices > 0)
    {
        double longestReleased = -1.0;
        for (auto& v : voices)
        {
            if (v.ampEnvState.segment != EnvelopeState::release)
                continue;
            const auto releaseSeconds = v.ampEnvState.parameters.release <= 0.0f ? 0.01 : v.ampEnvState.parameters.release;
            const double released = releaseSeconds * rate - v.ampEnvState.samplesUntilNextSegment;
            if (released > longestReleased)
            {
                longestReleased = released;
                chosen = &v;
            }
        }
        return chosen;
    }
    try
    {
        voices.resize(voices.size() + 4);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    return &voices[voices.size() - 4];
}

void SoundFontSynth::startVoice(Voice& v, const SoundFontRegion& r, int presetIndex, int key, float velocity,
                                unsigned stamp) const
{
    v.region = &r;
    v.playingPreset = presetIndex;
    v.playingKey = key;
    v.playIndex = stamp;
    v.controlFramesLeft = 0;
    v.noteGainDb = globalGainDb - r.attenuation - gainToDecibels(1.0f / velocity);

    const double note = key + r.transpose + r.tune / 100.0;
    const double adjusted = r.pitchKeycenter + (note - r.pitchKeycenter) * (r.pitchKeytrack / 100.0);
    v.pitchInputTimecents = adjusted * 100.0;
    v.pitchOutputFactor = r.sampleRate / (std::pow(2.0, r.pitchKeycenter * 100.0 / 1200.0) * rate);
    v.steadyRatio = std::pow(2.0, v.pitchInputTimecents / 1200.0) * v.pitchOutputFactor;

    v.panLeft = std::sqrt(0.5f - r.pan);
    v.panRight = std::sqrt(0.5f + r.pan);
    v.sourcePosition = r.offset;
    const bool loops = r.loopMode != 0 && r.loopStart < r.loopEnd;
    v.loopStart = loops ? r.loopStart : 0;
    v.loopEnd = loops ? r.loopEnd : 0;

    const int midiVelocity = static_cast<int>(velocity * 127.0f);
    startEnvelope(v.ampEnvState, r.ampEnv, true, key, midiVelocity, rate);
    startEnvelope(v.modEnvState, r.modEnv, false, key, midiVelocity, rate);

    v.lowpass = Lowpass {};
    v.filterCents = v.pitchCents = std::numeric_limits<double>::quiet_NaN();
    v.lowpass.qInverse = 1.0 / std::pow(10.0, (r.initialFilterQ / 10.0) / 20.0);
    v.lowpass.setCoefficients(r.initialFilterFc <= 13500 ? centsToHz(r.initialFilterFc) / rate : 1.0);

    startLfo(v.modLfo, r.delayModLfo, r.freqModLfo, rate);
    startLfo(v.vibLfo, r.delayVibLfo, r.freqVibLfo, rate);
    v.stepsModEnv = r.routesToFilter() || r.modEnvToPitch != 0;
    v.stepsModLfo = (r.modLfoToPitch != 0 || r.modLfoToFilterFc != 0 || r.modLfoToGain != 0) && v.modLfo.delta != 0.0f;
    v.stepsVibLfo = r.vibLfoToPitch != 0 && v.vibLfo.delta != 0.0f;
}

int SoundFontSynth::noteOn(int presetIndex, int key, float velocity)
{
    if (font == nullptr || presetIndex < 0 || presetIndex >= presetCount())
        return 1;
    if (velocity <= 0.0f)
    {
        noteOff(presetIndex, key);
        return 1;
    }
    velocity = std::min(velocity, 1.0f);
    const unsigned stamp = notesStarted++;
    const int midiVelocity = static_cast<int>(velocity * 127.0f);
    for (const auto& region : preset(presetIndex).regions)
    {
        if (key < region.loKey || key > region.hiKey || midiVelocity < region.loVel || midiVelocity > region.hiVel)
            continue;
        const bool growing = maxVoices == 0;
        Voice* voice = chooseVoice(region, presetIndex, stamp);
        if (voice == nullptr)
        {
            if (growing)
                return 0;
            continue;
        }
        startVoice(*voice, region, presetIndex, key, velocity, stamp);
    }
    return 1;
}

void SoundFontSynth::noteOff(int presetIndex, int key)
{
    const Voice* oldest = nullptr;
    for (const auto& v : voices)
        if (v.playingPreset == presetIndex && v.playingKey == key && v.ampEnvState.segment < EnvelopeState::release
            && (oldest == nullptr || v.playIndex < oldest->playIndex))
            oldest = &v;
    if (oldest == nullptr)
        return;
    const unsigned stamp = oldest->playIndex;
    for (auto& v : voices)
    {
        if (v.playingPreset != presetIndex || v.playingKey != key || v.playIndex != stamp
            || v.ampEnvState.segment >= EnvelopeState::release)
            continue;
        enterRelease(v.ampEnvState, rate);
        enterRelease(v.modEnvState, rate);
        // Loop-until-release plays on through the sample's tail.
        if (v.region->loopMode == 2)
            v.loopEnd = v.loopStart;
    }
}

void SoundFontSynth::endQuickly(Voice& v) const
{
    v.ampEnvState.parameters.release = 0.0f;
    enterRelease(v.ampEnvState, rate);
    v.modEnvState.parameters.release = 0.0f;
    enterRelease(v.modEnvState, rate);
}

void SoundFontSynth::reset()
{
    for (auto& v : voices)
        if (v.isPlaying())
            endQuickly(v);
}

void SoundFontSynth::render(float* buffer, int frames)
{
    if (frames <= 0)
        return;
#if defined(__SSE2__)
    if (simd::useAvx2())
        switch (outputMode)
        {
            case stereoInterleaved: return renderAllWide<stereoInterleaved>(buffer, frames);
            case stereoUnweaved: return renderAllWide<stereoUnweaved>(buffer, frames);
            case mono: return renderAllWide<mono>(buffer, frames);
        }
#endif
    switch (outputMode)
    {
        case stereoInterleaved: return renderAll<stereoInterleaved>(buffer, frames);
        case stereoUnweaved: return renderAll<stereoUnweaved>(buffer, frames);
        case mono: return renderAll<mono>(buffer, frames);
    }
}

namespace
{
// The part of a voice the per-frame loop reads and writes, held in registers for one
// control period. Two voices run side by side, so the one's filter and position steps fill
// the time the other's wait for their previous results.
struct VoiceRun
{
    const std::int16_t* samples = nullptr;
    double position = 0.0, ratio = 0.0, end = 0.0, loopEndPlusOne = 0.0, loopLength = 0.0;
    unsigned loopStart = 0, loopEnd = 0, lastIndex = 0;
    bool looping = false, filtered = false;
    double a0 = 0.0, a1 = 0.0, b1 = 0.0, b2 = 0.0, z1 = 0.0, z2 = 0.0;
    float gain = 0.0f, gainLeft = 0.0f, gainRight = 0.0f;

    VoiceRun() = default;

    VoiceRun(const SoundFontSynth::Voice& v, const std::int16_t* pool)
        : samples(pool),
          position(v.sourcePosition),
          ratio(v.controlRatio),
          end(v.region->end),
          loopEndPlusOne(v.loopEnd + 1.0),
          loopLength(static_cast<double>(v.loopEnd) - v.loopStart + 1.0),
          loopStart(v.loopStart),
          loopEnd(v.loopEnd),
          lastIndex(v.region->end - 1),
          looping(v.loopStart < v.loopEnd),
          filtered(v.lowpass.active),
          a0(v.lowpass.a0), a1(v.lowpass.a1), b1(v.lowpass.b1), b2(v.lowpass.b2),
          z1(v.lowpass.z1), z2(v.lowpass.z2),
          gain(v.blockGain), gainLeft(v.gainLeft), gainRight(v.gainRight)
    {
    }

    void storeInto(SoundFontSynth::Voice& v) const
    {
        v.sourcePosition = position;
        v.lowpass.z1 = z1;
        v.lowpass.z2 = z2;
    }

    // How many of the next frames, up to most, stay clear of the sample's end and of the
    // loop's end: each of them reads two neighbouring words, and none ends the voice or
    // wraps it. Their positions, and the one after the last, stay below the loop's last word
    // (or the sample's), so a frame's second word is at most that one, the word a frame
    // stepped alone reads there too. A position lies below 2^32, where a step rounds by less
    // than 2^-21, so a margin of a sixteenth of a word covers the rounding of a control
    // period's steps many times over; a wider one would only leave more frames round the
    // loop's end to step one by one, all four or eight voices of a group with them.
    int clearFrames(int most) const
    {
        constexpr double margin = 0x1p-4;
        const double limit = looping ? static_cast<double>(loopEnd) : static_cast<double>(lastIndex);
        const double room = limit - margin - position;
        if (!(room > 0.0) || !(ratio >= 0.0))
            return 0;
        if (ratio * most < room)
            return most;
        // Fewer than most: the whole steps that fit in the room, one less where the quotient
        // rounded up onto a whole number.
        const int steps = static_cast<int>(room / ratio);
        return ratio * steps < room ? steps : std::max(steps - 1, 0);
    }

    float interpolated() const
    {
        const auto index = static_cast<unsigned>(position);
        const auto next = (looping && index >= loopEnd) ? loopStart : std::min(index + 1, lastIndex);
        const auto frac = static_cast<float>(position - index);
        return soundFontWordLevel(samples[index]) * (1.0f - frac) + soundFontWordLevel(samples[next]) * frac;
    }

    float filteredLevel(float y)
    {
        if (filtered)
        {
            const double out = y * a0 + z1;
            z1 = y * a1 + z2 - out * b1;
            z2 = y * a0 - out * b2;
            y = static_cast<float>(out);
        }
        return y;
    }

    // Adds the voice's frame to the buffer, or, when Write, puts it there over whatever the
    // buffer held: the same value as an add to a cleared buffer.
    template <int Mode, bool Write>
    void add(float y, float* buffer, int frames, int at) const
    {
        auto put = [](float& to, float level) { to = (Write ? 0.0f : to) + level; };
        const auto frame = static_cast<std::size_t>(at);
        if constexpr (Mode == SoundFontSynth::mono)
            put(buffer[frame], y * gain);
        else if constexpr (Mode == SoundFontSynth::stereoInterleaved)
        {
            put(buffer[2 * frame], y * gainLeft);
            put(buffer[2 * frame + 1], y * gainRight);
        }
        else
        {
            put(buffer[frame], y * gainLeft);
            put(buffer[static_cast<std::size_t>(frames) + frame], y * gainRight);
        }
    }

    // The remainder of a distance past the loop's start over the loop's length. A step past
    // the loop's end lands less than one more length on, where the remainder is the distance
    // less one length, a difference of two doubles within a factor of two of each other and
    // so exact: the double fmod gives.
    double intoLoop(double distance) const
    {
        return distance < 2.0 * loopLength ? distance - loopLength : std::fmod(distance, loopLength);
    }

    // The voice's level of the next frame, or false when its sample has ended.
    bool nextLevel(float& y)
    {
        if (!(position < end))
            return false;
        y = filteredLevel(interpolated());
        position += ratio;
        if (looping && position >= loopEndPlusOne)
            position = loopStart + intoLoop(position - loopStart);
        return true;
    }

    // Adds frame `at` of the voice, or returns false when its sample has ended.
    template <int Mode, bool Write>
    bool addFrame(float* buffer, int frames, int at)
    {
        float y = 0.0f;
        if (!nextLevel(y))
            return false;
        add<Mode, Write>(y, buffer, frames, at);
        return true;
    }

    // Adds frames [from, from + n) of a voice that stays clear of its ends over them.
    template <int Mode, bool Write>
    void addClearFrames(float* buffer, int frames, int from, int n)
    {
        for (int i = from; i < from + n; ++i)
        {
            const auto index = static_cast<unsigned>(position);
            const auto frac = static_cast<float>(position - index);
            const float y = soundFontWordLevel(samples[index]) * (1.0f - frac)
                            + soundFontWordLevel(samples[index + 1]) * frac;
            add<Mode, Write>(filteredLevel(y), buffer, frames, i);
            position += ratio;
        }
    }
};

#if defined(__SSE2__)
// A word's level w / 32767 is w / 2^15 + w / (2^15 * 32767): the first product is exact, the
// second's rounding lies far below the sum's, and for every one of the 65536 words the float
// sum is the float quotient, two multiplications and an addition in place of a division.
constexpr float wordScale = 0x1p-15f;
constexpr float wordScaleRest = static_cast<float>(1.0 / (32767.0 * 32768.0));

// Four words, as floats, as the levels soundFontWordLevel gives them.
inline __m128 wordLevelsOfFour(__m128 words)
{
    const __m128 scale = _mm_set1_ps(wordScale), rest = _mm_set1_ps(wordScaleRest);
    return _mm_add_ps(_mm_mul_ps(words, scale), _mm_mul_ps(words, rest));
}

// Two voices that stay clear of their ends, one in each lane: every lane works out its
// voice's frame with the same operations in the same order as a voice alone, and the
// frames are added a first, b second, as they would be one after the other.
enum PairFilter
{
    neitherFiltered,
    oneFiltered,
    bothFiltered
};

template <int Filter>
class ClearPair
{
public:
    ClearPair(const VoiceRun& a, const VoiceRun& b)
        : samples(a.samples),
          position(_mm_set_pd(b.position, a.position)),
          ratio(_mm_set_pd(b.ratio, a.ratio)),
          a0(_mm_set_pd(lane(b, b.a0), lane(a, a.a0))),
          a1(_mm_set_pd(lane(b, b.a1), lane(a, a.a1))),
          b1(_mm_set_pd(lane(b, b.b1), lane(a, a.b1))),
          b2(_mm_set_pd(lane(b, b.b2), lane(a, a.b2))),
          z1(_mm_set_pd(lane(b, b.z1), lane(a, a.z1))),
          z2(_mm_set_pd(lane(b, b.z2), lane(a, a.z2))),
          filteredLanes(_mm_castsi128_ps(_mm_set_epi32(0, 0, b.filtered ? -1 : 0, a.filtered ? -1 : 0)))
    {
    }

    // The two voices' levels of the next frame in lanes 0 and 1.
    __m128 next()
    {
        const __m128i index = _mm_cvttpd_epi32(position);
        const __m128 frac = _mm_cvtpd_ps(_mm_sub_pd(position, _mm_cvtepi32_pd(index)));
        std::int32_t wordsA, wordsB;
        std::memcpy(&wordsA, samples + static_cast<unsigned>(_mm_cvtsi128_si32(index)), sizeof wordsA);
        std::memcpy(&wordsB, samples + static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(index, 4))),
                    sizeof wordsB);
        // Words a0 b0 a1 b1, sign-extended; a word over full scale is the level
        // soundFontWordLevel gives it.
        __m128i words = _mm_unpacklo_epi16(_mm_cvtsi32_si128(wordsA), _mm_cvtsi32_si128(wordsB));
        words = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
        const __m128 levels = wordLevelsOfFour(_mm_cvtepi32_ps(words));
        const __m128 ahead = _mm_movehl_ps(levels, levels);
        __m128 y = _mm_add_ps(_mm_mul_ps(levels, _mm_sub_ps(_mm_set1_ps(1.0f), frac)), _mm_mul_ps(ahead, frac));
        position = _mm_add_pd(position, ratio);
        if constexpr (Filter == neitherFiltered)
            return y;
        const __m128d in = _mm_cvtps_pd(y);
        const __m128d fed = _mm_mul_pd(in, a0);
        const __m128d out = _mm_add_pd(fed, z1);
        z1 = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(in, a1), z2), _mm_mul_pd(out, b1));
        z2 = _mm_sub_pd(fed, _mm_mul_pd(out, b2));
        const __m128 level = _mm_cvtpd_ps(out);
        if constexpr (Filter == bothFiltered)
            return level;
        return _mm_or_ps(_mm_and_ps(filteredLanes, level), _mm_andnot_ps(filteredLanes, y));
    }

    void storeInto(VoiceRun& a, VoiceRun& b) const
    {
        a.position = _mm_cvtsd_f64(position);
        b.position = _mm_cvtsd_f64(_mm_unpackhi_pd(position, position));
        if (a.filtered)
        {
            a.z1 = _mm_cvtsd_f64(z1);
            a.z2 = _mm_cvtsd_f64(z2);
        }
        if (b.filtered)
        {
            b.z1 = _mm_cvtsd_f64(_mm_unpackhi_pd(z1, z1));
            b.z2 = _mm_cvtsd_f64(_mm_unpackhi_pd(z2, z2));
        }
    }

private:
    // Lanes of an unfiltered voice run the filter on zeros and keep their own level.
    static double lane(const VoiceRun& r, double value) { return r.filtered ? value : 0.0; }

    const std::int16_t* samples;
    __m128d position;
    const __m128d ratio, a0, a1, b1, b2;
    __m128d z1, z2;
    const __m128 filteredLanes;
};

template <int Mode, int Filter, bool Write>
void addClearPairFrames(VoiceRun& a, VoiceRun& b, float* buffer, int frames, int from, int n)
{
    ClearPair<Filter> pair(a, b);
    int i = from;
    if constexpr (Mode == SoundFontSynth::stereoInterleaved)
    {
        // Two frames at a time: left and right of both in one register.
        const __m128 gainA = _mm_set_ps(a.gainRight, a.gainLeft, a.gainRight, a.gainLeft);
        const __m128 gainB = _mm_set_ps(b.gainRight, b.gainLeft, b.gainRight, b.gainLeft);
        for (; i + 1 < from + n; i += 2)
        {
            const __m128 first = pair.next();
            const __m128 levels = _mm_movelh_ps(first, pair.next()); // a b of this frame, a b of the next
            float* out = buffer + 2 * static_cast<std::size_t>(i);
            __m128 sum = Write ? _mm_setzero_ps() : _mm_loadu_ps(out);
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(levels, levels, _MM_SHUFFLE(2, 2, 0, 0)), gainA));
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(levels, levels, _MM_SHUFFLE(3, 3, 1, 1)), gainB));
            _mm_storeu_ps(out, sum);
        }
    }
    for (; i < from + n; ++i)
    {
        const __m128 levels = pair.next();
        a.add<Mode, Write>(_mm_cvtss_f32(levels), buffer, frames, i);
        b.add<Mode, false>(_mm_cvtss_f32(_mm_shuffle_ps(levels, levels, _MM_SHUFFLE(1, 1, 1, 1))), buffer, frames, i);
    }
    pair.storeInto(a, b);
}
#endif

template <int Mode, bool Write>
void addClearPair(VoiceRun& a, VoiceRun& b, float* buffer, int frames, int from, int n)
{
#if defined(__SSE2__)
    if (a.filtered && b.filtered)
        return addClearPairFrames<Mode, bothFiltered, Write>(a, b, buffer, frames, from, n);
    if (a.filtered || b.filtered)
        return addClearPairFrames<Mode, oneFiltered, Write>(a, b, buffer, frames, from, n);
    return addClearPairFrames<Mode, neitherFiltered, Write>(a, b, buffer, frames, from, n);
#else
    for (int i = from; i < from + n; ++i)
    {
        a.addClearFrames<Mode, Write>(buffer, frames, i, 1);
        b.addClearFrames<Mode, false>(buffer, frames, i, 1);
    }
#endif
}

#if defined(__SSE2__)
// The wide path works out four voices at a time into products: per frame, the left and
// right level of each of the four lanes (its level times each gain; in mono, the left only),
// eight floats a frame. A lane without a voice holds zeros, which leave any sum of a voice's
// frames as it is, since such a sum, starting from +0, is never -0.
constexpr int lanesWide = 4;
constexpr int productsPerFrame = 2 * lanesWide;
constexpr int wideChunkFrames = 128;

// The four lanes' runs, and what the wide kernel reads of them lane by lane: zero in a lane
// without a voice, and for the filter's fields, in a lane whose voice is not filtered. While
// the lanes play, their positions and filter states here are the voices' own, and a run's
// copies of them are brought up to date only where it is read or stored.
struct FourLanes
{
    VoiceRun runs[lanesWide];
    bool live[lanesWide] = {};
    // Which of the live lanes' voices are filtered: all, some or none.
    PairFilter filterKind = bothFiltered;
    unsigned liveBits = 0, filteredBits = 0;
    // The lanes whose eight words from the index of any clear frame lie in the pool (see
    // fourFramesOfLevels); a lane without a voice reads the pool's first eight.
    unsigned poolBits = 0;
    std::size_t poolWords = 0;
    alignas(32) float gains[productsPerFrame] = {};
    alignas(32) double position[lanesWide] = {}, ratio[lanesWide] = {};
    alignas(32) double a0[lanesWide] = {}, a1[lanesWide] = {}, b1[lanesWide] = {}, b2[lanesWide] = {};
    alignas(32) double z1[lanesWide] = {}, z2[lanesWide] = {};
    alignas(16) std::int32_t filteredMask[lanesWide] = {};

    // Takes lane k's run (and its gains in the output mode) into the lanes.
    void refresh(int k, bool monoOutput)
    {
        const auto& r = runs[k];
        const bool on = live[k], filter = on && r.filtered;
        gains[2 * k] = on ? (monoOutput ? r.gain : r.gainLeft) : 0.0f;
        gains[2 * k + 1] = on && !monoOutput ? r.gainRight : 0.0f;
        position[k] = on ? r.position : 0.0;
        ratio[k] = on ? r.ratio : 0.0;
        a0[k] = filter ? r.a0 : 0.0;
        a1[k] = filter ? r.a1 : 0.0;
        b1[k] = filter ? r.b1 : 0.0;
        b2[k] = filter ? r.b2 : 0.0;
        z1[k] = filter ? r.z1 : 0.0;
        z2[k] = filter ? r.z2 : 0.0;
        filteredMask[k] = filter ? -1 : 0;
        const unsigned bit = 1u << k;
        liveBits = on ? liveBits | bit : liveBits & ~bit;
        filteredBits = filter ? filteredBits | bit : filteredBits & ~bit;
        filterKind = filteredBits == liveBits ? bothFiltered : filteredBits != 0 ? oneFiltered : neitherFiltered;
        noteReadsInPool(k);
    }

    // Notes whether lane k's reads of eight words stay in the pool.
    void noteReadsInPool(int k)
    {
        const auto& r = runs[k];
        const double limit = r.looping ? static_cast<double>(r.loopEnd) : static_cast<double>(r.lastIndex);
        const bool inPool = live[k] ? limit + 7.0 <= static_cast<double>(poolWords) : poolWords >= 8;
        const unsigned bit = 1u << k;
        poolBits = inPool ? poolBits | bit : poolBits & ~bit;
    }

    // Brings lane k's run up to the position and filter state the lanes have played it to.
    void takeBack(int k)
    {
        auto& r = runs[k];
        r.position = position[k];
        if (filteredMask[k] != 0)
        {
            r.z1 = z1[k];
            r.z2 = z2[k];
        }
    }

    // Takes what a frame stepped alone moves of lane k's run, its position and filter, into the lanes.
    void follow(int k)
    {
        const auto& r = runs[k];
        position[k] = r.position;
        if (filteredMask[k] != 0)
        {
            z1[k] = r.z1;
            z2[k] = r.z2;
        }
    }

    // Takes the step, gains and filter coefficients a control update gave lane k's voice
    // into its run and the lanes, where its filter stays on or off: all the update moves.
    void takeControls(int k, const SoundFontSynth::Voice& v, bool monoOutput)
    {
        auto& r = runs[k];
        r.ratio = ratio[k] = v.controlRatio;
        r.gain = v.blockGain;
        r.gainLeft = v.gainLeft;
        r.gainRight = v.gainRight;
        gains[2 * k] = monoOutput ? r.gain : r.gainLeft;
        gains[2 * k + 1] = monoOutput ? 0.0f : r.gainRight;
        if (!r.filtered)
            return;
        r.a0 = a0[k] = v.lowpass.a0;
        r.a1 = a1[k] = v.lowpass.a1;
        r.b1 = b1[k] = v.lowpass.b1;
        r.b2 = b2[k] = v.lowpass.b2;
    }
};

// The same for eight words.
ZARVIK_AVX2_TARGET inline __m256 wordLevelsOfEight(__m256 words)
{
    const __m256 scale = _mm256_set1_ps(wordScale), rest = _mm256_set1_ps(wordScaleRest);
    return _mm256_add_ps(_mm256_mul_ps(words, scale), _mm256_mul_ps(words, rest));
}

// The word at the index in the low 32 bits and the one after it, the first in the low half.
inline std::uint64_t wordPairAt(const std::int16_t* samples, std::uint64_t index)
{
    std::uint32_t pair;
    std::memcpy(&pair, samples + static_cast<std::uint32_t>(index), sizeof pair);
    return pair;
}

// The four lanes' word pairs at the indices.
ZARVIK_AVX2_TARGET inline __m128i wordPairsAt(const std::int16_t* samples, __m128i index)
{
    // Two 64-bit moves of the indices, and the pairs joined in general registers before two
    // moves back, since a gather, four inserts or joins in vector registers cost more here.
    const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(index));
    const auto second = static_cast<std::uint64_t>(_mm_extract_epi64(index, 1));
    const auto low = wordPairAt(samples, first) | wordPairAt(samples, first >> 32) << 32;
    const auto high = wordPairAt(samples, second) | wordPairAt(samples, second >> 32) << 32;
    return _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<long long>(low)), static_cast<long long>(high), 1);
}

// Each pair of words as levels, interpolated at the fractions, as VoiceRun::addClearFrames
// works them out.
ZARVIK_AVX2_TARGET inline __m256 levelsOfPairs(__m256i pairs, __m256 frac)
{
    // Each pair's words, sign-extended by a multiply-add that weighs the one by 1 and the
    // other by 0, as levels.
    const __m256i firstWords = _mm256_madd_epi16(pairs, _mm256_set1_epi32(1));
    const __m256i secondWords = _mm256_madd_epi16(pairs, _mm256_set1_epi32(1 << 16));
    const __m256 first = wordLevelsOfEight(_mm256_cvtepi32_ps(firstWords));
    const __m256 second = wordLevelsOfEight(_mm256_cvtepi32_ps(secondWords));
    return _mm256_add_ps(_mm256_mul_ps(first, _mm256_sub_ps(_mm256_set1_ps(1.0f), frac)), _mm256_mul_ps(second, frac));
}

// The fractions of two frames' positions, the first frame's in the low half. Positions lie in
// the pool, so a rounding toward zero gives the same whole number as the index.
ZARVIK_AVX2_TARGET inline __m256 fractionsOf(__m256d here, __m256d next)
{
    constexpr int towardZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(next, _mm256_round_pd(next, towardZero))),
                           _mm256_cvtpd_ps(_mm256_sub_pd(here, _mm256_round_pd(here, towardZero))));
}

// The four lanes' interpolated levels at two positions each: the first four floats at here,
// the next four at next.
ZARVIK_AVX2_TARGET inline __m256 twoFramesOfLevels(const std::int16_t* samples, __m256d here, __m256d next)
{
    const __m128i hereIndex = _mm256_cvttpd_epi32(here), nextIndex = _mm256_cvttpd_epi32(next);
    const __m256i pairs = _mm256_set_m128i(wordPairsAt(samples, nextIndex), wordPairsAt(samples, hereIndex));
    return levelsOfPairs(pairs, fractionsOf(here, next));
}

// The four lanes' interpolated levels at four positions each, frame after frame, four floats
// a frame: each lane reads eight words from its first frame's index once and picks its four
// frames' pairs out of them. Where a lane steps by less than 1.75, its index moves on by two
// words a frame at most (a position lies below 2^31, where a sum's rounding is far below the
// quarter word to spare), so its fourth frame's pair lies among the eight words.
ZARVIK_AVX2_TARGET inline void fourFramesOfLevels(const std::int16_t* samples, __m256d p0, __m256d p1, __m256d p2,
                                                  __m256d p3, float* levels)
{
    const __m128i i0 = _mm256_cvttpd_epi32(p0), i1 = _mm256_cvttpd_epi32(p1);
    const __m128i i2 = _mm256_cvttpd_epi32(p2), i3 = _mm256_cvttpd_epi32(p3);
    const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(i0));
    const auto second = static_cast<std::uint64_t>(_mm_extract_epi64(i0, 1));
    const auto eightAt = [samples](std::uint64_t index) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + static_cast<std::uint32_t>(index)));
    };
    // Lanes 0 and 1 in the halves of one register, lanes 2 and 3 of the other.
    const __m256i words01 = _mm256_set_m128i(eightAt(first >> 32), eightAt(first));
    const __m256i words23 = _mm256_set_m128i(eightAt(second >> 32), eightAt(second));
    // Each lane's byte offsets of frames 1 to 3 from frame 0, in bytes 1 to 3 of its own
    // 32 bits (at most 12 each), then spread to each frame's four bytes of its pair.
    const __m128i offsets = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_sub_epi32(i1, i0), 9),
                                                      _mm_slli_epi32(_mm_sub_epi32(i2, i0), 17)),
                                         _mm_slli_epi32(_mm_sub_epi32(i3, i0), 25));
    const __m256i bothOffsets = _mm256_broadcastsi128_si256(offsets);
    const __m256i pairBytes = _mm256_set1_epi32(0x03020100);
    const __m256i pick01 = _mm256_add_epi8(
        _mm256_shuffle_epi8(bothOffsets, _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5,
                                                          5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7)),
        pairBytes);
    const __m256i pick23 = _mm256_add_epi8(
        _mm256_shuffle_epi8(bothOffsets, _mm256_setr_epi8(8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12,
                                                          12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15)),
        pairBytes);
    // Each lane's four pairs in a half, turned into each frame's four lanes.
    const __m256i lanePairs01 = _mm256_shuffle_epi8(words01, pick01), lanePairs23 = _mm256_shuffle_epi8(words23, pick23);
    const __m256i frameOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i pairs01 = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi32(lanePairs01, lanePairs23), frameOrder);
    const __m256i pairs23 = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi32(lanePairs01, lanePairs23), frameOrder);
    _mm256_store_ps(levels, levelsOfPairs(pairs01, fractionsOf(p0, p1)));
    _mm256_store_ps(levels + 2 * lanesWide, levelsOfPairs(pairs23, fractionsOf(p2, p3)));
}

// The interpolated levels of the four lanes' next n frames, four floats a frame, four or two
// frames at a time, whose work overlaps from frame to frame; moves the lanes' positions on.
// A lane without a voice reads the pool's first two words, which are there: a voice with
// clear frames reads two.
ZARVIK_AVX2_TARGET void fourLevels(FourLanes& lanes, const std::int16_t* samples, float* levels, int n)
{
    __m256d position = _mm256_load_pd(lanes.position);
    const __m256d ratio = _mm256_load_pd(lanes.ratio);
    int i = 0;
    constexpr unsigned allLanes = (1u << lanesWide) - 1;
    if (lanes.poolBits == allLanes
        && static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(ratio, _mm256_set1_pd(1.75), _CMP_LT_OQ))) == allLanes)
        for (; i + 4 <= n; i += 4)
        {
            const __m256d p1 = _mm256_add_pd(position, ratio), p2 = _mm256_add_pd(p1, ratio);
            const __m256d p3 = _mm256_add_pd(p2, ratio);
            fourFramesOfLevels(samples, position, p1, p2, p3, levels + lanesWide * i);
            position = _mm256_add_pd(p3, ratio);
        }
    for (; i + 2 <= n; i += 2)
    {
        const __m256d here = position, next = _mm256_add_pd(here, ratio);
        position = _mm256_add_pd(next, ratio);
        _mm256_store_ps(levels + lanesWide * i, twoFramesOfLevels(samples, here, next));
    }
    if (i < n)
    {
        _mm_store_ps(levels + lanesWide * i, _mm256_castps256_ps128(twoFramesOfLevels(samples, position, position)));
        position = _mm256_add_pd(position, ratio);
    }
    _mm256_store_pd(lanes.position, position);
}

// The four lanes' filters, in registers while a stretch of frames runs. Each frame waits for
// the one before, so two fours filtered side by side take little longer than one.
template <int Filter>
struct FourFilter
{
    __m256d a0, a1, b1, b2, z1, z2;
    __m128 filteredLanes;
    __m256 gains;

    ZARVIK_AVX2_TARGET explicit FourFilter(const FourLanes& lanes)
        : a0(_mm256_load_pd(lanes.a0)), a1(_mm256_load_pd(lanes.a1)), b1(_mm256_load_pd(lanes.b1)),
          b2(_mm256_load_pd(lanes.b2)), z1(_mm256_load_pd(lanes.z1)), z2(_mm256_load_pd(lanes.z2)),
          filteredLanes(_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes.filteredMask)))),
          gains(_mm256_load_ps(lanes.gains))
    {
    }

    // Filters one frame's four levels and puts their products in the frame's eight floats.
    ZARVIK_AVX2_TARGET void frame(const float* levels, float* products)
    {
        const __m128 y = _mm_load_ps(levels);
        __m128 level = y;
        if constexpr (Filter != neitherFiltered)
        {
            const __m256d in = _mm256_cvtps_pd(y);
            const __m256d fed = _mm256_mul_pd(in, a0);
            const __m256d out = _mm256_add_pd(fed, z1);
            z1 = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(in, a1), z2), _mm256_mul_pd(out, b1));
            z2 = _mm256_sub_pd(fed, _mm256_mul_pd(out, b2));
            level = _mm256_cvtpd_ps(out);
            if constexpr (Filter == oneFiltered)
                level = _mm_blendv_ps(y, level, filteredLanes);
        }
        const __m256i eachTwice = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
        _mm256_store_ps(products, _mm256_mul_ps(_mm256_permutevar8x32_ps(_mm256_castps128_ps256(level), eachTwice), gains));
    }

    ZARVIK_AVX2_TARGET void storeInto(FourLanes& lanes) const
    {
        _mm256_store_pd(lanes.z1, z1);
        _mm256_store_pd(lanes.z2, z2);
    }
};

// Frames of four voices that all stay clear of their ends over them, one voice in each lane
// of 256-bit registers. Every lane works out its voice's frame with the same operations in
// the same order as a voice alone: first every frame's interpolated levels, then the filter.
template <int Filter>
ZARVIK_AVX2_TARGET void fourClearFrames(FourLanes& lanes, const std::int16_t* samples, float* products, int n)
{
    alignas(32) float levels[lanesWide * wideChunkFrames];
    fourLevels(lanes, samples, levels, n);
    FourFilter<Filter> filter(lanes);
    for (int i = 0; i < n; ++i)
        filter.frame(levels + lanesWide * i, products + productsPerFrame * i);
    filter.storeInto(lanes);
    _mm256_zeroupper();
}

// The same frames of two fours, whose filters run side by side.
template <int FilterA, int FilterB>
ZARVIK_AVX2_TARGET void eightClearFrames(FourLanes& a, FourLanes& b, const std::int16_t* samples, float* productsA,
                                         float* productsB, int n)
{
    alignas(32) float levelsA[lanesWide * wideChunkFrames], levelsB[lanesWide * wideChunkFrames];
    fourLevels(a, samples, levelsA, n);
    fourLevels(b, samples, levelsB, n);
    FourFilter<FilterA> filterA(a);
    FourFilter<FilterB> filterB(b);
    for (int i = 0; i < n; ++i)
    {
        filterA.frame(levelsA + lanesWide * i, productsA + productsPerFrame * i);
        filterB.frame(levelsB + lanesWide * i, productsB + productsPerFrame * i);
    }
    filterA.storeInto(a);
    filterB.storeInto(b);
    _mm256_zeroupper();
}

// Of the next events of Fours fours of lanes: the lanes whose event is at frame now, as bits,
// and the soonest event.
template <int Fours>
ZARVIK_AVX2_TARGET unsigned lanesDueAt(const int* events, int now)
{
    const __m128i at = _mm_set1_epi32(now);
    unsigned due = 0;
    for (int f = 0; f < Fours; ++f)
    {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(events + lanesWide * f));
        due |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, at)))) << (lanesWide * f);
    }
    return due;
}

template <int Fours>
ZARVIK_AVX2_TARGET int firstEvent(const int* events)
{
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(events));
    for (int f = 1; f < Fours; ++f)
        first = _mm_min_epi32(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(events + lanesWide * f)));
    first = _mm_min_epi32(first, _mm_shuffle_epi32(first, _MM_SHUFFLE(1, 0, 3, 2)));
    first = _mm_min_epi32(first, _mm_shuffle_epi32(first, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(first);
}

// Calls run with the kind of filter as a constant.
template <typename Run>
void withFilter(PairFilter filter, Run&& run)
{
    switch (filter)
    {
        case bothFiltered: return run(std::integral_constant<int, bothFiltered> {});
        case oneFiltered: return run(std::integral_constant<int, oneFiltered> {});
        case neitherFiltered: return run(std::integral_constant<int, neitherFiltered> {});
    }
}

void fourClearFrames(FourLanes& lanes, const std::int16_t* samples, float* products, int n)
{
    withFilter(lanes.filterKind, [&](auto filter) { fourClearFrames<decltype(filter)::value>(lanes, samples, products, n); });
}

void eightClearFrames(FourLanes& a, FourLanes& b, const std::int16_t* samples, float* productsA, float* productsB,
                      int n)
{
    withFilter(a.filterKind, [&](auto filterA) {
        withFilter(b.filterKind, [&](auto filterB) {
            eightClearFrames<decltype(filterA)::value, decltype(filterB)::value>(a, b, samples, productsA, productsB, n);
        });
    });
}

// Adds four frames' products of the four lanes to the four interleaved frames' sums, lane
// after lane.
ZARVIK_AVX2_TARGET inline __m256 withFourFramesOfLanes(__m256 sum, const float* rows)
{
    // Four frames' rows of left-right pairs, turned into four lanes' runs of four frames.
    const __m256d r0 = _mm256_castps_pd(_mm256_load_ps(rows));
    const __m256d r1 = _mm256_castps_pd(_mm256_load_ps(rows + productsPerFrame));
    const __m256d r2 = _mm256_castps_pd(_mm256_load_ps(rows + 2 * productsPerFrame));
    const __m256d r3 = _mm256_castps_pd(_mm256_load_ps(rows + 3 * productsPerFrame));
    const __m256d low01 = _mm256_unpacklo_pd(r0, r1), high01 = _mm256_unpackhi_pd(r0, r1);
    const __m256d low23 = _mm256_unpacklo_pd(r2, r3), high23 = _mm256_unpackhi_pd(r2, r3);
    sum = _mm256_add_ps(sum, _mm256_castpd_ps(_mm256_permute2f128_pd(low01, low23, 0x20)));
    sum = _mm256_add_ps(sum, _mm256_castpd_ps(_mm256_permute2f128_pd(high01, high23, 0x20)));
    sum = _mm256_add_ps(sum, _mm256_castpd_ps(_mm256_permute2f128_pd(low01, low23, 0x31)));
    return _mm256_add_ps(sum, _mm256_castpd_ps(_mm256_permute2f128_pd(high01, high23, 0x31)));
}

// Adds the four lanes' products of frame i to its sums, lane after lane.
inline void withFrameOfLanes(const float* products, float* buffer, int i)
{
    for (int k = 0; k < lanesWide; ++k)
    {
        buffer[2 * i] += products[productsPerFrame * i + 2 * k];
        buffer[2 * i + 1] += products[productsPerFrame * i + 2 * k + 1];
    }
}

// Adds the products of n frames of one four, or of two fours (the first's lanes before the
// second's, the same sums as one four added after the other), to an interleaved buffer, or,
// when Write, puts their sums there over whatever the buffer held: the same sums as added to
// zeros. Two fours take one pass over the buffer.
template <bool Write, bool Eight>
ZARVIK_AVX2_TARGET void addInterleaved(const float* products, const float* secondProducts, float* buffer, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        float* out = buffer + 2 * static_cast<std::size_t>(i);
        __m256 sum = Write ? _mm256_setzero_ps() : _mm256_loadu_ps(out);
        sum = withFourFramesOfLanes(sum, products + productsPerFrame * i);
        if constexpr (Eight)
            sum = withFourFramesOfLanes(sum, secondProducts + productsPerFrame * i);
        _mm256_storeu_ps(out, sum);
    }
    _mm256_zeroupper();
    for (; i < n; ++i)
    {
        if constexpr (Write)
            buffer[2 * i] = buffer[2 * i + 1] = 0.0f;
        withFrameOfLanes(products, buffer, i);
        if constexpr (Eight)
            withFrameOfLanes(secondProducts, buffer, i);
    }
}

// Adds the products of frames [from, from + n) to the buffer in its output mode, or puts
// them there when Write.
template <int Mode, bool Write>
void addProducts(const float* products, float* buffer, int frames, int from, int n)
{
    if constexpr (Mode == SoundFontSynth::stereoInterleaved)
        return addInterleaved<Write, false>(products, nullptr, buffer + 2 * static_cast<std::size_t>(from), n);
    for (int i = 0; i < n; ++i)
    {
        const float* frame = products + productsPerFrame * i;
        const auto at = static_cast<std::size_t>(from + i);
        const auto right = static_cast<std::size_t>(frames) + at;
        if constexpr (Write)
        {
            buffer[at] = 0.0f;
            if constexpr (Mode == SoundFontSynth::stereoUnweaved)
                buffer[right] = 0.0f;
        }
        for (int k = 0; k < lanesWide; ++k)
        {
            buffer[at] += frame[2 * k];
            if constexpr (Mode == SoundFontSynth::stereoUnweaved)
                buffer[right] += frame[2 * k + 1];
        }
    }
}

#endif

// Clears frames [from, frames) of the buffer in its output mode.
template <int Mode>
void clearFrom(float* buffer, int frames, int from)
{
    const auto start = static_cast<std::size_t>(from), end = static_cast<std::size_t>(frames);
    if constexpr (Mode == SoundFontSynth::stereoUnweaved)
    {
        std::fill(buffer + start, buffer + end, 0.0f);
        std::fill(buffer + end + start, buffer + 2 * end, 0.0f);
    }
    else
    {
        constexpr std::size_t channels = Mode == SoundFontSynth::mono ? 1 : 2;
        std::fill(buffer + channels * start, buffer + channels * end, 0.0f);
    }
}
} // namespace

// Voices are added in their order, frame by frame, whether they run alone or in pairs, so
// every output frame sums the same values in the same order either way. The first voices
// to play write their frames instead of adding them, and the frames they leave are
// cleared, so no frame is cleared and then added to.
template <int Mode>
void SoundFontSynth::renderAll(float* buffer, int frames)
{
    int written = -1;
    auto writeFirst = [&](int reached) {
        clearFrom<Mode>(buffer, frames, reached);
        written = frames;
    };
    Voice* waiting = nullptr;
    for (auto& v : voices)
    {
        if (!v.isPlaying())
            continue;
        if (waiting == nullptr)
        {
            waiting = &v;
            continue;
        }
        if (written < 0)
            writeFirst(renderPair<Mode, true>(*waiting, v, buffer, frames));
        else
            renderPair<Mode, false>(*waiting, v, buffer, frames);
        waiting = nullptr;
    }
    if (waiting != nullptr)
    {
        if (written < 0)
            writeFirst(renderVoice<Mode, true>(*waiting, buffer, frames, 0));
        else
            renderVoice<Mode, false>(*waiting, buffer, frames, 0);
    }
    if (written < 0)
        writeFirst(0);
}

// The filter for a cutoff in cents, worked out once for each cutoff and resonance met
// again. A cutoff past the filter's range leaves the coefficients as they were, as
// setCoefficients does.
void SoundFontSynth::setCutoff(Lowpass& lowpass, double cents)
{
    std::uint64_t centsBits = 0, qBits = 0;
    std::memcpy(&centsBits, &cents, sizeof centsBits);
    std::memcpy(&qBits, &lowpass.qInverse, sizeof qBits);
    const auto hash = (centsBits ^ (qBits * 0xc2b2ae3d27d4eb4full)) * 0x9e3779b97f4a7c15ull;
    auto& slot = workedCutoffs[static_cast<std::size_t>(hash >> 58)];
    static_assert(workedCutoffSlots == 64, "the slot is the hash's top six bits");
    auto& worked = slot.filter;
    if (!(slot.cents == cents && worked.qInverse == lowpass.qInverse))
    {
        slot.cents = cents;
        worked.qInverse = lowpass.qInverse;
        worked.setCoefficients(centsToHz(cents) / rate);
    }
    // The coefficients only: the voice's own filter keeps its states.
    lowpass.active = worked.active;
    if (!worked.active)
        return;
    lowpass.a0 = worked.a0;
    lowpass.a1 = worked.a1;
    lowpass.b1 = worked.b1;
    lowpass.b2 = worked.b2;
}

void SoundFontSynth::updateControls(Voice& v)
{
    const auto& r = *v.region;
    // A cutoff or pitch the modulators leave where the last period had it keeps the
    // coefficients or step worked out for it.
    if (r.routesToFilter())
    {
        const double fc = static_cast<float>(r.initialFilterFc) + v.modLfo.level * static_cast<float>(r.modLfoToFilterFc)
                          + v.modEnvState.level * static_cast<float>(r.modEnvToFilterFc);
        if (!(fc == v.filterCents))
        {
            v.filterCents = fc;
            setCutoff(v.lowpass, fc);
        }
    }
    if (r.routesToPitch())
    {
        double timecents = v.pitchInputTimecents;
        timecents += v.modLfo.level * static_cast<float>(r.modLfoToPitch)
                     + v.vibLfo.level * static_cast<float>(r.vibLfoToPitch)
                     + v.modEnvState.level * static_cast<float>(r.modEnvToPitch);
        if (!(timecents == v.pitchCents))
        {
            v.pitchCents = timecents;
            v.modulatedRatio = std::pow(2.0, timecents / 1200.0) * v.pitchOutputFactor;
        }
        v.controlRatio = v.modulatedRatio;
    }
    else
        v.controlRatio = v.steadyRatio;
    // The bank may add to a voice's gain after its note-on, so the cached gain follows it.
    if (!(v.steadyGainDb == v.noteGainDb))
    {
        v.steadyGainDb = v.noteGainDb;
        v.steadyGain = decibelsToGain(v.noteGainDb);
    }
    float noteGain = v.steadyGain;
    if (r.modLfoToGain != 0)
        noteGain = decibelsToGain(v.noteGainDb + v.modLfo.level * static_cast<float>(r.modLfoToGain) * 0.1f);
    v.blockGain = noteGain * v.ampEnvState.level;
    v.gainLeft = v.blockGain * v.panLeft;
    v.gainRight = v.blockGain * v.panRight;

    stepEnvelope(v.ampEnvState, rate);
    if (v.stepsModEnv)
        stepEnvelope(v.modEnvState, rate);
    if (v.stepsModLfo)
        stepLfo(v.modLfo, blockFrames);
    if (v.stepsVibLfo)
        stepLfo(v.vibLfo, blockFrames);
    v.controlFramesLeft = blockFrames;
}

// Counts off frames of the control period; a voice whose envelope has ended stops at the
// period's end. False once the voice has stopped.
static bool finishFrames(SoundFontSynth::Voice& v, int frames)
{
    v.controlFramesLeft -= frames;
    if (v.controlFramesLeft == 0 && v.ampEnvState.segment == SoundFontSynth::EnvelopeState::done)
        v.playingPreset = -1;
    return v.isPlaying();
}

// Both render functions return the frame they played up to.
template <int Mode, bool Write>
int SoundFontSynth::renderPair(Voice& a, Voice& b, float* buffer, int frames)
{
    const std::int16_t* samples = font->samples->data();
    for (int done = 0; done < frames;)
    {
        if (a.controlFramesLeft == 0)
            updateControls(a);
        if (b.controlFramesLeft == 0)
            updateControls(b);
        const int n = std::min({ a.controlFramesLeft, b.controlFramesLeft, frames - done });
        VoiceRun ra(a, samples), rb(b, samples);
        int i = 0;
        bool aEnded = false, bEnded = false;
        while (i < n)
        {
            if (const int clear = std::min(ra.clearFrames(n - i), rb.clearFrames(n - i)); clear > 0)
            {
                addClearPair<Mode, Write>(ra, rb, buffer, frames, done + i, clear);
                i += clear;
                continue;
            }
            if (!ra.addFrame<Mode, Write>(buffer, frames, done + i))
            {
                aEnded = true;
                break;
            }
            if (!rb.addFrame<Mode, false>(buffer, frames, done + i))
            {
                bEnded = true;
                break;
            }
            ++i;
        }
        ra.storeInto(a);
        rb.storeInto(b);
        if (aEnded)
        {
            // b has not played frame i yet.
            a.playingPreset = -1;
            if (i > 0 && !finishFrames(b, i))
                return done + i;
            return renderVoice<Mode, Write>(b, buffer, frames, done + i);
        }
        if (bEnded)
        {
            b.playingPreset = -1;
            if (!finishFrames(a, i + 1))
                return done + i + 1;
            return renderVoice<Mode, Write>(a, buffer, frames, done + i + 1);
        }
        const bool aPlays = finishFrames(a, n), bPlays = finishFrames(b, n);
        done += n;
        if (!aPlays && !bPlays)
            return done;
        if (!aPlays || !bPlays)
            return renderVoice<Mode, Write>(aPlays ? a : b, buffer, frames, done);
    }
    return frames;
}

template <int Mode, bool Write>
int SoundFontSynth::renderVoice(Voice& v, float* buffer, int frames, int from)
{
    const std::int16_t* samples = font->samples->data();
    for (int done = from; done < frames;)
    {
        if (v.controlFramesLeft == 0)
            updateControls(v);
        const int n = std::min(v.controlFramesLeft, frames - done);
        VoiceRun run(v, samples);
        for (int i = 0; i < n;)
        {
            if (const int clear = run.clearFrames(n - i); clear > 0)
            {
                run.addClearFrames<Mode, Write>(buffer, frames, done + i, clear);
                i += clear;
                continue;
            }
            if (!run.addFrame<Mode, Write>(buffer, frames, done + i))
            {
                run.storeInto(v);
                v.playingPreset = -1;
                return done + i;
            }
            ++i;
        }
        run.storeInto(v);
        if (!finishFrames(v, n))
            return done + n;
        done += n;
    }
    return frames;
}

#if defined(__SSE2__)
// The voices four at a time, each four into a buffer the earlier fours have added to. Two
// fours in a row run together, as eight, whose two filters fill each other's waits.
template <int Mode>
void SoundFontSynth::renderAllWide(float* buffer, int frames)
{
    // The first four to play puts its frames' sums over the buffer and clears the frames it
    // leaves, as renderAll's first voices do; the voices run in pairs add to a cleared buffer.
    bool written = false;
    const auto clearOnce = [&] {
        if (!written)
            clearFrom<Mode>(buffer, frames, 0);
        written = true;
    };
    const auto fours = [&](auto size, Voice* const* fourVoices, int count) {
        renderFours<Mode, decltype(size)::value>(fourVoices, count, buffer, frames, !written);
        written = true;
    };
    constexpr std::integral_constant<int, 1> one {};
    constexpr std::integral_constant<int, 2> two {};
    // group holds a four waiting for the next (its first lanesWide) and the four being gathered.
    Voice* group[2 * lanesWide] {};
    bool waiting = false;
    int count = 0;
    // A voice round a short loop reaches the loop's end every few frames, where all four
    // lanes step frame by frame; such a four runs as two pairs instead, which add the same
    // values in the same order.
    const auto wrapsWithin = [](const Voice& v, double span) {
        return v.loopStart < v.loopEnd && (static_cast<double>(v.loopEnd) - v.loopStart) < span * v.controlRatio;
    };
    // Each wrap steps every lane frame by frame, and eight lanes meet twice as many wraps as
    // four: fours whose voices wrap within a few control periods run on their own.
    bool inPairs = false, wrapsSoon = false;
    const auto renderWaiting = [&] {
        if (waiting)
            fours(one, group, lanesWide);
        waiting = false;
    };
    const auto renderGroup = [&] {
        Voice** gathered = group + (waiting ? lanesWide : 0);
        if (inPairs)
        {
            renderWaiting();
            clearOnce();
            for (int k = 0; k + 1 < count; k += 2)
                renderPair<Mode, false>(*gathered[k], *gathered[k + 1], buffer, frames);
            if (count % 2 != 0)
                renderVoice<Mode, false>(*gathered[count - 1], buffer, frames, 0);
        }
        else if (waiting && !wrapsSoon)
        {
            fours(two, group, lanesWide + count);
            waiting = false;
        }
        else
        {
            // Nothing waits here unless this four wraps soon, so a four that waits is already
            // at the group's start.
            renderWaiting();
            if (count == lanesWide && !wrapsSoon)
                waiting = true;
            else
                fours(one, gathered, count);
        }
    };
    for (auto& v : voices)
    {
        if (!v.isPlaying())
            continue;
        group[(waiting ? lanesWide : 0) + count++] = &v;
        inPairs = inPairs || wrapsWithin(v, 128.0);
        wrapsSoon = wrapsSoon || wrapsWithin(v, 1024.0);
        if (count == lanesWide)
        {
            renderGroup();
            count = 0;
            inPairs = false;
            wrapsSoon = false;
        }
    }
    if (count > 0)
        renderGroup();
    renderWaiting();
    clearOnce();
}

// Works out the products of four voices, or of two fours, a stretch of frames at a time and
// adds them to the buffer, the first four's before the second's. Each voice updates its
// controls, steps frame by frame near its ends and stops just where it would alone; while
// all stay clear of their ends, they run side by side.
template <int Mode, int Fours>
void SoundFontSynth::renderFours(Voice* const* group, int count, float* buffer, int frames, bool write)
{
    const std::int16_t* samples = font->samples->data();
    constexpr int fours = Fours;
    constexpr auto size = static_cast<std::size_t>(Fours);
    FourLanes lanes[size];
    for (auto& four : lanes)
    {
        four.poolWords = font->samples->size();
        for (int k = 0; k < lanesWide; ++k)
            four.noteReadsInPool(k);
    }
    // Lane k of the group is lane k % 4 of four k / 4.
    const auto four = [](int k) { return fours == 1 ? 0 : k / lanesWide; };
    const auto runOf = [&](int k) -> VoiceRun& { return lanes[four(k)].runs[k % lanesWide]; };
    const auto live = [&](int k) -> bool& { return lanes[four(k)].live[k % lanesWide]; };
    const auto refresh = [&](int k) { lanes[four(k)].refresh(k % lanesWide, Mode == mono); };
    const auto takeBack = [&](int k) { lanes[four(k)].takeBack(k % lanesWide); };
    // Each lane's next events, as frames of this call: where its voice's control period ends,
    // and where the frames known to stay clear of the voice's ends run out (the same frames
    // stay clear however the stretches that play them fall), and the sooner of the two.
    // Never, in a lane without a voice.
    constexpr int never = INT_MAX;
    int periodEnd[size * lanesWide], clearEnd[size * lanesWide], nextEvent[size * lanesWide];
    std::fill(std::begin(periodEnd), std::end(periodEnd), never);
    std::fill(std::begin(clearEnd), std::end(clearEnd), never);
    std::fill(std::begin(nextEvent), std::end(nextEvent), never);
    const auto setEvents = [&](int k, int period, int clearUntil) {
        periodEnd[k] = period;
        clearEnd[k] = clearUntil;
        nextEvent[k] = std::min(period, clearUntil);
    };
    const auto start = [&](int k, int now) {
        const auto& v = *group[k];
        runOf(k) = VoiceRun(v, samples);
        refresh(k);
        setEvents(k, now + v.controlFramesLeft, now + runOf(k).clearFrames(v.controlFramesLeft));
    };
    // Lets lane k's voice go, its run brought up to date.
    const auto retire = [&](int k) {
        runOf(k).storeInto(*group[k]);
        live(k) = false;
        refresh(k);
        setEvents(k, never, never);
    };
    for (int k = 0; k < count; ++k)
    {
        live(k) = true;
        if (group[k]->controlFramesLeft == 0)
            updateControls(*group[k]);
        start(k, 0);
    }
    const auto anyLiveIn = [&lanes](int f) { return lanes[f].liveBits != 0; };
    alignas(32) float products[size][wideChunkFrames * productsPerFrame];
    bool anyLive = true;
    int reached = 0;
    for (int from = 0; from < frames && anyLive;)
    {
        const int length = std::min(wideChunkFrames, frames - from);
        int at = 0;
        while (at < length)
        {
            const int now = from + at;
            // A voice whose control period ends stops there once its envelope has ended, as
            // it would alone, or updates its controls.
            for (unsigned due = lanesDueAt<fours>(nextEvent, now); due != 0; due &= due - 1)
            {
                const int k = __builtin_ctz(due);
                if (periodEnd[k] == now)
                {
                    auto& v = *group[k];
                    v.controlFramesLeft = 0;
                    takeBack(k);
                    if (v.ampEnvState.segment == EnvelopeState::done)
                    {
                        v.playingPreset = -1;
                        retire(k);
                        continue;
                    }
                    updateControls(v);
                    if (v.lowpass.active == runOf(k).filtered)
                    {
                        lanes[four(k)].takeControls(k % lanesWide, v, Mode == mono);
                        const int period = v.controlFramesLeft;
                        setEvents(k, now + period, now + runOf(k).clearFrames(period));
                    }
                    else
                    {
                        runOf(k).storeInto(v);
                        start(k, now);
                    }
                }
                else
                {
                    takeBack(k);
                    setEvents(k, periodEnd[k], now + runOf(k).clearFrames(periodEnd[k] - now));
                }
            }
            anyLive = false;
            for (int f = 0; f < fours; ++f)
                anyLive = anyLive || anyLiveIn(f);
            if (!anyLive)
                break;
            int clear = std::min(length - at, firstEvent<fours>(nextEvent) - now);
            float* frameProducts[size];
            for (int f = 0; f < fours; ++f)
                frameProducts[f] = products[f] + productsPerFrame * at;
            if (clear > 0)
            {
                if constexpr (fours == 2)
                {
                    // A four with no voice left gives zeros.
                    if (anyLiveIn(0) && anyLiveIn(1))
                        eightClearFrames(lanes[0], lanes[1], samples, frameProducts[0], frameProducts[1], clear);
                    else
                        for (int f = 0; f < fours; ++f)
                        {
                            if (anyLiveIn(f))
                                fourClearFrames(lanes[f], samples, frameProducts[f], clear);
                            else
                                std::fill(frameProducts[f], frameProducts[f] + productsPerFrame * clear, 0.0f);
                        }
                }
                else
                    fourClearFrames(lanes[0], samples, frameProducts[0], clear);
            }
            else
            {
                // Some voice is near an end: every lane steps one frame on its own.
                clear = 1;
                for (int k = 0; k < fours * lanesWide; ++k)
                {
                    float y = 0.0f;
                    if (live(k))
                    {
                        takeBack(k);
                        if (!runOf(k).nextLevel(y))
                        {
                            group[k]->playingPreset = -1;
                            retire(k);
                        }
                        else if (clearEnd[k] == now)
                            setEvents(k, periodEnd[k], now + 1);
                    }
                    const float* gains = lanes[four(k)].gains;
                    const int lane = k % lanesWide;
                    frameProducts[four(k)][2 * lane] = y * gains[2 * lane];
                    frameProducts[four(k)][2 * lane + 1] = y * gains[2 * lane + 1];
                    if (live(k))
                        lanes[four(k)].follow(lane);
                }
            }
            at += clear;
        }
        if constexpr (Mode == stereoInterleaved && fours == 2)
        {
            float* out = buffer + 2 * static_cast<std::size_t>(from);
            if (write)
                addInterleaved<true, true>(products[0], products[1], out, at);
            else
                addInterleaved<false, true>(products[0], products[1], out, at);
        }
        else
            for (int f = 0; f < fours; ++f)
            {
                if (write && f == 0)
                    addProducts<Mode, true>(products[f], buffer, frames, from, at);
                else
                    addProducts<Mode, false>(products[f], buffer, frames, from, at);
            }
        reached = from + at;
        from += length;
    }
    if (write)
        clearFrom<Mode>(buffer, frames, reached);
    for (int k = 0; k < count; ++k)
        if (live(k))
        {
            takeBack(k);
            runOf(k).storeInto(*group[k]);
            finishFrames(*group[k], group[k]->controlFramesLeft - (periodEnd[k] - frames));
        }
}
#endif
