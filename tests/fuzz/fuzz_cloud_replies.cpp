// What the cloud generation service, the export agreement service and the online planner's
// model send back. The first byte picks the reader; for the cloud client the rest is the body
// of every reply, its status 202 for the job's start and 200 for each poll, and the files it
// names download as a short WAV and a MIDI file.
#include "FuzzSupport.h"

#include "composition/AiPlan.h"
#include "core/SafeJson.h"
#include "generation/CloudExportAgreement.h"
#include "generation/CloudGenerationClient.h"
#include "generation/OnlinePlanner.h"
#include "generation/TakeFiles.h"
#include "style/UserTaste.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
void runCloudJob(const juce::String& body)
{
    const auto folder = zarvik::fuzz::freshFolder("cloud");
    const auto take = folder.getChildFile("take");
    zarvik::fuzz::writeSeedTake(folder.getChildFile("seed"));
    const auto wav = folder.getChildFile("seed/beat.wav");
    int requests = 0;
    const auto reply = [&](const juce::String& method, const juce::String&, const juce::var&, int& status) {
        ++requests;
        status = method == "POST" ? 202 : 200;
        return safe_json::parse(body);
    };
    const auto download = [&](const juce::String&, const juce::File& target) {
        if (target.getFileName().endsWithIgnoreCase(".mid"))
        {
            juce::MidiMessageSequence track;
            track.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0.0);
            track.addEvent(juce::MidiMessage::noteOff(1, 60), 480.0);
            juce::MidiFile midi;
            midi.setTicksPerQuarterNote(960);
            midi.addTrack(track);
            target.deleteFile();
            juce::FileOutputStream out(target);
            return midi.writeTo(out);
        }
        return wav.copyFileTo(target);
    };
    // A job that never ends would poll for half an hour; a few polls show what it does.
    CloudGenerationClient client(
        "https://generate.example.com", "Authorization: Bearer x\r\n", [&] { return requests > 8; },
        [](const juce::String&) {}, reply, download);
    juce::var request(new juce::DynamicObject());
    request.getDynamicObject()->setProperty("bpm", 120);
    if (client.start(request, take))
        (void) client.fetchTracks(take);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto text = zarvik::fuzz::inputText(data + 1, size - 1);
    switch (data[0] % 3)
    {
        case 0: runCloudJob(text); break;
        case 1: (void) agreementReplyHoldsReceipt(text); break;
        default:
        {
            const auto plan = AiAssist::mergeOnlineReply(AiPlan {}, text, 7u, {});
            (void) plan.summary.length();
            break;
        }
    }
    return 0;
}
