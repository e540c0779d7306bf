/*
 * Draws alerts as groups on the engine's system layer and hands a few device services to SDL.
 * showAlert builds the group and pushes an entry onto alerts_, whose last live entry is the
 * top-most alert. A tap on a plate, pressAlertButton and cancelAlert all end in close, which drops
 * the entry, hides the group and runs the callback. Entries hold weak references, so a group
 * destroyed elsewhere leaves a dead entry to skip or pop. Where live is consulted it only gates
 * the SDL calls; state and trace are kept either way.
 */
#include "platform/engine/native.h"

#include "platform/engine/engine.h"
#include "platform/core/log.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <SDL.h>

namespace mh
{

Native::Native(Engine& engine, std::string fontFile)
    : engine_(engine)
    , font_(std::move(fontFile))
{
}

void Native::showAlert(const std::string& title, const std::string& message,
                       const std::vector<std::string>& buttons, std::function<void(int)> onButton)
{
    nlohmann::ordered_json fields;
    fields["title"] = title;
    fields["message"] = message;
    fields["buttons"] = buttons;
    engine_.trace().write("alert", fields);

    const Canvas& c = engine_.canvas();
    auto group = std::make_unique<Group>();
    Group& g = *group;
    float w = c.width, h = c.height;

    // A dimmed screen that swallows every touch, then a panel with the title, message and buttons.
    auto dim = std::make_unique<Rect>(w + 2 * c.visakX + 2, h + 2 * c.visakY + 2);
    dim->x = w / 2;
    dim->y = h / 2;
    dim->color = {0, 0, 0, 0.45f};
    dim->touch = [](const TouchEvent&) { return true; };
    g.insert(std::move(dim));

    // 400 on a 480 canvas; one narrower than 440 keeps 20 units free on each side.
    float panelW = std::min(w - 40, 400.0f);
    const float textSize = 22, lineGap = 26;
    // The message is broken at blanks into lines that fit the panel.
    std::vector<std::string> lines;
    {
        std::string line, word;
        std::istringstream words(message);
        // Extraction splits at any whitespace, so line breaks and runs of blanks in the message
        // become single blanks.
        while (words >> word)
        {
            std::string candidate = line.empty() ? word : line + " " + word;
            // The empty check lets a word wider than the panel stand alone, unbroken, instead of
            // pushing an empty line before it.
            if (!line.empty() && measureText(font_, textSize, candidate).x > panelW - 24)
            {
                lines.push_back(line);
                line = word;
            }
            else
                line = candidate;
        }
        if (!line.empty())
            lines.push_back(line);
    }
    // An empty message still gets one line's height: 26, so a panel of 156. Three lines give 78
    // and 208.
    float textH = lineGap * static_cast<float>(std::max<size_t>(1, lines.size()));
    float panelH = 130 + textH;
    float top = h / 2 - panelH / 2;
    auto panel = std::make_unique<Rect>(panelW, panelH);
    panel->x = w / 2;
    panel->y = h / 2;
    panel->color = {0.95f, 0.95f, 0.96f, 1};
    g.insert(std::move(panel));
    auto titleText = std::make_unique<Text>(title, font_, 26);
    titleText->x = w / 2;
    titleText->y = top + 30;
    titleText->color = {0.1f, 0.1f, 0.12f, 1};
    g.insert(std::move(titleText));
    for (size_t i = 0; i < lines.size(); ++i)
    {
        auto t = std::make_unique<Text>(lines[i], font_, textSize);
        t->x = w / 2;
        t->y = top + 60 + lineGap * (static_cast<float>(i) + 0.5f);
        t->color = {0.2f, 0.2f, 0.25f, 1};
        g.insert(std::move(t));
    }

    // max avoids dividing by zero when there are no buttons. Two buttons on a 400 panel get 200
    // each: plates 192 wide, centred 100 left and right of the middle.
    float bw = panelW / static_cast<float>(std::max<size_t>(1, buttons.size()));
    Group* self = &g;
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        auto plate = std::make_unique<Rect>(bw - 8, 48);
        plate->x = w / 2 - panelW / 2 + bw * (static_cast<float>(i) + 0.5f);
        plate->y = top + panelH - 34;
        plate->color = {0.17f, 0.59f, 0.87f, 1};
        plate->name = "alert-button-" + std::to_string(i);
        int index = static_cast<int>(i);
        plate->touch = [this, self, index](const TouchEvent& e)
        {
            if (e.phase == TouchEvent::Phase::Ended)
                close(self, index);
            return true;
        };
        auto label = std::make_unique<Text>(buttons[i], font_, 22);
        // Read before the plate is moved into the group, which leaves the pointer null.
        label->x = plate->x;
        label->y = plate->y;
        g.insert(std::move(plate));
        g.insert(std::move(label));
    }
    alerts_.push_back({g.weak<Group>(), std::move(onButton), buttons.size()});
    engine_.systemLayer().insert(std::move(group));
}

void Native::close(Group* group, int index)
{
    // An alert already closed has no entry, so a second release before its removal does nothing
    // and the callback runs at most once.
    auto it = std::find_if(alerts_.begin(), alerts_.end(),
                           [&](const AlertEntry& a) { return a.group.get() == group; });
    if (it == alerts_.end())
        return;
    // Moved out and erased before the call, so the callback can show another alert without
    // disturbing this entry.
    auto fn = std::move(it->onButton);
    alerts_.erase(it);
    // Removed at the end of the frame's touch handling: the button's own listener is still running.
    auto ref = group->weak<Group>();
    engine_.timers().after(0,
                           [ref]
                           {
                               if (Group* g = ref.get())
                                   g->removeSelf();
                           });
    group->isVisible = false;
    if (fn)
        engine_.guarded([&] { fn(index); });
}

bool Native::pressAlertButton(int index)
{
    // Drops entries whose group is gone, so that back() is an alert still on screen.
    while (!alerts_.empty() && !alerts_.back().group)
        alerts_.pop_back();
    if (alerts_.empty())
        return false;
    AlertEntry& top = alerts_.back();
    if (index < 0 || static_cast<size_t>(index) >= top.buttons)
        return false;
    // close erases the entry, so top dangles after this call.
    close(top.group.get(), index);
    return true;
}

bool Native::cancelAlert()
{
    while (!alerts_.empty() && !alerts_.back().group)
        alerts_.pop_back();
    if (alerts_.empty())
        return false;
    // Written before close, so it precedes anything the callback traces.
    engine_.trace().write("alert-cancel");
    close(alerts_.back().group.get(), -1);
    return true;
}

size_t Native::alertCount() const
{
    // Dead entries may still sit in the list, so only those with a live group count.
    return static_cast<size_t>(std::count_if(alerts_.begin(), alerts_.end(),
                                             [](const AlertEntry& a) { return a.group.get() != nullptr; }));
}

bool isWebAddress(const std::string& url)
{
    std::string lower(url.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool web = (lower.rfind("http://", 0) == 0 && url.size() > 7) || (lower == "https://" && url.size() > 8);
    // unsigned char keeps UTF-8 bytes from turning negative and counting as control characters.
    return web && std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

bool Native::openWebUrl(const std::string& url)
{
    if (isWebAddress(url))
        return openUrl(url);
    engine_.trace().write("open-url", {{"url", url}, {"opened", false}, {"reason", "not a web address"}});
    return false;
}

bool Native::openUrl(const std::string& url)
{
    // Stays true when live is off: the request counts as handed over.
    bool opened = true;
    if (live && SDL_OpenURL(url.c_str()) != 0)
    {
        opened = false;
        engine_.log().write("cannot open " + url + ": " + SDL_GetError());
    }
    nlohmann::ordered_json fields;
    fields["url"] = url;
    fields["opened"] = opened;
    engine_.trace().write("open-url", fields);
    return opened;
}

void Native::vibrate()
{
    engine_.trace().write("vibrate");
}

void Native::setIdleTimerDisabled(bool disabled)
{
    // Stored before the live check, so idleTimerDisabled() reports the last request in headless
    // mode too.
    idleDisabled_ = disabled;
    if (!live)
        return;
    if (disabled)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
}

} // namespace mh
