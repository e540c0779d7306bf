// The leaderboard (leaderboard): the top 20 or the rows around the player, for the world or the player's
// country, as the server answers them. Each visit asks once; the screen is built from the reply.
//
//   | phase / event       | what happens                                                          |
//   | create              | back key to the main menu; signed out, the view is the top 20         |
//   | enter               | a fresh row list and the query (only the loading indicator shows)     |
//   | reply               | lines, titles, buttons flying in; the list fades in; in my-position   |
//   |                     | view the list glides to the player's own row                          |
//   | query failed        | the error alert and back to the main menu                             |
//   | player unknown      | the server has no such player: signed out with a message, the top 20  |
//   | key refused         | the same: the account signed in elsewhere since                       |
//   | view/region button  | the list fades, the buttons shrink; the scene rebuilds itself in place |
//   | own flag            | the country list (the view is 99 until it returns)                    |
//   | own log-off icon    | "Log Off" alert; OK signs out and goes to the main menu               |
//
// A profile picture is placed only on the list it was asked for: each list downloads into a folder
// of its own and holds a token that its rebuild or the scene's exit drops.

#include "online/facebook.h"
#include "online/leaderboard_client.h"
#include "online/scenes.h"
#include "online/session.h"
#include "platform/backends/files/picture_file.h"
#include "platform/backends/video/renderer.h"
#include "platform/engine/scroll_view.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

#include <algorithm>
#include <filesystem>

namespace mh
{

namespace
{

constexpr float ROW_STEP = 90;
/// A profile picture is asked for at 150 × 150 pixels; a few times that is still one.
const PictureLimits PROFILE_PICTURE_LIMITS{.maxSide = 600, .maxBytes = 512 * 1024, .budgetMs = 2000};
constexpr float ROW_HEIGHT = 85;
constexpr float BAR_CORNER = 20; // the row bar picture's corners, on its 100 × 85 units
const char* const ROW_BAR = "images/rest/rowBar.png";

// A row, from the left: the picture (75 wide, centred at 55), the name's line (the log-off icon
// at 116 on the own row) above the position's line, the score and the flag. The flag ends where the
// bar ends, 5 inside the canvas, and the score stays clear of it; texts that would run under a
// picture are moved towards the middle of their gap and, only when still too wide, squeezed.
constexpr float PICTURE_RIGHT = 55 + 75.0f / 2;
constexpr float LOG_OFF_RIGHT = 116 + 40.0f / 2;
constexpr float FLAG_WIDTH = 120;
constexpr float FLAG_RIGHT_INSET = 5;    // from the canvas's right edge
constexpr float SCORE_RIGHT_INSET = 135; // from the canvas's right edge: 10 clear of the flag
constexpr float CLEAR = 8;               // between a text and a picture beside it
constexpr float MEDAL_WIDTH = 45, MEDAL_HEIGHT = 64;

/// Keeps a centred text inside [left, right]: moved towards the middle when it would cross an edge,
/// squeezed to the gap only when it is wider.
void fitBetween(Text& text, float left, float right)
{
    const float width = text.width();
    if (width > right - left)
    {
        text.xScale = (right - left) / width;
        text.x = (left + right) / 2;
    }
    else
        text.x = std::clamp(text.x, left + width / 2, right - width / 2);
}

bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/// The name cut to its first `keep` characters followed by "..." when it has more.
std::string cutName(const std::string& name, size_t keep)
{
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++i)
    {
        if (isContinuation(name[i]))
            continue;
        if (characters == keep)
            return name.substr(0, i) + "...";
        ++characters;
    }
    return name;
}

class LeaderboardScene : public Scene
{
public:
    explicit LeaderboardScene(App& app)
        : app_(app)
    {
    }

    void create(const SceneParams&) override
    {
        App& app = app_;
        // Back during the query leaves its indicator behind too: the reply will find nobody waiting.
        androidKeyInit(app,
                       [&app]
                       {
                           removeLoading(app);
                           app.engine.scenes().gotoScene(SCENE_MAIN_MENU, ANIM_SLIDE_UP, 500);
                       });
        if (!app.me.signedIn())
            app.leaderBoardType = 2;
    }

    void enter(const SceneParams&) override
    {
        App& app = app_;
        app.engine.scenes().removeAllOtherScenes();
        app.isCreateScene = false;
        rows_ = std::make_shared<LeaderboardRows>();
        list_ = std::make_shared<int>(++lists_);
        std::weak_ptr<int> list = list_;
        myParse::vesperGetLeaderboard(
            app, app.leaderBoardType, world_, rows_,
            [this, list]
            {
                if (!list.expired())
                    onGetLeaderboard();
            },
            [this, list](const std::string& message)
            {
                if (!list.expired())
                    onGetLeaderboardFailed(message);
            });
    }

    void exit() override
    {
        list_.reset();
        clearTransitionsStash(app_);
        if (buttons_)
            deleteObject(buttons_);
        buttons_ = nullptr;
    }

    void destroy() override
    {
        if (scroll_)
            scroll_->removeSelf();
        scroll_ = nullptr;
        // The renderer keeps what it drew by path; these files go now, so their textures go too.
        if (Renderer* renderer = app_.engine.renderer())
            for (const std::string& path : pictures_)
                renderer->forgetPicture(path);
        pictures_.clear();
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }

private:
    /// Builds the whole screen from the reply.
    void onGetLeaderboard()
    {
        App& app = app_;
        const GlobalRecord& G = app.Global;
        const float W = G.screenWidth, H = G.screenHeight;
        const bool signedIn = app.me.signedIn();
        const int type = app.leaderBoardType;
        auto onButton = [this](const TouchEvent& e) { return onButtonTouch(e); };

        auto scroll = std::make_unique<ScrollView>(app.engine, 0, 106, W, H - 212);
        scroll->alpha = 0;
        scroll_ = scroll.get();
        view().insert(std::move(scroll));

        buttons_ = &view().insert(std::make_unique<Group>());
        Group& g = *buttons_;
        addScreenLine(app, g, 103);
        addScreenLine(app, g, H - 103);
        addBackButton(app, g, onButton);
        createText(&g, type == 2 ? " TOP 20 " : " MY POSITION ", 40, FONT7, W / 2 + 50, 40);
        if (signedIn)
            flyInButton(app, g, onButton, SHAPE_SQUARE, type == 2 ? BUTTON_MY_POSITION : BUTTON_TOP_20, 100,
                        100, W / 2 - 60, H - 50, type == 2 ? "O" : "R", W / 2 - 1000, H - 50);
        createText(&g, world_ ? " around the globe " : " in my country ", 24, FONT7, W / 2 + 50, 75);
        if (signedIn)
            flyInButton(app, g, onButton, SHAPE_SQUARE, world_ ? BUTTON_MY_COUNTRY : BUTTON_WORLD, 100, 100,
                        W / 2 + 60, H - 50, world_ ? "DB" : "B", W / 2 + 1000, H - 50);
        else
            flyInButton(app, g, onButton, SHAPE_SQUARE, BUTTON_SEND_SCORE, 200, 100, W / 2, H - 50, "DB",
                        W / 2 + 1000, H - 50);

        int own = 0;
        const LeaderboardRows& rows = *rows_;
        for (size_t n = 0; n < rows.size(); ++n)
        {
            int i = static_cast<int>(n) + 1;
            if (signedIn && rows[n].id == app.me.id && own == 0)
                own = i;
            addRow(rows[n], i, own == i);
        }
        // The medals hang below their row's bar; added after every row, they lie on top of the next.
        for (size_t n = 0; n < rows.size(); ++n)
            if (rows[n].no >= 1 && rows[n].no <= 3)
                addMedal(rows[n].no, static_cast<int>(n) + 1);

        TweenSpec fade;
        fade.to.alpha = 1;
        fade.time = 500;
        fade.delay = 300;
        fade.easing = Easing::InOutQuad;
        app.stashTween(*scroll_, fade);

        nlohmann::ordered_json scrollTo = nullptr;
        if (type == 1 && own > 3)
        {
            int k = std::min(own, static_cast<int>(rows.size()) - 3);
            float y = -ROW_STEP * static_cast<float>(k) + 300;
            scroll_->scrollToPosition(y, 1500);
            scrollTo = y;
        }
        app.engine.trace().write("leaderboard", {{"type", type},
                                                 {"world", world_},
                                                 {"rows", rows.size()},
                                                 {"own", own ? nlohmann::ordered_json(own) : nullptr},
                                                 {"scrollTo", scrollTo}});
    }

    void addRow(const LeaderboardRow& row, int i, bool isOwn)
    {
        App& app = app_;
        const GlobalRecord& G = app.Global;
        const float W = G.screenWidth;
        const float y = ROW_STEP * static_cast<float>(i) - 45;
        Group& c = scroll_->content();
        auto onRow = [this](const TouchEvent& e) { return onRowTouch(e); };

        auto bar = std::make_unique<Image>(ROW_BAR, W + 2 * G.visakX - 10, ROW_HEIGHT);
        bar->setNineSlice(BAR_CORNER, 100, 85);
        anchor::CenterLeft(*bar);
        bar->x = 5;
        bar->y = y;
        bar->color = {0.3f, 0.3f, 0.3f, 1};
        c.insert(std::move(bar));

        Text& place = createText(&c, std::to_string(row.no) + ". place", 24, FONT5, 110, y + 20, "L");
        Text& name = createText(&c, cutName(row.name, isOwn ? 18 : 20), 30, FONT5, W / 2, y - 20);
        const float flagLeft = W - FLAG_RIGHT_INSET - FLAG_WIDTH;
        fitBetween(name, (isOwn ? LOG_OFF_RIGHT : PICTURE_RIGHT) + CLEAR, flagLeft - CLEAR);
        if (isOwn)
        {
            Image& logOff = createPictureButtonOld(app, {.parent = &c,
                                                         .listener = onRow,
                                                         .image = ICON_LOG_OFF,
                                                         .width = 40,
                                                         .height = 40,
                                                         .x = 116,
                                                         .y = y - 20,
                                                         .pulse = false});
            logOff.id = i;
        }
        Text& score = createText(&c, std::to_string(row.elo), 30, FONT5, W - SCORE_RIGHT_INSET, y + 20, "R");
        // A long score stays clear of the position and of a medal in the middle.
        float scoreLeft = place.x + place.width() + CLEAR;
        if (row.no >= 1 && row.no <= 3)
            scoreLeft = std::max(scoreLeft, W / 2 + MEDAL_WIDTH / 2 + CLEAR);
        if (score.width() > score.x - scoreLeft)
            score.xScale = (score.x - scoreLeft) / score.width();
        // Only a social id of digits names a picture; anything else in a row keeps the placeholder.
        if (std::string url = profilePictureUrl(app, row.fbID); !url.empty())
            requestPicture(url, i, y);
        Image& flag = createPictureButtonOld(
            app, {.parent = &c,
                  .listener = isOwn ? TouchListener(onRow) : TouchListener(),
                  .image = std::string(DIR_FLAGS) + std::to_string(row.country) + ".jpg",
                  .width = FLAG_WIDTH,
                  .height = 75,
                  .x = flagLeft + FLAG_WIDTH / 2,
                  .y = y,
                  .pulse = false});
        flag.maskPath = IMAGE_FLAG_MASK;
        createPictureButtonOld(app, {.parent = &c,
                                     .image = ICON_UNKNOWN,
                                     .width = 75,
                                     .height = 75,
                                     .x = 55,
                                     .y = y,
                                     .pulse = false});
        nameHeight_ = name.height();
    }

    /// The medal of places 1 to 3, in the middle below the row's name. It keeps its shape and is
    /// only made as small as it must be to stay clear of this row's name and of the next row's.
    void addMedal(long long no, int i)
    {
        App& app = app_;
        const float y = ROW_STEP * static_cast<float>(i) - 45;
        const float top = y - 20 + nameHeight_ / 2 + 1;
        const float bottom = y + ROW_STEP - 20 - nameHeight_ / 2 - 1;
        const float height = std::min(MEDAL_HEIGHT, bottom - top);
        createPictureButtonOld(app, {.parent = &scroll_->content(),
                                     .image = std::string(DIR_REST) + "m" + std::to_string(no) + ".png",
                                     .width = MEDAL_WIDTH * height / MEDAL_HEIGHT,
                                     .height = height,
                                     .x = app.Global.screenWidth / 2,
                                     .y = std::min(y + 30, bottom - height / 2),
                                     .pulse = false});
    }

    /// Downloads a row's profile picture into this list's own folder; it is placed when it arrives
    /// while its list is still the one shown, in the view it was asked for.
    void requestPicture(const std::string& url, int i, float y)
    {
        App& app = app_;
        if (folder_.empty())
        {
            folder_ = app.options.tempDir + "/leaderboard-" +
                      std::to_string(static_cast<long long>(app.engine.now())) + "-" + std::to_string(lists_);
            std::error_code ignored;
            std::filesystem::create_directories(folder_, ignored);
        }
        std::string path = folder_ + "/picFB" + std::to_string(i);
        std::weak_ptr<int> list = list_;
        int typeAsked = app.leaderBoardType;
        app.engine.http().download(
            url, path,
            [this, &app, list, typeAsked, i, y](const HttpReply& reply)
            {
                auto current = [this, &app, list, typeAsked]
                { return !list.expired() && app.leaderBoardType == typeAsked && scroll_; };
                auto place = [this, &app, current, i, y](const std::string& file, bool usable)
                {
                    const bool placed = usable && current();
                    if (placed)
                    {
                        auto picture = std::make_unique<Image>(file, 75, 75);
                        picture->x = 55;
                        picture->y = y;
                        scroll_->content().insert(std::move(picture));
                        pictures_.push_back(file);
                    }
                    else
                    {
                        std::error_code ignored;
                        std::filesystem::remove(file, ignored);
                    }
                    app.engine.trace().write("picture", {{"row", i}, {"placed", placed}});
                };
                if (reply.isError() || reply.filePath.empty() || !current())
                    return place(reply.filePath, false);
                // The same checks as every picture from outside, decoded off the game's thread.
                checkPictureLater(app.engine, reply.filePath, PROFILE_PICTURE_LIMITS,
                                  [place, file = reply.filePath](bool usable) { place(file, usable); });
            },
            PROFILE_PICTURE_LIMITS.maxBytes);
    }

    bool onButtonTouch(const TouchEvent& e)
    {
        return buttonTouch(app_, e,
                           [this](DisplayObject& button)
                           {
                               const std::string name = button.name;
                               if ((name == BUTTON_MY_POSITION || name == BUTTON_TOP_20) &&
                                   !isNetworkOn(app_))
                               {
                                   showMsgBox(app_, INFO, NO_NET, 1);
                                   return;
                               }
                               leave(name);
                           });
    }

    /// The list fades and every element of the button group shrinks away; then the button's action.
    void leave(const std::string& button)
    {
        App& app = app_;
        if (scroll_)
        {
            TweenSpec fade;
            fade.to.alpha = 0;
            fade.time = 300;
            app.stashTween(*scroll_, fade);
        }
        shrinkElements(app, *buttons_, [this, button] { act(button); });
    }

    void act(const std::string& button)
    {
        App& app = app_;
        if (buttons_)
            deleteObject(buttons_);
        buttons_ = nullptr;
        SceneManager& scenes = app.engine.scenes();
        if (button == BUTTON_BACK)
            scenes.gotoScene(SCENE_MAIN_MENU, ANIM_SLIDE_UP, 500);
        else if (button == BUTTON_SEND_SCORE)
        {
            app.leaderBoardType = 1;
            scenes.gotoScene(SCENE_LOGIN_MENU, ANIM_FADE, 500);
        }
        else
        {
            if (button == BUTTON_MY_POSITION)
                app.leaderBoardType = 1;
            else if (button == BUTTON_TOP_20)
                app.leaderBoardType = 2;
            else if (button == BUTTON_WORLD)
                world_ = true;
            else if (button == BUTTON_MY_COUNTRY)
                world_ = false;
            rebuild();
        }
    }

    /// The scene's own phases, run again without the scene manager; enter sends a new query.
    void rebuild()
    {
        exit();
        destroy();
        create({});
        enter({});
    }

    bool onRowTouch(const TouchEvent& e)
    {
        DisplayObject* target = e.target;
        if (!target || target->done)
            return true;
        App& app = app_;
        TouchDispatcher& touches = app.engine.touches();
        switch (e.phase)
        {
        case TouchEvent::Phase::Began:
            touches.setFocus(e.id, target);
            target->xScale = target->yScale = 0.95f;
            break;
        case TouchEvent::Phase::Moved:
            if (scroll_)
                scroll_->handOverIfDragged(e);
            break;
        case TouchEvent::Phase::Cancelled:
            target->xScale = target->yScale = 1;
            break;
        case TouchEvent::Phase::Ended:
        {
            if (touches.focus(e.id) != target)
                break;
            target->xScale = target->yScale = 1;
            touches.setFocus(e.id, nullptr);
            if (!TouchDispatcher::contains(*target, e.x, e.y))
                break;
            if (target->name == ICON_LOG_OFF)
                confirmLogOff();
            else
            {
                app.leaderBoardType = 99;
                app.engine.scenes().gotoScene(SCENE_CHOOSE_COUNTRY, ANIM_ZOOM_OUT_IN_FADE, 300);
            }
            break;
        }
        }
        return true;
    }

    void confirmLogOff()
    {
        App& app = app_;
        app.engine.native().showAlert(
            "Log Off", "Are you sure?", {"Cancel", "OK"},
            [&app](int button)
            {
                if (button != 1)
                    return;
                myParse::parseLogout(app, [&app]
                                     { app.engine.scenes().gotoScene(SCENE_MAIN_MENU, ANIM_FADE, 250); });
            });
    }

    void onGetLeaderboardFailed(const std::string& message)
    {
        App& app = app_;
        if (message == UNKNOWN_PLAYER || message == KEY_REFUSED)
        {
            // Signed out, the player sees the world's top 20 and can sign in again from there.
            myParse::parseLogout(app);
            app.engine.native().showAlert(INFO, message, {OK});
            rebuild();
            return;
        }
        app.engine.native().showAlert(ERROR, firstToUpper(message), {OK});
        app.engine.scenes().gotoScene(SCENE_MAIN_MENU, ANIM_SLIDE_UP, 500);
    }

    App& app_;
    bool world_ = true;         // true on every entry from another scene; kept by the rebuilds in place
    int lists_ = 0;             // lists asked for by this visit
    std::shared_ptr<int> list_; // the current list's token; dropped by exit
    std::shared_ptr<LeaderboardRows> rows_;
    Group* buttons_ = nullptr;
    ScrollView* scroll_ = nullptr;
    std::string folder_;   // where this list's pictures go
    float nameHeight_ = 0; // a row name's height, canvas units
    std::vector<std::string> pictures_; // the pictures placed, released with the list
};

} // namespace

std::unique_ptr<Scene> makeLeaderboardScene(App& app)
{
    return std::make_unique<LeaderboardScene>(app);
}

} // namespace mh
