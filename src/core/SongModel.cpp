/*
 * Supplies lane names and colours, fits drum pitches to their lane, and resolves solo flags into
 * mutes. The functions keep no state; applySoloToMutes edits the caller's arrays in place and
 * relies on hasAnySolo to decide whether there is anything to do.
 */
#include "core/SongModel.h"

namespace
{
struct TrackLabel
{
    const char* name;
    uint32_t colour;
};

// Indexed by TrackId, so the order must match the enum, MIX included.
constexpr TrackLabel trackLabels[] = {
    { "KICK", 0xFFFF4D1Cu },
    { "SNARE", 0xFFF5C542u },
    { "HATS", 0xFF7DD3C0u },
    { "PERC", 0xFFC084FCu },
    { "808s", 0xFFFF8A3Du },
    { "BASS", 0xFF60A5FAu },
    { "MELODY", 0xFFFB7185u },
    { "FX SAMPLES", 0xFFA7B4FFu },
    { "MIX", 0xFFF2EDE6u },
};

constexpr bool isLabelled(TrackId id) noexcept
{
    // A negative id turns into a huge unsigned value, so one comparison rejects both ends.
    return static_cast<uint32_t>(trackIndex(id)) < std::size(trackLabels);
}

constexpr bool inRange(int pitch, unsigned lo, unsigned hi) noexcept
{
    // Compared unsigned so that a negative pitch is simply out of range.
    return static_cast<unsigned>(pitch) >= lo && static_cast<unsigned>(pitch) <= hi;
}
} // namespace

juce::String trackName(TrackId id)
{
    return isLabelled(id) ? juce::String(trackLabels[trackIndex(id)].name) : juce::String();
}

uint32_t trackColour(TrackId id) noexcept
{
    return isLabelled(id) ? trackLabels[trackIndex(id)].colour : 0xFFFFFFFFu;
}

int clampDrumNote(TrackId id, int pitch) noexcept
{
    if (id == TrackId::Kick)
        return 36;
    // An outside pitch takes the lane's default, not the nearest bound: 45 becomes 38, not 39.
    if (id == TrackId::Snare)
        return inRange(pitch, 37, 39) ? pitch : 38;
    if (id == TrackId::Hats)
        return inRange(pitch, 42, 51) ? pitch : 42;
    if (id == TrackId::Perc)
        return inRange(pitch, 54, 76) ? pitch : 56;
    return pitch;
}

bool hasAnySolo(const SoloFlags& solo) noexcept
{
    auto any = [](const auto& flags) { return std::find(flags.begin(), flags.end(), true) != flags.end(); };
    if (any(solo.trackSolo) || any(solo.vocalSolo))
        return true;
    return std::any_of(solo.partSolo.begin(), solo.partSolo.end(), any);
}

void applySoloToMutes(const SoloFlags& solo, TrackMutes& trackMute, PartMutes& partMute) noexcept
{
    // Without this return, having no solo at all would mute every lane below. A vocal solo alone
    // does pass, and silences all eight lanes.
    if (!hasAnySolo(solo))
        return;

    for (size_t t = 0; t < (size_t) numTracks; ++t)
    {
        const auto& partSolo = solo.partSolo[t];
        const bool anyPartSolo = std::find(partSolo.begin(), partSolo.end(), true) != partSolo.end();
        trackMute[t] = trackMute[t] || !(solo.trackSolo[t] || anyPartSolo);

        for (size_t p = 0; p < (size_t) numPartsPerTrack; ++p)
            partMute[t][p] = partMute[t][p] || !(solo.trackSolo[t] || partSolo[p]);
    }
}
