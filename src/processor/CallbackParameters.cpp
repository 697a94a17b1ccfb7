/*
 * Turns the parameter names into pointers to the value tree's atomics, once, so that later reads
 * only follow a pointer. The atomics belong to the tree, so the result must not be used after the
 * tree is gone.
 */
#include "processor/CallbackParameters.h"

CallbackParameters CallbackParameters::from(juce::AudioProcessorValueTreeState& tree)
{
    // An ID the tree does not know gives null rather than an error, so a misspelt name here shows
    // up only as a control stuck at its fallback.
    auto raw = [&tree](const char* id) -> Raw { return tree.getRawParameterValue(id); };
    // The empty braces set each pointer to null, so a member added to the struct but not filled
    // below still reads as its fallback.
    CallbackParameters p {};
    p.followHost = raw("followHost");
    p.hatMix = raw("hatMix");
    p.fxOn = raw("fxOn");
    p.gain = raw("gain");
    p.fxTone = raw("fxTone");
    // The master chain's IDs are spelt out again in applyMasterChainSettings for export; a renamed
    // ID must change in both places, or live sound and export drift apart.
    p.compThresh = raw("fxCompThresh");
    p.compRatio = raw("fxCompRatio");
    p.compAttack = raw("fxCompAttack");
    p.compRelease = raw("fxCompRelease");
    p.compMakeup = raw("fxCompMakeup");
    p.compKnee = raw("fxCompKnee");
    p.compMix = raw("fxCompMix");
    p.compBypass = raw("fxCompBypass");
    p.delayTime = raw("fxDelayTime");
    p.delaySync = raw("fxDelaySync");
    p.delayDivision = raw("fxDelayDivision");
    p.delayFeedback = raw("fxDelayFeedback");
    p.delayMix = raw("fxDelayMix");
    p.delayWidth = raw("fxDelayWidth");
    p.delayPingPong = raw("fxDelayPingPong");
    p.delayLowCut = raw("fxDelayLowCut");
    p.delayHighCut = raw("fxDelayHighCut");
    p.delayOutput = raw("fxDelayOutput");
    p.delayBypass = raw("fxDelayBypass");
    p.reverbType = raw("fxReverbType");
    p.reverbPreDelay = raw("fxReverbPreDelay");
    p.reverbSync = raw("fxReverbSync");
    p.reverbDivision = raw("fxReverbDivision");
    p.reverbDecay = raw("fxReverbDecay");
    p.reverbRoom = raw("fxReverbRoom");
    p.reverbDamp = raw("fxReverbDamp");
    p.reverbLowCut = raw("fxReverbLowCut");
    p.reverbHighCut = raw("fxReverbHighCut");
    p.reverbWidth = raw("fxReverbWidth");
    p.reverbEarly = raw("fxReverbEarly");
    p.reverbWet = raw("fxReverbWet");
    p.reverbOutput = raw("fxReverbOutput");
    p.reverbBypass = raw("fxReverbBypass");
    p.limitInput = raw("fxLimitInput");
    p.limitCeiling = raw("fxLimitCeiling");
    p.limitRelease = raw("fxLimitRelease");
    p.limitLookahead = raw("fxLimitLookahead");
    p.limitStereoLink = raw("fxLimitStereoLink");
    p.limitTruePeak = raw("fxLimitTruePeak");
    p.limitOutput = raw("fxLimitOutput");
    p.limitBypass = raw("fxLimitBypass");
    p.limitAutoRelease = raw("fxLimitAutoRelease");
    return p;
}
