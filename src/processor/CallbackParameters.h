#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The parameters the audio callback reads, looked up once: on the audio thread each is a
// lock-free load, with no search by name and no text made.
struct CallbackParameters
{
    using Raw = const std::atomic<float>*;

    Raw followHost, hatMix, fxOn, gain, fxTone;
    Raw compThresh, compRatio, compAttack, compRelease, compMakeup, compKnee, compMix, compBypass;
    Raw delayTime, delaySync, delayDivision, delayFeedback, delayMix, delayWidth, delayPingPong, delayLowCut,
        delayHighCut, delayOutput, delayBypass;
    Raw reverbType, reverbPreDelay, reverbSync, reverbDivision, reverbDecay, reverbRoom, reverbDamp, reverbLowCut,
        reverbHighCut, reverbWidth, reverbEarly, reverbWet, reverbOutput, reverbBypass;
    Raw limitInput, limitCeiling, limitRelease, limitLookahead, limitStereoLink, limitTruePeak, limitOutput,
        limitBypass, limitAutoRelease;

    static CallbackParameters from(juce::AudioProcessorValueTreeState& tree);

    // A parameter this build lacks reads as its fallback.
    static float read(Raw raw, float fallback) noexcept { return raw != nullptr ? raw->load() : fallback; }
    static bool isOn(Raw raw, bool fallback) noexcept { return read(raw, fallback ? 1.0f : 0.0f) > 0.5f; }
};
