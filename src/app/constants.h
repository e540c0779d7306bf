/*
 * Gives the rest of the game its shared names, resource paths, setting numbers and texts as
 * compile-time values, so nothing here runs or holds state. Each constant is inline, which lets
 * many source files include the header and share one definition. The strings are plain character
 * pointers: == between two of them compares addresses, so matching a name means comparing
 * characters, for example through std::string. Picture, sound and font paths are relative and fit
 * App::resource, which puts the assets folder and a slash in front.
 */
#pragma once
// The game's constants: scenes, effects, settings keys, folders and pictures, fonts, stores, texts.

#include "platform/core/scene.h"

namespace mh
{

// Scenes.
inline constexpr const char* SCENE_MAIN_MENU = "mainMenu";
inline constexpr const char* SCENE_GAME = "game";
inline constexpr const char* SCENE_TUTORIAL = "gameTutorial";
inline constexpr const char* SCENE_HOW_TO_PLAY = "howToPlay";
inline constexpr const char* SCENE_DECLARE_RESULT = "declareResult";
inline constexpr const char* SCENE_MSGBOX = "myMsgbox";
inline constexpr const char* SCENE_LEADERBOARD = "leaderboard";
inline constexpr const char* SCENE_LOGIN_MENU = "loginMenu";
inline constexpr const char* SCENE_LOGIN = "login";
inline constexpr const char* SCENE_CREATE_ACCOUNT = "createAccount";
inline constexpr const char* SCENE_CHOOSE_COUNTRY = "chooseCountry";

// Effects of a change of scene.
inline constexpr SceneEffect ANIM_FADE = SceneEffect::Fade;
inline constexpr SceneEffect ANIM_SLIDE_UP = SceneEffect::SlideUp;
inline constexpr SceneEffect ANIM_SLIDE_DOWN = SceneEffect::SlideDown;
inline constexpr SceneEffect ANIM_ZOOM_OUT_IN_FADE = SceneEffect::ZoomOutInFade;

// Settings keys: indexes of info and ids of the INFO rows.
inline constexpr int INFO_VERSION = 1;
// Each number serves as both index and row id, so giving an existing key another number would make
// it read a row written for a different setting. Numbers 1 to 11 are taken; a new key starts at
// 12.
inline constexpr int INFO_RATED = 2;
inline constexpr int INFO_MUSIC_ON = 3;
inline constexpr int INFO_SFX_ON = 4;
inline constexpr int INFO_ENTER = 5;
inline constexpr int INFO_RECORD = 6;
inline constexpr int INFO_RECORD_SENT = 7;
inline constexpr int INFO_COINS = 8;
inline constexpr int INFO_SHARE_COINS = 9;
inline constexpr int INFO_REMOVE_ADS = 10;
inline constexpr int INFO_LAST_AD = 11;

// Folders of the resources.
inline constexpr const char* DIR_AUDIO = "audio/";
// Folders end in a slash and begin without one, so a file name follows directly: audio/ and
// jump.mp3 become assets/audio/jump.mp3 when App::resource joins them to a resource folder named
// assets.
inline constexpr const char* DIR_BUTTONS = "images/icons/";
inline constexpr const char* DIR_REST = "images/rest/";

// Button plates, icons and game shapes.
inline constexpr const char* SHAPE_SQUARE = "images/icons/square.png";
// These paths already contain their folder, so they must not be joined to DIR_BUTTONS; a change to
// DIR_BUTTONS does not move them either.
inline constexpr const char* SHAPE_CIRCLE = "images/icons/circle.png";
inline constexpr const char* SHAPE_CIRCLE_BIG = "images/icons/circleBig.png";
inline constexpr const char* SHAPE_GAME_SQUARE = "images/icons/squareGame.png";
inline constexpr const char* SHAPE_GAME_STAR = "images/icons/starGame.png";
inline constexpr const char* SHAPE_GAME_HEART = "images/icons/heart.png";
inline constexpr const char* BUTTON_PLAY = "images/icons/play.png";
inline constexpr const char* BUTTON_MENU = "images/icons/menu.png";
inline constexpr const char* BUTTON_BACK = "images/icons/back.png";
inline constexpr const char* BUTTON_RATE = "images/icons/rate.png";
inline constexpr const char* BUTTON_WALL = "images/icons/wall.png";
inline constexpr const char* BUTTON_MUSIC_ON = "images/icons/musicOn.png";
inline constexpr const char* BUTTON_MUSIC_OFF = "images/icons/musicOff.png";
inline constexpr const char* BUTTON_SFX_ON = "images/icons/sfxOn.png";
inline constexpr const char* BUTTON_SFX_OFF = "images/icons/sfxOff.png";
inline constexpr const char* BUTTON_LEADERBOARD = "images/icons/leaderboard.png";
inline constexpr const char* BUTTON_FACEBOOK = "images/icons/facebook.png";
inline constexpr const char* BUTTON_TWITTER = "images/icons/twitter.png";
inline constexpr const char* BUTTON_SMS = "images/icons/sms.png";
inline constexpr const char* BUTTON_EMAIL = "images/icons/email.png";
inline constexpr const char* BUTTON_LOGIN = "images/icons/login.png";
inline constexpr const char* BUTTON_CREATE = "images/icons/create.png";
inline constexpr const char* BUTTON_CUSTOM = "images/icons/custom.png";
inline constexpr const char* BUTTON_SEND_SCORE = "images/icons/sendScore.png";
inline constexpr const char* BUTTON_MY_POSITION = "images/icons/myPosition.png";
inline constexpr const char* BUTTON_TOP_20 = "images/icons/top20.png";
inline constexpr const char* BUTTON_MY_COUNTRY = "images/icons/myCountry.png";
inline constexpr const char* BUTTON_WORLD = "images/icons/world.png";
inline constexpr const char* BUTTON_OK = "images/icons/ok.png";
inline constexpr const char* BUTTON_YES = "images/icons/yes.png";
inline constexpr const char* BUTTON_NO = "images/icons/no.png";
inline constexpr const char* ICON_LOG_OFF = "images/icons/logOff.png";
inline constexpr const char* ICON_UNKNOWN = "images/icons/unknown.png";

// Other pictures.
inline constexpr const char* IMAGE_MSGBOX = "images/rest/msgbox.png";
inline constexpr const char* IMAGE_MAKER_LOGO = "images/rest/qelvar.png";
inline constexpr const char* IMAGE_SHARE = "images/rest/Icon-76@2x.png";
inline constexpr const char* IMAGE_APP_ICON = "images/rest/appIcon.png";
// JPEG has no alpha channel, so code that masks with this picture has only its colours to go by.
// It lies in the same folder as DIR_FLAGS.
inline constexpr const char* IMAGE_FLAG_MASK = "images/flags/maskS.jpg";
inline constexpr const char* DIR_FLAGS = "images/flags/";

/// The four layers of a character, in drawing order: body, eye, left leg, right leg.
struct CharacterArt
{
    // The art constants below fill these fields by position. All four have the same type, so
    // reordering them would still compile and silently swap the pictures.
    const char* body;
    const char* eye;
    const char* leftLeg;
    const char* rightLeg;
};
inline constexpr CharacterArt ART_PIM{"images/rest/mh2.png", "images/rest/mh2_eye.png",
                                      "images/rest/mh2_left_leg.png", "images/rest/mh2_right_leg.png"};
// The plain mh files belong here and the mh2 files to ART_PIM, so the number in a file name does
// not follow the order of the constants.
inline constexpr CharacterArt ART_TUK{"images/rest/mh.png", "images/rest/mh_eye.png",
                                      "images/rest/mh_left_leg.png", "images/rest/mh_right_leg.png"};

// Fonts: a friendly handwriting face for nearly every text, a narrow face for leaderboard rows.
inline constexpr const char* FONT7 = "fonts/ComicNeue-Bold.otf";
inline constexpr const char* FONT5 = "fonts/RobotoCondensed-Regular.ttf";

// Stores.
inline constexpr int STORE_GOOGLE_PLAY = 1;
// AppOptions::defaultStoreId holds such a number as a plain int, taken from MIRRORHOP_STORE_ID;
// renumbering the stores would change what a number set there selects.
inline constexpr int STORE_SLIDE_ME = 2;
inline constexpr int STORE_TSTORE = 3;
inline constexpr int STORE_APPLE = 4;
inline constexpr int STORE_BLACKBERRY = 5;
inline constexpr int STORE_NABI = 6;
inline constexpr int STORE_AMAZON = 7;

// Texts shown in alerts, message boxes and the loading indicator.
inline constexpr const char* INFO = "Info";
// INFO and ERROR are display texts; the INFO_ constants above are integer keys despite the shared
// prefix.
inline constexpr const char* ERROR = "Error";
inline constexpr const char* OK = "OK";
inline constexpr const char* NO_NET = "No internet connection. Please check your network and try again.";
inline constexpr const char* CONNECTING = "Connecting...";
inline constexpr const char* NETWORK_ERROR = "network error, please try again later";
inline constexpr const char* CANNOT_SAVE =
    "Your scores and settings cannot be saved: the device's storage is full or failing.";

} // namespace mh
