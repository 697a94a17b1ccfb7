/*
 * Runs as a JUCE application that either lists the plug-ins of one file as XML or renders a MIDI
 * file through one instrument to a 24-bit stereo WAV. A render goes from the job JSON through
 * checked fields and an optional plug-in with its window to block-by-block audio, a level check
 * and the result files. The parsed job stays in a member, from which later steps read the rate and
 * font again. A null plugin means that the built-in SoundFont bank plays. Once the output path is
 * accepted, a failed step reports through error.json beside it.
 */
#include "InstrumentService.h"

#include "core/RegularFile.h"
#include "core/SafeJson.h"
#include "core/SafeXml.h"
#include "sound/SoundFontBank.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double minRate = 8000.0;
constexpr double maxRate = 192000.0;
// This is 900 seconds at the highest rate and fits in an int, which renderJob relies on when it
// casts the count to size its buffer.
constexpr juce::int64 maxSamples = 172800000;
// About -140 dBFS; a render whose peak stays below it is reported as silence.
constexpr float silenceFloor = 1.0e-7f;
constexpr float peakCeiling = 0.89125f; // about -1 dBFS
constexpr int wavStreamBuffer = 32768;
// Far above a job with the largest plug-in state a caller writes.
constexpr juce::int64 maxJobBytes = 64 * 1024 * 1024;

bool isSeparator(juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isQuote(juce::juce_wchar c) { return c == '"' || c == '\''; }

// Strips one leading quote, and a trailing one only if there was a leading one: 'a b' becomes a b,
// while a' stays as it is. A token that is a single quote becomes empty.
juce::String unquoted(juce::String token)
{
    if (token.isNotEmpty() && isQuote(token[0]))
    {
        token = token.substring(1);
        if (token.isNotEmpty() && isQuote(token.getLastCharacter()))
            token = token.dropLastCharacters(1);
    }
    return token;
}

// A job's "output" and "midi" must be absolute paths into folders that exist; anything
// else could point the service's writes somewhere the caller never meant.
bool isAbsoluteInExistingFolder(const juce::String& path)
{
    return juce::File::isAbsolutePath(path) && juce::File(path).getParentDirectory().isDirectory();
}

// Program changes, aftertouch, SysEx and meta events are dropped, so a program change in the
// melody file cannot switch the preset that was chosen.
bool keepsEvent(const juce::MidiMessage& m)
{
    return m.isNoteOnOrOff() || m.isController() || m.isPitchWheel();
}

std::optional<juce::MidiMessageSequence> readMergedNotes(const juce::File& file)
{
    const auto in = regular_file::open(file);
    juce::MidiFile midi;
    // A positive time format means ticks per quarter note; JUCE gives SMPTE-based files a negative
    // one, and those are refused.
    if (in == nullptr || !midi.readFrom(*in) || midi.getTimeFormat() <= 0)
        return std::nullopt;
    // The conversion follows the tempo events in the file, so note times do not depend on the
    // job's bpm, which only reaches the plug-in's playhead.
    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence merged;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        merged.addSequence(*midi.getTrack(t), 0.0);
    merged.sort();
    // Pairing also inserts a note-off where a note starts again on its channel while still held,
    // so repeated notes do not stay open.
    merged.updateMatchedPairs();
    return merged;
}

// A relative name is resolved against the working directory, because juce::File expects an
// absolute path.
juce::String fileNameOf(const juce::String& fileOrIdentifier)
{
    return juce::File::isAbsolutePath(fileOrIdentifier) ? fileOrIdentifier
                                                        : juce::File::getCurrentWorkingDirectory()
                                                              .getChildFile(fileOrIdentifier)
                                                              .getFullPathName();
}
} // namespace

// Derives every time field from the sample position that renderBlocks sets before each block. At
// 48000 Hz and 120 bpm, position 24000 gives 0.5 seconds and 1.0 quarter notes.
juce::Optional<juce::AudioPlayHead::PositionInfo> InstrumentService::Playhead::getPosition() const
{
    PositionInfo info;
    info.setIsPlaying(true);
    info.setTimeSignature(TimeSignature { 4, 4 });
    info.setBpm(bpm);
    info.setTimeInSamples(position);
    const double seconds = (double) position / rate;
    info.setTimeInSeconds(seconds);
    info.setPpqPosition(seconds * bpm / 60.0);
    return info;
}

// The one format the service hosts, registered before anything asks for a plug-in.
InstrumentService::InstrumentService() { formatManager.addFormat(new juce::VST3PluginFormat()); }
InstrumentService::~InstrumentService() = default;

// Splits at white space outside double quotes. The quotes stay in the token until unquoted removes
// them, so render "my job.json" gives two tokens. Single quotes do not protect spaces, and two
// spaces in a row give an empty token between them.
juce::StringArray InstrumentService::tokenise(const juce::String& commandLine)
{
    juce::StringArray tokens;
    juce::String current;
    bool quoted = false;
    for (auto p = commandLine.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"')
            quoted = !quoted;
        if (!quoted && isSeparator(c))
        {
            tokens.add(unquoted(current));
            current.clear();
            continue;
        }
        current << juce::String::charToString(c);
    }
    tokens.add(unquoted(current));
    return tokens;
}

// The token count must match exactly: four for a scan, two for a render. Anything else ends with
// the usage text and its own exit code.
void InstrumentService::initialise(const juce::String& commandLine)
{
    const auto tokens = tokenise(commandLine);
    if (tokens.size() == 4 && (tokens[0] == "scan" || tokens[0] == "scan-effects"))
        scan(tokens);
    else if (tokens.size() == 2 && tokens[0] == "render")
        startRender(juce::File(fileNameOf(tokens[1])));
    else
    {
        std::cerr << "usage: \"ZARVIK Instrument Service\" scan|scan-effects FORMAT FILE OUTPUT | render JOB.json\n";
        finish(exitBadCommandLine);
    }
}

void InstrumentService::shutdown()
{
    // In JUCE an editor must not outlive its processor, so the window goes before the plug-in.
    window.reset();
    if (plugin != nullptr)
    {
        plugin->releaseResources();
        plugin.reset();
    }
}

// quit only asks the message loop to stop and then returns, so callers must return straight after
// this call.
void InstrumentService::finish(int exitCode)
{
    setApplicationReturnValue(exitCode);
    quit();
}

void InstrumentService::scan(const juce::StringArray& tokens)
{
    const bool wantInstruments = tokens[0] == "scan";
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formatManager.getFormats())
        if (format->getName() == tokens[1])
            format->findAllTypesForFile(found, tokens[2]);

    juce::XmlElement plugins("plugins");
    for (const auto* description : found)
        if (description->isInstrument == wantInstruments
            && !description->name.containsIgnoreCase("ZARVIK")) // the system's own plug-in
            plugins.addChildElement(description->createXml().release());

    const juce::File output(fileNameOf(tokens[3]));
    finish(plugins.writeTo(output) ? 0 : exitFailed);
}

// Needs outputFile to be set, since the message is written to its folder.
void InstrumentService::failWithError(const juce::String& message)
{
    auto error = std::make_unique<juce::DynamicObject>();
    error->setProperty("error", message);
    // JUCE's multi-line JSON ends its lines with "\r\n".
    outputFile.getSiblingFile("error.json").replaceWithText(juce::JSON::toString(juce::var(error.release()), false),
                                                            false, false, "\r\n");
    finish(exitFailed);
}

juce::var InstrumentService::readJob(const juce::File& jobFile)
{
    auto read = safe_json::parseFile(jobFile, maxJobBytes);
    auto* fields = read.getDynamicObject();
    if (fields == nullptr)
        return {};
    // Every number the job gives is held to a range before anything converts it.
    fields->setProperty("rate", safe_json::clampedNumber(read["rate"], 0.0, 10.0 * maxRate, 0.0));
    // The upper bound is one past the limit, so an overlong job is still seen as too long and
    // refused by startRender instead of being shortened to fit. The rate bound works the same way,
    // and the font bounds -1 and fontCount are both outside the valid indices.
    fields->setProperty("samples", (juce::int64) safe_json::clampedNumber(read["samples"], 0.0, maxSamples + 1.0, 0.0));
    fields->setProperty("font", safe_json::clampedInt(read["font"], -1, SoundFontBank::fontCount, 0));
    fields->setProperty("bpm", safe_json::clampedNumber(read["bpm"], 0.0, 1000.0, 0.0));
    return read;
}

bool InstrumentService::readPluginDescription(const juce::String& pluginXml, juce::PluginDescription& description)
{
    const auto xml = safe_xml::parse(pluginXml);
    return xml != nullptr && description.loadFromXml(*xml);
}

// Checks the job and prepares its instrument. Both paths are checked before outputFile is set,
// because failWithError writes beside it.
void InstrumentService::startRender(const juce::File& jobFile)
{
    job = readJob(jobFile);
    const auto outputPath = job["output"].toString();
    if (!isAbsoluteInExistingFolder(outputPath) || !isAbsoluteInExistingFolder(job["midi"].toString()))
    {
        finish(exitFailed); // no folder to answer in: nothing is written
        return;
    }
    outputFile = juce::File(outputPath);

    const double rate = job["rate"];
    const auto samples = (juce::int64) job["samples"];
    // Written as a negated range test so that a NaN rate is refused too.
    if (!(rate >= minRate && rate <= maxRate) || samples < 1 || samples > maxSamples)
        return failWithError("Invalid render length or rate");

    const auto pluginXml = job["pluginXml"].toString();
    if (pluginXml.isEmpty())
    {
        // Queued so that start-up returns to the message loop before the long render begins.
        juce::MessageManager::callAsync([this] { renderJob(); });
        return;
    }

    juce::PluginDescription description;
    if (!readPluginDescription(pluginXml, description))
        return failWithError("Invalid plugin description");

    juce::String error;
    plugin = formatManager.createPluginInstance(description, rate, blockSize, error);
    if (plugin == nullptr)
        return failWithError(error);

    // Buses are enabled before the output channels are counted, so outputs that are off by default
    // count as well.
    plugin->enableAllBuses();
    if (!plugin->acceptsMidi() || plugin->getTotalNumOutputChannels() == 0)
        return failWithError("Choose an instrument that accepts MIDI and produces audio");

    plugin->setNonRealtime(true);
    plugin->setRateAndBufferSizeDetails(rate, blockSize);
    plugin->prepareToPlay(rate, blockSize);

    juce::MemoryBlock state;
    // Reads the same JUCE base64 text that writeResults saves to plugin-state.txt, so a saved
    // state can be passed to a later job. Missing or undecodable text leaves the plug-in at its
    // defaults.
    if (state.fromBase64Encoding(job["pluginState"].toString()) && state.getSize() > 0)
        plugin->setStateInformation(state.getData(), (int) state.getSize());

    window = std::make_unique<Window>(*this);
    // Only this flag starts the plug-in render from here; otherwise the plug-in is left loaded
    // with its window.
    if ((bool) job["testAutoApply"])
        juce::MessageManager::callAsync([this] { renderJob(); });
}

// Produces the whole output in memory before writing any audio, so a failed or silent render
// leaves an earlier output file untouched.
void InstrumentService::renderJob()
{
    const auto events = readMergedNotes(juce::File(job["midi"].toString()));
    if (!events.has_value())
        return failWithError("Could not read melody MIDI");

    const double rate = job["rate"];
    if (plugin == nullptr)
    {
        const int font = job["font"];
        if (font < 0 || font >= SoundFontBank::fontCount)
            return failWithError("Unknown built-in instrument");
        bank = std::make_unique<SoundFontBank>();
        bank->prepare(rate);
        if (!bank->isFontLoaded(font))
            return failWithError("This built-in instrument is not installed");
    }

    juce::AudioBuffer<float> output(2, (int) (juce::int64) job["samples"]);
    output.clear();
    if (!renderBlocks(output, *events))
        return failWithError("Instrument produced invalid audio");

    const float peak = std::max(output.getMagnitude(0, 0, output.getNumSamples()),
                                output.getMagnitude(1, 0, output.getNumSamples()));
    if (peak < silenceFloor)
        return failWithError("Instrument produced silence. Select a loaded preset and try again.");
    // Loud renders are only turned down, quiet ones keep their level. A peak of 1.5 gives a gain
    // of about 0.594, applied to both channels so that their balance holds.
    if (peak > peakCeiling)
        output.applyGain(peakCeiling / peak);

    if (!writeResults(output))
        return failWithError("Cannot save replacement audio");
    finish(0);
}

// Feeds the sorted events to the instrument in blocks and copies the result into output, less the
// plug-in's latency. Returns false as soon as a kept sample is not finite.
bool InstrumentService::renderBlocks(juce::AudioBuffer<float>& output, const juce::MidiMessageSequence& events)
{
    const double rate = job["rate"];
    const auto samples = (juce::int64) output.getNumSamples();
    const int font = plugin == nullptr ? (int) job["font"] : -1;
    // A plug-in processes in place, so the buffer must hold the larger of its input and output
    // counts; the minimum of two keeps channel 1 readable below.
    const int channels = plugin == nullptr
                             ? 2
                             : std::max({ 2, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels() });
    const bool monoOut = plugin != nullptr && plugin->getTotalNumOutputChannels() == 1;
    juce::AudioBuffer<float> work(channels, blockSize);
    juce::MidiBuffer midi;

    juce::int64 preRoll = 0;
    if (plugin != nullptr)
    {
        // The render runs this much longer and drops the same number of leading frames. With a
        // latency of 1000, frame 1000 becomes output sample 0, so notes land where the MIDI puts
        // them.
        preRoll = juce::jlimit<juce::int64>(0, (juce::int64) (10.0 * rate), plugin->getLatencySamples());
        playhead.rate = rate;
        playhead.bpm = (double) job["bpm"];
        plugin->setPlayHead(&playhead);
    }

    const auto total = samples + preRoll;
    int next = 0;
    bool finite = true;
    for (juce::int64 v = 0; v < total && finite; v += blockSize)
    {
        const int n = (int) std::min<juce::int64>(blockSize, total - v);
        // Refers to the memory of work without copying, with n frames so that the last block can
        // be shorter. Clearing it keeps the previous block from reaching the plug-in's inputs.
        juce::AudioBuffer<float> block(work.getArrayOfWritePointers(), channels, n);
        block.clear();
        midi.clear();
        for (; next < events.getNumEvents(); ++next)
        {
            auto message = events.getEventPointer(next)->message;
            const auto at = (juce::int64) std::llround(message.getTimeStamp() * rate);
            // The event belongs to a later block, so next stays on it. With 512-frame blocks, an
            // event at frame 600 waits for the second block and gets offset 88.
            if (at >= v + n)
                break;
            if (!keepsEvent(message))
                continue;
            // All source channels are folded into one, so parts on different MIDI channels play
            // the same instrument.
            message.setChannel(1);
            midi.addEvent(message, (int) std::max<juce::int64>(0, at - v));
        }

        if (plugin != nullptr)
        {
            playhead.position = v;
            plugin->processBlock(block, midi);
        }
        else
        {
            int from = 0;
            for (const auto metadata : midi)
            {
                // The bank is rendered in pieces between events, which makes notes start on their
                // exact frame: events at 100 and 300 in a 512-frame block give pieces of 100, 200
                // and 212 frames. Events on the same frame give an empty piece.
                const int to = juce::jlimit(from, n, metadata.samplePosition);
                bank->renderChannelZero(block, from, to - from);
                from = to;
                const auto m = metadata.getMessage();
                const SoundFontPair sound { font, 0 };
                if (m.isNoteOn())
                    bank->noteOn(sound, m.getNoteNumber(), m.getFloatVelocity(), 0, 1.0f);
                else if (m.isNoteOff())
                    bank->noteOff(sound, m.getNoteNumber(), 0);
            }
            bank->renderChannelZero(block, from, n - from);
        }

        for (int i = 0; i < n; ++i)
        {
            const auto at = v - preRoll + i;
            if (at < 0 || at >= samples)
                continue;
            const float left = block.getSample(0, i);
            // A mono plug-in's single channel goes to both sides; of more than two outputs only
            // the first two are kept.
            const float right = block.getSample(monoOut ? 0 : 1, i);
            if (!std::isfinite(left) || !std::isfinite(right))
            {
                finite = false;
                break;
            }
            output.setSample(0, (int) at, left);
            output.setSample(1, (int) at, right);
        }
    }
    // Reached after a failed render too, so the plug-in does not keep a pointer to the playhead.
    if (plugin != nullptr)
        plugin->setPlayHead(nullptr);
    return finite;
}

bool InstrumentService::writeResults(juce::AudioBuffer<float>& output)
{
    // JUCE's FileOutputStream appends to an existing file, so the old one must go first.
    outputFile.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(outputFile, wavStreamBuffer);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), (double) job["rate"], 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    // Until this point the stream is still owned here, so a failed createWriterFor frees it on
    // return; holding it longer would delete it twice.
    stream.release(); // the writer owns it now
    if (!writer->writeFromAudioSampleBuffer(output, 0, output.getNumSamples()))
        return false;
    // Destroying the writer completes the WAV header and closes the file, which must happen before
    // done is written.
    writer.reset();

    if (plugin != nullptr)
    {
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        outputFile.getSiblingFile("plugin-state.txt").replaceWithText(state.toBase64Encoding());
    }
    // Comes last, so a caller waiting for this file finds the WAV already closed.
    return outputFile.getSiblingFile("done").replaceWithText("ok");
}

juce::JUCEApplicationBase* createInstrumentServiceApp() { return new InstrumentService(); }
