#include "app/app.h"

#include "online/facebook.h"
#include "online/session.h"
#include "platform/core/log.h"
#include "platform/backends/video/renderer.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

#include <chrono>

namespace mh
{

namespace
{
constexpr uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ULL;

uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
} // namespace

void Random::seed(uint64_t s)
{
    // The stream walks its state in steps of the gamma: a state made from the seed by a plain multiple
    // would put seed n + 1 one draw behind seed n, the same game shifted by one number.
    state_ = mix64(s + GOLDEN_GAMMA);
}

uint64_t Random::next()
{
    // SplitMix64: small, fast and the same on every machine.
    return mix64(state_ += GOLDEN_GAMMA);
}

int Random::between(int lo, int hi)
{
    if (hi <= lo)
        return lo;
    uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<int>(next() % span);
}

const std::vector<SoundEntry>& soundEntries()
{
    static const std::vector<SoundEntry> entries = {
        {"sndMainMusic", "popcorn.mp3", &SoundTable::sndMainMusic, 0},
        {"sndClick", "button.mp3", &SoundTable::sndClick, 0},
        {"sndShot", "shot.mp3", &SoundTable::sndShot, 0},
        {"sndCk", "ck.mp3", &SoundTable::sndCk, 0},
        {"sndTileFlip", "tileFlip.mp3", &SoundTable::sndTileFlip, 0},
        {"sndBoing", "boing.mp3", &SoundTable::sndBoing, 0},
        {"sndStars", "stars.mp3", &SoundTable::sndStars, 0},
        {"sndCombo", "combo.mp3", &SoundTable::sndCombo, 0},
        {"sndGotItem", "gotitem.mp3", &SoundTable::sndGotItem, 0},
        {"sndJump", "jump.mp3", &SoundTable::sndJump, 0},
        {"sndJumpHigh", "jumpHigh2.mp3", &SoundTable::sndJumpHigh, 0},
        {"sndJumpEnd", "jumpEnd.mp3", &SoundTable::sndJumpEnd, 0},
        {"sndLevelDone", "levelDone.mp3", &SoundTable::sndLevelDone, 0},
        {"sndDead", "dead.mp3", &SoundTable::sndDead, 0},
        {"sndStar", "star.mp3", &SoundTable::sndStar, 0},
        {"sndGo", "go.mp3", &SoundTable::sndGo, 0},
        {"sndPeek", "peek.mp3", &SoundTable::sndPeek, 0},
        {"sndPeek2", "peek2.mp3", &SoundTable::sndPeek2, 0},
        {"sndIntro", "intro.mp3", &SoundTable::sndIntro, 0},
        {"sndIntro2", "intro2.mp3", &SoundTable::sndIntro2, 0},
        {"sndAmazing", "amazing.mp3", &SoundTable::sndAmazing, 0},
        {"sndAmazing2", "amazing2.mp3", &SoundTable::sndAmazing2, 0},
        {"sndSad", "sad.mp3", &SoundTable::sndSad, 0},
        {"sndTriumph", "triumph.mp3", &SoundTable::sndTriumph, 0},
        {"sndShieldHit", "shieldhit.mp3", &SoundTable::sndShieldHit, 0},
        {"sndShieldGot", "shieldgot.mp3", &SoundTable::sndShieldGot, 0},
        {"sndBonusStart", "bonusstart.mp3", &SoundTable::sndBonusStart, 0},
        {"sndBonusEnd", "bonusend.mp3", &SoundTable::sndBonusEnd, 0},
        {"sndHeartCollected", "heartcollected.mp3", &SoundTable::sndHeartCollected, 0},
        {"sndSalto", "salto1.mp3", nullptr, 1},
        {"sndSalto", "salto2.mp3", nullptr, 2},
        {"sndSalto", "salto3.mp3", nullptr, 3},
        {"sndRecord", "record1.mp3", nullptr, 1},
        {"sndRecord", "record2.mp3", nullptr, 2},
        {"sndRecord", "record3.mp3", nullptr, 3},
        {"sndRecord", "record4.mp3", nullptr, 4},
    };
    return entries;
}

App::App(Engine& e, AppOptions o)
    : engine(e)
    , options(std::move(o))
    , analytics(e.trace(), e.log())
    , ads(e.trace(), e.timers())
{
}

App::~App()
{
    // Scenes, layers and pending callbacks may hold references into the app: they go first.
    engine.scenes().shutdown();
    engine.topLayer().clear();
    engine.systemLayer().clear();
    engine.timers().cancelAll();
    engine.tweens().cancelAll();
    engine.onSystemEvent = nullptr;
    engine.onKey = nullptr;
    engine.onError = nullptr;
    engine.audio().onPlay = nullptr;
    db.close();
}

std::string App::soundName(SoundId id) const
{
    auto it = soundNames_.find(id);
    return it == soundNames_.end() ? std::string() : it->second;
}

namespace
{
// Handles of timers that fired and tweens that finished name nothing any more (their slots have new
// generations), so they leave a stash whenever it has doubled since it was last tidied: a stash stays
// about twice as long as what still runs, however long a scene lasts, at a constant cost per handle.
template <class Handle, class IsRunning>
void stashHandle(std::vector<Handle>& stash, size_t& tidyAt, Handle h, IsRunning isRunning)
{
    if (stash.size() >= tidyAt)
    {
        std::erase_if(stash, [&](Handle old) { return !isRunning(old); });
        tidyAt = std::max<size_t>(32, 2 * stash.size());
    }
    stash.push_back(h);
}
} // namespace

TimerHandle App::stashTimer(double ms, std::function<void()> fn, int iterations)
{
    TimerHandle h = engine.timers().after(ms, std::move(fn), iterations);
    stashHandle(timerStash, timerStashTidyAt_, h, [this](TimerHandle t) { return engine.timers().isRunning(t); });
    return h;
}

TweenHandle App::stashTween(DisplayObject& target, TweenSpec setup)
{
    TweenHandle h = engine.tweens().to(target, std::move(setup));
    stashHandle(transitionStash, transitionStashTidyAt_, h,
                [this](TweenHandle t) { return engine.tweens().isRunning(t); });
    return h;
}

void App::loadSounds()
{
    Audio& audio = engine.audio();
    for (const SoundEntry& s : soundEntries())
    {
        std::string path = resource(std::string(DIR_AUDIO) + s.file);
        SoundId id = s.member == &SoundTable::sndMainMusic ? audio.loadStream(path) : audio.loadEffect(path);
        if (s.member)
            Sound.*(s.member) = id;
        else if (std::string(s.name) == "sndSalto")
            Sound.sndSalto[static_cast<size_t>(s.index)] = id;
        else
            Sound.sndRecord[static_cast<size_t>(s.index)] = id;
        if (id)
            soundNames_[id] = s.index ? std::string(s.name) + "[" + std::to_string(s.index) + "]" : s.name;
    }
}

bool App::startUp(std::string& error)
{
    // Settings come first: every later step may read them.
    std::string settingsError;
    if (!settings.load(resource("settings.json"), settingsError))
        engine.log().write("settings: " + settingsError);
    if (!options.configPath.empty() && !settings.load(options.configPath, error))
        return false;

    // The status bar and multi-touch are the platform's; the random generator is seeded first.
    random.seed(options.fixedSeed ? options.seed : static_cast<uint64_t>(std::time(nullptr)));

    // The edition and the store this build serves.
    fullGame = options.fullGame;
    storeID = options.device == DevicePlatform::Apple ? STORE_APPLE : options.defaultStoreId;
    engine.native().platform = options.device;
    engine.native().setFont(FONT7);

    // Every font must be there; a game without its fonts cannot show anything.
    for (const char* font : {FONT7, FONT5})
    {
        if (engine.renderer() && !engine.renderer()->fontExists(font))
        {
            error = std::string("missing font ") + resource(font);
            return false;
        }
    }

    // Every sound, loaded once for the whole run.
    loadSounds();
    engine.audio().onPlay = [this](SoundId id, const std::string& path)
    {
        if (id && id == Sound.sndMainMusic)
            return; // the music has its own trace line
        std::string name = id ? soundName(id) : std::string();
        if (name.empty())
            name = path.substr(path.rfind('/') + 1);
        engine.trace().write("sound", {{"name", name}});
    };

    // Global gets the canvas and its visible margins.
    const Canvas& c = engine.canvas();
    Global.screenWidth = c.width;
    Global.screenHeight = c.height;
    Global.visakX = c.visakX;
    Global.visakY = c.visakY;

    // Errors nobody caught are collected, and the game goes on.
    engine.onError = [this](const std::string& message) { unhandledError(message); };

    // The store: settings into info, every write traced.
    db.onInfoWritten = [this](int key, int value) {
        engine.trace().write("info", {{"key", key}, {"value", value}});
    };
    db.onScoreWritten = [this](const std::string& id, long long score) {
        engine.trace().write("score", {{"id", id}, {"value", score}});
    };
    db.log.sink = [this](const std::string& line) { engine.log().write(line); };
    // A best that the disk refused still counts in memory; the player hears of it once.
    db.onSaveFailed = [this] {
        if (toldCannotSave)
            return;
        toldCannotSave = true;
        engine.native().showAlert(ERROR, CANNOT_SAVE, {OK});
    };
    // What the store's disk worker found is said on the game's thread, once a step.
    engine.addUpdater(engine.stage().weak(),
                      [this, alive = std::weak_ptr<bool>(alive_)](double)
                      {
                          if (!alive.expired())
                              db.update();
                      });
    if (!db.openDB(options.documentsDir, options.resourceDir))
        engine.log().write("store: no database could be opened; settings stay at their defaults for this run");
    db.readInfo(info);

    // The music plays when the player left it on.
    if (info[INFO_MUSIC_ON] == 1)
        playMusic(*this);

    // The backdrop behind every scene.
    createBackground(*this);

    // The paid edition shows no advertising; the free one starts it with its first interstitial due in a
    // minute.
    if (fullGame)
        info[INFO_REMOVE_ADS] = 1;
    // Advertising itself starts with the social modules (registerSocialModules), unless removed here.

    // The account layer's REST client.
    myParse::parseInit(*this);

    // The effects are decoded on a worker from here on, so that no first play waits for its decoding.
    engine.audio().decodeEffectsInBackground();

    engine.scenes().onSceneChange = [this](const std::string& name) {
        engine.trace().write("scene", {{"name", name}});
    };
    engine.scenes().onOverlayChange = [this](const std::string& name)
    {
        engine.trace().write(
            "overlay", {{"name", name.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(name)}});
    };

    // System events, and the back key where the device has one.
    engine.onSystemEvent = [this](SystemEvent e) { onSystemEvent(e); };
    // Only Android has a back key; elsewhere a desktop's keys still reach the scene's listener.
    engine.hasBackKey = options.device == DevicePlatform::Android;
    if (engine.hasBackKey)
        engine.onKey = [this](const KeyEvent& k) { return androidKeyHandler(*this, k); };
    else
        engine.onKey = [this](const KeyEvent& k) { return sceneKeyListener && sceneKeyListener(k); };
    return true;
}

void App::onSystemEvent(SystemEvent e)
{
    engine.trace().write("system", {{"event", systemEventName(e)}});
    auto startOrResume = [this]
    {
        myParse::parseSessionTokenLoad(*this);
        isNetworkAvailable();
        myNewFacebook::publishInstall(*this);
        random.seed(options.fixedSeed ? options.seed + static_cast<uint64_t>(engine.now())
                                      : static_cast<uint64_t>(std::time(nullptr)));
        engine.native().setIdleTimerDisabled(true);
    };
    switch (e)
    {
    case SystemEvent::Start:
        startOrResume();
        if (!engine.scenes().gotoScene(SCENE_MAIN_MENU, ANIM_FADE, 500))
            unhandledError(std::string("the scene ") + SCENE_MAIN_MENU + " is not available");
        break;
    case SystemEvent::Resume:
        startOrResume();
        break;
    case SystemEvent::Suspend:
        applicationEnd();
        break;
    case SystemEvent::Exit:
        applicationEnd();
        engine.audio().stop(-1);
        engine.audio().release(Sound.sndMainMusic);
        Sound.sndMainMusic = 0;
        db.close();
        break;
    }
}

void App::unhandledError(const std::string& message)
{
    strError += "\n" + message;
    engine.trace().write("error", {{"message", message}});
    engine.log().write("error: " + message);
}

void App::isNetworkAvailable()
{
    std::string url = settings.text("NET_PROBE_URL");
    engine.http().get(url,
                      [this](const HttpReply& reply)
                      {
                          Global.isNetAvailable = !reply.isError() && reply.status == 200;
                          if (Global.isNetAvailable)
                              analytics.init(settings.text("ANALYTICS_KEY"));
                      },
                      16 * 1024); // the probe needs an answer, not its content
}

void App::applicationEnd()
{
    engine.native().setIdleTimerDisabled(false);
}

} // namespace mh
