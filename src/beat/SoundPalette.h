#pragma once

#include "beat/SoundPreset.h"
#include "style/StyleProfile.h"

#include <cstdint>
#include <vector>

// The built-in sound tables and the seeded choice of a beat's kit, 808 and bass. Every
// lookup reads constant rows only, so the renderer may call them at note start.

// How the synthesised drums of a kit style sound when a drum note has no sample.
struct DrumKitStyle
{
    const char* id;
    const char* displayName;
    const char* era; // "Modern" or "Retro"
    const char* genres;
    float kickFrequency;
    float kickSweep;
    float kickDecay;
    float kickClick;
    float kickDrive;
    float snareFrequency;
    float snareNoise;
    float snareDecay;
    float snareToneDecay;
    float hatTone;
    float hatLevel;
    float percFrequency;
    float percDecay;
    float percNoise;
};

// Sounds the SoundFont bank and modal resonator play, then the composer's sound catalogue,
// each in table order (the catalogue's order decides every candidate list).
const std::vector<SoundPreset>& builtinInstrumentTable();
const std::vector<SoundPreset>& soundCatalogue();

constexpr int drumKitStyleCount = 25;
const DrumKitStyle* drumKitStyles() noexcept;

// An unknown id gives the first catalogue row, "808-long".
const SoundPreset& findSoundPreset(const juce::String& id);

// An unknown id gives the first kit style, "trap-modern".
const DrumKitStyle& findDrumKitStyle(const juce::String& id);

// A row suits a genre when its genre list contains the genre text; "*" rows suit only "*"
// and the empty genre, which suits every row.
bool genreListMatches(const juce::String& genres, const juce::String& genre);

const DrumKitStyle& chooseDrumKitStyle(const juce::String& genre, uint32_t seed);

// The catalogue rows of a family that suit the genre, else all rows of the family; empty
// when no row has that family.
std::vector<const SoundPreset*> catalogueCandidates(const juce::String& genre, const juce::String& family);

// The genre's preferred sound among the candidates; nullptr when the genre prefers none.
const SoundPreset* genreSoundCandidates(const std::vector<const SoundPreset*>& candidates,
                                        const juce::String& genre, const juce::String& family, uint32_t seed);

const SoundPreset& pickCatalogSound(const juce::String& genre, const juce::String& family, uint32_t seed);

// Writes every sound field of the profile: 808 use, kit, 808, bass and the melodic layers.
void chooseSoundPalette(StyleProfile& profile);
