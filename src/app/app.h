#pragma once
// The application context: the records every scene shares (Global, info, me, Sound, the run
// counters, the stashes, the busy flag) and the services they reach the platform through. Each scene
// and module receives it; nothing here is a global, so a test can run two apps side by side.

#include "app/constants.h"
#include "app/countries.h"
#include "app/settings.h"
#include "platform/backends/audio/audio.h"
#include "platform/engine/engine.h"
#include "platform/vendors/facebook.h"
#include "platform/engine/native.h"
#include "platform/vendors/vendor.h"
#include "store/local_store.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mh
{

/// Canvas size, visible margins, banner height and the last network probe's result.
struct GlobalRecord
{
    float screenWidth = 480;
    float screenHeight = 800;
    float visakX = 0;
    float visakY = 0;
    float bannerHeight = 80;
    bool isNetAvailable = false;
};

/// The signed-in player; an empty id means nobody is signed in. Empty texts and 0 are "unset".
struct Player
{
    std::string id;
    std::string username;
    std::string fbID;
    int country = COUNTRY_DEFAULT;
    bool hasCountry = false; ///< false: no country chosen
    int loginMethod = 0;     ///< 1 custom account, 2 social sign-in, 0 unset
    std::string email;       ///< from the social profile; memory only
    std::string parse_id;    ///< carried through the session file
    /// The account key the leaderboard server gave at the last sign-in; sent with every write, kept in the
    /// session file (the owner's only), never in the trace. Empty for accounts that have none yet.
    std::string key;
    bool signedIn() const { return !id.empty(); }
};

/// The online services' own state (the account layer's client, the share wrapper); see src/online.
struct OnlineState;
/// The sharing, advertising and cross-promotion modules' state; see src/social.
struct SocialState;

/// Every sound, loaded once at start-up. Arrays are indexed from 1 like their names (element 0 unused).
struct SoundTable
{
    SoundId sndMainMusic = 0, sndClick = 0, sndShot = 0, sndCk = 0, sndTileFlip = 0, sndBoing = 0,
            sndStars = 0, sndCombo = 0, sndGotItem = 0, sndJump = 0, sndJumpHigh = 0, sndJumpEnd = 0,
            sndLevelDone = 0, sndDead = 0, sndStar = 0, sndGo = 0, sndPeek = 0, sndPeek2 = 0, sndIntro = 0,
            sndIntro2 = 0, sndAmazing = 0, sndAmazing2 = 0, sndSad = 0, sndTriumph = 0, sndShieldHit = 0,
            sndShieldGot = 0, sndBonusStart = 0, sndBonusEnd = 0, sndHeartCollected = 0;
    std::array<SoundId, 4> sndSalto{};
    std::array<SoundId, 5> sndRecord{};
};

/// One entry of the sound table: its name, its file under the audio folder, and where it is kept.
struct SoundEntry
{
    const char* name;
    const char* file;
    SoundId SoundTable::*member;
    int index; ///< for array entries (1-based), 0 otherwise
};
/// Every sound the game loads, music first.
const std::vector<SoundEntry>& soundEntries();

/// The four character effects that play through the media player on devices other than Apple's.
struct SoundMediaTable
{
    const char* sndJump = "jump.mp3";
    const char* sndJumpEnd = "jumpEnd.mp3";
    const char* sndDead = "dead.mp3";
    const char* sndStar = "star.mp3";
};

/// A small, reproducible random generator (the same seed gives the same game everywhere, and every
/// seed its own game).
class Random
{
public:
    /// The seed goes through a mixing step: neighbouring seeds start far apart in the stream.
    void seed(uint64_t s);
    /// A uniform whole number in [lo, hi].
    int between(int lo, int hi);
    /// A whole 64-bit draw (the seed of a run's own generator).
    uint64_t bits() { return next(); }

private:
    uint64_t next();
    uint64_t state_ = 0x853C49E6748FEA9BULL;
};

struct AppOptions
{
    std::string resourceDir;  ///< the assets folder
    std::string documentsDir; ///< writable, per user
    std::string tempDir;
    std::string configPath; ///< settings over the shipped ones, or ""
    bool fixedSeed = false;
    uint64_t seed = 0;
    bool fullGame = MIRRORHOP_FULL_GAME;
    int defaultStoreId = MIRRORHOP_STORE_ID;
    DevicePlatform device = DevicePlatform::Android;
};

class App
{
public:
    App(Engine& engine, AppOptions options);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    /// Runs start-up once, before any scene. False with a reason when the game cannot start.
    bool startUp(std::string& error);
    /// The platform's system events (start, resume, suspend, exit).
    void onSystemEvent(SystemEvent e);
    /// Collects an error that no code caught; the game goes on.
    void unhandledError(const std::string& message);
    /// Starts the network probe; the result arrives later in Global.isNetAvailable.
    void isNetworkAvailable();
    /// Lets the device's idle timer run again.
    void applicationEnd();

    Engine& engine;
    const AppOptions options;
    Settings settings;
    GlobalRecord Global;
    InfoArray info;
    LocalStore db;
    Player me;
    SoundTable Sound;
    SoundMediaTable SoundMedia;
    Random random;
    Analytics analytics;
    AdProvider ads;
    /// The social network's SDK; the online services create the desktop one on first use unless a test
    /// or the harness put another here first.
    std::unique_ptr<FacebookSdk> facebook;
    std::shared_ptr<OnlineState> online;
    std::shared_ptr<SocialState> socialState;

    int gameSquares = 0, gameStars = 0, gameTime = 0;
    int bonusTarget = 50;
    int leaderBoardType = 1;
    int level = 1;
    int storeID = STORE_GOOGLE_PLAY;
    bool fullGame = false;
    std::string strError;
    /// Whether the player was told that the store cannot save (once a run is enough).
    bool toldCannotSave = false;

    std::vector<TimerHandle> timerStash;
    std::vector<TweenHandle> transitionStash;

    /// The busy flag: a scene is being built or a modal layer is up.
    bool isCreateScene = false;
    std::function<void()> backAction;
    /// The back action of a panel over the scene (the social sign-in code, the Twitter PIN), which
    /// goes before the scene's while the panel is up; empty when none is.
    std::function<void()> panelBackAction;
    /// The current scene's listener for keys other than back (the game's half-taps); empty for none.
    std::function<bool(const KeyEvent&)> sceneKeyListener;
    bool backPressed = false;

    /// The app-wide loading indicator, empty when there is none.
    WeakRef<Group> loadingPage;
    bool loadingClosing = false;

    /// Name of a loaded sound (the trace shows it).
    std::string soundName(SoundId id) const;

    /// Starts a timer that belongs to the current scene (appended to timerStash).
    TimerHandle stashTimer(double ms, std::function<void()> fn, int iterations = 1);
    /// Starts a tween that belongs to the current scene (appended to transitionStash).
    TweenHandle stashTween(DisplayObject& target, TweenSpec setup);
    /// A resource path as a file path.
    std::string resource(const std::string& relative) const { return options.resourceDir + "/" + relative; }

private:
    void loadSounds();
    size_t timerStashTidyAt_ = 32, transitionStashTidyAt_ = 32;
    std::map<SoundId, std::string> soundNames_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // ends the store's look each step
};

} // namespace mh
