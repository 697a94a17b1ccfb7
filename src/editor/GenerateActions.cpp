// GENERATE, the tempo lookup of the SONG / ARTIST box and the local loop road.
#include "editor/ZarvikTrelmEditor.h"

#include "online/SongText.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "style/GenreCatalogue.h"

void ZarvikTrelmEditor::generateOrCancel()
{
    // Cleared on each press, even one that cancels or is refused, so no tempo from an earlier
    // request stays pending.
    pendingTakeBpm = 0;
    auto& engine = trelmProcessor.getNeuralEngine();
    if (isEngineRunning())
    {
        // The same button cancels a run. This only asks the thread to stop and does not wait, so
        // the engine can still count as running for a moment afterwards.
        engine.signalThreadShouldExit();
        return;
    }
    if (trelmProcessor.isExportRunning() || trelmProcessor.isRecording())
        return;
    if (!trelmProcessor.getAccountManager().isSignedIn())
    {
        setStatus("Please sign in to generate.");
        return;
    }
    // Genre text that maps to no known id falls back to "trap" for the engine, while the processor
    // is still given the text exactly as typed.
    auto family = canonicalGenreId(genreBox.getText());
    if (family.isEmpty())
        family = "trap";
    trelmProcessor.setRequestTexts(genreBox.getText(), emotionBox.getText(), songEditor.getText());
    rememberRequestTexts(); // the boxes already show what the processor now holds
    trelmProcessor.setPlaying(false);
    stopTakePlayback();
    // Mood and song text go out as one sentence pair: "dark" and "slow drums" become "dark. slow
    // drums".
    const auto direction = emotionBox.getText() + ". " + songEditor.getText();
    // A refused run leaves its reason on the status line only until the next status comes.
    generationRequested = engine.generate(family, direction, 180, true, {},
                                          trelmProcessor.getAccountManager().authorizationHeader());
    // The lyrics are emptied only once the engine has accepted the run, so a refused one leaves
    // them as they were.
    if (generationRequested)
        trelmProcessor.setLyrics({}, false);
    setStatus(engine.getStatusText());
    // Run the tick by hand so the controls follow the new engine state at once.
    timerCallback();
}

void ZarvikTrelmEditor::requestOnlineBpm(bool thenGenerate, bool flag)
{
    const auto text = songEditor.getText().trim();
    // Text of up to two characters is not looked up. A pending generation still goes ahead, with
    // tempo 0 standing for none found.
    if (text.length() <= 2)
    {
        if (thenGenerate)
            finishGenerate(flag, 0);
        return;
    }
    // A cached tempo is applied straight away with no online request, and the generation, if
    // wanted, starts within this same call.
    if (const int tempo = trelmProcessor.cachedSongBpm(text); tempo > 0)
    {
        trelmProcessor.setTempoAndParameter(tempo);
        bpmSlider.setValue(tempo, juce::sendNotificationSync);
        if (thenGenerate)
            finishGenerate(flag, tempo);
        return;
    }
    // Each lookup takes a new number so that a late answer can be told apart. If request 4 is
    // still open when request 5 starts, the answer to 4 no longer matches and is dropped.
    const int request = ++bpmRequestId;
    if (thenGenerate)
    {
        // The held status and disabled controls last through finishGenerate, whose completion
        // callback releases both.
        statusHeld = true;
        setControlsEnabled(false);
        setStatus("Looking up BPM...");
    }
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    trelmProcessor.lookupSongBpmOnline(
        text,
        [safe, request, thenGenerate, flag](int bpm, juce::String source)
        {
            if (safe == nullptr || safe->bpmRequestId != request)
                return;
            // No tempo was found. A plain lookup just gives the controls back, while a generation
            // carries on without touching the tempo or the slider.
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
            safe->trelmProcessor.setTempoAndParameter(bpm);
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
    // Generation is posted to the message loop, so it starts after the current event has been
    // handled; the editor may be gone by then.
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
    // The texts are compared in normalised form with the reference the processor holds. An
    // unchanged song with flag false skips the lookup and composes with tempo 0, while flag true
    // forces a lookup for text longer than two characters.
    const bool changed = normaliseSongText(text) != normaliseSongText(trelmProcessor.getReference());
    if (text.length() > 2 && (flag || changed))
        requestOnlineBpm(true, flag);
    else
        finishGenerate(flag, 0);
}

void ZarvikTrelmEditor::finishGenerate(bool flag, int bpm)
{
    songEditor.setFont(theme::font(16.0f));
    // The font set above applies to text typed from now on; text already in the box needs this
    // second call.
    songEditor.applyFontToAllText(theme::font(16.0f));
    statusHeld = true;
    setControlsEnabled(false);
    setStatus("Composing loop and melody...");
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    trelmProcessor.generateWithAiOnline(genreBox.getText(), emotionBox.getText(), songEditor.getText(), flag, bpm,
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
    // The history buttons are not in this list, because their state depends on the available steps
    // and not on the flag.
    for (auto* c : std::initializer_list<juce::Component*>{&generateButton, &exportButton, &saveButton, &openButton,
                                                           &addRecButton, &keyBox})
        c->setEnabled(enabled);
    updateHistoryButtons();
}
