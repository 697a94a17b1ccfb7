/*
 * Splits a take into parts with their own level, mute and replaceable audio, and plays or writes
 * their sum. buildFromTake must come first: it lays the stems on the take's time line and gives
 * one residual part the difference, so that the parts at unity gain add up to the take. Two paths
 * read the parts: renderBlock, with smoothed gains and effects, and sampleAt, with neither glide
 * nor effects of its own, which writePartWav uses. No lock is taken here, so the caller must keep
 * changes to the parts apart from rendering.
 */
#include "generation/TakeMixer.h"

#include "generation/TakeToBeat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace
{
// Stands for the whole mix where a lane number is expected, so it must lie outside the lane range:
// sampleAt tests for a lane first.
constexpr int wholeMixTrack = 8;

// Blends a sample with the next one: 0.2 and 0.6 at fraction 0.25 give 0.3. An index outside the
// buffer is silence, the last sample blends with itself, and a missing channel falls back to the
// last one, so mono sounds on both sides.
float interpolated(const juce::AudioBuffer<float>& buffer, int channel, int index, float fraction) noexcept
{
    const int length = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (index < 0 || index >= length || channels < 1)
        return 0.0f;
    const float* v = buffer.getReadPointer(std::min(channel, channels - 1));
    return v[index] + (v[std::min(length - 1, index + 1)] - v[index]) * fraction;
}

bool allFinite(const juce::AudioBuffer<float>& buffer) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* v = buffer.getReadPointer(c);
        if (!std::all_of(v, v + buffer.getNumSamples(), [](float x) { return std::isfinite(x); }))
            return false;
    }
    return true;
}

std::unique_ptr<juce::AudioFormatReader> openAudio(const juce::File& file)
{
    return safe_audio::openReader(file, TakeMixer::fileLimits);
}

// Reads the whole file as stereo; the caller has checked its length.
std::shared_ptr<juce::AudioBuffer<float>> readStereo(juce::AudioFormatReader& reader)
{
    // A mono file ends up in both channels, as JUCE copies it into the second one.
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(2, (int) reader.lengthInSamples);
    if (!reader.read(buffer.get(), 0, buffer->getNumSamples(), 0, true, true))
        return nullptr;
    return buffer;
}

// The stem on the take's time line: linear interpolation at the take's rate, silence past
// the stem's end, and nothing that is not a finite number.
std::shared_ptr<juce::AudioBuffer<float>> resampledToTake(const juce::AudioBuffer<float>& stem, double stemRate,
                                                          int takeLength, double takeRate)
{
    auto out = std::make_shared<juce::AudioBuffer<float>>(2, takeLength);
    out->clear();
    // Stem frames per take frame: a 44100 Hz stem in a 48000 Hz take gives 0.91875, so take sample
    // 1000 reads stem position 918.75, at index 918 and fraction 0.75.
    const double ratio = stemRate / takeRate;
    for (int c = 0; c < 2; ++c)
    {
        float* dest = out->getWritePointer(c);
        for (int i = 0; i < takeLength; ++i)
        {
            const double position = (double) i * ratio;
            if (position >= (double) stem.getNumSamples())
                break;
            const int index = (int) position;
            const float value = interpolated(stem, c, index, (float) (position - index));
            dest[i] = std::isfinite(value) ? value : 0.0f;
        }
    }
    return out;
}

// Picks the source that can absorb what the stems miss: "other", or a transcribed part in any role
// but counter.
bool isResidualSource(const TrackPart& part)
{
    return part.instId == "other" || (part.instId == "transcribed" && part.role != "counter");
}

float clampedDb(const juce::var& v)
{
    const double db = v.isVoid() ? 0.0 : (double) v;
    // The finite test comes first because clamp would pass a NaN on; such a level counts as 0 dB,
    // like a missing one.
    return std::isfinite(db) ? (float) std::clamp(db, (double) TakeMixer::minDb, (double) TakeMixer::maxDb) : 0.0f;
}

bool silencedPart(const TakeMixerPart& p) noexcept
{
    return p.mute || p.groupMute || p.soloedOut;
}

// A part's member name in the saved mix; an empty source still needs a valid name.
juce::Identifier mixKey(const juce::String& sourceId)
{
    return sourceId.isEmpty() ? juce::Identifier(" ") : juce::Identifier(sourceId);
}

// fromVar reads these same member names back, so a renamed one would lose that setting from mixes
// already saved.
juce::var partEntry(const TakeMixerPart& p)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty("db", p.db);
    entry->setProperty("mute", p.mute);
    entry->setProperty("replacement", p.replacement);
    entry->setProperty("instrument", p.instrument);
    entry->setProperty("pluginXml", p.pluginXml);
    entry->setProperty("pluginState", p.pluginState);
    return juce::var(entry);
}
} // namespace

bool TakeMixer::buildFromTake(const juce::var& takeInfo, const juce::AudioBuffer<float>& take, double rate)
{
    // Cleared before any early return, so a failed build does not leave parts or audio of the
    // previous take behind.
    parts.clear();
    sampleRate = rate;
    takeAudio.reset();
    // Sized ahead, so that renderBlock need not allocate for blocks of up to this length.
    partScratch.setSize(2, scratchSamples);
    laneScratch.setSize(2, scratchSamples);

    const auto beat = beatFromNeuralTake(takeInfo);
    bpm = beat.bpm;
    ticksPerQuarter = beat.ppq;
    const int takeLength = take.getNumSamples();
    if (takeLength < 1 || take.getNumChannels() < 1 || !(rate > 0.0))
        return false;

    // The same buffers as in the parts and in the same order, but writable, so one index serves
    // both lists.
    std::vector<std::shared_ptr<juce::AudioBuffer<float>>> writable;
    int residual = -1;
    for (int lane = 0; lane < numTracks; ++lane)
    {
        const auto& laneParts = beat.parts[(size_t) lane];
        // A lane with parts gets one entry for each. A lane that only has notes of its own gets
        // the single entry -1, which stands for the lane itself, and an empty lane gets none.
        std::vector<int> entries;
        for (int i = 0; i < (int) laneParts.size(); ++i)
            entries.push_back(i);
        if (entries.empty() && !beat.tracks[(size_t) lane].notes.empty())
            entries.push_back(-1);

        for (const int entry : entries)
        {
            // A stem that is missing or cannot be used is skipped without failing the build. Its
            // sound then stays in the difference and ends up in the residual part.
            const auto stem = stemFileForTrackPart(takeInfo, beat, lane, entry);
            if (stem == juce::File() || stem.isDirectory())
                continue;
            const auto reader = openAudio(stem);
            if (reader == nullptr || reader->lengthInSamples < 2 || reader->lengthInSamples > maxFileFrames
                || !(reader->sampleRate > 0.0))
                continue;
            const auto stemAudio = readStereo(*reader);
            if (stemAudio == nullptr)
                continue;

            TakeMixerPart part;
            part.track = lane;
            part.part = entry;
            const auto laneName = trackName(trackIdFromIndex(lane));
            if (entry >= 0)
            {
                const auto& source = laneParts[(size_t) entry];
                part.name = source.name;
                part.sourceId = source.instId;
                part.notes = source.notes;
                // Taken before the push, so the index is that of this very part. If several
                // sources qualify, the last one takes the remainder.
                if (isResidualSource(source))
                    residual = (int) parts.size();
            }
            else
            {
                part.name = part.sourceId = laneName;
            }
            writable.push_back(resampledToTake(*stemAudio, reader->sampleRate, takeLength, rate));
            part.audio = writable.back();
            parts.push_back(std::move(part));
        }
    }

    // Without a part to hold the remainder, or with a single part, there is nothing to mix, and
    // the parts gathered so far are dropped.
    if (residual < 0 || parts.size() < 2)
    {
        parts.clear();
        return false;
    }

    // A copy of its own, so the mixer does not depend on how long the caller keeps its buffer.
    auto takeCopy = std::make_shared<juce::AudioBuffer<float>>(take);
    takeAudio = takeCopy;

    // The residual part carries whatever the stems miss, so that all parts add up to the take.
    auto& rest = *writable[(size_t) residual];
    for (int c = 0; c < 2; ++c)
    {
        const float* mix = takeCopy->getReadPointer(std::min(c, takeCopy->getNumChannels() - 1));
        float* residualAudio = rest.getWritePointer(c);
        for (int i = 0; i < takeLength; ++i)
        {
            // The sum includes the residual's own stem. With a take of 0.5, drums of 0.2 and a
            // residual of 0.1 the sum is 0.3, so the residual rises by 0.2 to 0.3, and 0.2 + 0.3
            // is the take again.
            float sum = 0.0f;
            for (const auto& stem : writable)
                sum += stem->getSample(c, i);
            residualAudio[i] += mix[i] - sum;
        }
    }

    // The solo flags outlast a rebuild and must be worked out again for the new parts.
    applyMuteSolo(soloState);
    return true;
}

// With no solo anywhere, or with its lane soloed, a part plays. Otherwise a lane's own entry plays
// if some part of the lane is soloed, and a numbered part only if its own flag is set. A number
// past the end of the flags counts as not soloed, and that test must come first to keep the index
// in range.
void TakeMixer::applyMuteSolo(const SoloFlags& solo)
{
    soloState = solo;
    const bool anySolo = hasAnySolo(solo);
    for (auto& p : parts)
    {
        const auto& laneSolos = solo.partSolo[(size_t) p.track];
        if (!anySolo || solo.trackSolo[(size_t) p.track])
            p.soloedOut = false;
        else if (p.part < 0)
            p.soloedOut = std::none_of(laneSolos.begin(), laneSolos.end(), [](bool s) { return s; });
        else
            p.soloedOut = p.part >= numPartsPerTrack || !laneSolos[(size_t) p.part];
    }
}

// Part and lane levels add up in decibels: -6 and -14 make -20, a factor of 0.1. A silenced part,
// or a sum of -100 or less, gives exactly zero, which the audibility test in sampleAt relies on.
float TakeMixer::targetGain(const TakeMixerPart& part) noexcept
{
    const float db = part.db + part.groupDb;
    if (silencedPart(part) || db <= -100.0f)
        return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

// A partIndex of 0 or more picks one part, and -1 leaves the choice to track, a lane or the whole
// mix; other values give silence. The gain is either the one renderBlock has glided to or the
// target.
float TakeMixer::sampleAt(int channel, int sampleIndex, float fraction, bool useCurrentGain, int partIndex,
                          int track) const noexcept
{
    const auto gainOf = [useCurrentGain](const TakeMixerPart& p) { return useCurrentGain ? p.gain : targetGain(p); };
    if (partIndex >= 0)
    {
        if ((size_t) partIndex >= parts.size())
            return 0.0f;
        const auto& p = parts[(size_t) partIndex];
        return interpolated(*p.audio, channel, sampleIndex, fraction) * gainOf(p);
    }
    if (partIndex != -1)
        return 0.0f;

    if (track >= 0 && track < numTracks)
    {
        float sum = 0.0f;
        for (const auto& p : parts)
            if (p.track == track)
                sum += interpolated(*p.audio, channel, sampleIndex, fraction) * gainOf(p);
        return sum;
    }
    if (track != wholeMixTrack || takeAudio == nullptr || parts.empty())
        return 0.0f;

    // The take itself plus each part's change against its stem, so that anything the parts
    // do not hold stays in the mix while a replaced part plays its replacement.
    bool anyAudible = false;
    float mix = interpolated(*takeAudio, channel, sampleIndex, fraction);
    for (const auto& p : parts)
    {
        const float g = gainOf(p);
        anyAudible = anyAudible || g != 0.0f;
        // What is taken away must be the stem contained in the take, hence the backup once a part
        // is replaced. A take of 0.5 whose stem of 0.2 is replaced by 0.3 at unity gain gives 0.5
        // + 0.3 - 0.2 = 0.6.
        const auto& stem = p.stemBackup != nullptr ? *p.stemBackup : *p.audio;
        mix += interpolated(*p.audio, channel, sampleIndex, fraction) * g
             - interpolated(stem, channel, sampleIndex, fraction);
    }
    // With every part at zero gain, a remainder of the take could still sound, so the result is
    // forced to silence.
    return anyAudible ? mix : 0.0f;
}

// Positions count in take samples, and step is the distance between two output samples. Each part
// is interpolated, sent through its effects and added to its lane; each lane then passes its own
// effects and joins the output. A partFilter of -1 lets all parts through.
void TakeMixer::renderBlock(juce::AudioBuffer<float>& output, double start, double step, bool smooth,
                            FxProcessor& rack, int partFilter, int trackFilter) noexcept
{
    output.clear();
    const int blockLength = output.getNumSamples();
    // The last argument lets the buffers keep their memory, so nothing is allocated unless a block
    // outgrows them.
    partScratch.setSize(2, blockLength, false, false, true);
    laneScratch.setSize(2, blockLength, false, false, true);
    // The share of the remaining gap that a gain covers per sample, with a time constant of 5 ms.
    // At 48000 Hz and step 1 it is 1 - exp(-1/240), about 0.0042, so some 63% of a change is done
    // after 240 samples.
    const float k = (float) (1.0 - std::exp(-step / (sampleRate * 0.005)));

    for (int t = 0; t < numTracks; ++t)
    {
        if (trackFilter != wholeMixTrack && trackFilter != t)
            continue;
        laneScratch.clear();
        bool rendered = false;
        bool laneAudible = false;
        for (size_t i = 0; i < parts.size(); ++i)
        {
            auto& p = parts[i];
            if (p.track != t)
                continue;
            // Counted ahead of the part filter, so a lane's audibility depends on all its parts
            // and not only on the one picked.
            laneAudible = laneAudible || !silencedPart(p);
            if (partFilter != -1 && (size_t) partFilter != i)
                continue;

            partScratch.clear();
            const auto& audio = *p.audio;
            const int length = audio.getNumSamples();
            const float* sourceLeft = audio.getReadPointer(0);
            const float* sourceRight = audio.getReadPointer(std::min(1, audio.getNumChannels() - 1));
            float* left = partScratch.getWritePointer(0);
            float* right = partScratch.getWritePointer(1);
            const float target = targetGain(p);
            // A gain that has reached its target stays there: only a moving gain is smoothed.
            const bool gliding = smooth && p.gain != target;
            float gain = p.gain;
            for (int j = 0; j < blockLength; ++j)
            {
                const double position = start + (double) j * step;
                const auto index = (juce::int64) position;
                // Outside the audio the cleared scratch stays silent, and a glide stands still.
                if (index < 0 || index >= length)
                    continue;
                float g = target;
                if (gliding)
                {
                    gain += (target - gain) * k;
                    // Snaps to the target once close, since the approach alone might never reach
                    // it and the part would glide for ever.
                    if (std::abs(gain - target) < 1.0e-5f)
                        gain = target;
                    g = gain;
                }
                const auto at = (size_t) index;
                const auto next = (size_t) std::min((juce::int64) length - 1, index + 1);
                const auto fraction = (float) (position - (double) index);
                left[j] = (sourceLeft[at] + (sourceLeft[next] - sourceLeft[at]) * fraction) * g;
                right[j] = (sourceRight[at] + (sourceRight[next] - sourceRight[at]) * fraction) * g;
            }
            // Carried into the next block, so the glide goes on without a jump.
            if (gliding)
                p.gain = gain;
            // The effects run for a silenced part too and the result is cleared afterwards, so
            // effects with a memory keep up with the music during a mute.
            rack.process(t, p.part, partScratch);
            if (silencedPart(p))
                partScratch.clear();
            for (int c = 0; c < 2; ++c)
                laneScratch.addFrom(c, 0, partScratch, c, 0, blockLength);
            rendered = true;
        }
        if (!rendered)
            continue;
        // Runs before the audibility test for the same reason: a silent lane still feeds its
        // effects.
        rack.process(t, -1, laneScratch);
        if (laneAudible)
            for (int c = 0; c < output.getNumChannels(); ++c)
                output.addFrom(c, 0, laneScratch, std::min(c, 1), 0, blockLength);
    }
}

// Swaps one part's audio for a file, or puts the stem back when the file is empty; undoing
// succeeds even if nothing was replaced. On a false return the part is unchanged.
bool TakeMixer::setReplacement(int track, int part, const juce::File& audioFile, const juce::String& instrument,
                               const juce::String& pluginXml, const juce::String& pluginState)
{
    const auto found = std::find_if(parts.begin(), parts.end(),
                                    [&](const TakeMixerPart& p) { return p.track == track && p.part == part; });
    if (found == parts.end() || takeAudio == nullptr)
        return false;
    auto& p = *found;

    if (audioFile == juce::File())
    {
        if (p.stemBackup != nullptr)
        {
            p.audio = p.stemBackup;
            p.stemBackup.reset();
        }
        p.replacement = p.instrument = p.pluginXml = p.pluginState = {};
        return true;
    }

    const auto reader = openAudio(audioFile);
    // The file is used sample for sample without resampling, so it must match the take's exact
    // length and its rate.
    if (reader == nullptr || reader->lengthInSamples != takeAudio->getNumSamples()
        || std::abs(reader->sampleRate - sampleRate) > 0.01)
        return false;
    const auto replacementAudio = readStereo(*reader);
    if (replacementAudio == nullptr || !allFinite(*replacementAudio))
        return false;

    // Only the first replacement stores the stem. Storing again would keep the earlier replacement
    // instead, and both undoing and the subtraction in sampleAt would then use the wrong audio.
    if (p.stemBackup == nullptr)
        p.stemBackup = p.audio;
    p.audio = replacementAudio;
    p.replacement = audioFile.getFullPathName();
    p.instrument = instrument;
    p.pluginXml = pluginXml;
    p.pluginState = pluginState;
    return true;
}

juce::var TakeMixer::toVar() const
{
    auto* mix = new juce::DynamicObject();
    auto* groups = new juce::DynamicObject();
    for (const auto& p : parts)
    {
        mix->setProperty(mixKey(p.sourceId), partEntry(p));
        const auto laneKey = juce::String(p.track);
        // Lane level and mute are stored once per lane, from its first part, as fromVar gives all
        // parts of a lane the same values.
        if (!groups->hasProperty(laneKey))
        {
            auto* group = new juce::DynamicObject();
            group->setProperty("db", p.groupDb);
            group->setProperty("mute", p.groupMute);
            groups->setProperty(laneKey, juce::var(group));
        }
    }
    mix->setProperty("groups", juce::var(groups));
    return juce::var(mix);
}

// Restores each part's replacement, level and mute. What the saved mix lacks becomes 0 dB and not
// muted, while a part without a saved replacement keeps the audio it has.
void TakeMixer::fromVar(const juce::var& mix)
{
    const auto groups = mix.getProperty("groups", {});
    for (auto& p : parts)
    {
        // An entry under the part's source comes first; without one, the entry under the lane's
        // name is used.
        auto entry = mix.getProperty(mixKey(p.sourceId), {});
        if (!entry.isObject())
            entry = mix.getProperty(trackName(trackIdFromIndex(p.track)), {});

        const auto replacementPath = entry.getProperty("replacement", {}).toString();
        // The result is not needed: if the file is gone or does not fit, the part keeps its audio,
        // and level and mute still apply.
        if (replacementPath.isNotEmpty() && juce::File::isAbsolutePath(replacementPath))
            setReplacement(p.track, p.part, juce::File(replacementPath), entry.getProperty("instrument", {}).toString(),
                           entry.getProperty("pluginXml", {}).toString(), entry.getProperty("pluginState", {}).toString());

        p.db = clampedDb(entry.getProperty("db", {}));
        p.mute = (bool) entry.getProperty("mute", false);
        const auto group = groups.getProperty(juce::String(p.track), {});
        p.groupDb = clampedDb(group.getProperty("db", {}));
        p.groupMute = (bool) group.getProperty("mute", false);
        // Set straight to the target, so that the restored mix does not glide in from the old
        // gains.
        p.gain = targetGain(p);
    }
}

// Writes one part, one lane or the whole mix as 32-bit stereo over the take's full length, at
// target gains and without effects. A failure during writing can leave an incomplete file.
bool TakeMixer::writePartWav(const juce::File& file, int partIndex, int track) const
{
    if (takeAudio == nullptr || partIndex < -1 || partIndex >= (int) parts.size())
        return false;
    if (partIndex == -1 && (track < 0 || track > wholeMixTrack))
        return false;

    auto stream = std::make_unique<juce::FileOutputStream>(file);
    // JUCE opens an existing file for appending, so going back to the start and truncating is what
    // replaces the old content.
    if (!stream->openedOk() || !stream->setPosition(0) || stream->truncate().failed())
        return false;
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), sampleRate, 2, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    constexpr int blockSize = 4096;
    juce::AudioBuffer<float> block(2, blockSize);
    const int length = takeAudio->getNumSamples();
    for (int first = 0; first < length; first += blockSize)
    {
        const int count = std::min(blockSize, length - first);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                block.setSample(c, i, sampleAt(c, first + i, 0.0f, false, partIndex, track));
        if (!writer->writeFromAudioSampleBuffer(block, 0, count))
            return false;
    }
    return true;
}

// Gives drum parts a new sound by laying the sample at each of their notes in a track of the
// take's length. A part of -1 means every part of the lane that has notes. The result is false
// when none has, and parts replaced before a failure stay replaced.
bool TakeMixer::importReplacementSample(int track, int part, const juce::File& sampleFile,
                                        const juce::File& samplesFolder)
{
    if (track < trackIndex(TrackId::Kick) || track > trackIndex(TrackId::Hats) || takeAudio == nullptr
        || !(sampleRate > 0.0) || bpm < 1 || ticksPerQuarter < 1)
        return false;

    const auto reader = openAudio(sampleFile);
    if (reader == nullptr || !(reader->sampleRate > 0.0) || reader->lengthInSamples < 1
        || (double) reader->lengthInSamples > 30.0 * reader->sampleRate || reader->lengthInSamples > maxFileFrames)
        return false;
    const auto hit = readStereo(*reader);
    if (hit == nullptr || !allFinite(*hit))
        return false;

    const int takeLength = takeAudio->getNumSamples();
    // Sample frames per take frame. A 44100 Hz hit in a 48000 Hz take steps by 0.91875, so 4410
    // frames last 4800 samples.
    const double hitStep = reader->sampleRate / sampleRate;
    const int hitLength = (int) std::ceil((double) hit->getNumSamples() / hitStep);
    bool replacedAny = false;

    // Collected first: each replacement changes the part list's audio, never its order.
    std::vector<std::pair<int, std::vector<Note>>> targets;
    for (const auto& p : parts)
        if (p.track == track && (part == -1 || p.part == part) && !p.notes.empty())
            targets.emplace_back(p.part, p.notes);

    for (const auto& [partIndex, notes] : targets)
    {
        juce::AudioBuffer<float> rendered(2, takeLength);
        rendered.clear();
        for (const auto& note : notes)
        {
            // Ticks to samples: tick 480 at 480 ticks per quarter, 120 bpm and 48000 Hz gives 480
            // * 60 * 48000 / (480 * 120) = 24000, half a second in.
            const auto position = (juce::int64) std::llround((double) note.start * 60.0 * sampleRate
                                                              / ((double) ticksPerQuarter * (double) bpm));
            if (position < 0 || position >= takeLength)
                continue;
            const float level = (float) std::clamp(note.vel, 0, 127) / 127.0f;
            // A hit that runs past the end of the take is cut there, as the track must keep the
            // take's length.
            const int count = (int) std::min((juce::int64) hitLength, (juce::int64) takeLength - position);
            for (int c = 0; c < 2; ++c)
            {
                float* dest = rendered.getWritePointer(c, (int) position);
                for (int i = 0; i < count; ++i)
                {
                    const double source = (double) i * hitStep;
                    const int index = std::min((int) source, hit->getNumSamples() - 1);
                    // Added rather than stored, so a hit still ringing is not cut off by the next
                    // note.
                    dest[i] += interpolated(*hit, c, index, (float) (source - index)) * level;
                }
            }
        }

        if (!samplesFolder.createDirectory().wasOk())
            return false;
        // A new name each time, so a file that an earlier replacement or a saved mix refers to is
        // not overwritten.
        const auto file = samplesFolder.getChildFile(juce::Uuid().toString() + ".wav");
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        if (!stream->openedOk())
            return false;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        if (!writer->writeFromAudioSampleBuffer(rendered, 0, takeLength))
            return false;
        // Destroying the writer completes the WAV header and closes the file, which must happen
        // before setReplacement opens it and checks its length.
        writer.reset();

        if (!setReplacement(track, partIndex, file, sampleFile.getFileNameWithoutExtension(), {}, {}))
            return false;
        replacedAny = true;
    }
    return replacedAny;
}
