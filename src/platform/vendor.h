#pragma once
// Services whose vendor SDKs do not exist on a desktop: analytics, the social network's SDK and the
// advertising provider. Each desktop implementation does what it honestly can (record the call in the
// trace) and reports "not available" where a phone would talk to the vendor; none pretends to succeed.

#include "platform/trace.h"

#include <functional>
#include <string>

namespace mh
{

class Analytics
{
public:
    explicit Analytics(Trace& trace)
        : trace_(trace)
    {
    }
    /// Sets the service up with its key (each successful network probe does this).
    void init(const std::string& key);
    bool isInitialized() const { return initialized_; }
    /// Records an event; dropped when the service is not set up.
    void logEvent(const std::string& name);

private:
    Trace& trace_;
    bool initialized_ = false;
};

class SocialSdk
{
public:
    explicit SocialSdk(Trace& trace)
        : trace_(trace)
    {
    }
    /// Reports the app's activation (install tracking).
    void publishInstall(const std::string& appId);

private:
    Trace& trace_;
};

class AdProvider
{
public:
    explicit AdProvider(Trace& trace)
        : trace_(trace)
    {
    }
    /// Sets the provider up; on a desktop there is none, so every show fails with a reason.
    void init(const std::string& appId);
    /// Asks for an interstitial; done(false, reason) on a desktop.
    void showInterstitial(const std::function<void(bool shown, const std::string& reason)>& done);

private:
    Trace& trace_;
};

} // namespace mh
