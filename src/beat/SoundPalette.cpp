/*
 * Holds the fixed tables of instrument sounds and drum kits, and turns a genre and a seed into one
 * choice from them. A pick first gathers the rows of a family that suit the genre, then tries the
 * genre's ordered preferences, and falls back on a seeded index into the same rows.
 * chooseSoundPalette makes these picks for the kit, 808 and bass, writes them into the profile and
 * leaves the melodic layers to functions declared elsewhere. The tables are constant and the picks
 * depend on genre, family and seed alone, so equal inputs give equal sounds. Returned references
 * and pointers point into tables that last for the whole program.
 */
#include "beat/SoundPalette.h"

#include "beat/ComposerPrimitives.h"
#include "beat/MelodicRoleSounds.h"
#include "core/Lcg48.h"

#include <initializer_list>

namespace
{
// One table row in plain literals, so that the tables can be constexpr; presetsOf turns the rows
// into SoundPreset objects. The rows are filled by position, so a field added or moved here must
// be moved in every row and in presetsOf too.
struct SoundRow
{
    // Saved by chooseSoundPalette as the patch id and looked up again by findSoundPreset. The
    // preference lists name sounds by this text as well, so a renamed id silently drops out of
    // them: the lookup finds nothing and the next choice is taken.
    const char* id;
    const char* displayName;
    const char* family;
    const char* genres;
    int synthType;
    float decay;
    float drive;
    float tone;
    float glide;
    float attack;
};

// "studio-" sounds play from the built-in fonts, "modal-" sounds through the modal resonator.
static constexpr SoundRow builtinRows[] = {
    { "modal-wood", "Resonant Wood Mallet", "lead", "*", 7, 0.65f, 0.8f, 0.35f, 0.0f, 0.002f },
    { "modal-glass", "Glass Resonator", "lead", "*", 7, 1.2f, 0.8f, 0.5f, 0.0f, 0.002f },
    { "modal-metal", "Metallic Pluck", "lead", "*", 7, 0.9f, 0.8f, 0.55f, 0.0f, 0.002f },
    { "studio-fm-electric", "FM Electric Piano", "piano", "*", 5, 1.5f, 0.8f, 0.5f, 0.0f, 0.008f },
    { "studio-kalimba", "Natural Kalimba", "bells", "*", 7, 0.8f, 0.8f, 0.45f, 0.0f, 0.004f },
    { "studio-finger-bass", "Fingered Electric Bass", "bass", "*", 3, 0.7f, 0.8f, 0.35f, 0.0f, 0.006f },
    { "studio-synth-strings", "Analog String Ensemble", "strings", "*", 11, 2.0f, 0.7f, 0.4f, 0.0f, 0.08f },
    { "studio-grand", "Studio Grand Piano", "piano", "*", 12, 1.8f, 0.8f, 0.55f, 0.0f, 0.005f },
    { "studio-steel", "Steel String Guitar", "guitar", "*", 10, 1.3f, 0.8f, 0.55f, 0.0f, 0.006f },
    { "studio-clean", "Clean Electric Guitar", "guitar", "*", 10, 1.3f, 0.8f, 0.45f, 0.0f, 0.006f },
    { "studio-distorted", "Driven Electric Guitar", "guitar", "rock", 10, 1.3f, 0.8f, 0.45f, 0.0f, 0.006f },
    { "studio-organ", "Drawbar Organ", "keys", "gospel|jazz|funk|rock", 9, 2.5f, 0.8f, 0.45f, 0.0f, 0.006f },
    { "studio-tenor-sax", "Tenor Saxophone", "winds", "jazz|rnb|lofi|gospel", 0, 1.5f, 0.8f, 0.5f, 0.0f, 0.025f },
    { "studio-surge", "Surge Analog Lead", "lead", "*", 2, 0.8f, 0.7f, 0.45f, 0.0f, 0.015f },
    { "studio-fifths", "Wide Fifths Lead", "lead", "*", 8, 0.8f, 0.7f, 0.4f, 0.0f, 0.015f },
    { "studio-choir", "Air Choir Pad", "pad", "*", 9, 2.0f, 0.7f, 0.35f, 0.0f, 0.1f },
    { "studio-sweep", "Evolving Sweep Pad", "pad", "*", 9, 2.0f, 0.7f, 0.35f, 0.0f, 0.1f },
    { "ref-trap-pluck", "Trap Silk Pluck", "lead", "trap", 6, 0.38f, 0.88f, 0.38f, 0.0f, 0.004f },
    { "ref-trap-strings", "Short String Hook", "strings", "trap", 11, 0.8f, 0.82f, 0.35f, 0.0f, 0.025f },
    { "trap-air-reed", "Air Reed", "lead", "trap", 0, 1.8f, 0.85f, 0.24f, 0.0f, 0.045f },
    { "trap-shadow-ensemble", "Shadow Ensemble", "pad", "trap", 9, 2.3f, 0.8f, 0.2f, 0.0f, 0.12f },
    { "trap-muted-mallet", "Muted Mallet", "lead", "trap", 5, 0.65f, 0.85f, 0.28f, 0.0f, 0.008f },
    { "ref-velvet-ep", "Velvet Electric Piano", "piano", "rnb|pop|hiphop", 5, 1.25f, 0.84f, 0.38f, 0.0f, 0.012f },
    { "ref-neon-keys", "Neon Electric Keys", "piano", "pop|rnb", 5, 0.85f, 0.92f, 0.64f, 0.0f, 0.006f },
    { "ref-silk-bell", "Silk Bell Pluck", "lead", "pop|rnb", 7, 0.55f, 0.8f, 0.48f, 0.0f, 0.004f },
    { "ref-dusk-lead", "Dusk Sine Lead", "lead", "hiphop|rnb", 0, 0.8f, 0.88f, 0.32f, 0.05f, 0.02f },
    { "ref-neon-lead", "Neon Synth Lead", "lead", "pop", 8, 0.75f, 0.84f, 0.48f, 0.0f, 0.018f },
    { "ref-warm-pad", "Warm Analog Pad", "pad", "pop|rnb|hiphop", 9, 2.4f, 0.78f, 0.32f, 0.0f, 0.16f },
    { "ref-air-pad", "Air Synth Pad", "pad", "pop|rnb", 9, 1.8f, 0.76f, 0.52f, 0.0f, 0.1f },
    { "ref-pulse-bass", "Round Pulse Bass", "bass", "pop|rnb", 3, 0.65f, 1.08f, 0.34f, 0.0f, 0.008f },
    { "ref-sub-bass", "Velvet Sub Bass", "bass", "hiphop|rnb", 0, 1.0f, 0.98f, 0.18f, 0.0f, 0.01f },
    { "ref-clean-guitar", "Clean Picked Guitar", "guitar", "pop|rnb", 10, 0.75f, 0.82f, 0.46f, 0.0f, 0.006f },
};

// The first row is the fallback of every lookup.
static constexpr SoundRow catalogueRows[] = {
    { "808-long", "808 Long", "808", "trap|drill|phonk|jersey", 0, 2.4f, 1.6f, 0.2f, 0.85f, 0.004f },
    { "808-dirty", "808 Dirty", "808", "trap|drill|phonk", 0, 1.8f, 2.2f, 0.35f, 0.9f, 0.004f },
    { "808-short", "808 Short", "808", "hiphop|jersey|pop|rnb", 0, 0.9f, 1.4f, 0.25f, 0.4f, 0.003f },
    { "808-slide", "808 Slide", "808", "drill|trap|phonk", 0, 2.1f, 1.8f, 0.28f, 1.0f, 0.004f },
    { "bass-reese", "Reese Bass", "bass", "dnb|ukg|edm", 4, 0.55f, 1.5f, 0.55f, 0.1f, 0.008f },
    { "bass-round", "Round Bass", "bass", "house|pop|rnb|gospel|country|folk|americana", 0, 0.7f, 1.2f, 0.3f, 0.15f, 0.01f },
    { "bass-moog", "Moog Bass", "bass", "funk|house|edm", 2, 0.5f, 1.4f, 0.48f, 0.12f, 0.008f },
    { "bass-finger", "Finger Bass", "bass", "funk|rnb|jazz|lofi|country|folk|americana|rock|hiphop|boombap|pop", 3, 0.35f, 1.1f, 0.4f, 0.08f, 0.006f },
    { "bass-afro", "Afro Bass", "bass", "afrobeats|reggaeton|dancehall", 1, 0.45f, 1.25f, 0.38f, 0.1f, 0.008f },
    { "bass-log", "ZARVIK Log Drum", "bass", "amapiano", 0, 0.4f, 1.0f, 0.45f, 0.0f, 0.002f },
    { "bass-sub", "Sub Bass", "bass", "trap|hiphop|boombap|drill|phonk", 0, 0.8f, 1.3f, 0.15f, 0.2f, 0.012f },
    { "pad-analog", "Analog Pad", "pad", "trap|drill|phonk|edm|house|pop|rnb|hiphop", 9, 2.4f, 1.05f, 0.4f, 0.0f, 0.13f },
    { "pad-dark", "Dark Pad", "pad", "trap|drill|phonk|dnb|ukg|hiphop", 9, 2.8f, 1.2f, 0.3f, 0.0f, 0.16f },
    { "pad-air", "Air Pad", "pad", "pop|rnb|house|amapiano|afrobeats", 9, 2.1f, 0.88f, 0.58f, 0.0f, 0.14f },
    { "pno-grand", "Natural Grand Piano", "piano", "pop|rnb|gospel|house|hiphop|lofi|jazz|edm|trap|drill|phonk|jersey|ukg|funk|afrobeats|amapiano|reggaeton|dancehall|boombap|dnb", 12, 1.85f, 0.92f, 0.54f, 0.0f, 0.006f },
    { "pno-rhodes", "Rhodes", "piano", "rnb|lofi|jazz|gospel|boombap|soul|hiphop", 5, 1.1f, 0.88f, 0.46f, 0.0f, 0.016f },
    { "pno-muted", "Muted Keys", "piano", "amapiano|afrobeats|house|rnb|pop|hiphop", 12, 0.55f, 0.96f, 0.38f, 0.0f, 0.008f },
    { "gtr-nylon", "Natural Nylon Guitar", "guitar", "country|folk|americana|rnb|lofi|pop|afrobeats|amapiano|reggaeton|funk|rock|dancehall|boombap|jazz|gospel|hiphop", 10, 0.72f, 0.82f, 0.5f, 0.0f, 0.005f },
    { "gtr-electric", "Electric Guitar", "guitar", "country|folk|americana|rock|pop|funk|hiphop|rnb", 10, 0.55f, 1.22f, 0.6f, 0.0f, 0.004f },
    { "gtr-muted", "Muted Guitar", "guitar", "trap|drill|rnb|pop|phonk|hiphop|country|folk", 6, 0.32f, 1.02f, 0.48f, 0.0f, 0.003f },
    { "str-ensemble", "Strings", "strings", "trap|rnb|pop|drill|hiphop|gospel|edm|house", 11, 2.7f, 0.92f, 0.44f, 0.0f, 0.18f },
    { "str-pizz", "Pizzicato", "strings", "pop|rnb|hiphop|lofi|house", 6, 0.26f, 0.88f, 0.52f, 0.0f, 0.003f },
    { "str-cello", "Cello", "strings", "rnb|lofi|gospel|trap|drill|jazz", 11, 2.1f, 1.02f, 0.34f, 0.0f, 0.13f },
    { "mel-pluck", "Pluck", "lead", "trap|drill|pop|phonk|jersey|hiphop", 6, 0.38f, 1.08f, 0.6f, 0.0f, 0.007f },
    { "mel-saw", "Saw Lead", "lead", "edm|house|pop|dnb|ukg", 8, 0.48f, 1.18f, 0.68f, 0.0f, 0.014f },
    { "mel-square", "Chip Lead", "lead", "phonk|jersey|edm", 1, 0.32f, 1.12f, 0.56f, 0.0f, 0.01f },
    { "mel-flute", "Soft Lead", "lead", "lofi|jazz|gospel", 0, 0.7f, 0.82f, 0.48f, 0.0f, 0.07f },
    { "mel-tape", "Tape Lead", "lead", "rnb|lofi|pop|trap|boombap|hiphop", 0, 0.85f, 0.86f, 0.46f, 0.0f, 0.055f },
    { "mel-guitar", "Guitar Lead", "lead", "country|folk|americana|rock|pop|funk", 10, 0.58f, 1.1f, 0.58f, 0.0f, 0.004f },
    { "mel-rhodes", "Rhodes", "piano", "rnb|lofi|jazz|gospel|boombap|soul|hiphop", 5, 1.1f, 0.88f, 0.46f, 0.0f, 0.016f },
    { "mel-bell", "Bell", "bells", "amapiano|afrobeats|pop|rnb|house", 7, 0.95f, 0.9f, 0.7f, 0.0f, 0.005f },
    { "ctr-pluck", "Counter Pluck", "counter", "trap|pop|drill|house|rnb|phonk", 6, 0.3f, 1.02f, 0.58f, 0.0f, 0.006f },
    { "ctr-guitar", "Answer Guitar", "counter", "country|folk|americana|rock|rnb|pop|hiphop|afrobeats|lofi", 10, 0.48f, 0.92f, 0.5f, 0.0f, 0.004f },
    { "ctr-bell", "Answer Bell", "counter", "pop|amapiano|house|rnb", 7, 0.52f, 0.88f, 0.66f, 0.0f, 0.005f },
    { "arp-saw", "Arp Saw", "arp", "house|edm|pop|dnb|ukg", 8, 0.22f, 1.08f, 0.66f, 0.0f, 0.005f },
    { "arp-pluck", "Arp Pluck", "arp", "trap|pop|rnb|amapiano|house|drill", 6, 0.18f, 0.98f, 0.62f, 0.0f, 0.004f },
    { "arp-bell", "Arp Bell", "arp", "pop|house|afrobeats|amapiano", 7, 0.28f, 0.88f, 0.68f, 0.0f, 0.004f },
    { "keys-dark-uk", "UK Dark Keys", "piano", "ukdrill|drill|trap|hiphop", 12, 1.2f, 0.95f, 0.28f, 0.0f, 0.012f },
    { "keys-soft-dusk", "Soft Dusk Keys", "piano", "hiphop|rnb|boombap|ukdrill", 12, 1.4f, 0.88f, 0.36f, 0.0f, 0.014f },
    { "ep-velvet", "Velvet EP", "piano", "rnb|boombap|hiphop|soul|gospel", 5, 1.35f, 0.82f, 0.38f, 0.0f, 0.022f },
    { "ep-warm-glow", "Warm Glow EP", "piano", "rnb|boombap|gospel|hiphop|soul", 5, 1.25f, 0.86f, 0.46f, 0.0f, 0.018f },
    { "bell-drill", "Drill Bell", "bells", "drill|ukdrill|trap|phonk", 7, 1.1f, 0.95f, 0.48f, 0.0f, 0.004f },
    { "bell-glass", "Glass Bell", "bells", "trap|ukdrill|hiphop|pop|phonk", 7, 0.85f, 0.88f, 0.78f, 0.0f, 0.003f },
    { "pluck-trap-crystal", "Trap Crystal", "lead", "trap|phonk|jersey|drill", 6, 0.28f, 1.15f, 0.74f, 0.0f, 0.004f },
    { "pluck-dark-mute", "Dark Mute Pluck", "lead", "hiphop|drill|ukdrill|trap", 6, 0.26f, 1.05f, 0.32f, 0.0f, 0.005f },
    { "pluck-warm-silk", "Warm Silk Pluck", "lead", "rnb|hiphop|boombap|pop", 6, 0.42f, 0.95f, 0.48f, 0.0f, 0.008f },
    { "keys-atm", "Atmosphere Keys", "pad", "ukdrill|trap|hiphop|rnb", 9, 2.2f, 0.9f, 0.34f, 0.0f, 0.1f },
    { "pad-cold-air", "Cold Air Pad", "pad", "ukdrill|trap|drill|hiphop", 9, 2.5f, 0.92f, 0.42f, 0.0f, 0.15f },
    { "pad-warm-bloom", "Warm Bloom Pad", "pad", "rnb|hiphop|boombap|pop|gospel", 9, 2.3f, 0.85f, 0.5f, 0.0f, 0.14f },
    { "texture-grain", "Grain Texture", "pad", "ukdrill|hiphop|drill|trap", 9, 1.8f, 1.05f, 0.3f, 0.0f, 0.09f },
    { "gtr-clean-rnb", "Clean R&B Guitar", "guitar", "rnb|pop|hiphop|soul", 10, 0.65f, 0.9f, 0.52f, 0.0f, 0.006f },
    { "gtr-ambient-wash", "Ambient Guitar", "guitar", "rnb|hiphop|ukdrill|lofi", 10, 1.4f, 0.78f, 0.38f, 0.0f, 0.04f },
    { "str-dark-low", "Dark Low Strings", "strings", "ukdrill|trap|drill|hiphop", 11, 2.4f, 0.95f, 0.28f, 0.0f, 0.16f },
    { "choir-soft-air", "Soft Air Choir", "pad", "rnb|hiphop|gospel|trap|boombap", 9, 2.6f, 0.8f, 0.4f, 0.0f, 0.18f },
    { "keys-chop", "Chopped Keys", "piano", "boombap|hiphop|lofi", 12, 0.45f, 0.98f, 0.42f, 0.0f, 0.004f },
    { "mallet-soft", "Soft Mallet", "bells", "trap|drill|ukdrill|hiphop|pop", 7, 0.7f, 0.85f, 0.55f, 0.0f, 0.006f },
    { "perc-melodic", "Melodic Perc", "bells", "trap|afrobeats|hiphop|ukdrill", 6, 0.22f, 1.0f, 0.5f, 0.0f, 0.003f },
    { "bass-808-growl", "808 Growl", "808", "trap|drill|ukdrill|phonk", 0, 2.2f, 2.4f, 0.32f, 0.92f, 0.005f },
    { "bell-trap-chime", "Trap Chime Bell", "bells", "trap|phonk", 7, 0.92f, 0.92f, 0.62f, 0.0f, 0.004f },
    { "pluck-trap-wire", "Trap Wire Pluck", "lead", "trap|phonk", 6, 0.3f, 1.12f, 0.58f, 0.0f, 0.004f },
    { "pad-trap-haze", "Trap Haze Pad", "pad", "trap|phonk|hiphop", 9, 2.35f, 0.88f, 0.36f, 0.0f, 0.13f },
    { "keys-drill-ice", "Drill Ice Keys", "piano", "ukdrill|drill", 12, 1.15f, 0.98f, 0.24f, 0.0f, 0.01f },
    { "mallet-drill-cold", "Cold Drill Mallet", "bells", "ukdrill|drill|trap", 7, 0.75f, 0.9f, 0.42f, 0.0f, 0.005f },
    { "texture-drill-fog", "Drill Fog Texture", "pad", "ukdrill|drill", 9, 1.95f, 1.02f, 0.26f, 0.0f, 0.11f },
    { "ep-rnb-silk", "R&B Silk EP", "piano", "rnb|soul|gospel", 5, 1.3f, 0.84f, 0.44f, 0.0f, 0.02f },
    { "organ-rnb-swell", "R&B Soft Organ", "piano", "rnb|gospel|soul", 9, 1.6f, 0.8f, 0.4f, 0.0f, 0.08f },
    { "pad-rnb-velvet", "R&B Velvet Pad", "pad", "rnb|soul|pop", 9, 2.4f, 0.82f, 0.48f, 0.0f, 0.15f },
};

// The values follow the field order of DrumKitStyle, and most are floats, so two swapped numbers
// still compile. Row order matters in three ways: the first row is the fallback, the first
// suitable "Retro" row wins when a retro kit is preferred, and the seeded pick indexes the rows in
// this order. Inserting a row can therefore change the kit an existing seed gives.
static constexpr DrumKitStyle kitRows[] = {
    { "trap-modern", "Trap Modern", "Modern", "trap|phonk", 52.0f, 1.15f, 0.38f, 0.42f, 1.6f, 190.0f, 0.72f, 0.18f, 0.55f, 0.85f, 0.28f, 890.0f, 0.1f, 0.35f },
    { "trap-retro", "Trap Retro", "Retro", "trap", 48.0f, 0.85f, 0.5f, 0.22f, 1.2f, 175.0f, 0.55f, 0.24f, 0.35f, 0.7f, 0.24f, 640.0f, 0.14f, 0.28f },
    { "drill-modern", "Drill Modern", "Modern", "drill", 50.0f, 1.25f, 0.32f, 0.5f, 1.8f, 205.0f, 0.8f, 0.16f, 0.62f, 0.9f, 0.26f, 980.0f, 0.08f, 0.4f },
    { "boom-retro", "Boom Bap Retro", "Retro", "boombap", 62.0f, 0.7f, 0.55f, 0.18f, 1.1f, 185.0f, 0.62f, 0.28f, 0.4f, 0.55f, 0.24f, 420.0f, 0.16f, 0.45f },
    { "boom-modern", "Boom Bap Modern", "Modern", "boombap", 58.0f, 0.95f, 0.42f, 0.3f, 1.35f, 195.0f, 0.68f, 0.2f, 0.48f, 0.68f, 0.26f, 520.0f, 0.12f, 0.38f },
    { "hiphop-modern", "Hip-Hop Modern", "Modern", "hiphop", 54.0f, 1.05f, 0.36f, 0.38f, 1.45f, 205.0f, 0.7f, 0.16f, 0.55f, 0.78f, 0.24f, 680.0f, 0.1f, 0.32f },
    { "hiphop-clean", "Hip-Hop Clean", "Modern", "hiphop", 52.0f, 1.12f, 0.34f, 0.4f, 1.5f, 210.0f, 0.72f, 0.14f, 0.58f, 0.82f, 0.26f, 760.0f, 0.09f, 0.3f },
    { "rnb-modern", "RnB Modern", "Modern", "rnb|pop", 56.0f, 0.9f, 0.44f, 0.28f, 1.25f, 188.0f, 0.58f, 0.22f, 0.42f, 0.62f, 0.22f, 710.0f, 0.13f, 0.32f },
    { "rnb-retro", "RnB Retro", "Retro", "rnb|gospel", 60.0f, 0.65f, 0.58f, 0.16f, 1.05f, 170.0f, 0.48f, 0.3f, 0.3f, 0.5f, 0.2f, 390.0f, 0.18f, 0.4f },
    { "house-modern", "House Modern", "Modern", "house|edm", 50.0f, 1.35f, 0.28f, 0.55f, 1.7f, 220.0f, 0.45f, 0.2f, 0.7f, 0.95f, 0.3f, 800.0f, 0.1f, 0.25f },
    { "house-retro", "House Retro 909", "Retro", "house", 48.0f, 1.1f, 0.34f, 0.6f, 1.4f, 210.0f, 0.4f, 0.22f, 0.75f, 0.88f, 0.28f, 760.0f, 0.11f, 0.22f },
    { "edm-modern", "EDM Modern", "Modern", "edm", 47.0f, 1.45f, 0.26f, 0.62f, 1.9f, 230.0f, 0.5f, 0.15f, 0.8f, 1.0f, 0.32f, 920.0f, 0.08f, 0.2f },
    { "dnb-modern", "DnB Modern", "Modern", "dnb", 55.0f, 1.3f, 0.22f, 0.58f, 1.75f, 240.0f, 0.85f, 0.12f, 0.7f, 1.1f, 0.3f, 1100.0f, 0.07f, 0.3f },
    { "afro-modern", "Afrobeats Modern", "Modern", "afrobeats|amapiano", 64.0f, 0.88f, 0.4f, 0.26f, 1.2f, 200.0f, 0.5f, 0.18f, 0.45f, 0.75f, 0.26f, 650.0f, 0.12f, 0.5f },
    { "amapiano", "Amapiano Log", "Modern", "amapiano", 60.0f, 0.8f, 0.46f, 0.2f, 1.15f, 180.0f, 0.42f, 0.2f, 0.38f, 0.7f, 0.24f, 240.0f, 0.22f, 0.55f },
    { "reggaeton", "Dembow Modern", "Modern", "reggaeton|dancehall", 54.0f, 1.05f, 0.36f, 0.34f, 1.4f, 198.0f, 0.6f, 0.18f, 0.52f, 0.8f, 0.26f, 700.0f, 0.11f, 0.35f },
    { "jersey", "Jersey Club", "Modern", "jersey", 58.0f, 1.2f, 0.24f, 0.48f, 1.65f, 250.0f, 0.75f, 0.1f, 0.85f, 1.05f, 0.3f, 1300.0f, 0.06f, 0.25f },
    { "ukg", "UKG Modern", "Modern", "ukg", 53.0f, 1.12f, 0.3f, 0.4f, 1.5f, 215.0f, 0.58f, 0.16f, 0.6f, 0.92f, 0.28f, 860.0f, 0.09f, 0.28f },
    { "funk-retro", "Funk Retro", "Retro", "funk", 68.0f, 0.75f, 0.48f, 0.2f, 1.15f, 178.0f, 0.52f, 0.26f, 0.38f, 0.58f, 0.24f, 480.0f, 0.15f, 0.42f },
    { "rock-retro", "Rock Retro", "Retro", "rock", 70.0f, 0.95f, 0.36f, 0.45f, 1.5f, 160.0f, 0.7f, 0.2f, 0.55f, 0.6f, 0.28f, 350.0f, 0.14f, 0.5f },
    { "rock-modern", "Rock Modern", "Modern", "rock", 66.0f, 1.1f, 0.3f, 0.5f, 1.65f, 155.0f, 0.78f, 0.16f, 0.62f, 0.72f, 0.3f, 400.0f, 0.12f, 0.48f },
    { "pop-modern", "Pop Modern", "Modern", "pop", 55.0f, 1.0f, 0.4f, 0.32f, 1.3f, 200.0f, 0.55f, 0.2f, 0.5f, 0.78f, 0.26f, 740.0f, 0.11f, 0.3f },
    { "country-kit", "Country Pocket", "Modern", "country|folk|americana", 58.0f, 0.92f, 0.42f, 0.28f, 1.2f, 185.0f, 0.52f, 0.22f, 0.42f, 0.65f, 0.24f, 520.0f, 0.14f, 0.38f },
    { "lofi-retro", "Lo-fi Retro", "Retro", "lofi|jazz", 64.0f, 0.55f, 0.62f, 0.1f, 0.9f, 165.0f, 0.4f, 0.36f, 0.22f, 0.42f, 0.18f, 310.0f, 0.2f, 0.55f },
    { "gospel-retro", "Gospel Retro", "Retro", "gospel", 61.0f, 0.68f, 0.52f, 0.14f, 1.0f, 172.0f, 0.46f, 0.28f, 0.32f, 0.48f, 0.2f, 360.0f, 0.17f, 0.38f },
};

// drumKitStyles hands out a bare pointer, so callers have only drumKitStyleCount to tell them
// where the table ends. A row added without raising the constant stops the build here.
static_assert(std::size(kitRows) == drumKitStyleCount);

// Copies the rows in order into presets that own their place in one vector. The order must
// survive, since candidate lists and the catalogue fallback depend on it.
std::vector<SoundPreset> presetsOf(const SoundRow* rows, size_t count)
{
    std::vector<SoundPreset> presets;
    // Sizes the vector once, so that filling it doesn't reallocate and move the presets built so
    // far.
    presets.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& r = rows[i];
        // Positional again: this list has to match the member order of SoundPreset.
        presets.push_back({ r.id, r.displayName, r.family, r.genres, r.synthType, r.decay, r.drive, r.tone,
                            r.glide, r.attack });
    }
    return presets;
}

// Index of a seeded value in a list of count entries. The count must not be zero, as that would
// divide by zero; both callers return early on an empty list.
uint32_t unsignedMod(uint32_t value, size_t count)
{
    return value % static_cast<uint32_t>(count);
}

// Whole-word, case-sensitive comparison, unlike genreListMatches, which searches inside a text.
// "ukdrill" is thus not "drill" here, and a genre variant needs its own entry in each list it
// should belong to.
bool isOneOf(const juce::String& text, std::initializer_list<const char*> words)
{
    for (const auto* w : words)
        if (text == w)
            return true;
    return false;
}

// The preference list of a genre group for a family, first choice first; empty when the
// group prefers nothing for that family.
std::vector<const char*> preferredSounds(const juce::String& genre, const juce::String& family, uint32_t seed)
{
    // The lowest seed bit splits some genres into two variants. Callers may add an offset to the
    // seed first, so the parity tested here need not be that of the profile's seed.
    const bool odd = (seed & 1u) != 0;
    if (isOneOf(genre, { "country", "folk", "americana" }))
    {
        if (family == "bass")
            return { "bass-finger", "bass-round" };
        // Both guitars suit all three genres in the catalogue, so the first entry is the one
        // taken: an odd seed gives gtr-electric, an even one gtr-nylon.
        if (family == "guitar")
            return odd ? std::vector<const char*> { "gtr-electric", "gtr-nylon" }
                       : std::vector<const char*> { "gtr-nylon", "gtr-electric" };
        if (family == "lead")
            return { "mel-guitar" };
        if (family == "counter")
            return { "ctr-guitar" };
        // An empty list means no preference, not no sound: pickCatalogSound goes on to its seeded
        // pick. Country piano, for example, has no suited row either, so that pick runs over the
        // whole piano family.
        return {};
    }
    if (genre == "rock")
    {
        if (family == "bass")
            return { "bass-finger" };
        if (family == "guitar")
            return { "gtr-electric" };
        if (family == "lead" && odd)
            return { "mel-guitar" };
        return {};
    }
    if (isOneOf(genre, { "edm", "house", "dnb", "ukg", "jersey" }))
    {
        if (family == "bass")
        {
            // bass-reese lists both of these genres, so it is found first for them. The other
            // genres of this branch start at bass-moog.
            if (genre == "dnb" || genre == "ukg")
                return { "bass-reese", "bass-moog", "bass-round" };
            return { "bass-moog", "bass-round" };
        }
        // A preference counts only if the sound is among the candidates. mel-saw lists edm, house,
        // dnb and ukg but not jersey, which has lead rows of its own, so a jersey lead falls
        // through to the seeded pick.
        if (family == "lead")
            return { "mel-saw" };
        if (family == "arp")
            return { "arp-saw" };
        return {};
    }
    if (isOneOf(genre, { "trap", "drill", "phonk", "hiphop", "boombap" }))
    {
        if (family == "808")
        {
            // Built from the most particular choice to the most general, since the first id found
            // among the candidates wins. For trap, seed 15 divides by 5 and by 3 and gives
            // bass-808-growl, seed 9 gives 808-dirty and seed 7 gives 808-long. Drill with seed 15
            // is odd and gives 808-slide ahead of the growl. Changing the order of these pushes
            // changes the sound of existing seeds.
            std::vector<const char*> list;
            // 808-short is the one 808 row that lists hiphop, so it is both the first preference
            // and the sole candidate, and the seed tests below don't affect this genre.
            if (genre == "hiphop")
                list.push_back("808-short");
            if (genre == "drill" && odd)
                list.push_back("808-slide");
            if (seed % 5u == 0)
                list.push_back("bass-808-growl");
            if (seed % 3u == 0)
                list.push_back("808-dirty");
            list.push_back("808-long");
            list.push_back("808-slide");
            return list;
        }
        if (family == "bass")
            return { "bass-sub", "bass-finger" };
        return {};
    }
    if (isOneOf(genre, { "rnb", "gospel", "lofi", "jazz" }))
    {
        // bass-finger doesn't list gospel, so gospel passes over it and gets bass-round; the other
        // three genres get bass-finger.
        if (family == "bass")
            return { "bass-finger", "bass-round" };
        if (family == "piano")
        {
            // Two independent seed tests, by 2 and by 3, spread the choice. For rnb, seed 8 is
            // even and gives ep-rnb-silk, seed 9 gives ep-velvet, seed 7 gives ep-warm-glow, and
            // seed 5 (odd, remainder 2) reaches mel-rhodes. Lofi and jazz are not listed by the
            // three "ep-" rows, so they get pno-rhodes on even seeds and mel-rhodes on odd ones.
            std::vector<const char*> list;
            if (!odd)
                list.push_back("ep-rnb-silk");
            if (seed % 3u == 0)
                list.push_back("ep-velvet");
            else if (seed % 3u == 1)
                list.push_back("ep-warm-glow");
            if (!odd)
                list.push_back("pno-rhodes");
            list.push_back("mel-rhodes");
            return list;
        }
        // Among these genres only rnb is listed by this row; gospel, lofi and jazz have other
        // suited guitars and go on to the seeded pick.
        if (family == "guitar")
            return { "gtr-clean-rnb" };
        return {};
    }
    if (genre == "funk")
    {
        if (family == "bass")
            return { "bass-finger", "bass-moog" };
        if (family == "guitar")
            return { "gtr-electric" };
        return {};
    }
    if (isOneOf(genre, { "afrobeats", "amapiano", "reggaeton", "dancehall" }))
    {
        if (family == "bass")
        {
            // bass-log is the only bass row that lists amapiano, and bass-afro lists the other
            // three genres, so each genre here gets its first entry.
            if (genre == "amapiano")
                return { "bass-log", "bass-afro" };
            return { "bass-afro" };
        }
        return {};
    }
    if (genre == "pop" && family == "bass")
    {
        // Both rows suit pop, so one seed in three gives bass-round. chooseSoundPalette passes its
        // seed plus 23: a profile seed of 1 arrives as 24, which divides by 3.
        if (seed % 3u == 0)
            return { "bass-round", "bass-finger" };
        return { "bass-finger" };
    }
    // Genres without a branch, such as "ukdrill" and "ukhiphop", end here and rely on the seeded
    // pick for every family.
    return {};
}

// Returns the candidate itself, not a copy, so the pointer stays valid as long as the table behind
// the list. A nullptr is an ordinary result: the sound may exist in the catalogue but not suit the
// genre.
const SoundPreset* candidateWithId(const std::vector<const SoundPreset*>& candidates, const char* id)
{
    for (const auto* c : candidates)
        if (c->id == id)
            return c;
    return nullptr;
}

// Five genres prefer a retro kit whatever the seed, house and rock only on even seeds. The answer
// is a preference: chooseDrumKitStyle still needs a suited row of that era.
bool prefersRetroKit(const juce::String& genre, uint32_t seed)
{
    if (isOneOf(genre, { "boombap", "lofi", "funk", "jazz", "gospel" }))
        return true;
    return (seed & 1u) == 0 && (genre == "house" || genre == "rock");
}
} // namespace

// The local static is built on the first call, which allocates, and is returned unchanged
// afterwards. The language makes that first build happen once even if several threads arrive
// together. Callers keep addresses of its elements, so the vector must stay constant.
const std::vector<SoundPreset>& builtinInstrumentTable()
{
    static const auto table = presetsOf(builtinRows, std::size(builtinRows));
    return table;
}

// Built once in the same way as the built-in table. These are the rows the genre picks choose
// from; the built-in sounds are reached here only by id.
const std::vector<SoundPreset>& soundCatalogue()
{
    static const auto table = presetsOf(catalogueRows, std::size(catalogueRows));
    return table;
}

const DrumKitStyle* drumKitStyles() noexcept
{
    return kitRows;
}

// A linear search by exact id, built-in sounds first, so an id present in both tables would give
// the built-in one. It never fails, which means a misspelt id plays as the fallback sound rather
// than raising an error; a caller that must know the difference has to compare the returned id.
const SoundPreset& findSoundPreset(const juce::String& id)
{
    for (const auto& p : builtinInstrumentTable())
        if (p.id == id)
            return p;
    const auto& catalogue = soundCatalogue();
    for (const auto& p : catalogue)
        if (p.id == id)
            return p;
    return catalogue.front();
}

const DrumKitStyle& findDrumKitStyle(const juce::String& id)
{
    for (const auto& k : kitRows)
        if (id == k.id)
            return k;
    return kitRows[0];
}

// A plain text search, not a split at "|". The genre "drill" also matches a list that holds only
// "ukdrill", while "ukdrill" doesn't match one that holds only "drill". A new genre name that
// contains an older one will therefore bring its rows to the older genre too.
bool genreListMatches(const juce::String& genres, const juce::String& genre)
{
    if (genre.isEmpty())
        return true;
    // Has to come before the text search, so that a row for "*" is kept apart from named genres
    // instead of being searched as text.
    if (genres == "*")
        return genre == "*";
    return genres.contains(genre);
}

const DrumKitStyle& chooseDrumKitStyle(const juce::String& genre, uint32_t seed)
{
    std::vector<const DrumKitStyle*> candidates;
    for (const auto& k : kitRows)
        if (genreListMatches(k.genres, genre))
            candidates.push_back(&k);
    // Reached by genres no kit lists, such as "ukdrill"; it also keeps the modulo below from
    // dividing by zero.
    if (candidates.empty())
        return kitRows[0];

    // Takes the first retro row in table order and ignores the seed from here on. Gospel suits
    // both rnb-retro and gospel-retro, and gets rnb-retro because it stands earlier. With no retro
    // row among the candidates, control drops to the seeded pick.
    if (prefersRetroKit(genre, seed))
        for (const auto* k : candidates)
            if (juce::String(k->era).equalsIgnoreCase("Retro"))
                return *k;

    // The unsigned product wraps at 32 bits, which is well defined and gives the same index on
    // every platform. Both constants are odd, so with two candidates an even seed takes the second
    // and an odd seed the first: trap with seed 0 gives trap-retro, with seed 1 trap-modern.
    return *candidates[unsignedMod(seed * 0x9E3779B1u + 0x9E3779B9u, candidates.size())];
}

std::vector<const SoundPreset*> catalogueCandidates(const juce::String& genre, const juce::String& family)
{
    // Filled in one pass and both in table order, so a seeded index means the same row on every
    // run.
    std::vector<const SoundPreset*> suited, ofFamily;
    for (const auto& p : soundCatalogue())
    {
        if (p.family != family)
            continue;
        ofFamily.push_back(&p);
        if (genreListMatches(p.genres, genre))
            suited.push_back(&p);
    }
    // The wider list is used only when no row of the family suits the genre. Amapiano is in no 808
    // row, for example, so its 808 is picked from all five of them. An empty result can only mean
    // an unknown family.
    return suited.empty() ? ofFamily : suited;
}

const SoundPreset* genreSoundCandidates(const std::vector<const SoundPreset*>& candidates,
                                        const juce::String& genre, const juce::String& family, uint32_t seed)
{
    // The outer loop runs over the preferences, so their order decides and the order of the
    // candidates doesn't matter. Ids that aren't candidates are skipped without notice.
    for (const auto* id : preferredSounds(genre, family, seed))
        if (const auto* row = candidateWithId(candidates, id))
            return row;
    return nullptr;
}

// Picks in a fixed order: preference, then the occasional natural instrument, then a seeded index.
// Each step returns at once, so a later one sees only what the earlier ones left open, and the
// result is a reference into the catalogue in every case.
const SoundPreset& pickCatalogSound(const juce::String& genre, const juce::String& family, uint32_t seed)
{
    const auto candidates = catalogueCandidates(genre, family);
    // An unknown family still yields a sound, the first catalogue row, which is an 808 whatever
    // family was asked for.
    if (candidates.empty())
        return soundCatalogue().front();
    if (const auto* preferred = genreSoundCandidates(candidates, genre, family, seed))
        return *preferred;

    // A natural piano or nylon guitar now and then keeps seeded picks from always landing
    // on the synthetic rows.
    Lcg48 rng(seed * 1664525u + 1013904223u);
    // The generator is seeded from the argument alone, so the same seed repeats the same draw. A
    // draw below 0.22 doesn't settle it: pno-grand must also be a candidate, and for ukdrill it
    // isn't, so that genre goes on to the final pick.
    if (family == "piano" && rng.nextFloat() < 0.22f)
        if (const auto* grand = candidateWithId(candidates, "pno-grand"))
            return *grand;
    // The same rule for guitars. gtr-nylon doesn't list trap, for instance, so a trap guitar goes
    // to the final pick whatever the draw.
    if (family == "guitar" && rng.nextFloat() < 0.22f)
        if (const auto* nylon = candidateWithId(candidates, "gtr-nylon"))
            return *nylon;

    // Wraps at 32 bits like the kit pick, with other constants. A single candidate is returned for
    // every seed: gospel has one suited lead, mel-flute. Since the index depends on the length of
    // the list, adding a catalogue row can change the sounds of old seeds in the genres it lists.
    return *candidates[unsignedMod(seed * 0x85EBCA77u + 0x85EBCA6Bu, candidates.size())];
}

// Reads only the family and seed before writing the choices, so both must be set beforehand. The
// melodic layers come last, after uses808, the kit, the 808 and the bass are in the profile.
void chooseSoundPalette(StyleProfile& profile)
{
    const auto& genre = profile.family;
    const uint32_t seed = profile.seed;
    // Tells whether the beat uses an 808 at all. The 808 patch below is chosen and stored either
    // way, so its fields are filled even when this is false.
    profile.uses808 = isOneOf(genre, { "trap", "drill", "hiphop", "phonk", "ukdrill", "ukhiphop" });

    const auto& kit = chooseDrumKitStyle(genre, seed);
    profile.kitId = kit.id;
    profile.kitName = kit.displayName;
    profile.kitEra = kit.era;

    // Outside the trap family a long 808 smears the groove, so those genres get the short one.
    const auto* eight08 = &pickCatalogSound(genre, "808", seed + 11u);
    // Replaces the pick only for genres that use an 808 but that is808Family rejects, and leaves
    // it alone if its id already contains "short". Hiphop arrives here with 808-short and keeps
    // it. The pointer may be redirected freely, as both functions return references into lasting
    // tables.
    if (profile.uses808 && !is808Family(genre) && !eight08->id.contains("short"))
        eight08 = &findSoundPreset("808-short");
    profile.eight08PatchId = eight08->id;
    profile.eight08PatchName = eight08->displayName;

    // The offsets 11 and 23 give the 808 and the bass different seeds, so their parity and
    // remainder tests don't run on the same number. Changing an offset changes the sound every
    // existing seed gives.
    const auto& bass = pickCatalogSound(genre, "bass", seed + 23u);
    profile.bassPatchId = bass.id;
    profile.bassPatchName = bass.displayName;

    // The return value decides who fills the melodic layers: chooseMelodySound runs only when
    // chooseReferenceSounds returns false.
    if (!chooseReferenceSounds(profile))
        chooseMelodySound(profile);
}
