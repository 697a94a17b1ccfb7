// The standalone program: the framework's standalone window around one processor,
// opening the audio device at 44100 Hz with 512-sample blocks unless the user has
// chosen other settings before.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// The settings store and the window share one lifetime rule: the window holds a plain pointer to
// the settings file that `appProperties` owns, so the store has to be configured before the window
// is built and has to outlive it.
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        // These options decide which file is opened, so they are set here, before `initialise`
        // first asks for the user settings.
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        juce::AudioDeviceManager::AudioDeviceSetup preferred;
        preferred.sampleRate = 44100.0;
        preferred.bufferSize = 512;

        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
        // The `false` leaves ownership of the settings with `appProperties`; with `true` the
        // window would delete them as well.
        mainWindow = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(), background, appProperties.getUserSettings(), false, juce::String(), &preferred);
        mainWindow->setVisible(true);
    }

    void shutdown() override
    {
        // Closing the window stores the audio device's state in the settings, so it goes before
        // the save that writes them to disk.
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        // Open modal dialogs are cancelled first and the quit is tried again 100 ms later, giving
        // them time to close. Each retry saves the plugin state again.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay(100, [] {
                // The application is looked up afresh, since it may be gone when the timer fires.
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        else
            quit();
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new StandaloneApp(); }
