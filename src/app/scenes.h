#pragma once
// Each subsystem registers its scenes and layers with the scene manager at start-up.

namespace mh
{

class App;

/// The game, tutorial and how-to-play scenes.
void registerGameScenes(App& app);
/// The main menu, result scene and message box.
void registerMenuScenes(App& app);
/// The leaderboard, account and country scenes.
void registerOnlineScenes(App& app);
/// Sharing, advertising, cross-promotion and the rating prompt.
void registerSocialModules(App& app);

} // namespace mh
