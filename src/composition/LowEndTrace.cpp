/*
 * Audits the 808 or bass notes of a beat and turns the findings into trace lines. analyseLowEnd
 * picks the owning track, sorts a copy of its notes and builds one event per note, measured
 * against all earlier notes; the text functions only format that result. The beat itself is not
 * changed.
 */
#include "composition/LowEndTrace.h"

#include "composition/CompositionTrace.h"
#include "core/TraceLog.h"

#include <algorithm>
#include <cmath>

namespace
{
// The pointer refers into the beat, so it lasts only as long as the beat's track list stays
// untouched; null means there is no such track.
const TrackPattern* findTrack(const Beat& beat, TrackId id)
{
    for (const auto& t : beat.tracks)
        if (t.id == id)
            return &t;
    return nullptr;
}

// A missing part or an empty role falls back to the beat's general low-end word. The voice must
// not be negative, which makeEvent ensures by clamping.
juce::String eventRole(const Beat& beat, TrackId owningTrack, int voice)
{
    const auto& parts = beat.trackParts(owningTrack);
    if (voice < static_cast<int>(parts.size()) && parts[static_cast<size_t>(voice)].role.isNotEmpty())
        return parts[static_cast<size_t>(voice)].role;
    return beat.uses808 ? "808" : "bass";
}

// slide holds the target pitch, so 0 is a valid target and a negative value means no glide.
bool hasGlide(const Note& n) { return n.slide >= 0.0f; }

LowEndEvent makeEvent(const Note& n, int index, int runningEnd, const Beat& beat, TrackId owningTrack)
{
    LowEndEvent e;
    e.index = index;
    e.start = n.start;
    e.end = n.start + n.dur;
    e.pitch = n.pitch;
    e.velocity = n.vel;
    e.channel = n.ch;
    e.voice = std::clamp(n.ch - 1, 0, 7);
    e.role = eventRole(beat, owningTrack, e.voice);
    e.patchId = n.patchId;
    e.prevEnd = runningEnd;
    // Measured against the furthest end of all earlier notes, with -1 for the first note. A start
    // at 480 after an end at 960 gives 480; touching notes give 0. A glide does not clear this
    // value, so it can be set without the unintended flag.
    e.overlap = runningEnd >= 0 && e.start < runningEnd ? runningEnd - e.start : 0;
    if (hasGlide(n))
    {
        e.glide.present = true;
        e.glide.from = n.pitch;
        e.glide.to = static_cast<int>(std::round(n.slide));
        e.glide.start = n.start;
        e.glide.length = n.dur;
        e.glide.curve = 1.0f;
    }
    return e;
}
} // namespace

BassRoleOwner analyseLowEnd(const Beat& beat)
{
    BassRoleOwner r;
    r.genre = beat.family;
    r.family = beat.family;
    r.seed = beat.seed;
    // The owner can be "none" while the Bass track is still examined below.
    r.owner = beat.uses808 ? "Eight08" : (beat.bassPatchId.isNotEmpty() ? "Bass" : "none");

    const auto owningTrack = beat.uses808 ? TrackId::Eight08 : TrackId::Bass;
    const auto* track = findTrack(beat, owningTrack);
    if (track == nullptr)
    {
        r.status = "no-lf-track";
        return r;
    }

    // Equal start and length keep the track's own order.
    auto notes = track->notes;
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
        return a.start != b.start ? a.start < b.start : a.dur < b.dur;
    });

    int runningEnd = -1;
    for (size_t j = 0; j < notes.size(); ++j)
    {
        const auto& n = notes[j];
        auto e = makeEvent(n, static_cast<int>(j), runningEnd, beat, owningTrack);
        if (e.glide.present)
            ++r.glides;
        for (size_t k = 0; k < j; ++k)
        {
            const auto& earlier = notes[k];
            const int earlierEnd = earlier.start + earlier.dur;
            // A glide on either note excuses the pair. All earlier notes are searched, because a
            // long one can reach past several later starts.
            if (!hasGlide(n) && !hasGlide(earlier) && e.start < earlierEnd && earlier.start < e.end)
            {
                e.unintended = true;
                e.overlap = std::max(e.overlap, earlierEnd - e.start);
            }
        }
        // Counts notes, not pairs: a note that collides with three earlier ones adds 1.
        if (e.unintended)
            ++r.unintendedOverlap;
        // The maximum keeps a short note inside a long one from pulling the end back.
        runningEnd = std::max(runningEnd, e.end);
        r.eventList.push_back(std::move(e));
    }
    r.events = static_cast<int>(r.eventList.size());
    r.status = r.unintendedOverlap == 0 ? juce::String("mono-ok") : "COLLISION x" + juce::String(r.unintendedOverlap);
    return r;
}

juce::String BassRoleOwner::collisionHeader() const
{
    return "[808CollisionTrace] genre=" + genre + " family=" + family + " seed=" + juce::String(seed)
           + " owner=" + owner + " events=" + juce::String(events) + " unintendedOverlap="
           + juce::String(unintendedOverlap) + " glides=" + juce::String(glides) + " | " + status;
}

juce::String describeGlide(const LowEndGlide& g)
{
    if (!g.present)
        return "glide=none";
    return "glide src=" + juce::String(g.from) + " tgt=" + juce::String(g.to) + " start=" + juce::String(g.start)
           + " dur=" + juce::String(g.length) + " curve=" + fixedDecimals(g.curve, 2);
}

juce::String collisionEventLine(const LowEndEvent& e)
{
    return "  ev#" + juce::String(e.index) + " start=" + juce::String(e.start) + " end=" + juce::String(e.end)
           + " pitch=" + juce::String(e.pitch) + " voice=" + juce::String(e.voice) + " role=" + e.role
           + " prevEnd=" + juce::String(e.prevEnd) + " overlap=" + juce::String(e.overlap)
           + (e.unintended ? " FLAG=unintended" : "") + " " + describeGlide(e.glide);
}

void BassRoleOwner::writeCollisionTrace() const
{
    const auto header = collisionHeader();
    printTraceLine(header);
    for (const auto& e : eventList)
        if (e.unintended || e.glide.present)
            printTraceLine(collisionEventLine(e));
    appendCompositionTraceLine(header);
}

juce::String bassRoleOwnerText(bool eight08Owns, const juce::String& family, const juce::String& patch)
{
    // The dash is given as UTF-8 bytes, so it has to pass through CharPointer_UTF8; juce::String
    // expects a plain char literal to be ASCII.
    return "[BassRoleOwner] owner=" + juce::String(eight08Owns ? "Eight08" : "Bass") + " family=" + family
           + " patch=" + patch + juce::String(juce::CharPointer_UTF8(" (ONE LF role \xe2\x80\x94 Bass track cleared when 808 owns)"));
}

void logBassRoleOwner(bool eight08Owns, const juce::String& family, const juce::String& patch)
{
    const auto text = bassRoleOwnerText(eight08Owns, family, patch);
    printTraceLine(text);
    appendCompositionTraceLine(text);
}
