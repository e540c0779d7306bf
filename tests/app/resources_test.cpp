/*
 * Guards the link between the resource names in the code and the files in the assets folder. One
 * test gathers names from constants, character art and the two sound tables and looks each up on
 * disk; the other makes sure that no two button icons share a file.
 */
#include "app/app.h"

#include <filesystem>

#include <gtest/gtest.h>

using namespace mh;

TEST(Resources, EveryPictureSoundAndFontTheGameNamesExists)
{
    // Kept by hand: a new picture or font constant is checked only once it is added here. Paths
    // are relative to the assets folder.
    std::vector<std::string> files = {SHAPE_SQUARE,
                                      SHAPE_CIRCLE,
                                      SHAPE_CIRCLE_BIG,
                                      SHAPE_GAME_SQUARE,
                                      SHAPE_GAME_STAR,
                                      SHAPE_GAME_HEART,
                                      BUTTON_PLAY,
                                      BUTTON_MENU,
                                      BUTTON_BACK,
                                      BUTTON_RATE,
                                      BUTTON_WALL,
                                      BUTTON_MUSIC_ON,
                                      BUTTON_MUSIC_OFF,
                                      BUTTON_SFX_ON,
                                      BUTTON_SFX_OFF,
                                      BUTTON_LEADERBOARD,
                                      BUTTON_FACEBOOK,
                                      BUTTON_TWITTER,
                                      BUTTON_SMS,
                                      BUTTON_EMAIL,
                                      BUTTON_LOGIN,
                                      BUTTON_CREATE,
                                      BUTTON_CUSTOM,
                                      BUTTON_SEND_SCORE,
                                      BUTTON_MY_POSITION,
                                      BUTTON_TOP_20,
                                      BUTTON_MY_COUNTRY,
                                      BUTTON_WORLD,
                                      BUTTON_OK,
                                      BUTTON_YES,
                                      BUTTON_NO,
                                      ICON_LOG_OFF,
                                      ICON_UNKNOWN,
                                      IMAGE_MSGBOX,
                                      IMAGE_MAKER_LOGO,
                                      IMAGE_SHARE,
                                      IMAGE_APP_ICON,
                                      IMAGE_FLAG_MASK,
                                      "images/rest/m1.png",
                                      "images/rest/m2.png",
                                      "images/rest/m3.png",
                                      FONT7,
                                      FONT5,
                                      "InitBase.db",
                                      "settings.json"};
    // Each character is drawn from four separate pictures, and one missing part is enough to fail.
    for (const CharacterArt& art : {ART_PIM, ART_TUK})
        for (const char* f : {art.body, art.eye, art.leftLeg, art.rightLeg})
            files.push_back(f);
    // The sound tables hold bare file names, so the audio folder is put in front. Sounds added to
    // soundEntries are covered without a change here.
    for (const SoundEntry& s : soundEntries())
        files.push_back(std::string(DIR_AUDIO) + s.file);
    // A default-constructed table already carries its file names. Its members are listed one by
    // one, so a new one must be added to this loop.
    SoundMediaTable media;
    for (const char* f : {media.sndJump, media.sndJumpEnd, media.sndDead, media.sndStar})
        files.push_back(std::string(DIR_AUDIO) + f);
    // EXPECT lets the loop go on, so one run reports all missing files. A folder with the right
    // name does not count as a file.
    for (const std::string& f : files)
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(MIRRORHOP_ASSETS_DIR) + "/" + f)) << f;
}

// Catches a copied constant whose path was not changed, which the existence test would pass
// because the file is there.
TEST(Resources, ButtonIconsAreDistinctFiles)
{
    std::vector<std::string> icons = {
        BUTTON_PLAY,       BUTTON_MENU,      BUTTON_BACK,       BUTTON_RATE,        BUTTON_WALL,
        BUTTON_MUSIC_ON,   BUTTON_MUSIC_OFF, BUTTON_SFX_ON,     BUTTON_SFX_OFF,     BUTTON_LEADERBOARD,
        BUTTON_FACEBOOK,   BUTTON_TWITTER,   BUTTON_SMS,        BUTTON_EMAIL,       BUTTON_LOGIN,
        BUTTON_CREATE,     BUTTON_CUSTOM,    BUTTON_SEND_SCORE, BUTTON_MY_POSITION, BUTTON_TOP_20,
        BUTTON_MY_COUNTRY, BUTTON_WORLD,     BUTTON_OK,         BUTTON_YES,         BUTTON_NO};
    // A set drops duplicates, so it is smaller than the list as soon as two constants hold the
    // same path. Only paths are compared, not picture contents.
    std::set<std::string> unique(icons.begin(), icons.end());
    EXPECT_EQ(unique.size(), icons.size());
    // Pins the full path of this one icon, which the uniqueness check cannot do.
    EXPECT_EQ(std::string(BUTTON_WALL), std::string(DIR_BUTTONS) + "wall.png");
}
