// The list of the maker's other games: a full-screen layer above the scenes, fetched from the maker's
// server every time it opens. It keeps the app busy while it exists and closes only through its back
// button.
//
//   | state   | what happens                                                                |
//   | closed  | show builds the layer (alpha 0), starts the opening and sends the list request |
//   | opening | the logo drops in, then moves to the corner while the cover fades away       |
//   | open    | rows (when the reply was a list) scroll; taps open addresses                 |
//   | closing | the request and downloads are cancelled, the layer fades out in 500 ms       |
//
// The layer's six children, bottom to top: backdrop, back button, list view, cover, logo, heading.
// Its tweens are its own (a scene change empties the scene's stash, not these).

#include "platform/core/log.h"
#include "platform/backends/files/picture_file.h"
#include "platform/backends/video/renderer.h"
#include "platform/engine/scroll_view.h"
#include "social/entry_points.h"
#include "social/social_state.h"
#include "social/web_address.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

#include <filesystem>
#include <system_error>

namespace mh::myCrossPromotion
{
namespace
{

constexpr const char* LIST_SCRIPT = "ourGames3.php";
constexpr uint64_t kMaxPictureBytes = 2 * 1024 * 1024;
constexpr uint64_t kMaxListBytes = 64 * 1024;
// What a row shows: a one-line title and a description of a few wrapped lines; the list holds what
// a player scrolls through in a sitting.
constexpr size_t kMaxTitle = 40;
constexpr size_t kMaxDescription = 120;
constexpr size_t kMaxGames = 30;
constexpr float kGrey = 0.2f;
constexpr float kRowGrey = 0.3f;
constexpr float kTextMargin = 20;

Group* layerOf(App& app)
{
    return socialState(app).promoLayer.get();
}

/// The platform code the list script expects.
int platformCode(App& app)
{
    if (app.engine.native().isApple())
        return 3;
    switch (app.storeID)
    {
    case STORE_BLACKBERRY:
        return 2;
    case STORE_SLIDE_ME:
        return 4;
    case STORE_AMAZON:
        return 5;
    case STORE_TSTORE:
        return 6;
    default:
        return 1;
    }
}

TweenHandle layerTween(App& app, DisplayObject& target, TweenSpec setup)
{
    TweenHandle h = app.engine.tweens().to(target, std::move(setup));
    socialState(app).promoTweens.push_back(h);
    return h;
}

void trace(App& app, bool open, int rows, const std::string& error = {})
{
    nlohmann::ordered_json fields;
    fields["open"] = open;
    fields["rows"] = rows;
    if (!error.empty())
        fields["error"] = error;
    app.engine.trace().write("promo", fields);
}

void removePictures(App& app, SocialState& s)
{
    // The renderer keeps what it loaded by path; the next opening's files are new, so these go.
    if (Renderer* r = app.engine.renderer())
        for (const std::string& path : s.promoPictures)
            r->forgetPicture(path);
    s.promoPictures.clear();
    if (!s.promoFolder.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(s.promoFolder, ignored);
        s.promoFolder.clear();
    }
}

void close(App& app)
{
    SocialState& s = socialState(app);
    Group* layer = layerOf(app);
    if (!layer || s.promoClosing)
        return;
    s.promoClosing = true;
    app.engine.http().cancel(s.promoRequest);
    s.promoRequest = {};
    // Every download of this opening, not only the latest: none may land in a later layer's row.
    for (HttpHandle h : s.promoDownloads)
        app.engine.http().cancel(h);
    s.promoDownloads.clear();

    TweenSpec fade;
    fade.to.alpha = 0;
    fade.time = 500;
    fade.onComplete = [&app]
    {
        SocialState& st = socialState(app);
        for (TweenHandle h : st.promoTweens)
            app.engine.tweens().cancel(h);
        st.promoTweens.clear();
        // Removed after this frame's completions and touches, which may still hold its objects.
        WeakRef<Group> ref = st.promoLayer;
        if (Group* g = ref.get())
            g->isVisible = false;
        app.engine.timers().after(0,
                                  [&app, ref]
                                  {
                                      SocialState& later = socialState(app);
                                      if (Group* g = ref.get())
                                          g->removeSelf();
                                      removePictures(app, later);
                                      later.promoClosing = false;
                                      app.isCreateScene = false;
                                      trace(app, false, later.promoRows);
                                  });
    };
    layerTween(app, *layer, fade);
}

/// One handler for the rows, the logo and the back button.
bool onTap(App& app, ScrollView& list, const TouchEvent& e)
{
    DisplayObject* target = e.target;
    TouchDispatcher& touches = app.engine.touches();
    SocialState& s = socialState(app);
    if (!target || s.promoClosing)
        return true;
    switch (e.phase)
    {
    case TouchEvent::Phase::Began:
        touches.setFocus(e.id, target);
        break;
    case TouchEvent::Phase::Moved:
        // A drag scrolls the list; the touched object then gets no end of touch.
        list.handOverIfDragged(e);
        break;
    case TouchEvent::Phase::Ended:
    {
        if (touches.focus(e.id) != target)
            break;
        touches.setFocus(e.id, nullptr);
        playSound(app, app.Sound.sndClick);
        if (target->name == IMAGE_MAKER_LOGO)
            openWebAddress(app, app.settings.text("MAKER_SITE_URL"));
        else if (target->name == BUTTON_BACK)
            close(app);
        else if (target->id >= 1 && target->id <= static_cast<double>(s.ourGames.size()))
        {
            const PromoGame& game = s.ourGames[static_cast<size_t>(target->id) - 1];
            logEvent(app, "Our wall - " + game.title);
            openWebAddress(app, game.urlApp);
        }
        break;
    }
    case TouchEvent::Phase::Cancelled:
        break;
    }
    return true;
}

/// Whether the layer of this opening is still up; a picture for any other is discarded.
bool openingShown(App& app, unsigned opening)
{
    SocialState& s = socialState(app);
    return layerOf(app) && !s.promoClosing && opening == s.promoOpenings;
}

void placePicture(App& app, unsigned opening, int position, const std::string& path, bool usable)
{
    SocialState& s = socialState(app);
    std::error_code ignored;
    if (!openingShown(app, opening) || !usable || !s.promoList.get())
    {
        if (openingShown(app, opening) && !usable)
            app.engine.log().write("cross-promotion: " + path + " is not a usable picture");
        std::filesystem::remove(path, ignored);
        return;
    }
    Group& content = s.promoList.get()->content();
    for (size_t i = 0; i < content.numChildren(); ++i)
    {
        DisplayObject& row = content.child(i);
        if (row.type() != ObjectType::Group || row.id != position)
            continue;
        auto picture = std::make_unique<Image>(path, 114, 114);
        picture->x = 77;
        picture->y = 150.0f * static_cast<float>(position) - 70;
        picture->name = "promo-picture";
        static_cast<Group&>(row).insert(std::move(picture));
        s.promoPictures.push_back(path);
        break;
    }
}

void showPicture(App& app, unsigned opening, int position, const HttpReply& reply)
{
    if (!openingShown(app, opening))
    {
        std::error_code ignored;
        if (!reply.filePath.empty())
            std::filesystem::remove(reply.filePath, ignored);
        return;
    }
    if (reply.isError() || reply.status != 200 || reply.filePath.empty())
        return;
    // Decoded off the game's thread; a picture that fails or takes too long is just missing.
    PictureLimits limits;
    limits.maxBytes = kMaxPictureBytes;
    checkPictureLater(app.engine, reply.filePath, limits,
                      [&app, opening, position, path = reply.filePath](bool usable)
                      { placePicture(app, opening, position, path, usable); });
}

void buildRows(App& app, ScrollView& list)
{
    SocialState& s = socialState(app);
    const GlobalRecord& G = app.Global;
    const float rowWidth = G.screenWidth + 2 * G.visakX - 10;
    const unsigned opening = s.promoOpenings;
    std::error_code ignored;
    std::filesystem::create_directories(s.promoFolder, ignored);
    for (size_t index = 0; index < s.ourGames.size(); ++index)
    {
        const PromoGame& game = s.ourGames[index];
        const int position = static_cast<int>(index) + 1;
        const float line = 150.0f * static_cast<float>(position) - 70;

        // The row is a group of its parts; the background carries the position and the taps.
        auto row = std::make_unique<Group>();
        row->id = position;
        auto background = makePlate(rowWidth, 145);
        background->color = {kRowGrey, kRowGrey, kRowGrey, 1};
        anchor::CenterLeft(*background);
        background->x = 5;
        background->y = line;
        background->id = position;
        background->name = "promo-row";
        background->touch = [&app, &list](const TouchEvent& e) { return onTap(app, list, e); };
        row->insert(std::move(background));
        createText(row.get(), " " + game.title, 22, FONT7, 145, line - 30, "L");
        // The wrap keeps a margin inside the row's right end, so no text touches its edge.
        if (Group* desc = autoWrappedText(*row, game.desc, FONT7, 20, color(255, 255, 0),
                                          G.screenWidth + 2 * G.visakX - 150 - kTextMargin))
        {
            anchor::TopLeft(*desc);
            desc->x = 150;
            desc->y = line;
        }
        list.content().insert(std::move(row));

        const std::string file = s.promoFolder + "/picFB" + std::to_string(position);
        s.promoDownloads.push_back(app.engine.http().download(
            game.urlImg, file,
            [&app, opening, position](const HttpReply& r) { showPicture(app, opening, position, r); },
            kMaxPictureBytes));
    }
}

void onListReply(App& app, const HttpReply& reply)
{
    SocialState& s = socialState(app);
    s.promoRequest = {};
    Group* layer = layerOf(app);
    if (!layer || s.promoClosing)
        return;
    if (app.engine.scenes().currentName() != s.promoScene)
    {
        trace(app, true, 0, "the scene changed");
        return;
    }
    std::string error;
    std::vector<PromoGame> games;
    if (reply.isError())
        error = reply.error;
    else if (reply.status != 200)
        error = "status " + std::to_string(reply.status);
    else
        parseGames(reply.body, app.settings.text("PROMO_LIST_URL"), games, error);
    if (!error.empty())
    {
        trace(app, true, 0, error);
        // The panel stays, empty; the player is told why, as a failed leaderboard does.
        app.engine.native().showAlert(ERROR, firstToUpper(NETWORK_ERROR), {OK});
        return;
    }
    s.ourGames = std::move(games);
    s.promoRows = static_cast<int>(s.ourGames.size());
    if (ScrollView* list = s.promoList.get())
        buildRows(app, *list);
    trace(app, true, s.promoRows);
}

void startOpening(App& app, Group& layer, ScrollView& list, Rect& cover, Image& logo, Text& heading)
{
    const GlobalRecord& G = app.Global;
    TweenSpec in;
    in.to.alpha = 1;
    in.time = 500;
    layerTween(app, layer, in);

    TweenSpec headingIn;
    headingIn.to.alpha = 1;
    headingIn.time = 1500;
    headingIn.delay = 500;
    headingIn.easing = Easing::InOutExpo;
    layerTween(app, heading, headingIn);

    TweenSpec drop;
    drop.to.y = G.screenHeight / 2 + 60;
    drop.to.rotation = 360;
    drop.time = 2000;
    drop.delay = 1200;
    drop.easing = Easing::OutElastic;
    WeakRef<ScrollView> listRef = list.weak<ScrollView>();
    WeakRef<Rect> coverRef = cover.weak<Rect>();
    WeakRef<Image> logoRef = logo.weak<Image>();
    WeakRef<Text> headingRef = heading.weak<Text>();
    drop.onComplete = [&app, listRef, coverRef, logoRef, headingRef]
    {
        ScrollView* l = listRef.get();
        Rect* c = coverRef.get();
        Image* lg = logoRef.get();
        Text* h = headingRef.get();
        if (!l || !c || !lg || !h)
            return;
        const GlobalRecord& G = app.Global;
        l->alpha = 1;
        TweenSpec corner;
        corner.to.xScale = 0.8f;
        corner.to.yScale = 0.8f;
        corner.to.x = G.screenWidth + G.visakX - 80;
        corner.to.y = -G.visakY + 60;
        corner.time = 700;
        corner.easing = Easing::InOutExpo;
        layerTween(app, *lg, corner);
        TweenSpec top;
        top.to.x = G.screenWidth / 2;
        top.to.y = -G.visakY + 60;
        top.time = 700;
        top.easing = Easing::InOutExpo;
        layerTween(app, *h, top);
        TweenSpec uncover;
        uncover.to.alpha = 0;
        uncover.time = 2000;
        layerTween(app, *c, uncover);
    };
    layerTween(app, logo, drop);
}

} // namespace

bool parseGames(const std::string& body, const std::string& folder, std::vector<PromoGame>& out,
                std::string& error)
{
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (!doc.is_array())
    {
        error = "the reply is not a JSON array";
        return false;
    }
    for (const auto& e : doc)
    {
        // A game is four texts; anything else in the list is skipped rather than shown half.
        if (!e.is_array() || e.size() < 4 || !e[0].is_string() || !e[1].is_string() || !e[2].is_string() ||
            !e[3].is_string())
            continue;
        if (out.size() == kMaxGames)
            break;
        out.push_back({cutText(e[0].get<std::string>(), kMaxTitle), cutText(e[1].get<std::string>(), kMaxDescription),
                       folder + e[2].get<std::string>(), e[3].get<std::string>()});
    }
    return true;
}

bool isOpen(App& app)
{
    return layerOf(app) != nullptr;
}

void show(App& app)
{
    SocialState& s = socialState(app);
    if (layerOf(app))
        return;
    app.isCreateScene = true;
    s.promoScene = app.engine.scenes().currentName();
    s.promoTweens.clear();
    s.promoDownloads.clear();
    s.promoRows = 0;
    ++s.promoOpenings;
    s.promoFolder = app.options.tempDir + "/promo-" + std::to_string(s.promoOpenings);

    const GlobalRecord& G = app.Global;
    const float W = G.screenWidth, H = G.screenHeight;
    const float fullW = W + 2 * G.visakX, fullH = H + 2 * G.visakY;
    auto group = std::make_unique<Group>();
    Group& layer = *group;
    layer.name = PROMO_LAYER;
    layer.alpha = 0;

    // 1. The backdrop keeps every touch from the scene below.
    auto backdrop = std::make_unique<Rect>(fullW, fullH);
    backdrop->x = W / 2;
    backdrop->y = H / 2;
    backdrop->color = {kGrey, kGrey, kGrey, 1};
    backdrop->touch = [](const TouchEvent&) { return true; };
    layer.insert(std::move(backdrop));

    // 2. The back button (its listener is set once the list exists).
    PictureButtonSpec back;
    back.parent = &layer;
    back.shape = SHAPE_CIRCLE;
    back.icon = BUTTON_BACK;
    back.width = back.height = 80;
    back.x = 60;
    back.y = 60;
    back.colorCode = "T";
    back.startX = -250;
    back.startY = 5;
    back.time = 800;
    back.delay = 600;
    back.rotation = 360;
    back.tweens = &s.promoTweens;
    Group& backButton = createPictureButton(app, back);

    // 3. The list view, from 120 below the screen's top to its bottom, over the full width.
    auto view = std::make_unique<ScrollView>(app.engine, -G.visakX, 120 - G.visakY, fullW, fullH - 120);
    view->friction = 0.96f;
    view->alpha = 0;
    ScrollView& list = layer.insert(std::move(view));
    s.promoList = list.weak<ScrollView>();
    backButton.touch = [&app, &list](const TouchEvent& e) { return onTap(app, list, e); };

    // 4. The cover hides the back button and the list while the logo comes in.
    auto cover = std::make_unique<Rect>(fullW, fullH);
    cover->x = W / 2;
    cover->y = H / 2;
    cover->color = {kGrey, kGrey, kGrey, 1};
    Rect& coverRef = layer.insert(std::move(cover));

    // 5. The maker's logo, above the screen.
    auto logo = std::make_unique<Image>(IMAGE_MAKER_LOGO, 160, 110);
    logo->name = IMAGE_MAKER_LOGO;
    logo->x = W / 2;
    logo->y = -G.visakY - 80;
    logo->touch = [&app, &list](const TouchEvent& e) { return onTap(app, list, e); };
    Image& logoRef = layer.insert(std::move(logo));

    // 6. The heading; with the logo beside it, it reads "MORE GAMES BY" and the maker.
    Text& heading = createText(&layer, "MORE GAMES BY  ", 24, FONT7, W / 2, H / 2 - 60);
    heading.color = {0.97f, 0.97f, 0.98f, 1};
    heading.alpha = 0;

    s.promoLayer = layer.weak<Group>();
    app.engine.topLayer().insert(std::move(group));
    startOpening(app, layer, list, coverRef, logoRef, heading);
    trace(app, true, 0);

    // The list is asked for at once, without waiting for the animation.
    const std::string body = "appID=" + app.settings.text("PROMO_GAME_NUMBER", "11") +
                             "&os=" + std::to_string(platformCode(app)) + "&order=1";
    s.promoRequest = app.engine.http().postForm(
        app.settings.text("PROMO_LIST_URL") + LIST_SCRIPT, body,
        [&app](const HttpReply& r) { onListReply(app, r); }, kMaxListBytes);
}

} // namespace mh::myCrossPromotion
