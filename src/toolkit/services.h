#pragma once
// Sound and music that obey the player's settings, the back key and its busy flag, the message box,
// the network test, analytics events and the store's rating page.

#include "app/app.h"

#include <functional>
#include <string>

namespace mh
{

/// Plays an effect when effects are on.
void playSound(App& app, SoundId sound);
/// Plays a file through the media player when effects are on (name relative to the audio folder).
void playSoundMedia(App& app, const std::string& file);
/// Plays a character sound by the device rule: the Sound entry on Apple devices, the media file elsewhere.
void playCharacterSound(App& app, SoundId sound, const std::string& mediaFile);
/// Plays the music on channel 1, looping, at full volume (callers check the music setting).
void playMusic(App& app);

/// Called by every scene in its create phase: busy until enter, the scene's back action registered.
void androidKeyInit(App& app, std::function<void()> backAction);
/// The key listener; returns whether the key was consumed.
bool androidKeyHandler(App& app, const KeyEvent& key);

/// Shows the message box overlay; tip 1 asks for OK, anything else for Yes and No.
void showMsgBox(App& app, const std::string& title, const std::string& text, int tip = 1,
                std::function<void()> fnc = {});

/// Whether the device reports a connection now (no request is sent).
bool isNetworkOn(App& app);
/// Sends an analytics event when there is a connection and the service is set up.
void logEvent(App& app, const std::string& name);
/// Opens the store's rating page for this game.
void rateGame(App& app);

} // namespace mh
