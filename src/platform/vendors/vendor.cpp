/*
 * Stands in for analytics and advertising services by recording calls in the trace. An analytics
 * event passes the initialised check, goes to the trace, and then, if a file is set, is appended
 * there as a JSON line. An ad request is traced first and answered later through a timer, so the
 * listener given at init runs after show has returned.
 */
#include "platform/vendors/vendor.h"

#include "platform/core/log.h"
#include "platform/core/timer.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace mh
{

void Analytics::init(const std::string& key)
{
    // An empty key also switches off a service that was set up before.
    initialized_ = !key.empty();
    trace_.write("analytics-init", {{"ok", initialized_}});
}

void Analytics::setFile(std::string path, uint64_t maxBytes)
{
    file_ = std::move(path);
    maxBytes_ = maxBytes;
}

void Analytics::logEvent(const std::string& name)
{
    if (!initialized_)
        return;
    trace_.write("analytics", {{"name", name}});
    if (file_.empty())
        return;

    std::error_code error;
    auto size = std::filesystem::file_size(file_, error);
    // The size is tested before appending, so a file may pass the limit by one line: with a limit
    // of 100, a 99-byte file still takes the next line and moves at the event after. A missing
    // file sets error and skips the move.
    if (!error && size >= maxBytes_)
    {
        // One older file is kept; the one before it goes.
        std::filesystem::rename(file_, file_ + ".1", error);
        if (error)
            log_.write("analytics: cannot move " + file_ + " aside: " + error.message());
    }
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    nlohmann::ordered_json line;
    line["time"] = stamp;
    line["name"] = name;
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    out << line.dump() << '\n';
    if (!out)
        log_.write("analytics: cannot write " + file_);
}

void AdProvider::init(const std::string& provider, const std::string& adUnitId, AdListener listener)
{
    initialized_ = true;
    listener_ = std::move(listener);
    trace_.write("ads", {{"call", "init"}, {"provider", provider}, {"adUnitId", adUnitId}});
}

void AdProvider::show(const std::string& kind, float x, float y, const std::string& adUnitId, bool testMode)
{
    nlohmann::ordered_json fields;
    fields["call"] = "show";
    fields["kind"] = kind;
    fields["x"] = x;
    fields["y"] = y;
    fields["adUnitId"] = adUnitId;
    fields["testMode"] = testMode;
    // JSON null here means the request was accepted.
    fields["error"] = initialized_ ? nlohmann::ordered_json() : nlohmann::ordered_json("not initialised");
    trace_.write("ads", fields);
    if (!initialized_ || !listener_)
        return;
    // The answer comes from the event loop, as a phone's would, never from inside the request.
    AdListener listener = listener_;
    Trace* trace = &trace_;
    // The callback captures copies and the trace's address, not this, so a later init does not
    // change who gets this answer.
    timers_.after(0,
                  [trace, listener, kind]
                  {
                      AdEvent e{kind, "failed", true, "no advertising network on this device"};
                      trace->write("ads", {{"call", "event"}, {"kind", e.type}, {"phase", e.phase}, {"error", true}});
                      listener(e);
                  });
}

void AdProvider::hide()
{
    trace_.write("ads", {{"call", "hide"}});
}

} // namespace mh
