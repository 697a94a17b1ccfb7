#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class SoundFontBank;

// The companion program that touches other makers' plug-ins outside the plug-in's own
// process: it lists the instruments or effects of one plug-in file, or renders one MIDI
// job through an instrument or a built-in SoundFont. Each run does one command, writes
// its result files and exits with 0 (success or a cancelled job), 1 (a failed job,
// described in "error.json") or 2 (a command line it does not know).
class InstrumentService final : public juce::JUCEApplication
{
public:
    static constexpr int exitFailed = 1;
    static constexpr int exitBadCommandLine = 2;
    static constexpr int blockSize = 512;

    // The tempo and position the instrument sees while it renders.
    struct Playhead final : juce::AudioPlayHead
    {
        double rate = 44100.0;
        double bpm = 0.0;
        juce::int64 position = 0;

        juce::Optional<PositionInfo> getPosition() const override;
    };

    // The plug-in's own editor (or a generic one) under a bar with the program box and the
    // Apply and Cancel buttons.
    class Panel final : public juce::Component
    {
    public:
        explicit Panel(InstrumentService& owner);
        ~Panel() override;

        // The panel's size around an editor of the given size.
        static juce::Rectangle<int> sizeAround(int editorWidth, int editorHeight);

        void resized() override;
        void onProgramChosen();
        void onApply();

        juce::TextButton& getApplyButton() noexcept { return applyButton; }
        juce::TextButton& getCancelButton() noexcept { return cancelButton; }
        juce::ComboBox& getProgramBox() noexcept { return programBox; }
        juce::Component* getEditor() noexcept { return editor.get(); }

    private:
        InstrumentService& service;
        juce::TextButton applyButton { "Apply instrument" };
        juce::TextButton cancelButton { "Cancel" };
        juce::ComboBox programBox;
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Panel)
    };

    // The sound chooser: one small window around the panel.
    class Window final : public juce::DocumentWindow
    {
    public:
        explicit Window(InstrumentService& owner);
        void closeButtonPressed() override;

        Panel& getPanel() noexcept { return *panel; }

    private:
        InstrumentService& service;
        Panel* panel = nullptr;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Window)
    };

    InstrumentService();
    ~InstrumentService() override;

    const juce::String getApplicationName() override { return "ZARVIK Instrument Service"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted(const juce::String&) override {}

    // Splits a command line at unquoted blanks, tabs and line ends (two in a row give an
    // empty token) and takes one leading and one trailing quote off each token.
    static juce::StringArray tokenise(const juce::String& commandLine);

    // The job file's object with its numbers held to their ranges ("rate", "samples", "font",
    // "bpm"); void for a file that is missing, refused or not an object.
    static juce::var readJob(const juce::File& jobFile);
    // The plug-in a job's "pluginXml" describes; false when the text is refused or describes none.
    static bool readPluginDescription(const juce::String& pluginXml, juce::PluginDescription& description);

    // The render command: reads and checks the job, loads its instrument, and shows the
    // chooser or posts the render.
    void startRender(const juce::File& jobFile);
    // Renders the current job, writes its results and ends the process.
    void renderJob();
    // Writes "error.json" beside the output, sets exit code 1 and quits.
    void failWithError(const juce::String& message);
    // Ends the process without a result; the caller keeps the part's sound.
    void cancel() { finish(0); }

    juce::AudioPluginInstance* getPlugin() noexcept { return plugin.get(); }
    Window* getWindow() noexcept { return window.get(); }

private:
    void scan(const juce::StringArray& tokens);
    void finish(int exitCode);
    bool renderBlocks(juce::AudioBuffer<float>& output, const juce::MidiMessageSequence& events);
    bool writeResults(juce::AudioBuffer<float>& output);

    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<Window> window;
    juce::var job;
    juce::File outputFile;
    Playhead playhead;
    std::unique_ptr<SoundFontBank> bank;
};

juce::JUCEApplicationBase* createInstrumentServiceApp();
