/*
 * Turns a take's JSON-like record into a Beat and later finds the stem audio that belongs to one
 * of its lanes or parts. beatFromNeuralTake settles tempo and length first, since note ticks,
 * clipping and the bar count depend on them, then prepares the lanes and fills them from the
 * transcription. stemFileForTrackPart needs that Beat with its parts in the same order, because it
 * picks them by index and uses their instId as the stem key. Bad or missing values fall back, get
 * clamped or drop a note, and an empty File means no stem.
 */
#include "generation/TakeToBeat.h"

#include "generation/TakeFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace
{
// Text and booleans do not count, so a time written as "1.5" is refused instead of converted.
bool isNumber(const juce::var& v) noexcept
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

// Anything but an object becomes a void var, on which later lookups simply yield their fallbacks.
juce::var memberObject(const juce::var& object, const char* key)
{
    const auto member = object.getProperty(key, {});
    return member.isObject() ? member : juce::var();
}

// An integer the way a JSON number converts: truncated toward zero, saturated at the range
// of int so that a huge value cannot overflow.
int toInt(const juce::var& v, int fallback) noexcept
{
    if (v.isVoid() || v.isUndefined())
        return fallback;
    // 3e9 becomes 2147483647 and -2.7 becomes -2. NaN and infinity take the fallback, because
    // clamp would let NaN through to the cast.
    if (v.isDouble())
    {
        const double d = (double) v;
        if (!std::isfinite(d))
            return fallback;
        return (int) std::trunc(std::clamp(d, (double) std::numeric_limits<int>::min(),
                                            (double) std::numeric_limits<int>::max()));
    }
    if (v.isInt64())
        return (int) std::clamp((juce::int64) v, (juce::int64) std::numeric_limits<int>::min(),
                                (juce::int64) std::numeric_limits<int>::max());
    // What is left, such as text or a boolean, goes through JUCE's own conversion: "12" gives 12,
    // but text without a number gives 0, not the fallback.
    return (int) v;
}

int intMember(const juce::var& object, const char* key, int fallback)
{
    return object.hasProperty(key) ? toInt(object.getProperty(key, {}), fallback) : fallback;
}

// The fallback covers a missing key only; a key that holds null gives empty text, which is why
// melodyFallback also accepts an empty instId.
juce::String textMember(const juce::var& object, const char* key, const juce::String& fallback)
{
    return object.hasProperty(key) ? object.getProperty(key, {}).toString() : fallback;
}

int takeTempo(const juce::var& render, const juce::var& transcription)
{
    int bpm = 120;
    // The presence of the key decides, not its value: an unreadable "bpm" here gives 120 and does
    // not fall through to the requested tempo.
    if (transcription.hasProperty("bpm"))
        bpm = intMember(transcription, "bpm", 120);
    else if (render.hasProperty("requested_bpm"))
        bpm = intMember(render, "requested_bpm", 120);
    return std::clamp(bpm, 40, 240);
}

double takeSeconds(const juce::var& takeInfo)
{
    const auto v = takeInfo.getProperty("seconds", {});
    double seconds = isNumber(v) ? (double) v : 180.0;
    // NaN has to go before the clamp, which would return it unchanged; an infinite length is
    // simply clamped to 900.
    if (std::isnan(seconds))
        seconds = 180.0;
    return std::clamp(seconds, 0.1, 900.0);
}

int secondsToTicks(double seconds, int bpm)
{
    // At 120 bpm half a second is one quarter note: 120 * 0.5 / 60 = 1, times TicksPerQuarter.
    return (int) std::round((double) bpm * seconds * (double) TicksPerQuarter / 60.0);
}

bool isDrumLane(int lane) noexcept
{
    return lane >= trackIndex(TrackId::Kick) && lane <= trackIndex(TrackId::Perc);
}

// One transcribed note, or nothing when its times cannot be placed inside the take.
std::optional<Note> noteFromTranscription(const juce::var& element, int lane, int bpm, double seconds)
{
    // A missing time reads as -1, which passes the number test and is then rejected by the range
    // test below.
    const auto startVar = element.getProperty("start", -1.0);
    const auto endVar = element.getProperty("end", -1.0);
    if (!isNumber(startVar) || !isNumber(endVar))
        return std::nullopt;
    const double start = (double) startVar;
    const double end = (double) endVar;
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0.0 || !(start < end) || !(start < seconds))
        return std::nullopt;

    Note note;
    note.start = secondsToTicks(start, bpm);
    // The end is cut at the take's length, and a note too short to round to a tick still lasts
    // one.
    note.dur = std::max(1, secondsToTicks(std::min(seconds, end) - start, bpm));
    note.pitch = std::clamp(intMember(element, "pitch", 60), 0, 127);
    // The floor is 1 because MIDI reads a note-on with velocity 0 as a note-off.
    note.vel = std::clamp(intMember(element, "velocity", 90), 1, 127);
    // Channel 10 is the General MIDI drum channel.
    note.ch = isDrumLane(lane) ? 10 : 1;
    note.slide = -1.0f;
    note.gain = 1.0f;
    return note;
}

void addTranscribedTrack(Beat& beat, const juce::var& element, double seconds)
{
    const int lane = intMember(element, "track", -1);
    if (lane < 0 || lane >= numTracks)
        return;

    TrackPart part;
    part.name = textMember(element, "name", "Estimated notes");
    part.role = textMember(element, "role", "lead");
    part.instId = textMember(element, "source", "transcribed");
    part.colour = beat.tracks[(size_t) lane].colour;

    if (const auto* notes = element.getProperty("notes", {}).getArray())
        for (const auto& n : *notes)
            if (const auto note = noteFromTranscription(n, lane, beat.bpm, seconds))
            {
                part.notes.push_back(*note);
                // The lane keeps every note, also those of a part that is dropped below.
                beat.tracks[(size_t) lane].notes.push_back(*note);
            }

    // Read again from the element because instId already has its default filled in and cannot show
    // whether a source was given. A part without notes is kept only if it names one.
    const auto source = element.getProperty("source", {});
    const bool namedSource = source.isString() && source.toString().isNotEmpty();
    auto& laneParts = beat.parts[(size_t) lane];
    if ((!part.notes.empty() || namedSource) && laneParts.size() < (size_t) numPartsPerTrack)
        laneParts.push_back(std::move(part));
}

// A stem is used only when its path names an existing file inside the take's folder.
juce::File existingStem(const juce::File& folder, const juce::var& stems, const juce::String& key)
{
    // A JUCE Identifier must not be empty, so a blank stands in for an empty key.
    const auto path = stems.getProperty(juce::Identifier(key.isEmpty() ? juce::String(" ") : key), {}).toString();
    const auto file = take_files::fileInTake(folder, path);
    return file.existsAsFile() ? file : juce::File();
}

// Local takes leave approximate drum components beside their drums stem.
juce::File drumComponentBeside(const juce::File& folder, const juce::var& stems, int lane)
{
    // Indexed by lane, so callers may pass only the kick, snare and hats lanes, which must be 0 to
    // 2.
    static constexpr const char* componentWords[] = { "Kick", "Snare-Clap", "Hi-Hats" };
    const auto drums = take_files::fileInTake(folder, stems.getProperty("drums", {}).toString());
    if (drums == juce::File())
        return {};
    const auto component = drums.getSiblingFile(juce::String(componentWords[lane]) + " (approximate).wav");
    return component.existsAsFile() ? component : juce::File();
}

// Unnamed sources go by role: "counter" looks for the vocals stem, any other role for "other".
juce::File melodyFallback(const juce::File& folder, const juce::var& stems, const TrackPart* part)
{
    if (part == nullptr)
        return {};
    auto key = part->instId;
    if (key.isEmpty() || key == "transcribed")
        key = part->role == "counter" ? "vocals" : "other";
    if (key != "other" && key != "vocals" && key != "piano" && key != "guitar")
        return {};
    return existingStem(folder, stems, key);
}
} // namespace

Beat beatFromNeuralTake(const juce::var& takeInfo)
{
    const auto render = memberObject(takeInfo, "render");
    const auto request = memberObject(takeInfo, "request");
    const auto transcription = memberObject(takeInfo, "transcription");

    Beat beat;
    beat.bpm = takeTempo(render, transcription);
    const double seconds = takeSeconds(takeInfo);
    // A bar is four quarters, or 240 / bpm seconds: 120 bpm over 180 s gives 90 bars, and 181 s
    // rounds 90.5 up to 91.
    beat.bars = std::max(1, (int) std::ceil((double) beat.bpm * seconds / 240.0));
    beat.fullSong = true;
    beat.kitId = "neural-audio";
    beat.aiAssisted = true;
    beat.styleSummary = "Audio with estimated MIDI";
    beat.progressionName = "Transcribed audio";
    beat.melodyLayerNames = "Estimated melodies"; // the melody summary
    beat.family = textMember(request, "family", "trap");
    beat.seed = intMember(request, "seed", 1);

    // Must run before the transcription is added, since new parts copy their lane's colour.
    for (int i = 0; i < numTracks; ++i)
    {
        auto& pattern = beat.tracks[(size_t) i];
        pattern.id = trackIdFromIndex(i);
        pattern.name = trackName(pattern.id);
        pattern.colour = trackColour(pattern.id);
        pattern.muted = false;
    }

    // Without success the tracks are ignored, though takeTempo has already used the
    // transcription's tempo.
    const bool usable = (bool) transcription.getProperty("success", false);
    if (const auto* tracks = transcription.getProperty("tracks", {}).getArray(); usable && tracks != nullptr)
        for (const auto& element : *tracks)
            addTranscribedTrack(beat, element, seconds);

    beat.melodyLayers = beat.trackParts(TrackId::Melody);
    return beat;
}

juce::File stemFileForTrackPart(const juce::var& takeInfo, const Beat& beat, int lane, int part)
{
    if (lane < 0 || lane >= numTracks)
        return {};
    const auto stems = memberObject(memberObject(takeInfo, "transcription"), "stems");
    const juce::File folder = juce::File::isAbsolutePath(takeInfo["folder"].toString())
                                  ? juce::File(takeInfo["folder"].toString())
                                  : juce::File();
    const auto& parts = beat.parts[(size_t) lane];
    // A lane with a single part is the same as that part, so its own stem is tried first.
    if (part == -1 && parts.size() == 1)
        part = 0;

    const TrackPart* chosen = nullptr;
    if (part >= 0 && (size_t) part < parts.size())
    {
        chosen = &parts[(size_t) part];
        if (const auto own = existingStem(folder, stems, chosen->instId); own != juce::File())
            return own;
        // With several parts, a stem for the whole lane would also carry the others, so no
        // fallback is made.
        if (parts.size() != 1)
            return {};
    }
    else if (part >= 0 || parts.size() >= 2)
    {
        // Reached for an index past the end, or for a whole lane with two or more parts; an empty
        // lane goes on to the switch with chosen still null.
        return {};
    }

    switch (trackIdFromIndex(lane))
    {
        case TrackId::Eight08:
        case TrackId::Bass:
            return existingStem(folder, stems, "bass");
        case TrackId::Melody:
            return melodyFallback(folder, stems, chosen);
        case TrackId::Kick:
        case TrackId::Snare:
        case TrackId::Hats:
            return drumComponentBeside(folder, stems, lane);
        case TrackId::Perc:
        case TrackId::FxSamples:
        case TrackId::Mix:
            break;
    }
    return {};
}
