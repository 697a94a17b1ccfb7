// A MIDI file from a pack, read as a melody phrase, a drum groove and a street groove.
#include "FuzzSupport.h"

#include "beat/ComposerPrimitives.h"
#include "beat/DrumGrooveImport.h"
#include "beat/PhraseLibrary.h"
#include "beat/StreetGrooves.h"

namespace
{
// Builds a small beat with existing content for the importers to work on: kick, snare and hats
// with one note each, and one melody layer.
Beat fixtureBeat()
{
    Beat beat;
    beat.family = "trap";
    beat.seed = 7;
    beat.scaleName = "Major";
    initBeatTracks(beat);
    for (const auto& [id, pitch] : { std::pair { TrackId::Kick, 36 }, { TrackId::Snare, 38 }, { TrackId::Hats, 42 } })
    {
        TrackPart part;
        part.instId = "kit";
        // The note goes into the track before the part copies the track's notes, so both hold the
        // same note.
        addNote(beat.track(id), 0, 100, pitch, 90, 1, -1.0f, "composed");
        part.notes = beat.track(id).notes;
        beat.trackParts(id).push_back(part);
    }
    TrackPart lead;
    lead.instId = "pno-grand";
    lead.notes.push_back(makeNote(0, 100, 70, 90, 1, -1.0f, "pno-grand"));
    beat.melodyLayers.push_back(lead);
    return beat;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built once and copied for each importer, so that changes made to one copy reach neither the
    // other importer nor the next input.
    static const Beat fixture = fixtureBeat();
    const auto file = zarvik::fuzz::writeInput("midi", "groove phrase.mid", data, size);
    auto phrase = fixture;
    (void) importInstrumentPhrases(phrase, file.getParentDirectory());
    auto drums = fixture;
    importDrumGroovesFrom(drums, file.getParentDirectory());
    (void) parseGrooveMidi(file);
    return 0;
}
