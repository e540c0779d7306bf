/*
 * Runs scene changes and the modal overlay from requests that gotoScene, showOverlay and
 * hideOverlay only store, and that update() applies later. A change starts in change(), which
 * creates the new scene and its tweens, and ends in finishChange(), called directly when there is
 * no effect to run, or else by the incoming view's tween on completion. A shown view belongs to
 * its layer, so the scene keeps a plain pointer to it and the manager removes the view after
 * destroy().
 */
#include "platform/core/scene.h"

#include "platform/core/log.h"

namespace mh
{

SceneManager::SceneManager(Group& layer, Group& overlayLayer, Tweens& tweens, float width, float height,
                           const Log& log)
    : layer_(layer)
    , overlayLayer_(overlayLayer)
    , tweens_(tweens)
    , log_(log)
    , width_(width)
    , height_(height)
{
}

SceneManager::~SceneManager()
{
    // The completion callbacks of these tweens capture this, so they must not run once the manager
    // is gone.
    for (auto h : effectTweens_)
        tweens_.cancel(h);
}

void SceneManager::registerScene(const std::string& name, SceneFactory factory)
{
    factories_[name] = std::move(factory);
}

bool SceneManager::hasScene(const std::string& name) const
{
    return factories_.count(name) > 0;
}

const std::string& SceneManager::currentName() const
{
    return current_ ? current_->name() : empty_;
}

const std::string& SceneManager::overlayName() const
{
    return overlay_ ? overlay_->name() : empty_;
}

std::unique_ptr<Scene> SceneManager::make(const std::string& name)
{
    auto it = factories_.find(name);
    if (it == factories_.end())
        return nullptr;
    auto scene = it->second();
    // The name comes from the registration, not from the factory; currentName() and overlayName()
    // read it back.
    scene->name_ = name;
    return scene;
}

bool SceneManager::gotoScene(const std::string& name, SceneEffect effect, double ms, SceneParams params)
{
    if (!hasScene(name))
    {
        log_.write("no scene named \"" + name + "\"");
        return false;
    }
    // Overwrites a request not yet applied, so of several calls in one frame or during a running
    // effect the last one wins.
    pending_ = Request{name, effect, ms, std::move(params)};
    return true;
}

void SceneManager::update()
{
    // The hide comes before the show, so hideOverlay() followed by showOverlay() in the same frame
    // ends with the new overlay up.
    if (hideOverlayPending_)
    {
        hideOverlayPending_ = false;
        hideOverlayNow();
    }
    if (pendingOverlay_)
    {
        Request r = std::move(*pendingOverlay_);
        pendingOverlay_.reset();
        showOverlayNow(std::move(r));
    }
    // A change waits here until the running effect has finished; the overlay requests above do not
    // wait.
    if (pending_ && !transitioning_)
    {
        // Taken out and cleared before the call, so a gotoScene() made from a scene's create() or
        // enter() stays pending for the next update() instead of being wiped.
        Request r = std::move(*pending_);
        pending_.reset();
        change(std::move(r));
    }
}

namespace
{
/// Tween targets that scale a full-canvas view about the canvas centre.
TweenTargets zoomAbout(float scale, float alpha, float w, float h)
{
    TweenTargets t;
    t.xScale = scale;
    t.yScale = scale;
    // Scaling shrinks the view towards its origin, and this offset brings the centre back: with w
    // 960 and scale 0.5, x is 240 and the centre lies at 240 + 480 * 0.5 = 480.
    t.x = w / 2 * (1 - scale);
    t.y = h / 2 * (1 - scale);
    t.alpha = alpha;
    return t;
}

void placeZoomed(Group& g, float scale, float alpha, float w, float h)
{
    g.xScale = g.yScale = scale;
    g.x = w / 2 * (1 - scale);
    g.y = h / 2 * (1 - scale);
    g.alpha = alpha;
}
} // namespace

void SceneManager::change(Request r)
{
    // Moved out before exit(), so current() is null while the old scene's exit() runs.
    std::unique_ptr<Scene> old = std::move(current_);
    if (old)
        old->exit();

    // The name is known: gotoScene checked it, and factories_ never loses an entry.
    current_ = make(r.name);
    ++visits_;
    Scene& next = *current_;
    next.view().isVisible = true;
    // The layer now owns the view. viewInLayer_ must be set before create(), because view() would
    // otherwise dereference the view_ just moved from.
    Group& nextView = layer_.insert(std::move(next.view_));
    next.viewInLayer_ = &nextView;
    next.create(r.params);
    if (onSceneChange)
        onSceneChange(r.name);

    Group* oldView = old ? old->viewInLayer_ : nullptr;
    // None ignores the time asked for, and a time of 0 or less finishes the change within this
    // call.
    double ms = r.effect == SceneEffect::None ? 0 : r.ms;
    if (ms <= 0)
    {
        finishChange(std::move(old), std::move(r.params));
        return;
    }

    transitioning_ = true;
    // Keeps the old scene alive while its view animates out; the callback below hands it to
    // finishChange().
    leaving_ = std::move(old);
    // Held through a pointer so that the lambda, whose own captures are const, can still move the
    // parameters out.
    auto params = std::make_shared<SceneParams>(std::move(r.params));
    auto done = [this, params] { finishChange(std::move(leaving_), std::move(*params)); };
    double half = ms / 2;
    switch (r.effect)
    {
    case SceneEffect::Fade:
    case SceneEffect::None:
    case SceneEffect::ZoomInOut:
    {
        // The views take turns: with ms 400 the old one fades out over the first 200 and the new
        // one fades in over the last 200. With no old view the new one takes all 400.
        nextView.alpha = 0;
        if (oldView)
        {
            TweenSpec out;
            out.to.alpha = 0;
            out.time = half;
            effectTweens_.push_back(tweens_.to(*oldView, out));
        }
        TweenSpec in;
        in.to.alpha = 1;
        in.time = oldView ? half : ms;
        in.delay = oldView ? half : 0;
        in.onComplete = done;
        effectTweens_.push_back(tweens_.to(nextView, in));
        break;
    }
    case SceneEffect::SlideUp:
    case SceneEffect::SlideDown:
    {
        // Both views travel one canvas height together: SlideUp brings the new one from height_ to
        // 0 while the old one goes from 0 to -height_, and SlideDown flips the signs.
        float dir = r.effect == SceneEffect::SlideUp ? 1.0f : -1.0f;
        nextView.y = dir * height_;
        if (oldView)
        {
            TweenSpec out;
            out.to.y = -dir * height_;
            out.time = ms;
            out.easing = Easing::OutQuad;
            effectTweens_.push_back(tweens_.to(*oldView, out));
        }
        TweenSpec in;
        in.to.y = 0;
        in.time = ms;
        in.easing = Easing::OutQuad;
        in.onComplete = done;
        effectTweens_.push_back(tweens_.to(nextView, in));
        break;
    }
    case SceneEffect::ZoomOutInFade:
    {
        placeZoomed(nextView, 0.001f, 0, width_, height_);
        if (oldView)
        {
            TweenSpec out;
            out.to = zoomAbout(0.001f, 0, width_, height_);
            out.time = half;
            effectTweens_.push_back(tweens_.to(*oldView, out));
        }
        TweenSpec in;
        in.to = zoomAbout(1, 1, width_, height_);
        in.time = oldView ? half : ms;
        in.delay = oldView ? half : 0;
        in.onComplete = done;
        effectTweens_.push_back(tweens_.to(nextView, in));
        break;
    }
    }
}

void SceneManager::finishChange(std::unique_ptr<Scene> old, SceneParams params)
{
    transitioning_ = false;
    effectTweens_.clear();
    if (old)
    {
        // The view is removed only after destroy(), so the scene can still use its display objects
        // there.
        old->destroy();
        if (old->viewInLayer_)
            layer_.remove(*old->viewInLayer_);
        old.reset();
    }
    if (current_)
    {
        // Sets the resting placement outright, whichever effect ran, before enter() sees the view.
        Group& v = *current_->viewInLayer_;
        v.alpha = 1;
        v.x = v.y = 0;
        v.xScale = v.yScale = 1;
        current_->enter(params);
    }
}

void SceneManager::removeAllOtherScenes()
{
    // Scenes are purged on every change, so only a scene still leaving can exist besides the current.
    if (leaving_ && !transitioning_)
    {
        leaving_->destroy();
        if (leaving_->viewInLayer_)
            layer_.remove(*leaving_->viewInLayer_);
        leaving_.reset();
    }
}

void SceneManager::shutdown()
{
    pending_.reset();
    pendingOverlay_.reset();
    hideOverlayPending_ = false;
    // Cancelled before the scenes are released, since a completion callback would run
    // finishChange() on them.
    for (auto h : effectTweens_)
        tweens_.cancel(h);
    effectTweens_.clear();
    transitioning_ = false;
    if (overlay_)
    {
        overlay_->destroy();
        if (overlay_->viewInLayer_)
            overlayLayer_.remove(*overlay_->viewInLayer_);
        overlay_.reset();
    }
    for (std::unique_ptr<Scene>* scene : {&leaving_, &current_})
    {
        if (!*scene)
            continue;
        (*scene)->destroy();
        if ((*scene)->viewInLayer_)
            layer_.remove(*(*scene)->viewInLayer_);
        scene->reset();
    }
}

bool SceneManager::showOverlay(const std::string& name, SceneEffect effect, double ms, SceneParams params)
{
    if (!hasScene(name))
    {
        log_.write("no scene named \"" + name + "\"");
        return false;
    }
    pendingOverlay_ = Request{name, effect, ms, std::move(params)};
    return true;
}

void SceneManager::showOverlayNow(Request r)
{
    const std::string& name = r.name;
    SceneEffect effect = r.effect;
    double ms = r.ms;
    SceneParams& params = r.params;
    // The previous overlay is exited and destroyed before the new one is made, so onOverlayChange
    // reports "" and then the new name.
    hideOverlayNow();
    overlay_ = make(name);
    Group& v = overlayLayer_.insert(std::move(overlay_->view_));
    overlay_->viewInLayer_ = &v;
    overlay_->create(params);
    if (onOverlayChange)
        onOverlayChange(name);
    if (effect != SceneEffect::None && ms > 0)
    {
        placeZoomed(v, 0.001f, 1, width_, height_);
        TweenSpec in;
        in.to = zoomAbout(1, 1, width_, height_);
        in.time = ms;
        auto shared = std::make_shared<SceneParams>(std::move(params));
        // The overlay may be hidden or replaced before the tween ends, so the pointer is only
        // compared with the present overlay and never dereferenced.
        Scene* shown = overlay_.get();
        in.onComplete = [this, shared, shown]
        {
            if (overlay_.get() == shown)
                overlay_->enter(*shared);
        };
        tweens_.to(v, in);
    }
    else
    {
        overlay_->enter(params);
    }
}

void SceneManager::hideOverlay()
{
    // An overlay that is still only requested counts too. Dropping its request below means
    // showOverlay() followed by hideOverlay() in one frame never creates it.
    hideOverlayPending_ = overlay_ != nullptr || pendingOverlay_.has_value();
    pendingOverlay_.reset();
}

void SceneManager::hideOverlayNow()
{
    if (!overlay_)
        return;
    // Moved out first, so overlay() is already null during exit(), destroy() and the observer's
    // call.
    auto old = std::move(overlay_);
    old->exit();
    old->destroy();
    if (old->viewInLayer_)
        overlayLayer_.remove(*old->viewInLayer_);
    if (onOverlayChange)
        onOverlayChange("");
}

} // namespace mh
