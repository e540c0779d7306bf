#pragma once
// Scenes: one room of the game each, with the lifecycle create → enter → exit → destroy.
//
// A change of scene is a request applied by update() at the end of the frame:
//   | step | what happens                                                      |
//   | 1    | the current scene's exit()                                        |
//   | 2    | the new scene is made and its create() builds its view (hidden)   |
//   | 3    | the effect runs over its time; touches on scenes are held off     |
//   | 4    | the old scene's destroy(), its view released (purge on change)    |
//   | 5    | the new scene's enter()                                           |
// One modal overlay scene can lie above the current scene, which stays current below it.

#include "platform/core/display.h"
#include "platform/core/tween.h"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mh
{

class Log;

enum class SceneEffect
{
    None,
    Fade,
    SlideUp,
    SlideDown,
    ZoomOutInFade,
    ZoomInOut
};

/// Named values passed to a scene (the message box's title and text, say).
using SceneParams = std::map<std::string, std::any>;

/// A value of the parameters, or fallback when it is missing or of another type.
template <class T> T param(const SceneParams& params, const std::string& key, T fallback = T{})
{
    auto it = params.find(key);
    if (it == params.end())
        return fallback;
    if (const T* v = std::any_cast<T>(&it->second))
        return *v;
    return fallback;
}

class Scene
{
public:
    virtual ~Scene() = default;
    virtual void create(const SceneParams&) {}
    virtual void enter(const SceneParams&) {}
    virtual void exit() {}
    virtual void destroy() {}
    /// The scene's view: every display object of the scene lives in it and goes with it.
    Group& view() { return viewInLayer_ ? *viewInLayer_ : *view_; }
    const std::string& name() const { return name_; }

private:
    friend class SceneManager;
    std::string name_;
    std::unique_ptr<Group> view_ = std::make_unique<Group>();
    Group* viewInLayer_ = nullptr; // once shown, the layer owns the view
};

using SceneFactory = std::function<std::unique_ptr<Scene>()>;

class SceneManager
{
public:
    /// layer: where scene views go; overlayLayer: where the overlay's view goes.
    SceneManager(Group& layer, Group& overlayLayer, Tweens& tweens, float width, float height, const Log& log);
    ~SceneManager();

    void registerScene(const std::string& name, SceneFactory factory);
    bool hasScene(const std::string& name) const;

    /// Asks for a change of scene at the end of the frame. Returns false (and logs) for an unknown name.
    bool gotoScene(const std::string& name, SceneEffect effect = SceneEffect::None, double ms = 0,
                   SceneParams params = {});
    /// Shows a scene as the modal overlay at the end of the frame (replacing any overlay).
    /// Returns false for an unknown name.
    bool showOverlay(const std::string& name, SceneEffect effect = SceneEffect::None, double ms = 0,
                     SceneParams params = {});
    /// Hides the overlay (exit, destroy) at the end of the frame; the scene below stays current.
    void hideOverlay();
    /// Destroys every scene except the current one (kept scenes exist only without purging).
    void removeAllOtherScenes();
    /// Destroys every scene and the overlay at once and forgets pending changes (the app is closing).
    void shutdown();

    /// Applies pending requests; call once a frame after the logic.
    void update();

    const std::string& currentName() const;
    Scene* current() const { return current_.get(); }
    /// How many scenes have become current so far: a reply that finds another number than when it
    /// was asked for knows that the player has moved on.
    uint64_t visits() const { return visits_; }
    Scene* overlay() const { return overlay_.get(); }
    const std::string& overlayName() const;
    /// True while an effect runs (scene touches are held off then).
    bool isTransitioning() const { return transitioning_; }

    /// Observers (the trace): a scene became current; the overlay changed ("" when hidden).
    std::function<void(const std::string&)> onSceneChange;
    std::function<void(const std::string&)> onOverlayChange;

private:
    struct Request
    {
        std::string name;
        SceneEffect effect;
        double ms;
        SceneParams params;
    };
    void change(Request request);
    void showOverlayNow(Request request);
    void hideOverlayNow();
    void finishChange(std::unique_ptr<Scene> old, SceneParams params);
    std::unique_ptr<Scene> make(const std::string& name);

    Group& layer_;
    Group& overlayLayer_;
    Tweens& tweens_;
    const Log& log_;
    float width_, height_;
    std::map<std::string, SceneFactory> factories_;
    std::unique_ptr<Scene> current_;
    std::unique_ptr<Scene> overlay_;
    std::optional<Request> pending_;
    std::optional<Request> pendingOverlay_;
    bool hideOverlayPending_ = false;
    bool transitioning_ = false;
    uint64_t visits_ = 0;
    std::vector<TweenHandle> effectTweens_;
    std::unique_ptr<Scene> leaving_;
    std::string empty_;
};

} // namespace mh
