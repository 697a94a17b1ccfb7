/*
 * Plays SoundFont presets on a set of channels, each with its own copy of every loaded font, and
 * mixes them into audio buffers. Preparing loads the fonts and makes the copies; starting a note
 * then marks its font active on the channel, and rendering visits the marked fonts until their
 * voices fall silent. The playing calls only try the lock: a note or block that misses it is
 * dropped, while a missed note-off or release is remembered and carried out by the next playing
 * call that gets in. A separate rule list picks the font and preset for a sound.
 */
#include "sound/SoundFontBank.h"

#include "core/AppFolders.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

std::int64_t SoundFontPair::packed() const
{
    // Going through the unsigned 32-bit type stops a negative font from spreading its sign over
    // the preset's half. Font 2 with preset 7 packs to 7 * 2^32 + 2 = 30064771074.
    const auto low = static_cast<std::uint64_t>(static_cast<std::uint32_t>(font));
    const auto high = static_cast<std::uint64_t>(static_cast<std::uint32_t>(preset)) << 32;
    return static_cast<std::int64_t>(high | low);
}

SoundFontPair SoundFontPair::fromPacked(std::int64_t value)
{
    // Each half is cut back to 32 bits before it becomes signed again, so a -1 survives the round
    // trip.
    const auto bits = static_cast<std::uint64_t>(value);
    return { static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu)),
             static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)) };
}

namespace
{
constexpr float bankGainDb = -6.0f;

// Borrows the file stream, which must outlive this object; loadFont keeps both on its stack for
// the length of the load.
class FileSoundFontStream final : public SoundFontStream
{
public:
    explicit FileSoundFontStream(juce::FileInputStream& in) : input(in) {}

    bool read(void* destination, std::size_t bytes) override
    {
        // A request for more than remains is refused before the position moves, so a truncated
        // file fails cleanly instead of filling part of the destination.
        if (bytes > bytesLeft())
            return false;
        return input.read(destination, static_cast<int>(bytes)) == static_cast<int>(bytes);
    }

    bool skip(std::size_t bytes) override
    {
        if (bytes > bytesLeft())
            return false;
        return input.setPosition(input.getPosition() + static_cast<juce::int64>(bytes));
    }

    std::uint64_t bytesLeft() const override
    {
        // A negative difference would turn into a huge unsigned count and let every request
        // through, so it is held at 0.
        return static_cast<std::uint64_t>(std::max<juce::int64>(0, input.getTotalLength() - input.getPosition()));
    }

private:
    juce::FileInputStream& input;
};
} // namespace

// Two floats for each stereo frame, allocated once here so that rendering needs no allocation for
// it.
SoundFontBank::SoundFontBank() { scratch.resize(2 * scratchFrames); }

SoundFontBank::~SoundFontBank()
{
    // The channel copies go before the fonts they were made from, whatever order the members are
    // declared in.
    for (auto& row : channelSynths)
        for (auto& synth : row)
            synth.reset();
    for (auto& font : fonts)
        font.reset();
}

void SoundFontBank::setOutputOf(SoundFontSynth& synth) const
{
    // The synth is given a whole rate, rounded down: 44100.7 becomes 44100. A rate below 1 falls
    // back to 44100.
    const auto wholeRate = std::floor(sampleRate);
    synth.setOutput(SoundFontSynth::stereoInterleaved, wholeRate < 1.0 ? 44100.0f : static_cast<float>(wholeRate),
                    bankGainDb);
}

// May be called again: fonts and copies already in place are kept, and only their output settings
// are renewed. Reading files and copying fonts happen before the long hold of the lock, so notes
// and blocks are not dropped meanwhile, apart from the brief moment in which loadFont stores a
// font.
void SoundFontBank::prepare(double newSampleRate)
{
    for (int i = 0; i < fontCount; ++i)
        if (fonts[static_cast<std::size_t>(i)] == nullptr)
            loadFont(i, fontFiles[static_cast<std::size_t>(i)].fileName);
    auto copies = makeMissingCopies();

    const juce::ScopedLock sl(lock);
    // Requests under 8000 Hz are raised to it. This must precede the setOutputOf calls, which read
    // the member.
    sampleRate = std::max(newSampleRate, 8000.0);
    for (auto& font : fonts)
        if (font != nullptr)
            setOutputOf(*font);
    for (std::size_t c = 0; c < channelCount; ++c)
        for (std::size_t f = 0; f < fontCount; ++f)
        {
            auto& copy = channelSynths[c][f];
            if (copy == nullptr)
                copy = std::move(copies[c][f]);
            // Still null when the font did not load or could not be copied; noteOn and the
            // renderers check for that.
            if (copy == nullptr)
                continue;
            setOutputOf(*copy);
            // A kept copy that already has more voices than voicesPerCopy is not asked to shrink.
            copy->setMaxVoices(std::max(voicesPerCopy, copy->voiceCount()));
        }
}

// Only prepare puts fonts and copies in place, so it may read them here without the lock.
SoundFontBank::CopyTable SoundFontBank::makeMissingCopies() const
{
    CopyTable copies;
    for (std::size_t c = 0; c < channelCount; ++c)
        for (std::size_t f = 0; f < fontCount; ++f)
        {
            if (fonts[f] == nullptr || channelSynths[c][f] != nullptr)
                continue;
            copies[c][f] = fonts[f]->copy();
            if (copies[c][f] != nullptr)
                copies[c][f]->setMaxVoices(voicesPerCopy);
        }
    return copies;
}

// Each failure returns before the slot is touched, so whatever it held stays usable.
bool SoundFontBank::loadFont(int index, const juce::String& fileName)
{
    if (!isFontIndex(index))
        return false;
    const auto file = findSoundFontFile(fileName);
    if (file == juce::File() || file.isDirectory())
        return false;
    juce::FileInputStream input(file);
    if (!input.openedOk())
        return false;
    FileSoundFontStream stream(input);
    auto synth = SoundFontSynth::load(stream);
    if (synth == nullptr)
        return false;
    // Fonts made from one instrument's samples (two pianos, say) hold one pool between them.
    // Only this thread puts fonts in place, so it may read them without the lock.
    for (std::size_t other = 0; other < fonts.size(); ++other)
        if (static_cast<int>(other) != index && fonts[other] != nullptr && synth->shareSamplesOf(*fonts[other]))
            break;
    // When prepare is the caller, this is still the earlier rate; prepare sets the output again
    // after storing the new one.
    setOutputOf(*synth);
    // Parsing is finished by now, so the lock covers little more than moving the pointer and the
    // name.
    const juce::ScopedLock sl(lock);
    fonts[static_cast<std::size_t>(index)] = std::move(synth);
    fontNames[static_cast<std::size_t>(index)] = file.getFileName();
    return true;
}

// The user's own folder is searched first, so a file there takes precedence over one of the same
// name near the program. An empty File means that no place had it.
juce::File findSoundFontFile(const juce::String& fileName)
{
    auto existing = [](const juce::File& f) { return f.existsAsFile(); };
    const auto documents = userDocumentsAppFolder();
    if (documents != juce::File())
        if (const auto f = documents.getChildFile("Instruments").getChildFile(fileName); existing(f))
            return f;
    auto folder = programModuleFile().getParentDirectory();
    // Climbs from the program's folder, nearest first and at most ten levels, trying
    // Resources/Instruments before Instruments at each.
    for (int depth = 0; depth < 10 && folder != juce::File(); ++depth)
    {
        if (const auto f = folder.getChildFile("Resources").getChildFile("Instruments").getChildFile(fileName);
            existing(f))
            return f;
        if (const auto f = folder.getChildFile("Instruments").getChildFile(fileName); existing(f))
            return f;
        const auto parent = folder.getParentDirectory();
        // The root is its own parent, so the climb ends there instead of searching it again.
        if (parent == folder)
            break;
        folder = parent;
    }
    return {};
}

// Takes no lock itself. Null stands both for an index out of range and for a copy that was never
// made.
SoundFontSynth* SoundFontBank::copyOf(int channel, int font) const
{
    if (channel < 0 || channel >= channelCount || !isFontIndex(font))
        return nullptr;
    return channelSynths[static_cast<std::size_t>(channel)][static_cast<std::size_t>(font)].get();
}

SoundFontSynth* SoundFontBank::channelSynth(int channel, int font)
{
    auto* synth = copyOf(channel, font);
    // The caller can start voices that noteOn never sees, so the font is marked here for the next
    // release. It is not marked active, so renderActiveChannel does not pick it up on this
    // account.
    if (synth != nullptr)
        fontsSinceRelease[static_cast<std::size_t>(channel)] |= fontBit(font);
    return synth;
}

bool SoundFontBank::isFontLoaded(int index) const
{
    return isFontIndex(index) && fonts[static_cast<std::size_t>(index)] != nullptr;
}

juce::String SoundFontBank::fontName(int index) const
{
    return isFontIndex(index) ? fontNames[static_cast<std::size_t>(index)] : juce::String();
}

namespace
{
// The steel and clean guitars darken with softer playing, as a real string does.
double guitarCutoffHz(float velocity, int note, const SoundFontRegion& region, double sampleRate)
{
    const double v = std::clamp(velocity, 0.0f, 1.0f);
    // Touch sets the cutoff: velocity 1 gives 12300 Hz and 0.5 gives 4425 Hz. The second term is a
    // floor of six times the note's pitch, 2640 Hz at note 69 and 10560 Hz at note 93, so soft
    // high notes keep their lower harmonics.
    const double byTouch = std::max(1800.0 + 10500.0 * v * v, 2640.0 * std::pow(2.0, (note - 69) / 12.0));
    // The region's cutoff is in cents above 8.176 Hz, the pitch of MIDI note 0; 13500 cents is
    // about 19.9 kHz.
    const double own = 8.176 * std::pow(2.0, region.initialFilterFc / 1200.0);
    // The last bound keeps the filter below half the sample rate.
    return std::min({ byTouch, own, 0.45 * sampleRate });
}
} // namespace

// False means the note was not taken: the pair is unset, the font is not loaded or the lock was
// busy. True also covers notes that stay silent, those with no gain, no velocity or no copy on the
// channel.
bool SoundFontBank::noteOn(SoundFontPair pair, int note, float velocity, int channel, float gain)
{
    if (!pair.isSet() || !isFontIndex(pair.font))
        return false;
    const juce::ScopedTryLock sl(lock);
    if (!sl.isLocked())
        return false;
    // A waiting note-off for the same key has to run first, or it would end the note about to
    // start.
    catchUp();
    if (fonts[static_cast<std::size_t>(pair.font)] == nullptr)
        return false;
    auto* synth = copyOf(channel, pair.font);
    if (synth == nullptr || gain <= 0.0f || velocity <= 0.0f)
        return true;
    activeFonts[static_cast<std::size_t>(channel)] |= fontBit(pair.font);
    fontsSinceRelease[static_cast<std::size_t>(channel)] |= fontBit(pair.font);
    // Read before the note starts, because the loop below finds the voices of this note by
    // comparing their playIndex with it. One note may start several.
    const unsigned stamp = synth->noteCounter();
    const int key = std::clamp(note, 0, 127);
    synth->noteOn(pair.preset, key, std::clamp(velocity, 0.001f, 1.0f));

    // Gain is applied as decibels on each voice: 0.5 adds about -6 dB, and the clamp limits the
    // change to between -100 and about +12 dB.
    const float extraDb = std::max(-100.0f, 20.0f * std::log10(std::clamp(gain, 0.00001f, 4.0f)));
    // These are the fonts that resolveSoundFontPreset gives to studio-steel and studio-clean, so
    // the numbers must change together.
    const bool darkens = pair.font == 5 || pair.font == 6;
    for (auto& v : synth->allVoices())
    {
        if (!v.isPlaying() || v.playIndex != stamp)
            continue;
        v.noteGainDb += extraDb;
        if (darkens && !v.region->routesToFilter())
        {
            // A Q of 1 / sqrt(2) gives a flat passband without a peak at the cutoff. It is set
            // first, as setCoefficients is handed the cutoff alone, as a fraction of the rate.
            v.lowpass.qInverse = std::sqrt(2.0);
            v.lowpass.setCoefficients(guitarCutoffHz(velocity, key, *v.region, sampleRate) / sampleRate);
        }
    }
    return true;
}

void SoundFontBank::noteOff(SoundFontPair pair, int note, int channel)
{
    // The channel is checked before the lock is tried because a deferred note-off stores it for
    // later use.
    if (!pair.isSet() || !isFontIndex(pair.font) || channel < 0 || channel >= channelCount)
        return;
    // Clamped as in noteOn, so both name the same key: a note of 130 starts and ends as 127.
    const int key = std::clamp(note, 0, 127);
    const juce::ScopedTryLock sl(lock);
    if (!sl.isLocked())
    {
        deferNoteOff(pair, key, channel);
        return;
    }
    catchUp();
    if (auto* synth = copyOf(channel, pair.font))
        synth->noteOff(pair.preset, key);
}

// Runs without the lock, so it relies on the playing calls coming from one thread. prepare and
// renderChannelZero, which wait for the lock, leave this state alone.
void SoundFontBank::deferNoteOff(SoundFontPair pair, int key, int channel)
{
    if (releaseMissed)
        return; // the release to come ends this note too
    // A full list is traded for one release of everything. That may cut notes still held, but no
    // note is left hanging.
    if (missedNoteOffCount == maxMissedNoteOffs)
    {
        releaseMissed = true;
        missedNoteOffCount = 0;
        return;
    }
    missedNoteOffs[static_cast<std::size_t>(missedNoteOffCount++)] = { pair.font, pair.preset, key, channel };
}

// Runs under the lock, before anything newer, so the notes keep their order.
void SoundFontBank::catchUp()
{
    // This also empties the list, so the loop below then has nothing to do.
    if (releaseMissed)
        releaseEverything();
    for (int i = 0; i < missedNoteOffCount; ++i)
    {
        const auto& missed = missedNoteOffs[static_cast<std::size_t>(i)];
        if (auto* synth = copyOf(missed.channel, missed.font))
            synth->noteOff(missed.preset, missed.key);
    }
    missedNoteOffCount = 0;
}

namespace
{
// Adds gain times each interleaved frame of from to left and right (which may be one).
void addScaledUnweaving(const float* from, float gain, float* left, float* right, int frames)
{
    int i = 0;
#if defined(__SSE2__)
    if (left != right)
    {
        const __m128 g = _mm_set1_ps(gain);
        for (; i + 4 <= frames; i += 4)
        {
            // first holds L0 R0 L1 R1 and second L2 R2 L3 R3; the shuffles gather the even places
            // for the left side and the odd ones for the right.
            const __m128 first = _mm_mul_ps(g, _mm_loadu_ps(from + 2 * i));
            const __m128 second = _mm_mul_ps(g, _mm_loadu_ps(from + 2 * i + 4));
            _mm_storeu_ps(left + i, _mm_add_ps(_mm_loadu_ps(left + i), _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))));
            _mm_storeu_ps(right + i, _mm_add_ps(_mm_loadu_ps(right + i), _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))));
        }
    }
#endif
    // Takes the last 0 to 3 frames, or all of them without SSE2 or when both pointers are one. In
    // that case the two sides add up in the same channel.
    for (; i < frames; ++i)
    {
        left[i] += gain * from[2 * i];
        right[i] += gain * from[2 * i + 1];
    }
}
} // namespace

// Adds to what the buffer holds and refuses a range that does not fit it entirely. The scratch
// space is shared by all copies, so callers hold the lock.
void SoundFontBank::addCopyOutput(SoundFontSynth& synth, float gain, juce::AudioBuffer<float>& buffer, int start,
                                  int count)
{
    const int channels = buffer.getNumChannels();
    if (channels < 1 || start < 0 || count <= 0 || start + count > buffer.getNumSamples())
        return;
    auto* left = buffer.getWritePointer(0);
    auto* right = buffer.getWritePointer(channels > 1 ? 1 : 0);
    for (int done = 0; done < count;)
    {
        // The scratch buffer has room for scratchFrames only, so longer blocks are rendered in
        // turns.
        const int n = std::min(scratchFrames, count - done);
        synth.render(scratch.data(), n);
        addScaledUnweaving(scratch.data(), gain, left + start + done, right + start + done, n);
        done += n;
    }
}

// The channel is used as an index unchecked, so it must be valid. When the lock is busy the
// channel adds nothing for this block and its voices do not advance.
void SoundFontBank::renderActiveChannel(int channel, juce::AudioBuffer<float>& buffer, int start, int count)
{
    if (buffer.getNumChannels() < 2)
        return;
    const juce::ScopedTryLock sl(lock);
    if (!sl.isLocked())
        return;
    catchUp();
    auto& active = activeFonts[static_cast<std::size_t>(channel)];
    for (int f = 0; f < fontCount; ++f)
    {
        auto* synth = channelSynths[static_cast<std::size_t>(channel)][static_cast<std::size_t>(f)].get();
        if (synth == nullptr || (active & fontBit(f)) == 0)
            continue;
        addCopyOutput(*synth, fontFiles[static_cast<std::size_t>(f)].gain, buffer, start, count);
        // Checked after rendering, so the block in which the last voice ends is still heard. The
        // mark in fontsSinceRelease stays, and the next release still resets this copy.
        if (!synth->anyVoicePlaying())
            active &= ~fontBit(f);
    }
}

// Waits for the lock where the playing calls only try it, and takes it anew for each font so that
// they can get in between. It renders every loaded font whatever activeFonts says, which includes
// voices started through channelSynth.
void SoundFontBank::renderChannelZero(juce::AudioBuffer<float>& buffer, int start, int count)
{
    for (std::size_t f = 0; f < fontCount; ++f)
    {
        const juce::ScopedLock sl(lock);
        if (auto* synth = channelSynths[0][f].get(); synth != nullptr && fonts[f] != nullptr)
            addCopyOutput(*synth, fontFiles[f].gain, buffer, start, count);
    }
}

void SoundFontBank::releaseAll()
{
    const juce::ScopedTryLock sl(lock);
    if (!sl.isLocked())
    {
        // The pending note-offs can go, since the release ends their notes as well.
        releaseMissed = true;
        missedNoteOffCount = 0;
        return;
    }
    releaseEverything();
}

// A copy neither played nor handed out since the last release has no voice playing, and
// releasing it would leave it as it is.
void SoundFontBank::releaseEverything()
{
    for (std::size_t c = 0; c < channelCount; ++c)
    {
        const auto touched = fontsSinceRelease[c];
        for (int f = 0; touched != 0 && f < fontCount; ++f)
            if (auto& synth = channelSynths[c][static_cast<std::size_t>(f)];
                synth != nullptr && (touched & fontBit(f)) != 0)
            {
                synth->reset();
                // Any voice still bound to a preset after the reset is unbound here.
                for (auto& v : synth->allVoices())
                    v.playingPreset = -1;
            }
        fontsSinceRelease[c] = 0;
    }
    activeFonts.fill(0);
    for (auto& font : fonts)
        if (font != nullptr)
            font->reset();
    releaseMissed = false;
    missedNoteOffCount = 0;
}

// The first rule that matches decides, so moving a rule can change the sound of existing presets.
// An unset pair means that no SoundFont plays the sound, and noteOn then returns false for it.
SoundFontPair resolveSoundFontPreset(const SoundPreset& sound)
{
    static constexpr int none = -1;
    struct ByIdRule
    {
        const char* id;
        int font, preset;
    };
    // The exact-id rules come first and in this order; the prefix, family and voice-type
    // rules below follow them.
    static constexpr ByIdRule studioSounds[] = {
        { "studio-grand", 4, 0 },       { "studio-steel", 5, 0 },       { "studio-clean", 6, 0 },
        { "studio-distorted", 15, 0 },  { "studio-organ", 16, 0 },      { "studio-tenor-sax", 17, 0 },
        { "studio-surge", 7, 0 },       { "studio-fifths", 8, 0 },      { "studio-choir", 9, 0 },
        { "studio-sweep", 10, 0 },      { "studio-fm-electric", 11, 0 }, { "studio-kalimba", 12, 0 },
        { "studio-finger-bass", 13, 0 }, { "studio-synth-strings", 14, 0 }, { "bass-log", none, none },
        { "trap-air-reed", 3, 0 },      { "trap-shadow-ensemble", 3, 1 }, { "trap-muted-mallet", 3, 2 },
    };
    const auto& id = sound.id;
    const auto& family = sound.family;
    const int type = sound.synthType;
    auto pair = [](int font, int preset) { return font == none ? SoundFontPair {} : SoundFontPair { font, preset }; };

    // A rule holding none ends the search too, so bass-log never reaches the family rules.
    for (const auto& rule : studioSounds)
        if (id == rule.id)
            return pair(rule.font, rule.preset);
    if (id.startsWith("ref-"))
        return {};
    // Ahead of the strings rule, which would give preset 7 instead.
    if (id == "str-pizz")
        return pair(2, 8);
    // Voice type 5 gets no SoundFont even when its family has a rule below.
    if (type == 5)
        return {};
    if (family == "piano" || type == 12 || id.startsWith("pno-"))
        return pair(0, 0);
    if (family == "guitar" || type == 10 || id.startsWith("gtr-"))
        return pair(1, 0);
    if (id == "mel-flute")
        return pair(2, 11);
    // These families stop here whatever their voice type: a lead of type 9 gets nothing, not the
    // pad preset. The flute rule stands above so that its family cannot exclude it.
    if (family == "lead" || family == "counter" || family == "arp")
        return {};
    if (family == "bass" || family == "808")
        return pair(2, 6);
    if (family == "strings" || type == 11)
        return pair(2, 7);
    if (family == "bells" || type == 7)
        return pair(2, 2);
    if (family == "pad" || type == 9)
        return pair(2, 14);
    if (type == 8)
        return pair(2, 12);
    return {};
}
