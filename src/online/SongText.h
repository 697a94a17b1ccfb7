#pragma once

#include <juce_core/juce_core.h>

// The one key of every song cache and of all title and artist matching: lower case, words of
// a-z and 0-9 separated by single spaces. Accented letters and all other characters become
// word breaks, so "Beyoncé" and "Beyonc" do not meet but "AC/DC" and "ac dc" do.
juce::String normaliseSongText(const juce::String& text);
