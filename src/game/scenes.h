#pragma once
// The gameplay scenes.

#include "app/app.h"

#include <memory>

namespace mh
{

std::unique_ptr<Scene> makeGameScene(App& app);
std::unique_ptr<Scene> makeTutorialScene(App& app);
std::unique_ptr<Scene> makeHowToPlayScene(App& app);

} // namespace mh

namespace mh
{

/// How the autoplay bot plays: now and then it misses a row on purpose, so that runs end.
struct AutoplayStyle
{
    int lapseOneIn = 4;        ///< of the rows it would jump, it misses one in this many (at random)
    double carefulMs = 200000; ///< its first run misses nothing for this long (bonus time and mirroring show)
    uint32_t diceSeed = 20240601; ///< its own dice: the game's generators are left alone
};

/// Lets a bot play through the same touches a player gives (the harness's --autoplay).
void startAutoplay(App& app, const AutoplayStyle& style = {});

} // namespace mh
