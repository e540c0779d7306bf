#pragma once
// Services whose vendor SDKs do not exist on a desktop: analytics, the social network's SDK, the
// advertising provider and the phone's message composers. Each desktop implementation does what it
// honestly can and reports "not available" where a phone would talk to the vendor; none pretends to
// succeed.

#include "platform/core/trace.h"

#include <cstdint>
#include <functional>
#include <string>

namespace mh
{

class Timers;
class Log;

/// Analytics events. A desktop has no vendor to send them to: once the service is set up, each event
/// becomes one JSON line ({"time":"2026-12-24T03:04:05Z","name":"..."}) in a file of the data folder,
/// which is moved aside to "<file>.1" once it reaches maxBytes. Nothing is sent over the network.
class Analytics
{
public:
    Analytics(Trace& trace, const Log& log)
        : trace_(trace)
        , log_(log)
    {
    }
    /// Sets the service up with its key (each successful network probe does this).
    void init(const std::string& key);
    bool isInitialized() const { return initialized_; }
    /// Where the events go; "" keeps them in the trace only.
    void setFile(std::string path, uint64_t maxBytes = 1024 * 1024);
    /// Records an event; dropped when the service is not set up.
    void logEvent(const std::string& name);

private:
    Trace& trace_;
    const Log& log_;
    bool initialized_ = false;
    std::string file_;
    uint64_t maxBytes_ = 1024 * 1024;
};

/// What the advertising provider reports: the kind of ad ("interstitial"), a phase ("shown",
/// "closed", "failed") and whether it is an error.
struct AdEvent
{
    std::string type;
    std::string phase;
    bool isError = false;
    std::string response; ///< the provider's reason for an error
};

using AdListener = std::function<void(const AdEvent&)>;

/// The advertising provider. A desktop has no ad network: an initialised provider answers every
/// request, on a later step of the event loop, with an error event of the requested kind; one that
/// was never initialised has no listener to answer.
class AdProvider
{
public:
    AdProvider(Trace& trace, Timers& timers)
        : trace_(trace)
        , timers_(timers)
    {
    }
    /// Sets the provider up with its name ("admob"), an ad-unit id and the listener of its events.
    void init(const std::string& provider, const std::string& adUnitId, AdListener listener);
    bool isInitialized() const { return initialized_; }
    /// Asks for an ad of this kind ("interstitial") at (x, y) of the screen.
    void show(const std::string& kind, float x, float y, const std::string& adUnitId, bool testMode);
    /// Hides whatever the provider shows.
    void hide();

private:
    Trace& trace_;
    Timers& timers_;
    bool initialized_ = false;
    AdListener listener_;
};

/// The phone's message composers. A desktop has no SMS composer; e-mail goes to the system's mail
/// program through a mailto: address (see the social module).
struct Composers
{
    /// Whether the device can send an SMS.
    static bool canSendSms() { return false; }
};

} // namespace mh
