#pragma once

#include "core/SongModel.h"
#include "style/UserTaste.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>

// Documents / "ZARVIK Trelm" / "user_prefs.xml"; creates the "ZARVIK Trelm" folder when
// missing. Invalid when the system names no Documents folder.
juce::File userPrefsFile();

// Counts and sums over every composed take, kept in "user_prefs.xml". No lock: its users
// run on the message thread, and a short-lived store elsewhere reads the file on its own.
class UserPrefsStore
{
public:
    using CountMap = std::map<juce::String, int32_t>; // ordered by code point

    static constexpr size_t maxKeysPerMap = 48;

    // Loads the file; a missing or unreadable one leaves the store empty.
    UserPrefsStore();

    // Replaces the whole store with the file's content; the file itself is left alone.
    void load();
    void save() const;

    // Counts one composed take and saves.
    void learn(const juce::String& genre, const juce::String& emotion, const juce::String& reference,
               const Beat& beat, float energy, float darkness, float density, float swing, float leap);

    UserTaste toTaste() const;

    // With learned takes, a blank genre or emotion becomes the user's usual one.
    void fillBlanksFromTaste(juce::String& genre, juce::String& emotion) const;

    juce::String topGenre(const juce::String& defaultGenre) const;
    juce::String topEmotion(const juce::String& defaultEmotion) const;

    CountMap genres, emotions, families, references;
    float sumEnergy = 0.0f, sumDarkness = 0.0f, sumDensity = 0.0f, sumSwing = 0.0f, sumLeap = 0.0f,
          sumBpm = 0.0f;
    int32_t minorVotes = 0, majorVotes = 0;
    int32_t samples = 0;

private:
    void clear();
};
