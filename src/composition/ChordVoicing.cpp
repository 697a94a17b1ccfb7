/*
 * Turns four chord tones into an ascending list of MIDI notes. buildVoicing draws a style, layOut
 * places the tones with the important ones first, thin cuts from the end, and then the list is
 * sorted and moved by octaves towards the previous chord's top note. Thinning must come before the
 * sort, because it relies on the laid-out order, and octave fitting after it, because it takes the
 * last note as the top.
 */
#include "composition/ChordVoicing.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// Indexed by the enum's value, so both must keep the same order.
static constexpr const char* voicingStyleNames[] = {
    "shell", "triad", "seventh", "open", "spread", "broken", "stab",
};

int clampMidi(int note) { return std::clamp(note, 0, 127); }

// Low complexity decides first, then fullness; m only picks within the group found. Complexity
// 0.6, fullness 0.5 and m 0.5 give open.
VoicingStyle chooseStyle(float fullness, float complexity, bool extensions, float m)
{
    if (complexity < 0.35f)
        return m < 0.55f ? VoicingStyle::shell : VoicingStyle::stab;
    if (fullness < 0.35f)
        return m < 0.5f ? VoicingStyle::shell : VoicingStyle::triad;
    if (fullness < 0.65f)
        return m < 0.45f ? VoicingStyle::triad : (m < 0.75f ? VoicingStyle::open : VoicingStyle::broken);
    if (extensions)
        return m < 0.4f ? VoicingStyle::seventh : (m < 0.7f ? VoicingStyle::spread : VoicingStyle::open);
    return m < 0.55f ? VoicingStyle::open : VoicingStyle::spread;
}

std::vector<int> layOut(VoicingStyle style, int root, int third, int fifth, int seventh, float fullness,
                        float complexity, bool extensions, Lcg48& rng)
{
    std::vector<int> n;
    auto add = [&n](int note) { n.push_back(clampMidi(note)); };
    switch (style)
    {
        case VoicingStyle::shell:
            add(root - 12);
            add(third);
            if (extensions && fullness > 0.55f && rng.nextFloat() < 0.45f)
                add(seventh);
            break;
        case VoicingStyle::triad:
            add(complexity > 0.5f ? root - 12 : root);
            add(third);
            add(fifth);
            break;
        case VoicingStyle::seventh:
            add(root - 12);
            add(third);
            add(fifth);
            add(seventh);
            // Adds the ninth, an octave and a whole tone above the root. The draw is made only
            // when extensions are allowed.
            if (extensions && rng.nextFloat() < 0.35f)
                add(root + 14);
            break;
        case VoicingStyle::open:
            add(root - 12);
            add(fifth);
            // Raising the third opens the chord: tones 60, 64, 67 become 48, 67, 76.
            add(third + 12);
            break;
        case VoicingStyle::spread:
            add(root - 12);
            add(third);
            add(fifth);
            add(root + 12);
            break;
        case VoicingStyle::broken:
            add(root);
            add(third);
            add(fifth);
            if (extensions)
                add(seventh);
            break;
        case VoicingStyle::stab:
            add(root);
            add(fifth);
            if (complexity > 0.4f)
                add(third);
            break;
    }
    return n;
}

// Simple parts keep only the first tones laid out: the bass note and the colour tone.
void thin(std::vector<int>& notes, float complexity)
{
    // At complexity 0.5 a seventh voicing keeps its low root, third and fifth and loses the
    // seventh.
    if (complexity < 0.4f && notes.size() > 2)
        notes.resize(2);
    else if (complexity < 0.55f && notes.size() > 3)
        notes.resize(3);
}

void sortUnique(std::vector<int>& notes)
{
    std::sort(notes.begin(), notes.end());
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
}

// Ties keep the lower shift, so an equally close chord never climbs.
void fitOctave(std::vector<int>& notes, int top, int reference)
{
    static constexpr int shifts[] = { -24, -12, 0, 12, 24 };
    int best = shifts[0];
    int bestDistance = std::abs(top + best - reference);
    for (int shift : shifts)
    {
        const int distance = std::abs(top + shift - reference);
        // Top 76 with reference 64 moves down 12. Top 70 with reference 64 is 6 away both unmoved
        // and an octave lower, and the lower one stays.
        if (distance < bestDistance)
        {
            best = shift;
            bestDistance = distance;
        }
    }
    if (best == 0)
        return;
    for (auto& note : notes)
        note = clampMidi(note + best);
}
} // namespace

juce::String voicingStyleName(VoicingStyle style)
{
    const auto v = static_cast<int>(style);
    return v >= 0 && v < static_cast<int>(std::size(voicingStyleNames)) ? voicingStyleNames[v] : "triad";
}

TaggedNoteList buildVoicing(int root, int third, int fifth, int seventh, float fullness, float complexity,
                            bool extensions, int previousTop, Lcg48& rng)
{
    fullness = std::clamp(fullness, 0.0f, 1.0f);
    complexity = std::clamp(complexity, 0.0f, 1.0f);
    // Drawn first and in every call; a second draw depends on the style.
    const float m = rng.nextFloat();
    const auto style = chooseStyle(fullness, complexity, extensions, m);

    TaggedNoteList result;
    // The tones are clamped before use, and layOut clamps again because its octave offsets can
    // leave the MIDI range.
    result.notes = layOut(style, clampMidi(root), clampMidi(third), clampMidi(fifth), clampMidi(seventh), fullness,
                          complexity, extensions, rng);
    thin(result.notes, complexity);
    sortUnique(result.notes);
    if (!result.notes.empty() && previousTop > 0)
    {
        fitOctave(result.notes, result.notes.back(), previousTop);
        // An octave move can clamp two notes onto the edge of the keyboard.
        sortUnique(result.notes);
    }
    result.style = style;
    result.tag = voicingStyleName(style);
    return result;
}

void nearestOctaveToLast(std::vector<int>& notes, int referencePitch)
{
    // The last element is taken as the top, so the list should be ascending. Notes that clamping
    // makes equal stay in the list, unlike in buildVoicing.
    if (notes.empty() || referencePitch <= 0)
        return;
    fitOctave(notes, notes.back(), referencePitch);
}
