/*
 * Runs the test suite between creating and deleting the process's temporary home, then returns the
 * suite's result.
 */
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    zarvik::test::isolateEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    zarvik::test::removeTestFiles();
    return result;
}
