#include "core/AppFolders.h"
#include "sound/SoundFontFile.h"
#include "sound/SoundFontSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// A held note of every preset of every built-in font sits on zero: a sample whose loop is
// off centre turns each sustained chord into a steady offset under the whole mix.
TEST(BuiltInFonts, everyPresetHoldsANoteWithoutOffset)
{
    const auto folder = findProgramResourceFolder("Instruments");
    const auto fonts = folder.findChildFiles(juce::File::findFiles, false, "*.sf2");
    ASSERT_EQ(fonts.size(), 18) << folder.getFullPathName();
    constexpr int rate = 44100;
    for (const auto& file : fonts)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        MemorySoundFontStream stream(bytes.getData(), bytes.getSize());
        auto synth = SoundFontSynth::load(stream);
        ASSERT_NE(synth, nullptr) << file.getFileName();
        synth->setOutput(SoundFontSynth::stereoInterleaved, (float) rate, 0.0f);
        for (int preset = 0; preset < synth->presetCount(); ++preset)
            for (const int key : { 60, 72 })
            {
                synth->reset();
                std::vector<float> held(2 * rate * 4);
                synth->noteOn(preset, key, 0.8f);
                synth->render(held.data(), rate * 4);
                // The sustain, after the attack has settled.
                double sum = 0, squares = 0;
                for (size_t i = 2 * rate; i < held.size(); ++i)
                {
                    sum += held[i];
                    squares += (double) held[i] * held[i];
                }
                const double frames = (double) (held.size() - 2 * rate);
                const double rms = std::sqrt(squares / frames);
                if (rms < 0.01)
                    continue; // a one-shot that has died away
                EXPECT_LT(std::abs(sum / frames) / rms, 0.01)
                    << file.getFileName() << " preset " << preset << " key " << key << " mean " << sum / frames << " rms " << rms;
            }
    }
}
