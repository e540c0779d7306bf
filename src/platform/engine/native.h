#pragma once
// The phone's services, each with a desktop implementation: alerts drawn over the game like a
// phone's (non-blocking: the game keeps running), opening an address, the device's platform,
// vibration and the idle timer. The harness reads what they did from the trace.

#include "platform/core/display.h"

#include <functional>
#include <string>
#include <vector>

namespace mh
{

class Engine;

/// Whether the address is an http or https address without blanks or control characters.
bool isWebAddress(const std::string& url);

enum class DevicePlatform
{
    Android,
    Apple
};

class Native
{
public:
    Native(Engine& engine, std::string fontFile);
    /// The font alerts are written in (a file under the resource folder).
    void setFont(std::string fontFile) { font_ = std::move(fontFile); }

    /// Shows an alert; onButton gets the pressed button's index (0-based), or -1 when the back key
    /// cancelled it, and may be empty.
    void showAlert(const std::string& title, const std::string& message,
                   const std::vector<std::string>& buttons, std::function<void(int)> onButton = {});
    /// Presses button index of the top-most alert (as a player's tap would). False when there is none.
    bool pressAlertButton(int index);
    size_t alertCount() const;
    /// Closes the top-most alert as the back key does on a phone (its callback gets -1). False when
    /// there is none.
    bool cancelAlert();

    /// Opens an address with the system's handler (the browser, the mail program); the harness only
    /// records it. Returns whether it was handed over.
    bool openUrl(const std::string& url);
    /// Opens an address that came from outside the game only when it is a web page (see
    /// isWebAddress); anything else (file:, javascript:, a command) is refused and noted in the trace.
    bool openWebUrl(const std::string& url);
    void vibrate();
    /// false lets the screen dim and lock again; true keeps it on while the game is in front.
    void setIdleTimerDisabled(bool disabled);
    bool idleTimerDisabled() const { return idleDisabled_; }

    DevicePlatform platform = DevicePlatform::Android;
    bool isApple() const { return platform == DevicePlatform::Apple; }
    /// Whether browser and vibration calls reach the desktop (off in headless mode).
    bool live = true;

private:
    struct AlertEntry
    {
        WeakRef<Group> group;
        std::function<void(int)> onButton;
        size_t buttons = 0;
    };
    void close(Group* group, int index);
    Engine& engine_;
    std::string font_;
    std::vector<AlertEntry> alerts_;
    bool idleDisabled_ = false;
};

} // namespace mh
