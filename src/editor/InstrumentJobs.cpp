// Another sound for a MELODY part: the editor writes a render job, runs the instrument
// service as a child process and applies its audio when the notes are still the same.
#include "editor/ZarvikTrelmEditor.h"

#include "core/SafeJson.h"
#include "core/SafeXml.h"
#include "mixfx/BeatRenderer.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "sound/RenderedInstrument.h"

namespace
{
// Far above a job with the largest plug-in state, or its error.
constexpr juce::int64 maxJobFileBytes = 64 * 1024 * 1024;

// Menu ids carry the choice: built-in row 2 is id 102 and plug-in 3 is id 1003. The ranges must
// not overlap, so the built-in rows have to stay below 900. A dismissed menu returns 0, which
// matches nothing.
constexpr int originalSoundId = 1, scanId = 2, builtInFirstId = 100, pluginFirstId = 1000;
constexpr int melodyTrack = 6;
constexpr double loopRate = 44100.0;
const char* const unavailableTitle = "Instrument unavailable";
const char* const defaultFailure = "The plugin could not finish. Original sound retained.";

bool isDrumTrack(TrackId track)
{
    const int t = trackIndex(track);
    return t >= 0 && t <= 3;
}

const TrackPart* melodyPart(const Beat& beat, int part)
{
    // The result points into the beat passed in, so the caller must keep that beat alive while
    // using it. A part that is out of range or has no notes gives null, as there is nothing to
    // render.
    const auto& parts = beat.trackParts(TrackId::Melody);
    if (part < 0 || part >= (int)parts.size() || parts[(size_t)part].notes.empty())
        return nullptr;
    return &parts[(size_t)part];
}

const TakeMixerPart* melodyPart(const TakeMixer& mixer, int part)
{
    // The mixer's list is searched by track and part number, since a position in it is not a part
    // number.
    for (const auto& p : mixer.parts)
        if (p.track == melodyTrack && p.part == part && !p.notes.empty())
            return &p;
    return nullptr;
}

// The same plug-in: file or identifier and ids agree.
bool samePlugin(const juce::String& storedXml, const juce::PluginDescription& chosen)
{
    juce::PluginDescription stored;
    const auto xml = safe_xml::parse(storedXml);
    // Missing or unreadable XML counts as a different plug-in, so no old state is carried over.
    if (xml == nullptr || !stored.loadFromXml(*xml))
        return false;
    return stored.fileOrIdentifier == chosen.fileOrIdentifier && stored.uniqueId == chosen.uniqueId &&
           stored.deprecatedUid == chosen.deprecatedUid;
}

juce::String jsonWithCrLf(const juce::var& value)
{
    // Existing CR LF pairs are reduced to LF first; otherwise the second replacement would turn
    // them into CR CR LF.
    return juce::JSON::toString(value, false).replace("\r\n", "\n").replace("\n", "\r\n");
}
} // namespace

const std::array<ZarvikTrelmEditor::BuiltInInstrument, 16>& ZarvikTrelmEditor::builtInInstruments()
{
    // The row gives the menu id and the second value is the font number written into the job. They
    // differ: row 2, "Studio grand", is menu id 102 but font 4.
    static const std::array<BuiltInInstrument, 16> rows{{
        {"Natural piano", 0},         {"Nylon guitar", 1},  {"Studio grand", 4},      {"Steel guitar", 5},
        {"Clean electric guitar", 6}, {"Surge lead", 7},    {"Fifths lead", 8},       {"Choir pad", 9},
        {"Sweep pad", 10},            {"FM electric piano", 11}, {"Kalimba", 12},     {"Finger bass", 13},
        {"Synth strings", 14},        {"Distorted guitar", 15},  {"Drawbar organ", 16}, {"Tenor sax", 17},
    }};
    return rows;
}

int& ZarvikTrelmEditor::renderJobTimeLimitMs()
{
    // Ten minutes, or 600000 ms. The reference lets a caller change the limit, and the poll reads
    // it afresh each time.
    static int limit = 10 * 60 * 1000;
    return limit;
}

juce::int64 ZarvikTrelmEditor::loopJobSamples(int bars, int bpm)
{
    return songSampleCount(bars, juce::jmax(1, bpm), loopRate);
}

bool ZarvikTrelmEditor::writeLayerMidi(const juce::File& file, int ticksPerQuarter, int bpm,
                                       const juce::String& partName, TrackId track, const std::vector<Note>& notes)
{
    juce::MidiMessageSequence seq;
    // MIDI stores tempo as microseconds per quarter note, so 120 BPM becomes 500000. A tempo of 0
    // or less is treated as 1 to avoid dividing by zero.
    seq.addEvent(juce::MidiMessage::tempoMetaEvent(juce::roundToInt(60000000.0 / juce::jmax(1, bpm))), 0);
    seq.addEvent(juce::MidiMessage::textMetaEvent(3, partName + " - estimated notes"), 0);
    for (const auto& n : notes)
    {
        // Drum tracks go to channel 10, the General MIDI percussion channel; other notes keep
        // their own channel, clamped to 1 to 16.
        const int channel = isDrumTrack(track) ? 10 : juce::jlimit(1, 16, (int)n.ch);
        const auto velocity = (juce::uint8)juce::jlimit(0, 127, (int)n.vel);
        seq.addEvent(juce::MidiMessage::noteOn(channel, n.pitch & 0x7f, velocity), n.start);
        // The note-off repeats the channel and masked pitch of its note-on, because the two are
        // paired by those values.
        seq.addEvent(juce::MidiMessage::noteOff(channel, n.pitch & 0x7f, (juce::uint8)0), n.start + n.dur);
    }
    // Events are added note by note, not in time order. With notes at 0 to 480 and 240 to 720, the
    // first note's end at 480 is added before the second one's start at 240. Sorting has to come
    // before the pairing.
    seq.sort();
    seq.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(ticksPerQuarter);
    midi.addTrack(seq);
    // A JUCE output stream opens an existing file at its end, so an old file must go first or the
    // new data would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // The flush comes before the status check so that an error while writing buffered data is seen
    // too.
    return out.openedOk() && midi.writeTo(out, 0) && (out.flush(), out.getStatus().wasOk());
}

bool ZarvikTrelmEditor::writeJobFile(const juce::File& folder, double rate, juce::int64 samples, int bpm, int font,
                                     const juce::String& pluginXml, const juce::String* pluginState)
{
    auto* job = new juce::DynamicObject();
    job->setProperty("output", folder.getChildFile("audio.wav").getFullPathName());
    job->setProperty("midi", folder.getChildFile("notes.mid").getFullPathName());
    job->setProperty("rate", rate);
    job->setProperty("samples", samples);
    job->setProperty("bpm", bpm);
    job->setProperty("font", font);
    job->setProperty("pluginXml", pluginXml);
    // A null pointer leaves the property out altogether, which differs from passing an empty
    // state.
    if (pluginState != nullptr)
        job->setProperty("pluginState", *pluginState);
    // The job is written to a temporary file and then moved over the target, so a failed write
    // does not leave a half-written job.json. The var takes ownership of the object allocated
    // above.
    juce::TemporaryFile temp(folder.getChildFile("job.json"));
    return temp.getFile().replaceWithText(jsonWithCrLf(juce::var(job)), false, false, nullptr) &&
           temp.overwriteTargetFileWithTemporary();
}

//==============================================================================
void ZarvikTrelmEditor::chooseInstrument(TrackId track, int part)
{
    if (jobRunning || isEngineRunning() || trackIndex(track) != melodyTrack)
        return;
    auto& engine = trelmProcessor.getNeuralEngine();
    const bool loopMode = !isTakeLoaded();
    const auto beat = trelmProcessor.getBeat();
    bool original = true;
    if (loopMode)
    {
        // The pointer refers to the local copy of the beat. It is used only to refuse an empty
        // part and to decide whether "Original sound" is ticked.
        const auto* chosen = melodyPart(beat, part);
        if (chosen == nullptr)
            return;
        original = chosen->instrument == nullptr;
    }
    else
    {
        const auto mixer = engine.copyTakeMixer();
        const auto* chosen = melodyPart(mixer, part);
        if (chosen == nullptr)
            return;
        original = chosen->replacement.isEmpty();
    }

    // The menu is answered later, so what it was built from is stored here. The copied plug-in
    // list keeps the ids valid even if a scan changes the library meanwhile; the hash and the take
    // path let applyInstrumentChoice notice changed content.
    instrumentMenu.part = part;
    instrumentMenu.plugins = instrumentLibrary.getPlugins();
    instrumentMenu.loopMode = loopMode;
    instrumentMenu.laneHash = layerMidiHash(beat, part);
    instrumentMenu.takeAudio = engine.getTakeAudioFile();

    juce::PopupMenu menu, builtIns, installed;
    menu.addItem(originalSoundId, "Original sound", true, original);
    for (size_t row = 0; row < builtInInstruments().size(); ++row)
        builtIns.addItem(builtInFirstId + (int)row, builtInInstruments()[row].name);
    menu.addSubMenu("ZARVIK Trelm instruments", builtIns);
    for (int j = 0; j < instrumentMenu.plugins.size(); ++j)
        installed.addItem(pluginFirstId + j, instrumentMenu.plugins.getReference(j).name + " (" +
                                                 instrumentMenu.plugins.getReference(j).pluginFormatName + ")");
    if (instrumentMenu.plugins.isEmpty())
        installed.addItem(scanId, instrumentLibrary.isThreadRunning() ? "Scanning instruments..."
                                                                      : "Scan for installed instruments");
    menu.addSubMenu("Installed instruments", installed);
    menu.addItem(scanId, "Scan for new plugins");

    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    auto& lane = partLanes[(size_t)melodyTrack][(size_t)juce::jlimit(0, numPartsPerTrack - 1, part)];
    // Under the lane's right end, where its SOUND chip sits.
    const auto area = lane.getScreenBounds();
    // The menu area starts 220 pixels before the lane's right edge, but never left of the lane: a
    // lane from 100 to 900 gives 680, and one from 100 to 250 gives 100.
    const int left = juce::jmax(area.getX(), area.getRight() - 220);
    seams().showMenu(menu,
                     juce::PopupMenu::Options().withTargetComponent(&lane).withTargetScreenArea(
                         area.withLeft(left)),
                     [safe](int id)
                     {
                         if (safe != nullptr)
                             safe->applyInstrumentChoice(id);
                     });
}

void ZarvikTrelmEditor::applyInstrumentChoice(int id)
{
    const auto context = instrumentMenu;
    auto& engine = trelmProcessor.getNeuralEngine();
    // loopMode was stored as the opposite of isTakeLoaded, so equal values mean that a take was
    // loaded or closed while the menu was open.
    if (context.loopMode == isTakeLoaded())
        return;
    if (context.loopMode ? layerMidiHash(trelmProcessor.getBeat(), context.part) != context.laneHash
                         : engine.getTakeAudioFile() != context.takeAudio)
        return; // the notes or the take changed while the menu was open
    const auto track = trackIdFromIndex(melodyTrack);
    if (id == originalSoundId)
    {
        if (context.loopMode)
            trelmProcessor.setMelodySound(context.part, nullptr, context.laneHash);
        else
        {
            const auto original = engine.copyTakeMixer();
            // The change is made on a second copy, and both are handed over, so applyTakeMix gets
            // the mix the edit started from as well as the result. Empty arguments remove the
            // replacement.
            auto mixer = original;
            if (mixer.setReplacement(melodyTrack, context.part, {}, {}, {}, {}))
                trelmProcessor.applyTakeMix(mixer, original);
        }
        refreshLanes();
    }
    else if (id == scanId)
    {
        if (!instrumentLibrary.isThreadRunning())
            instrumentLibrary.scanInBackground(true);
    }
    else if (id >= pluginFirstId && id - pluginFirstId < context.plugins.size())
        startInstrumentJob(track, context.part, -1, &context.plugins.getReference(id - pluginFirstId));
    else if (id >= builtInFirstId && id < builtInFirstId + (int)builtInInstruments().size())
        startInstrumentJob(track, context.part, builtInInstruments()[(size_t)(id - builtInFirstId)].font, nullptr);
}

void ZarvikTrelmEditor::startInstrumentJob(TrackId track, int part, int font, const juce::PluginDescription* plugin)
{
    // Checked again although the menu did so, because a job or an engine run may have begun while
    // it was open.
    if (jobRunning || isEngineRunning() || trackIndex(track) != melodyTrack)
        return;
    auto& engine = trelmProcessor.getNeuralEngine();
    const bool forLoop = !isTakeLoaded();
    const auto beat = trelmProcessor.getBeat();
    // A fresh identifier names the folder, so each job has its own files and cannot pick up a
    // "done" or "error.json" from an earlier one.
    const auto newJobName = juce::Uuid().toString().removeCharacters("-").toLowerCase();

    // What to render: a part of the composed loop, or a part of the loaded take.
    juce::String layerName, previousXml, previousState, laneHash, takeAudio;
    std::vector<Note> notes;
    double rate = loopRate;
    juce::int64 samples = 0;
    int bpm = beat.bpm, ticksPerQuarter = beat.ppq;
    juce::File folder;
    if (forLoop)
    {
        const auto* layer = melodyPart(beat, part);
        if (layer == nullptr)
            return;
        layerName = layer->name;
        notes = layer->notes;
        // A loop's length is worked out from its bars and tempo at 44100 Hz, whereas a take uses
        // its own rate and its audio's exact sample count.
        samples = loopJobSamples(beat.bars, beat.bpm);
        laneHash = layerMidiHash(beat, part);
        if (layer->instrument != nullptr)
        {
            previousXml = layer->instrument->pluginXml;
            previousState = layer->instrument->pluginState;
        }
        folder = instrumentLibraryFolder().getChildFile("Renders").getChildFile(newJobName);
    }
    else
    {
        const auto mixer = engine.copyTakeMixer();
        const auto* layer = melodyPart(mixer, part);
        takeAudio = engine.getTakeAudioFile();
        // The job folder is placed beside the take's audio, which needs an absolute path.
        if (layer == nullptr || mixer.takeAudio == nullptr || !juce::File::isAbsolutePath(takeAudio))
            return;
        layerName = layer->name;
        notes = layer->notes;
        rate = mixer.sampleRate;
        samples = mixer.takeAudio->getNumSamples();
        bpm = mixer.bpm;
        ticksPerQuarter = mixer.ticksPerQuarter;
        previousXml = layer->pluginXml;
        previousState = layer->pluginState;
        folder = juce::File(takeAudio).getSiblingFile("Instruments").getChildFile(newJobName);
    }

    // The layer is played by a single sound, so its notes are gathered on channel 1 in this local
    // copy; the beat or mixer keeps its own channels.
    for (auto& n : notes)
        n.ch = 1;
    if (!folder.createDirectory() ||
        !writeLayerMidi(folder.getChildFile("notes.mid"), ticksPerQuarter, bpm, layerName, track, notes))
        return;

    juce::String pluginXml, name;
    if (plugin != nullptr)
    {
        if (auto xml = plugin->createXml())
            pluginXml = xml->toString();
        name = plugin->name;
    }
    // For a plug-in the font is -1, which matches no row, so the plug-in's name stays.
    for (const auto& row : builtInInstruments())
        if (row.font == font)
            name = row.name;
    // The earlier state is passed on only when the same plug-in is chosen again, since one
    // plug-in's state means nothing to another.
    const bool keepState = plugin != nullptr && samePlugin(previousXml, *plugin);
    if (!writeJobFile(folder, rate, samples, bpm, font, pluginXml, keepState ? &previousState : nullptr))
        return;

    // The child stays local until it has started. If that fails, no job field has been touched and
    // jobRunning is still false, so another choice can be made.
    auto child = std::make_unique<ProcessRunner>();
    const juce::StringArray args{instrumentServiceExecutable().getFullPathName(), "render",
                                 folder.getChildFile("job.json").getFullPathName()};
    if (!child->start(args))
    {
        message(juce::MessageBoxIconType::WarningIcon, unavailableTitle, "Could not start the instrument helper.");
        return;
    }
    serviceProcess = std::move(child);
    // The poll applies the result from these fields alone. They record which loop notes or take
    // the job was made for, so that a result arriving after a change can be turned away.
    jobForLoop = forLoop;
    jobLaneHash = laneHash;
    jobFolder = folder;
    jobTakeAudio = forLoop ? juce::File() : juce::File(takeAudio);
    jobInstrumentName = name;
    jobPluginXml = pluginXml;
    jobTrack = trackIndex(track);
    jobPart = part;
    jobRunning = true;
    jobStartedMs = juce::Time::getMillisecondCounter();
    setStatus("Preparing " + jobInstrumentName + "...");
}

// Made to be called repeatedly without waiting for the child: it starts due plug-in scans, updates
// the scan button, and then either leaves a running job alone or finishes it.
void ZarvikTrelmEditor::pollInstrumentService()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (now >= nextPluginScanMs)
    {
        nextPluginScanMs = now + 30000.0;
        // Both scans run on their library's own thread; one already running carries on.
        instrumentLibrary.scanInBackground(false);
        effectLibrary.scanInBackground(false);
    }
    const bool scanning = instrumentLibrary.isThreadRunning();
    scanPluginsButton.setEnabled(!scanning);
    scanPluginsButton.setButtonText(scanning ? "SCANNING..." : "SCAN PLUGINS");
    scanPluginsButton.setTooltip(instrumentLibrary.getStatus() +
                                 ". Automatically checks every 30 seconds. Click to rescan.");

    if (!jobRunning)
        return;
    if (serviceProcess != nullptr && serviceProcess->isRunning())
    {
        // Unsigned subtraction stays correct when the millisecond counter wraps: a start of
        // 4294967290 and a present value of 10 give 16 ms.
        if (juce::Time::getMillisecondCounter() - jobStartedMs < (juce::uint32)renderJobTimeLimitMs())
            return;
        // A child that hangs would block every later choice: end it and say so.
        serviceProcess->kill(1000);
        serviceProcess.reset();
        jobRunning = false;
        message(juce::MessageBoxIconType::WarningIcon, unavailableTitle, defaultFailure);
        return;
    }
    // Cleared before the outcome is examined, so every return below leaves the editor ready for a
    // new job.
    jobRunning = false;
    // A service killed by a signal failed, whatever it left in the job folder.
    const bool succeeded = serviceProcess == nullptr || serviceProcess->succeeded();
    serviceProcess.reset();

    // The result is used only if the process succeeded and left a "done" file. Otherwise the text
    // from error.json is shown, or the default message if there is none. A successful exit with
    // neither file ends quietly.
    if (!succeeded || !jobFolder.getChildFile("done").existsAsFile())
    {
        const auto errorFile = jobFolder.getChildFile("error.json");
        if (errorFile.existsAsFile() || !succeeded)
        {
            const auto error = safe_json::parseFile(errorFile, maxJobFileBytes)["error"].toString();
            message(juce::MessageBoxIconType::WarningIcon, unavailableTitle,
                    error.isNotEmpty() ? error : juce::String(defaultFailure));
        }
        return;
    }
    // An engine run in progress means the result is not applied, and the part keeps the sound it
    // had.
    if (isEngineRunning())
        return;

    // A missing state file reads as empty text, so it does not stop the audio from being applied.
    const auto state = jobFolder.getChildFile("plugin-state.txt").loadFileAsString();
    const auto audio = jobFolder.getChildFile("audio.wav");
    bool applied = false;
    if (!jobForLoop)
    {
        auto& engine = trelmProcessor.getNeuralEngine();
        if (engine.getTakeAudioFile() != jobTakeAudio.getFullPathName())
            return; // another take was loaded while the job ran
        const auto original = engine.copyTakeMixer();
        auto mixer = original;
        // The mixer copy must accept the replacement before the processor is asked to apply it; a
        // refusal by either leaves applied false and leads to the status message at the end.
        applied = mixer.setReplacement(jobTrack, jobPart, audio, jobInstrumentName, jobPluginXml, state) &&
                  trelmProcessor.applyTakeMix(mixer, original);
    }
    else
    {
        // Loop results are tied to the notes by hash. The same hash goes to setMelodySound below,
        // along with the instrument.
        if (layerMidiHash(trelmProcessor.getBeat(), jobPart) != jobLaneHash)
        {
            refreshLanes(); // the notes changed while the job ran: the result is stale
            return;
        }
        // The tempo is read back from the job file, so the sound is stored with the BPM it was
        // rendered at even if the beat's tempo has changed since.
        const auto job = safe_json::parseFile(jobFolder.getChildFile("job.json"), maxJobFileBytes);
        auto* sound = new juce::DynamicObject();
        sound->setProperty("path", audio.getFullPathName());
        sound->setProperty("name", jobInstrumentName);
        sound->setProperty("pluginXml", jobPluginXml);
        sound->setProperty("pluginState", state);
        sound->setProperty("bpm", job["bpm"]);
        const auto instrument = RenderedInstrument::fromVar(juce::var(sound));
        applied = instrument != nullptr && trelmProcessor.setMelodySound(jobPart, instrument, jobLaneHash);
    }
    refreshLanes();
    // Set after the refresh so that refreshLanes, which shows the processor's own status, does not
    // overwrite it.
    if (!applied)
        setStatus("The rendered sound could not be applied; original sound kept.");
}
