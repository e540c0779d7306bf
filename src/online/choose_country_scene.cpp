// The country list (chooseCountry): every country's flag and name in a list that slides in from the
// left. A pick is stored in the session at once and on the server, and the leaderboard follows the
// server's reply. The scene has no way back but a pick: the back key does nothing here.
//
//   | phase   | what happens                                                                  |
//   | create  | loading indicator; the server is told "no country" (197); line and title     |
//   | enter   | the list is built left of the screen and slides in over 1000 ms; then the    |
//   |         | indicator goes                                                                |
//   | pick    | no connection: the message box. Otherwise me.country, the session file, the  |
//   |         | update; after its reply (whatever it was) the leaderboard, view 99 turned 1  |
//   | exit    | tweens cancelled, header emptied, the e-mail sent to the account layer       |

#include "online/leaderboard_client.h"
#include "online/scenes.h"
#include "online/session.h"
#include "platform/engine/scroll_view.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

namespace mh
{

namespace
{

constexpr float LIST_TOP = 100;
constexpr float ROW_STEP = 60;
constexpr float NAME_WIDTH = 320;

class ChooseCountryScene : public Scene
{
public:
    explicit ChooseCountryScene(App& app)
        : app_(app)
    {
    }

    void create(const SceneParams&) override
    {
        App& app = app_;
        androidKeyInit(app, {});
        showLoading(app);
        Player& me = app.me;
        myParse::vesperUpdatePlayerCountry(app, me.id, me.username, optionalText(me.fbID), COUNTRY_DEFAULT);

        header_ = &view().insert(std::make_unique<Group>());
        addScreenLine(app, *header_, 97);
        createText(header_, " CHOOSE COUNTRY ", 40, FONT7, app.Global.screenWidth / 2, 53);
    }

    void enter(const SceneParams&) override
    {
        App& app = app_;
        app.engine.scenes().removeAllOtherScenes();
        app.isCreateScene = false;
        buildList();
    }

    void exit() override
    {
        App& app = app_;
        clearTransitionsStash(app);
        if (header_)
            deleteObject(header_);
        header_ = nullptr;
        if (!app.me.email.empty())
            myParse::parseUpdateUser(app, "email", app.me.email);
    }

private:
    static std::optional<std::string> optionalText(const std::string& s)
    {
        if (s.empty())
            return std::nullopt;
        return s;
    }

    void buildList()
    {
        App& app = app_;
        const GlobalRecord& G = app.Global;
        const float W = G.screenWidth, H = G.screenHeight;
        auto list = std::make_unique<ScrollView>(app.engine, 0, LIST_TOP, W, H - LIST_TOP);
        list->friction = 0.99f;
        list_ = list.get();
        Group& content = list->content();
        auto handler = [this](const TouchEvent& e) { return onTouch(e); };

        auto countries = countryTable();
        for (size_t i = 0; i < countries.size(); ++i)
        {
            const Country& entry = countries[i];
            float line = 50 + ROW_STEP * static_cast<float>(i);
            auto flag =
                std::make_unique<Image>(std::string(DIR_FLAGS) + std::to_string(entry.id) + ".jpg", 71, 43);
            flag->name = flag->path();
            anchor::CenterLeft(*flag);
            flag->x = 38;
            flag->y = line;
            Text& name = createText(&content, std::string(entry.name), 32, FONT7, 130, line + 3, "L");
            name.name = std::string(entry.name);
            if (name.width() > NAME_WIDTH)
                name.xScale = NAME_WIDTH / name.width();
            for (DisplayObject* o :
                 {static_cast<DisplayObject*>(flag.get()), static_cast<DisplayObject*>(&name)})
            {
                o->id = static_cast<double>(i + 1);
                o->fields["country"] = entry.id;
                o->touch = handler;
            }
            content.insert(std::move(flag));
        }
        // The scrollable height runs 50 units past the last row.
        auto end = std::make_unique<Rect>(W, 1);
        anchor::TopLeft(*end);
        end->y = static_cast<float>(countries.size()) * ROW_STEP + 50 - 1;
        end->alpha = 0;
        content.insert(std::move(end));

        // The list starts a screen to the left, margin included, and slides to its place.
        float slideFrom = -G.visakX - W;
        list->x = slideFrom;
        TweenSpec slide;
        slide.to.x = 0;
        slide.time = 1000;
        slide.easing = Easing::InOutQuad;
        slide.onComplete = [&app] { removeLoading(app); };
        app.stashTween(*list, slide);
        view().insertAt(0, std::move(list));
    }

    bool onTouch(const TouchEvent& e)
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
            break;
        case TouchEvent::Phase::Moved:
            if (list_)
                list_->handOverIfDragged(e);
            break;
        case TouchEvent::Phase::Ended:
            if (touches.focus(e.id) != target)
                break;
            playSound(app, app.Sound.sndClick);
            touches.setFocus(e.id, nullptr);
            pick(*target);
            break;
        case TouchEvent::Phase::Cancelled:
            break;
        }
        return true;
    }

    void pick(DisplayObject& entry)
    {
        App& app = app_;
        if (!isNetworkOn(app))
        {
            showMsgBox(app, INFO, NO_NET, 1);
            return;
        }
        entry.done = true;
        int id = static_cast<int>(entry.fields["country"]);
        Player& me = app.me;
        me.country = id;
        me.hasCountry = true;
        app.engine.trace().write("country", {{"id", id}});
        myParse::vesperUpdatePlayerCountry(app, me.id, me.username, optionalText(me.fbID), id,
                                           [&app] { backToLeaderboard(app); });
        myParse::parseSessionTokenSave(app);
    }

    /// After the server's reply, whatever it was: the leaderboard, in view 1 when the list was opened from
    /// the player's own row.
    static void backToLeaderboard(App& app)
    {
        if (app.leaderBoardType == 99 || app.leaderBoardType == 0)
            app.leaderBoardType = 1;
        app.engine.scenes().gotoScene(SCENE_LEADERBOARD, ANIM_FADE, 500);
    }

    App& app_;
    Group* header_ = nullptr;
    ScrollView* list_ = nullptr;
};

} // namespace

std::unique_ptr<Scene> makeChooseCountryScene(App& app)
{
    return std::make_unique<ChooseCountryScene>(app);
}

} // namespace mh
