/*
 * Gives the ad tests their files and their lists to compare. The writers create the parent folders
 * themselves, so a test can name a deep path straight away. A failed ASSERT inside a writer leaves
 * only the writer: the test counts as failed but runs on. The other helpers build an AdItem or
 * reduce a list to ids.
 */
#pragma once

#include "editor/AdSources.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <map>

// Small ads written by the tests themselves: pictures through JUCE's writers, a GIF byte by
// byte, and files that are no picture at all.
namespace zarvik::test
{
inline void writeImage(const juce::File& file, juce::ImageFileFormat& format)
{
    juce::Image image(juce::Image::RGB, 32, 16, true);
    image.clear(image.getBounds(), juce::Colours::orange);
    file.getParentDirectory().createDirectory();
    // An output stream on an existing file appends, so an old picture would stay in front of the
    // new one.
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_TRUE(stream != nullptr && format.writeImageToStream(image, *stream));
}

inline void writePng(const juce::File& file)
{
    juce::PNGImageFormat png;
    writeImage(file, png);
}

inline void writeJpeg(const juce::File& file)
{
    juce::JPEGImageFormat jpeg;
    writeImage(file, jpeg);
}

// JUCE reads GIFs but cannot write them: a one-pixel GIF, byte by byte.
inline void writeGif(const juce::File& file)
{
    static const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a',  1, 0, 1, 0, 0x80, 0, 0, 0xff, 0x80,
                                        0,   0,   0,   0,   '!', 0xf9, 4, 0, 0, 0, 0,    0, 0, ',',  0,
                                        0,   0,   0,   1,   0,   1,    0, 0, 2, 2, 'D',  1, 0, ';'};
    file.getParentDirectory().createDirectory();
    // sizeof gives the byte count only while gif is an array and not a pointer.
    ASSERT_TRUE(file.replaceWithData(gif, sizeof(gif)));
}

inline void writeJunk(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithText("not a picture"));
}

// A later item replaces an earlier one with the same id, so duplicates do not show in the map.
inline std::map<juce::String, AdItem> byId(const std::vector<AdItem>& items)
{
    std::map<juce::String, AdItem> map;
    for (const auto& item : items)
        map[item.id] = item;
    return map;
}

inline AdItem ad(const char* id, int kind, bool priority = false, float frequency = 1.0f)
{
    AdItem item;
    item.id = id;
    // The path is only a label, and no file is written for it.
    item.file = juce::String("/ads/") + id;
    item.kind = kind;
    item.priority = priority;
    item.frequency = frequency;
    return item;
}

// Keeps order and duplicates, so one comparison covers both, and an empty list gives an empty
// text.
inline juce::String ids(const std::vector<AdItem>& items)
{
    juce::StringArray out;
    for (const auto& item : items)
        out.add(item.id);
    return out.joinIntoString(",");
}
} // namespace zarvik::test
