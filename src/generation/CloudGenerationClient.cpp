/*
 * Runs a beat generation on a cloud service and keeps its identity in the take folder, so a broken
 * run can go on without a new job. A new run posts the request, saves the job id in result.json,
 * polls and downloads the mix. Recovery reads that id back, fetches the mix if it is absent, then
 * the stems and MIDI. Both polls use the jobId member, which must be set first. Last, the drum
 * stem is split into three bands and the files are summed up in transcription.json.
 */
#include "generation/CloudGenerationClient.h"

#include "core/SafeAudioFile.h"
#include "core/SafeJson.h"
#include "online/WebRequests.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
const juce::String retainedText { "Cloud job retained. Use RECOVER to resume; no extra credits." };
const juce::String interruptedText { "Download interrupted. Use RECOVER; no extra credits." };

juce::var readJsonFile(const juce::File& file)
{
    return safe_json::parseFile(file, CloudGenerationClient::maxReplyBytes);
}

// A value that is not an object and a missing key both give an empty string, so callers can test
// replies of unknown shape with isEmpty alone.
juce::String textOf(const juce::var& object, const char* key)
{
    return object.isObject() ? object.getProperty(key, {}).toString() : juce::String();
}

// The address rule of the service and its downloads: https with a host and no user part;
// plain http is accepted for this machine only.
bool isAcceptedServiceUrl(const juce::String& url, bool allowQuery)
{
    // The service's base address may hold no query or fragment because request paths are appended
    // to it; text after a "?" would no longer be part of the path. Download addresses may carry
    // one.
    if (url.containsChar('@') || (!allowQuery && (url.containsChar('?') || url.containsChar('#'))))
        return false;
    if (url.startsWith("https://"))
    {
        // The host ends at the first of these characters. If a port follows the slashes directly,
        // the cut falls at 0, the host is empty and the address is refused.
        const auto rest = url.fromFirstOccurrenceOf("://", false, false);
        const int end = rest.indexOfAnyOf("/:?#");
        return (end < 0 ? rest : rest.substring(0, end)).isNotEmpty();
    }
    return url.startsWith("http://") && isSecureOrLoopbackUrl(url);
}
} // namespace

// The id is put into request paths without escaping, so its characters are limited to ones that
// need none. The prefix alone has 4 characters and fails; one more character, as in "gen_a", is
// enough.
bool isValidCloudJobId(const juce::String& jobId)
{
    return jobId.startsWith("gen_") && jobId.length() >= 5 && jobId.length() <= 99
           && jobId.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
}

// The text goes to a temporary file first, so a failed write leaves the previous JSON in place.
// That matters for result.json, which holds the job id recovery depends on.
bool writeTakeJson(const juce::File& target, const juce::var& value)
{
    const juce::TemporaryFile temporary(target);
    return temporary.getFile().replaceWithText(juce::JSON::toString(value, false), false, false, "\r\n")
           && temporary.overwriteTargetFileWithTemporary();
}

CloudGenerationClient::CloudGenerationClient(const juce::String& base, const juce::String& headers,
                                             std::function<bool()> cancel,
                                             std::function<void(const juce::String&)> statusCallback,
                                             RequestOverride requests, DownloadOverride downloads)
    : baseUrl(base), authHeaders(headers), shouldCancel(std::move(cancel)), onStatus(std::move(statusCallback)),
      requestOverride(std::move(requests)), downloadOverride(std::move(downloads))
{
    // Paths begin with a slash, so the base must not end with one. The trimmed form is also what
    // result.json stores, so recovery compares equal whether or not the setting had a trailing
    // slash.
    while (baseUrl.endsWithChar('/'))
        baseUrl = baseUrl.dropLastCharacters(1);
}

bool CloudGenerationClient::hasSecureBaseUrl() const
{
    return baseUrl.isNotEmpty() && isAcceptedServiceUrl(baseUrl, false);
}

// True once the mix is on disk and result.json says so; stems and MIDI are left to recover. After
// the job is accepted, the id is saved before polling begins, so a later failure can be resumed.
bool CloudGenerationClient::start(const juce::var& requestBody, const juce::File& takeFolder)
{
    if (!hasSecureBaseUrl() || authHeaders.isEmpty())
    {
        status("Sign in to generate on AWS.");
        return false;
    }
    int code = 0;
    const auto reply = requestJson("POST", "/v1/generate", requestBody, code);
    // Just 202 counts as an accepted job. With any other code nothing is saved, and the service's
    // own error text is preferred over the general one.
    if (code != 202)
    {
        const auto error = textOf(reply, "error");
        status(error.isNotEmpty() ? error
                                  : juce::String("Generation could not be confirmed. Check your account before retrying."));
        return false;
    }
    jobId = textOf(reply, "id");
    if (!isValidCloudJobId(jobId))
    {
        status("Invalid cloud job response. Do not generate again until the job is checked.");
        return false;
    }

    // The record starts with success false and is set to true by fetchAudio. Without a requested
    // tempo it says 120; without a requested key it holds a void value.
    auto* result = new juce::DynamicObject();
    result->setProperty("cloud_job", jobId);
    result->setProperty("cloud_url", baseUrl);
    const bool hasBpm = requestBody.isObject() && requestBody.hasProperty("bpm");
    const bool hasKey = requestBody.isObject() && requestBody.hasProperty("key");
    result->setProperty("requested_bpm", hasBpm ? requestBody["bpm"] : juce::var(120));
    result->setProperty("requested_key", hasKey ? requestBody["key"] : juce::var());
    result->setProperty("success", false);
    if (!takeFolder.createDirectory() || !writeTakeJson(takeFolder.getChildFile("result.json"), juce::var(result)))
    {
        status("Could not save cloud job identity: " + jobId);
        return false;
    }
    return fetchAudio(takeFolder);
}

// Continues a saved job and posts no new one. It can be called repeatedly: a mix already in the
// folder is kept, while the tracks are fetched again.
bool CloudGenerationClient::recover(const juce::File& takeFolder)
{
    const auto saved = readJsonFile(takeFolder.getChildFile("result.json"));
    jobId = textOf(saved, "cloud_job");
    // The saved service must equal the current base address, since a job id means something just
    // to the service that issued it and the present token belongs to this one.
    if (!isValidCloudJobId(jobId) || textOf(saved, "cloud_url") != baseUrl || !hasSecureBaseUrl()
        || authHeaders.isEmpty())
    {
        status("Sign in to the original cloud service before recovery.");
        return false;
    }
    if (!takeFolder.getChildFile("AI Beat.wav").existsAsFile() && !fetchAudio(takeFolder))
        return false;
    return fetchTracks(takeFolder);
}

// Waits for the mix, stores it and then marks the take as successful. The order matters: success
// and path are written after the download, so result.json never points to a mix that did not
// arrive.
bool CloudGenerationClient::fetchAudio(const juce::File& takeFolder)
{
    const auto job = pollJob(false);
    if (!job.isObject())
        return false;
    const auto audio = takeFolder.getChildFile("AI Beat.wav");
    if (!download(job["audioUrl"].toString(), audio))
        return false;
    const auto resultFile = takeFolder.getChildFile("result.json");
    // Reading the saved record and changing two properties keeps the job id, service address and
    // requested values written by start.
    auto result = readJsonFile(resultFile);
    auto* object = result.getDynamicObject();
    if (object == nullptr)
        return false;
    object->setProperty("success", true);
    object->setProperty("path", audio.getFullPathName());
    return writeTakeJson(resultFile, result);
}

// Returns the job object once it is ready, or a void value after a status text has been sent. With
// withStems the mix being ready is not enough: polling goes on until the stems are ready too, or
// are reported as failed or absent.
juce::var CloudGenerationClient::pollJob(bool withStems)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    int failedPolls = 0;
    while (!cancelled())
    {
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
        // The limit is 30 minutes, tested before each poll. Running out of time and being
        // cancelled both leave the loop for the text that says the job is retained.
        if (elapsed >= 1800000.0)
            break;
        int code = 0;
        const auto job = requestJson("GET", "/v1/generate/" + jobId, {}, code);
        // A 200 whose body is not a job object is a failed poll too, not a job still running.
        if (code == 200 && job.isObject())
        {
            const auto state = textOf(job, "status");
            const auto stems = textOf(job, "stemsStatus");
            if (state == "failed")
            {
                const auto error = textOf(job, "error");
                status(error.isNotEmpty() ? error : juce::String("Generation failed."));
                return {};
            }
            if (state == "ready" && (!withStems || stems == "ready"))
                return job;
            if (withStems && (stems == "failed" || stems == "absent"))
            {
                const auto error = textOf(job, "stemsError");
                status(error.isNotEmpty() ? error
                                          : juce::String("Tracks are unavailable; the original mix is retained."));
                return {};
            }
            auto word = textOf(job, "message");
            if (word.isEmpty())
                word = state == "queued" ? "Queued on AWS" : "Generating on AWS";
            // The elapsed time is shown in minutes with one decimal: 90000 ms gives "1.5 min".
            juce::String text;
            if (withStems)
                text << juce::String(juce::CharPointer_UTF8("Audio ready \xe2\x80\x94 press Play | "));
            text << word << " | Elapsed " << juce::String(elapsed / 60000.0, 1) << " min";
            status(text);
            // Just failures in a row count: after two failures and a good poll, the next failure
            // is number one again.
            failedPolls = 0;
        }
        else if (code == 401 || code == 403 || ++failedPolls >= 3)
        {
            const auto error = textOf(job, "error");
            status(error.isNotEmpty()
                       ? error
                       : juce::String("Connection interrupted. Use RECOVER for this same beat; no extra credits."));
            return {};
        }
        // Replaced requests are polled without a pause, so such a run does not wait in real time.
        if (!requestOverride)
        {
            // The pause ends early when the run is asked to stop.
            const auto until = juce::Time::getMillisecondCounterHiRes() + pollIntervalMs;
            // Sleeping in slices of at most 50 ms lets a cancel take effect within about one slice
            // instead of after the whole interval.
            while (!cancelled() && juce::Time::getMillisecondCounterHiRes() < until)
                juce::Thread::sleep(juce::jlimit(1, 50, pollIntervalMs));
        }
    }
    status(retainedText);
    return {};
}

// Sends one request and returns the parsed reply, or a void value if no connection was made.
// Callers must look at both code and the shape of the result, because an error reply can carry a
// JSON body as well.
juce::var CloudGenerationClient::requestJson(const juce::String& method, const juce::String& path,
                                             const juce::var& body, int& code)
{
    if (requestOverride)
        return requestOverride(method, path, body, code);
    HttpExchangeOptions options;
    options.method = method;
    // The content type is appended directly, so authHeaders must end with its own line break.
    options.headers = authHeaders + "Content-Type: application/json\r\n";
    if (method == "POST")
        options.postBody = juce::JSON::toString(body, false);
    options.connectTimeoutMs = 30000;
    options.totalTimeoutMs = 30000;
    options.maxBytes = maxReplyBytes;
    options.shouldCancel = shouldCancel;
    const auto reply = exchangeText(baseUrl + path, options);
    code = reply.status;
    if (!reply.connected)
        return {};
    return safe_json::parse(reply.body);
}

// Fetches one file under a temporary name and moves it to the target when it is complete. False
// covers a refused address, a broken transfer, a cancel and a disk error; some of these send no
// status text.
bool CloudGenerationClient::download(const juce::String& given, const juce::File& target)
{
    auto url = given;
    // A path on the service is completed with the base address. One that starts with two slashes
    // would name another host, so it is left as it is and then refused.
    if (url.startsWith("/") && !url.startsWith("//"))
        url = baseUrl + url;
    // The token goes only to an accepted address, and only to the service's own origin.
    if (!isAcceptedServiceUrl(url, true))
    {
        status("Invalid download URL.");
        return false;
    }
    if (downloadOverride)
        return downloadOverride(url, target);

    // The slash after the base is part of the test: without it, a longer host name that merely
    // begins with the base address would match and receive the token.
    const auto headers = url.startsWith(baseUrl + "/") ? authHeaders : juce::String();
    const auto partial = target.getParentDirectory().getChildFile(target.getFileName() + ".partial");
    // Removes the partial file on every way out. After a successful move there is nothing left
    // under that name to delete.
    const struct PartialCleanup
    {
        juce::File file;
        ~PartialCleanup() { file.deleteFile(); }
    } cleanup { partial };

    bool complete = false;
    {
        // The stream lives in this inner block so that it is closed before the move below. An
        // existing file is opened at its end, so leftovers of an earlier attempt are cut off
        // first; otherwise new data would follow old.
        juce::FileOutputStream out(partial, 32768);
        if (!out.openedOk() || !out.setPosition(0) || !out.truncate().wasOk())
            return false;
        HttpRequest request;
        request.url = juce::URL(url);
        request.headers = headers;
        request.connectTimeoutMs = 60000;
        request.totalTimeoutMs = 300000;
        request.maxBytes = maxDownloadBytes;
        request.shouldCancel = [this] { return cancelled(); };
        juce::int64 total = 0;
        const auto reply = performRequest(request, [&out, &total](const char* data, size_t size) {
            total += static_cast<juce::int64>(size);
            return out.write(data, size);
        });
        // The byte count rules out a 200 reply with an empty body, which would otherwise become an
        // empty audio file.
        complete = reply.complete && reply.status == 200 && total > 0;
        // A broken or cancelled download is thrown away without waiting for the disk.
        if (complete)
        {
            // Up to 32768 bytes may still sit in the stream's buffer, so a full disk can show up
            // as late as this flush; the status is read after it.
            out.flush();
            complete = out.getStatus().wasOk();
        }
        // No connection, a refusal or a body declared too large: nothing of the file came.
        if (!complete && !cancelled() && (reply.status != 200 || total == 0))
        {
            status(interruptedText);
            return false;
        }
    }
    // The final name appears for complete downloads alone, which lets recover take the existence
    // of the mix as proof that it need not be fetched.
    return complete && partial.moveFileTo(target);
}

// Downloads the job's files into "cloud-tracks", sorts them by extension and builds the
// transcription. A failed step ends the run before transcription.json is written.
bool CloudGenerationClient::fetchTracks(const juce::File& takeFolder)
{
    const auto job = pollJob(true);
    if (!job.isObject())
        return false;
    // Indexing a var that is not an object gives a void value, so a reply without "files" ends up
    // in the same check as one without "items".
    const auto items = job["files"]["items"];
    if (!items.isArray())
    {
        status("No files returned; use RECOVER to retry.");
        return false;
    }
    const auto tracksFolder = takeFolder.getChildFile("cloud-tracks");
    if (!tracksFolder.createDirectory())
        return false;

    juce::var stems(new juce::DynamicObject());
    juce::File midiFile, mp3File;
    juce::StringArray seen;
    for (const auto& item : *items.getArray())
    {
        const auto name = textOf(item, "name");
        // The mix is already in the take folder, fetched by fetchAudio.
        if (name == "AI Beat.wav")
            continue;
        // The name becomes a file name inside the tracks folder, so path separators, drive colons
        // and ".." are refused. A repeated name is refused because its download would replace the
        // earlier file.
        if (name.isEmpty() || name.startsWithChar('/') || name.containsAnyOf("\\:/") || name.contains("..")
            || seen.contains(name))
        {
            status("Invalid cloud filename.");
            return false;
        }
        seen.add(name);
        const auto file = tracksFolder.getChildFile(name);
        if (!download(textOf(item, "url"), file))
            return false;
        const auto lower = name.toLowerCase();
        if (lower.endsWith(".mid"))
            midiFile = file;
        else if (lower.endsWith(".mp3"))
            mp3File = file;
        else if (lower.endsWith(".wav"))
            stems.getDynamicObject()->setProperty(juce::Identifier(lower.dropLastCharacters(4)), file.getFullPathName());
    }
    // Both a MIDI file and at least one stem are required; the MP3 is optional and recorded as an
    // empty path when absent.
    if (midiFile == juce::File() || !midiFile.existsAsFile() || stems.getDynamicObject()->getProperties().isEmpty())
    {
        status("Stems or MIDI missing. Use RECOVER; no extra credits.");
        return false;
    }
    // This must come before the transcription is built, because it adds the kick, snare and hats
    // entries from which tracks are made.
    if (!splitDrumComponents(stems))
    {
        status("Could not prepare drum components; use RECOVER.");
        return false;
    }
    auto record = transcriptionFromCloudFiles(midiFile, stems);
    if (!record.isObject())
    {
        status("MIDI could not be read. Use RECOVER to retry.");
        return false;
    }
    record.getDynamicObject()->setProperty("source", takeFolder.getChildFile("AI Beat.wav").getFullPathName());
    record.getDynamicObject()->setProperty("mp3", mp3File == juce::File() ? juce::String() : mp3File.getFullPathName());
    return writeTakeJson(takeFolder.getChildFile("transcription.json"), record);
}

// Splits the drum stem by frequency into three files beside it and adds their paths to the
// caller's stems object. A take without a drum stem has nothing to split and counts as success.
bool splitDrumComponents(juce::var& stems)
{
    const auto drumsPath = textOf(stems, "drums");
    if (drumsPath.isEmpty())
        return true;
    const juce::File drums(drumsPath);
    constexpr safe_audio::Limits downloadedStem { 8, 2 * 172800000LL, 4000.0, 384000.0 };
    const auto reader = safe_audio::openReader(drums, downloadedStem);
    if (reader == nullptr || !(reader->sampleRate > 0.0) || reader->lengthInSamples < 1
        || reader->lengthInSamples > 172800000)
        return false;

    const char* keys[] = { "kick", "snare", "hats" };
    std::unique_ptr<juce::AudioFormatWriter> writers[3];
    juce::WavAudioFormat wav;
    for (int k = 0; k < 3; ++k)
    {
        const auto file = drums.getParentDirectory().getChildFile(juce::String(keys[k]) + " (approximate).wav");
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        // An existing file is opened at its end, so a result of an earlier run has to be emptied
        // before the new header is written.
        if (!stream->openedOk() || !stream->setPosition(0) || !stream->truncate().wasOk())
            return false;
        writers[k].reset(wav.createWriterFor(stream.get(), reader->sampleRate, 2, 24, {}, 0));
        if (writers[k] == nullptr)
            return false;
        // The writer owns the stream once it was created; until then the unique_ptr does, so a
        // failed creation still closes the file.
        stream.release();
        stems.getDynamicObject()->setProperty(keys[k], file.getFullPathName());
    }

    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    // Coefficients of two one-pole low-pass filters, at 180 Hz and 4000 Hz. At a sample rate of
    // 44100 they are about 0.025 and 0.434: the larger the value, the faster the filter follows
    // the input.
    const auto a = static_cast<float>(1.0 - std::exp(-twoPi * 180.0 / reader->sampleRate));
    const auto b = static_cast<float>(1.0 - std::exp(-twoPi * 4000.0 / reader->sampleRate));
    constexpr int block = 4096;
    juce::AudioBuffer<float> source(2, block), parts[3] = { { 2, block }, { 2, block }, { 2, block } };
    // Filter state per channel, kept outside the block loop so that the sound continues without a
    // jump at block borders.
    float low1[2] = {}, low2[2] = {};
    for (juce::int64 position = 0; position < reader->lengthInSamples; position += block)
    {
        // The last block may be shorter: 10000 samples are handled as 4096, 4096 and 1808.
        const int count = static_cast<int>(juce::jmin<juce::int64>(block, reader->lengthInSamples - position));
        source.clear();
        if (!reader->read(&source, 0, count, position, true, true))
            return false;
        // A mono stem gives both output channels the same signal.
        if (reader->numChannels == 1)
            source.copyFrom(1, 0, source, 0, 0, count);
        for (int c = 0; c < 2; ++c)
        {
            const float* in = source.getReadPointer(c);
            float* kick = parts[0].getWritePointer(c);
            float* snare = parts[1].getWritePointer(c);
            float* hats = parts[2].getWritePointer(c);
            for (int i = 0; i < count; ++i)
            {
                const float x = in[i];
                low1[c] = low1[c] + (x - low1[c]) * a;
                low2[c] = low2[c] + (x - low2[c]) * b;
                // The bands are low1, low2 - low1 and x - low2, so their sum is the input again,
                // apart from rounding: nothing of the drum stem is lost between the files.
                kick[i] = low1[c];
                snare[i] = low2[c] - low1[c];
                hats[i] = x - low2[c];
            }
        }
        for (int k = 0; k < 3; ++k)
            if (!writers[k]->writeFromAudioSampleBuffer(parts[k], 0, count))
                return false;
    }
    return true;
}

namespace
{
struct TrackClass
{
    int track;
    const char* source;
    const char* role;
};

// The first match wins, so the order of the tests decides names with several words: "kick 808" is
// a kick, not a bass. The source strings equal the stem keys, which lets
// transcriptionFromCloudFiles tell which stems already have a track.
TrackClass classifyTrack(const juce::String& lowerName)
{
    if (lowerName.contains("kick"))
        return { 0, "kick", "drums" };
    if (lowerName.contains("snare") || lowerName.contains("clap"))
        return { 1, "snare", "drums" };
    if (lowerName.contains("hat"))
        return { 2, "hats", "drums" };
    if (lowerName.contains("bass") || lowerName.contains("808"))
        return { 5, "bass", "bass" };
    if (lowerName.contains("piano"))
        return { 6, "piano", "keys" };
    if (lowerName.contains("guitar"))
        return { 6, "guitar", "guitar" };
    if (lowerName.contains("residual") || lowerName.contains("vocal"))
        return { 6, "vocals", "counter" };
    return { 6, "other", "lead" };
}

juce::var trackVar(int track, const juce::String& name, const juce::String& source, const juce::String& role,
                   const juce::Array<juce::var>& notes)
{
    auto* object = new juce::DynamicObject();
    object->setProperty("track", track);
    object->setProperty("name", name);
    object->setProperty("source", source);
    object->setProperty("role", role);
    object->setProperty("notes", notes);
    return juce::var(object);
}
} // namespace

// Builds the transcription record from the notes in the MIDI file and adds empty tracks for stems
// without notes. A void value means that the file could not be read.
juce::var transcriptionFromCloudFiles(const juce::File& midiFileOnDisk, const juce::var& stems)
{
    juce::FileInputStream in(midiFileOnDisk);
    juce::MidiFile midi;
    // A positive time format counts ticks per quarter note; files timed in SMPTE frames have a
    // negative one and are refused.
    if (!in.openedOk() || !midi.readFrom(in) || midi.getTimeFormat() <= 0)
        return {};

    double bpm = 120.0;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto* track = midi.getTrack(t);
        for (const auto* event : *track)
            if (event->message.isTempoMetaEvent())
            {
                const auto seconds = event->message.getTempoSecondsPerQuarterNote();
                // Half a second per quarter note gives 60 / 0.5 = 120 bpm. The first tempo event
                // of a track is used, and one in a later track replaces it; without any, 120
                // stays.
                if (seconds > 0.0)
                    bpm = 60.0 / seconds;
                break;
            }
    }
    // From here on time stamps are seconds, so the start and end of the notes below are too.
    midi.convertTimestampTicksToSeconds();

    juce::Array<juce::var> tracks;
    juce::StringArray usedSources;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        juce::MidiMessageSequence sequence(*midi.getTrack(t));
        // Links note-ons to their note-offs; without it noteOffObject would not be set and the
        // loop below would find no end times.
        sequence.updateMatchedPairs();
        juce::String name;
        for (const auto* event : sequence)
            if (event->message.isTrackNameEvent())
                name = event->message.getTextFromTextMetaEvent();
        juce::Array<juce::var> notes;
        for (int i = 0; i < sequence.getNumEvents(); ++i)
        {
            const auto* event = sequence.getEventPointer(i);
            if (!event->message.isNoteOn() || event->noteOffObject == nullptr)
                continue;
            auto* note = new juce::DynamicObject();
            note->setProperty("start", event->message.getTimeStamp());
            note->setProperty("end", event->noteOffObject->message.getTimeStamp());
            note->setProperty("pitch", event->message.getNoteNumber());
            note->setProperty("velocity", static_cast<int>(event->message.getVelocity()));
            notes.add(juce::var(note));
        }
        // A track without notes, such as one that holds just the tempo, is left out. Its source is
        // not marked as used, so a matching stem still gets a track below.
        if (notes.isEmpty())
            continue;
        const auto kind = classifyTrack(name.toLowerCase());
        tracks.add(trackVar(kind.track, name, kind.source, kind.role, notes));
        usedSources.addIfNotAlreadyThere(kind.source);
    }
    // Adds stems that no MIDI track stands for, with an empty note list, so they still appear as
    // tracks. With notes for the bass alone, a guitar stem gets such an entry and the bass stem
    // does not get a second one.
    for (const char* key : { "kick", "snare", "hats", "bass", "piano", "guitar", "other", "vocals" })
    {
        const juce::String stemKey(key);
        if (textOf(stems, key).isEmpty() || usedSources.contains(stemKey))
            continue;
        const int track = stemKey == "kick" ? 0 : stemKey == "snare" ? 1 : stemKey == "hats" ? 2 : stemKey == "bass" ? 5 : 6;
        tracks.add(trackVar(track, stemKey, stemKey, stemKey == "vocals" ? "counter" : "lead", {}));
        usedSources.add(stemKey);
    }

    auto* record = new juce::DynamicObject();
    record->setProperty("success", true);
    record->setProperty("estimated", true);
    record->setProperty("bpm", bpm);
    record->setProperty("tracks", tracks);
    record->setProperty("stems", stems);
    record->setProperty("midi", midiFileOnDisk.getFullPathName());
    return juce::var(record);
}
