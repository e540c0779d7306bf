#include "fixtures/headless_app.h"
#include "toolkit/services.h"

#include <gtest/gtest.h>

using namespace mh;
using mh::test::HeadlessApp;

namespace
{
KeyEvent down{"down", "back"}, up{"up", "back"}, volumeUp{"up", "volumeUp"};
}

TEST(BackKey, FlagRules)
{
    HeadlessApp h;
    App& app = h.app();
    int backs = 0;

    // Pressed while the scene is built and released after it was entered: not consumed, no action.
    androidKeyInit(app, [&] { ++backs; });
    EXPECT_TRUE(androidKeyHandler(app, down));
    app.isCreateScene = false;
    EXPECT_FALSE(androidKeyHandler(app, up));
    EXPECT_EQ(backs, 0);

    // A full press runs the action once.
    EXPECT_TRUE(androidKeyHandler(app, down));
    EXPECT_TRUE(androidKeyHandler(app, up));
    EXPECT_EQ(backs, 1);

    // Other keys are not consumed, except while busy, when every key is.
    EXPECT_FALSE(androidKeyHandler(app, volumeUp));
    app.isCreateScene = true;
    EXPECT_TRUE(androidKeyHandler(app, volumeUp));
    EXPECT_TRUE(androidKeyHandler(app, down));
    EXPECT_TRUE(androidKeyHandler(app, up));
    EXPECT_EQ(backs, 1);
}

TEST(BackKey, SceneWithoutActionConsumesThePress)
{
    HeadlessApp h;
    App& app = h.app();
    androidKeyInit(app, {});
    app.isCreateScene = false;
    EXPECT_TRUE(androidKeyHandler(app, down));
    EXPECT_TRUE(androidKeyHandler(app, up));
}

TEST(Sounds, EffectsObeyTheSettingAndMusicDoesNot)
{
    HeadlessApp h;
    App& app = h.app();
    std::vector<std::string> played;
    h.engine().trace().sink = [&](const std::string& line) { played.push_back(line); };
    app.info[INFO_SFX_ON] = 0;
    playSound(app, app.Sound.sndClick);
    playSoundMedia(app, app.SoundMedia.sndJump);
    EXPECT_TRUE(played.empty());
    playMusic(app);
    EXPECT_TRUE(h.engine().audio().isPlaying(1) || !h.engine().audio().isOpen());
}
