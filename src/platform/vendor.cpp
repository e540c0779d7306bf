/*
 * Records vendor calls in the trace; only analytics keeps state, a flag that init sets and
 * logEvent tests.
 */
#include "platform/vendor.h"

namespace mh
{

void Analytics::init(const std::string& key)
{
    // An empty key switches the service off again, even after an earlier init.
    initialized_ = !key.empty();
    trace_.write("analytics-init", {{"ok", initialized_}});
}

void Analytics::logEvent(const std::string& name)
{
    if (!initialized_)
        return;
    trace_.write("analytics", {{"name", name}});
}

void SocialSdk::publishInstall(const std::string& appId)
{
    trace_.write("social", {{"call", "publishInstall"}, {"appId", appId}});
}

void AdProvider::init(const std::string& appId)
{
    trace_.write("ads", {{"call", "init"}, {"appId", appId}});
}

void AdProvider::showInterstitial(const std::function<void(bool, const std::string&)>& done)
{
    trace_.write("ads", {{"call", "show"}, {"shown", false}});
    // Runs before showInterstitial returns, so callers must expect the answer mid-call.
    if (done)
        done(false, "no advertising provider on this device");
}

} // namespace mh
