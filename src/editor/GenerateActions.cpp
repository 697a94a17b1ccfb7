// GENERATE, the tempo lookup of the SONG / ARTIST box and the local loop road.
#include "editor/ZarvikTrelmEditor.h"

#include "online/SongText.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "style/GenreCatalogue.h"

void ZarvikTrelmEditor::generateOrCancel()
{
    pendingTakeBpm = 0;
    auto& engine = processor.getNeuralEngine();
    if (isEngineRunning())
    {
        engine.signalThreadShouldExit();
        return;
    }
    if (processor.isExportRunning() || processor.isRecording())
        return;
    if (!processor.getAccountManager().isSignedIn())
    {
        setStatus("Please sign in to generate.");
        return;
    }
    auto family = canonicalGenreId(genreBox.getText());
    if (family.isEmpty())
        family = "trap";
    processor.setRequestTexts(genreBox.getText(), emotionBox.getText(), songEditor.getText());
    processor.setPlaying(false);
    stopTakePlayback();
    const auto direction = emotionBox.getText() + ". " + songEditor.getText();
    generationRequested = true;
    if (engine.generate(family, direction, 180, true, {}, processor.getAccountManager().authorizationHeader()))
        processor.setLyrics({}, false);
    setStatus(engine.getStatusText());
    timerCallback();
}

void ZarvikTrelmEditor::requestOnlineBpm(bool thenGenerate, bool flag)
{
    const auto text = songEditor.getText().trim();
    if (text.length() <= 2)
    {
        if (thenGenerate)
            finishGenerate(flag, 0);
        return;
    }
    if (const int tempo = processor.cachedSongBpm(text); tempo > 0)
    {
        processor.setTempoAndParameter(tempo);
        bpmSlider.setValue(tempo, juce::sendNotificationSync);
        if (thenGenerate)
            finishGenerate(flag, tempo);
        return;
    }
    const int request = ++bpmRequestId;
    if (thenGenerate)
    {
        statusHeld = true;
        setControlsEnabled(false);
        setStatus("Looking up BPM...");
    }
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    processor.lookupSongBpmOnline(
        text,
        [safe, request, thenGenerate, flag](int bpm, juce::String source)
        {
            if (safe == nullptr || safe->bpmRequestId != request)
                return;
            if (bpm <= 0)
            {
                if (!thenGenerate)
                {
                    safe->setControlsEnabled(true);
                    return;
                }
                safe->setStatus("No BPM found for that song - using the current tempo.");
                safe->finishGenerate(flag, bpm);
                return;
            }
            safe->processor.setTempoAndParameter(bpm);
            safe->bpmSlider.setValue(bpm, juce::sendNotificationSync);
            if (thenGenerate)
            {
                safe->finishGenerate(flag, bpm);
                return;
            }
            safe->setStatus(juce::String(bpm) + " BPM from " + source);
            safe->setControlsEnabled(true);
        });
}

void ZarvikTrelmEditor::doGenerate(bool flag)
{
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    juce::MessageManager::callAsync(
        [safe, flag]
        {
            if (safe != nullptr)
                safe->generateLoop(flag);
        });
}

void ZarvikTrelmEditor::generateLoop(bool flag)
{
    const auto text = songEditor.getText().trim();
    const bool changed = normaliseSongText(text) != normaliseSongText(processor.getReference());
    if (text.length() > 2 && (flag || changed))
        requestOnlineBpm(true, flag);
    else
        finishGenerate(flag, 0);
}

void ZarvikTrelmEditor::finishGenerate(bool flag, int bpm)
{
    songEditor.setFont(theme::font(16.0f));
    songEditor.applyFontToAllText(theme::font(16.0f));
    statusHeld = true;
    setControlsEnabled(false);
    setStatus("Composing loop and melody...");
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    processor.generateWithAiOnline(genreBox.getText(), emotionBox.getText(), songEditor.getText(), flag, bpm,
                                   [safe]
                                   {
                                       if (safe == nullptr)
                                           return;
                                       safe->statusHeld = false;
                                       safe->setControlsEnabled(true);
                                       safe->refreshLanes();
                                   });
}

void ZarvikTrelmEditor::setControlsEnabled(bool enabled)
{
    for (auto* c : std::initializer_list<juce::Component*>{&generateButton, &exportButton, &saveButton, &openButton,
                                                           &addRecButton, &keyBox})
        c->setEnabled(enabled);
    updateHistoryButtons();
}
