#pragma once

#include "core/SongModel.h"
#include "generation/ProducerTag.h"
#include "generation/TakeMixer.h"
#include "mixfx/MixFx.h"
#include "mixfx/PluginFxRack.h"
#include "mixfx/StemFxParams.h"
#include "project/ExportVocalTake.h"
#include "sound/SampleBank.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

// Everything an offline render of the composed beat needs, copied on the message thread
// before the export job starts, so the job never reaches into live processor state.
struct SongExportSnapshot
{
    Beat beat;
    juce::ValueTree partMixFx;
    std::shared_ptr<SampleBank> sampleBank;
    std::shared_ptr<MixFx> masterFx;
    std::shared_ptr<PluginFxRack> effectRack;
    std::array<StemFxParams, numTracks> stemFx {};
    std::array<float, numTracks> trackGains {};
    TrackMutes trackMuted {};
    TrackMutes trackSoloed {};
    PartMutes partMuted {};
    std::vector<ExportVocalTake> vocalTakes;
    float hatMix = 0.7f;
    float gain = 1.0f;
};

namespace song_export
{
enum Kind
{
    wav = 1,
    mp3 = 2,
    midi = 3,
};

constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int bitsPerSample = 24;

// Where the MP3 encoder is looked for, in order, and how long it may run. Process-wide so
// tests can point it at encoders of their own; reset puts the program's own values back.
struct EncoderSettings
{
    juce::Array<juce::File> candidates;
    int timeLimitMs = 120000;
};
EncoderSettings& encoderSettings();
void resetEncoderSettings();
juce::Array<juce::File> defaultEncoderCandidates();

// The stream an export writes a WAV file through. finish() writes out what is buffered,
// syncs and closes the file; false when any write, seek, flush or close failed.
class FileStream : public juce::OutputStream
{
public:
    virtual bool openedOk() const = 0;
    virtual bool finish() = 0;
};
using FileStreamMaker = std::function<std::unique_ptr<FileStream>(const juce::File&)>;
// The program's file stream (32768-byte buffer).
std::unique_ptr<FileStream> openFileStream(const juce::File& file);
// Process-wide so tests can hand in streams that fail where a full disk would; reset puts
// the program's own back.
FileStreamMaker& fileStreamMaker();
void resetFileStreamMaker();

// Temporary files of the exports are hidden, named ".zarvik-export-" + the exporting
// process's id + "-" + a random id, so that an export into a folder can remove the
// leftovers of an export that was killed there without touching one still being written.
constexpr auto temporaryPrefix = ".zarvik-export-";
void removeStaleTemporaries(const juce::File& folder);
} // namespace song_export

// The encoder's command line: one argument each, no shell between.
juce::StringArray makeFfmpegArguments(const juce::File& encoder, const juce::File& input, const juce::File& output);
void appendStrings(juce::StringArray& list, std::initializer_list<juce::String> texts);

// Plays finished audio through a master chain as the plug-in does, in blocks of 512 with the
// output gain after the chain, its look-ahead compensated: the audio keeps its length and its
// start, and the chain's last samples are run out with silence.
void playThroughMasterChain(MixFx& chain, float gain, juce::AudioBuffer<float>& audio);

// The lane gain of a dB value as the snapshot holds it: 0 at -100 dB or below.
float exportTrackGain(float db) noexcept;

// Adds every vocal take into the block, each resampled by its own rate and run through its
// vocal lane's rack channel when a rack is given.
void mixVocalsIntoBlock(juce::AudioBuffer<float>& block, juce::int64 blockStart, double sampleRate,
                        const std::vector<ExportVocalTake>& takes, PluginFxRack* rack);

// Renders the snapshot into the destination: kind 1 a 44.1 kHz 24-bit stereo WAV, 2 an MP3
// through the outside encoder, 3 a Standard MIDI File. The destination is replaced only by
// a complete file and no temporary file outlives the call. Empty on success, else the
// message for the user.
juce::String renderSongExport(const std::shared_ptr<const SongExportSnapshot>& snapshot,
                              const juce::File& destination, int kind, bool fullSong);

// The whole take file as stereo (a mono file fills both channels); empty on any failure,
// and the rate is set only on success.
juce::AudioBuffer<float> renderTakeAudio(const juce::String& audioFile, double& sampleRate);

// Renders a generated take as it is heard: its audio or re-mixed parts, the producer tag,
// the gain, the vocal takes and the rack's master channel, as a 24-bit stereo WAV at the
// take's rate. The destination is replaced only by a complete file. Empty on success,
// else the message for the user.
juce::String mixTakeToWav(TakeMixer mixer, const juce::String& audioFile, const juce::File& destination,
                          const std::vector<ExportVocalTake>& vocalTakes, const ProducerTag& tag, double bpm,
                          float gain, PluginFxRack* rack);

// Copies the files into a new folder at the destination, through a hidden folder beside it
// that is moved into place only when every copy succeeded; nothing of a failed copy stays
// behind. Empty on success, else the message for the user.
juce::String copyExportDownloads(const juce::Array<juce::File>& files, const juce::File& destination);
