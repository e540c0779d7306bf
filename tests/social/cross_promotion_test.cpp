/*
 * Runs the cross-promotion layer against a local list server, from opening through the list reply
 * and the picture downloads to taps and closing. A test points PROMO_LIST_URL at the server, shows
 * the layer, steps the engine clock, and then reads the outcome from the scene tree and the traced
 * lines. The server's handlers run on threads of their own and share the delays, the recorded
 * bodies and the picture count with the test. Two tests switch the HTTP layer to non-blocking so
 * that the layer can close while a reply is still on its way; these also have to wait in real
 * time.
 */
#include "fixtures/loopback_server.h"
#include "platform/backends/files/files.h"
#include "platform/engine/scroll_view.h"
#include "social/social_fixture.h"
#include "social/web_address.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace mh;
using mh::test::LoopbackServer;
using mh::test::SocialApp;

namespace
{

std::string picture()
{
    std::string png;
    // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns a string.
    EXPECT_TRUE(readFile(std::string(MIRRORHOP_ASSETS_DIR) + "/" + IMAGE_MAKER_LOGO, png));
    return png;
}

/// n games "Game i" with pictures "p/i.png" and addresses "https://example.org/i".
std::string gameList(int n)
{
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= n; ++i)
        list.push_back({"Game " + std::to_string(i), "The game number " + std::to_string(i) + ".",
                        "p/" + std::to_string(i) + ".png", "https://example.org/" + std::to_string(i)});
    return list.dump();
}

/// The maker's list server: the list reply is `list` (status `status`); pictures are the logo.
struct ListServer
{
    // The constructor sets up the routes and starts the server, so a test has an address as soon
    // as the object exists. The handlers capture `this`, so the object must stay where it was
    // built.
    explicit ListServer(std::string reply, int code = 200)
        : list(std::move(reply))
        , status(code)
    {
        server.server().Post("/ourGames3.php",
                             [this](const httplib::Request& req, httplib::Response& res)
                             {
                                 // Recorded before the delay, so a request the app cancels while
                                 // waiting is still counted.
                                 bodies.push_back(req.body);
                                 std::this_thread::sleep_for(std::chrono::milliseconds(listDelayMs));
                                 res.status = status;
                                 res.set_content(list, "application/json");
                             });
        server.server().Get(R"(/p/(.*))",
                            [this](const httplib::Request& req, httplib::Response& res)
                            {
                                std::this_thread::sleep_for(std::chrono::milliseconds(pictureDelayMs));
                                // The picture's name chooses the reply, so a test picks a kind of
                                // failure through the addresses it puts in its list. Names without
                                // a special meaning get the logo.
                                const std::string name = req.matches[1];
                                if (name == "bad.png")
                                    res.set_content("this is not a picture", "image/png");
                                else if (name == "huge.png")
                                    res.set_content(std::string(3 * 1024 * 1024, 'x'), "image/png");
                                else if (name == "missing.png")
                                    res.status = 404;
                                else if (name.rfind("png-", 0) == 0) // the hostile ones
                                {
                                    std::string bytes;
                                    readFile(std::string(MIRRORHOP_FUZZ_CORPUS) + "/picture/" + name, bytes);
                                    res.set_content(bytes, "image/png");
                                }
                                else
                                    res.set_content(png, "image/png");
                                // Counts each picture request once its delay is over, a 404
                                // included, whether or not the app still wants the reply.
                                ++picturesServed;
                            });
        // One request a connection: a long list's downloads would otherwise hold every server thread.
        server.server().set_keep_alive_max_count(1);
        server.start();
    }
    std::string list;
    int status;
    // In milliseconds of real time, not of the engine clock. Tests set them while no request is
    // under way, since the handlers read them on server threads.
    int listDelayMs = 0, pictureDelayMs = 0;
    std::string png = picture();
    std::vector<std::string> bodies;
    // Atomic because several downloads may be answered at the same time on different threads.
    std::atomic<int> picturesServed{0};
    // Declared last so that it is destroyed first, while the fields its handlers use still exist.
    LoopbackServer server;
};

// Finds the layer by name among the top layer's children. Null means it is closed, which is how
// the tests tell open from closed.
Group* layer(SocialApp& h)
{
    Group& top = h.engine().topLayer();
    for (size_t i = 0; i < top.numChildren(); ++i)
        if (top.child(i).name == myCrossPromotion::PROMO_LAYER)
            return static_cast<Group*>(&top.child(i));
    return nullptr;
}

// True when a text object with exactly this text can be seen. Hidden objects and those faded to
// nothing do not count, whether the cause lies in the object or in a group around it.
bool showsText(Group& root, const std::string& text)
{
    bool found = false;
    forEachObject(root,
                  [&](DisplayObject& o)
                  {
                      found =
                          found || (o.type() == ObjectType::Text && static_cast<Text&>(o).text() == text &&
                                    o.worldVisible() && o.worldAlpha() > 0);
                  });
    return found;
}

// The scroll view is the third of the layer's six parts, so this index depends on the order in
// which they are added. The layer must be open, as layer() gives null otherwise.
ScrollView& list(SocialApp& h)
{
    return static_cast<ScrollView&>(layer(h)->child(2));
}

/// Pictures shown in the rows, by row position.
std::vector<int> rowsWithPictures(SocialApp& h)
{
    std::vector<int> rows;
    Group& content = list(h).content();
    for (size_t i = 0; i < content.numChildren(); ++i)
    {
        auto& row = static_cast<Group&>(content.child(i));
        // A row whose download failed adds nothing, so the result names the good rows. The
        // positions come from the row's id and start at 1.
        for (size_t j = 0; j < row.numChildren(); ++j)
            if (row.child(j).name == "promo-picture")
                rows.push_back(static_cast<int>(row.id));
    }
    return rows;
}

void open(SocialApp& h, const ListServer& server)
{
    // The address must be in place before show(), which asks for the list at once.
    h.app().settings.set("PROMO_LIST_URL", server.server.url("/"));
    myCrossPromotion::show(h.app());
}

void closeWithBack(SocialApp& h)
{
    h.tap(BUTTON_BACK);
    // Gives the closing time to finish; callers check right afterwards that the layer is gone.
    h.stepMs(600);
}

/// Steps in real time as well until cond holds (replies of a non-blocking HTTP layer).
template <class F> bool waitFor(SocialApp& h, F cond)
{
    // Gives up after 300 rounds, at least 1.5 s of real time and about 5.1 s on the engine clock.
    // The last call of cond() decides the result, so a condition met in the final round still
    // counts.
    for (int i = 0; i < 300 && !cond(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h.stepMs(17);
    }
    return cond();
}

} // namespace

TEST(CrossPromotion, OpensWithItsSixPartsAndAsksForTheListAtOnce)
{
    ListServer server(gameList(2));
    SocialApp h;
    open(h, server);
    ASSERT_NE(layer(h), nullptr);
    EXPECT_EQ(layer(h)->numChildren(), 6u);
    EXPECT_TRUE(h.app().isCreateScene);
    // A short step is enough here: in this mode the reply is in by the time the step returns.
    h.stepMs(20);
    ASSERT_EQ(server.bodies.size(), 1u);
    EXPECT_EQ(server.bodies[0], "appID=11&os=1&order=1");
    EXPECT_EQ(h.lines("promo", {{"open", true}, {"rows", 2}}).size(), 1u);

    // The animation ends with the logo in the top-right corner and the cover gone.
    h.stepMs(7000);
    DisplayObject* logo = findTopMost(h.engine().topLayer(), IMAGE_MAKER_LOGO);
    ASSERT_NE(logo, nullptr);
    EXPECT_NEAR(logo->x, h.app().Global.screenWidth + h.app().Global.visakX - 80, 0.01);
    EXPECT_NEAR(logo->xScale, 0.8, 0.001);
    EXPECT_EQ(layer(h)->child(3).alpha, 0);
    EXPECT_EQ(rowsWithPictures(h), (std::vector<int>{1, 2}));

    // The logo opens the maker's site and leaves the layer open; back closes it.
    h.tap(IMAGE_MAKER_LOGO);
    EXPECT_EQ(
        h.lines("open-url", {{"url", h.app().settings.text("MAKER_SITE_URL")}, {"opened", true}}).size(), 1u);
    EXPECT_NE(layer(h), nullptr);
    closeWithBack(h);
    EXPECT_EQ(layer(h), nullptr);
    EXPECT_FALSE(h.app().isCreateScene);
    EXPECT_EQ(h.lines("promo", {{"open", false}}).size(), 1u);
}

TEST(CrossPromotion, PlatformCodeFollowsTheDeviceAndStore)
{
    ListServer server("[]");
    // The device comes before the store: BlackBerry's store gives 3 on an Apple device and 2 on
    // Android.
    struct Case
    {
        bool apple;
        int store;
        const char* os;
    } cases[] = {{true, STORE_BLACKBERRY, "3"}, {false, STORE_BLACKBERRY, "2"},
                 {false, STORE_SLIDE_ME, "4"},  {false, STORE_AMAZON, "5"},
                 {false, STORE_TSTORE, "6"},    {false, STORE_GOOGLE_PLAY, "1"}};
    for (const Case& c : cases)
    {
        SocialApp h;
        h.engine().native().platform = c.apple ? DevicePlatform::Apple : DevicePlatform::Android;
        h.app().storeID = c.store;
        open(h, server);
        h.stepMs(20);
        // The cases share one server, so the newest body is the one this case sent.
        EXPECT_EQ(server.bodies.back(), std::string("appID=11&os=") + c.os + "&order=1") << c.store;
    }
}

TEST(CrossPromotion, ListFailuresLeaveAnEmptyListThatStillCloses)
{
    int closedPort;
    {
        // Started and stopped, so that its port refuses connections.
        LoopbackServer gone;
        gone.start();
        closedPort = gone.port();
    }
    // What matters is whether the reply is a JSON array of acceptable size. The large one is valid
    // JSON of 71,682 bytes, so its size alone makes it fail. In the last case `["only", "two"]`
    // has too few fields and 5 is no array: both are skipped, leaving no rows but raising no
    // alert.
    struct Case
    {
        const char* name;
        std::string reply;
        int status;
        bool failed; // the player is told, as a failed leaderboard does
    } cases[] = {{"no reply", "", 0, true},
                 {"server error", "[]", 500, true},
                 {"not JSON", "<html>", 200, true},
                 {"an object", "{\"a\":1}", 200, true},
                 {"larger than a list can be", "[" + std::string(70 * 1024, ' ') + "]", 200, true},
                 {"an empty array", "[]", 200, false},
                 {"no game in it", "[[\"only\", \"two\"], 5]", 200, false}};
    for (const Case& c : cases)
    {
        ListServer server(c.reply, c.status);
        SocialApp h;
        // Status 0 marks the case without a reply: its address leads to the closed port, and the
        // ListServer built above goes unused.
        h.app().settings.set("PROMO_LIST_URL", c.status == 0
                                                   ? "http://127.0.0.1:" + std::to_string(closedPort) + "/"
                                                   : server.server.url("/"));
        myCrossPromotion::show(h.app());
        h.stepMs(7000);
        ASSERT_NE(layer(h), nullptr) << c.name;
        EXPECT_EQ(list(h).content().numChildren(), 0u) << c.name;
        EXPECT_TRUE(showsText(h.engine().topLayer(), "MORE GAMES BY  ")) << c.name;
        const auto alerts = h.lines("alert", {{"title", ERROR}});
        ASSERT_EQ(alerts.size(), c.failed ? 1u : 0u) << c.name;
        if (c.failed)
        {
            EXPECT_EQ(alerts[0]["message"], "Network error, please try again later") << c.name;
            h.engine().native().pressAlertButton(0);
        }
        closeWithBack(h);
        EXPECT_EQ(layer(h), nullptr) << c.name;
        EXPECT_FALSE(h.app().isCreateScene) << c.name;
    }
}

TEST(CrossPromotion, ClosingBeforeTheReplyBuildsNoRows)
{
    ListServer server(gameList(3));
    server.listDelayMs = 300;
    SocialApp h;
    // A blocking request would hold the step until the reply came, and the layer could not close
    // before it.
    h.engine().http().setBlocking(false);
    open(h, server);
    // Steps move the engine clock while the server's delay runs in real time, so the whole opening
    // animation can pass before the 300 ms are over.
    h.stepMs(7000);
    closeWithBack(h);
    EXPECT_EQ(layer(h), nullptr);
    // Longer than the server's delay, so a reply that had not been cancelled would be ready for
    // the next step to deliver.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    h.stepMs(100);
    EXPECT_EQ(server.bodies.size(), 1u);
    EXPECT_TRUE(h.lines("http-reply").empty()) << "the request was cancelled";
    EXPECT_EQ(h.lines("promo", {{"open", false}, {"rows", 0}}).size(), 1u);
    EXPECT_FALSE(h.app().isCreateScene);
}

TEST(CrossPromotion, PicturesArrivingAfterClosingAreDiscardedAndANewOpeningFetchesItsOwn)
{
    ListServer server(gameList(2));
    server.pictureDelayMs = 300;
    SocialApp h;
    h.engine().http().setBlocking(false);
    open(h, server);
    // Waits until the list has become two rows, so that closing interrupts the picture downloads
    // and not the list request.
    ASSERT_TRUE(waitFor(h, [&] { return !h.lines("promo", {{"rows", 2}}).empty(); }));
    h.stepMs(7000);
    closeWithBack(h);
    ASSERT_EQ(layer(h), nullptr);
    // Enough for two delays of 300 ms even if the pictures are served one after the other.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    h.stepMs(100);
    // The server finished both pictures, yet the app must not take delivery of either.
    EXPECT_EQ(server.picturesServed, 2);
    EXPECT_EQ(h.lines("http-reply").size(), 1u) << "only the list's reply was delivered";
    EXPECT_FALSE(std::filesystem::exists(h.app().options.tempDir + "/promo-1"));

    // The next opening downloads the pictures again, under the same names in a folder of its own,
    // and shows them; the first opening's folder is gone.
    server.pictureDelayMs = 0;
    // Blocking again, so the pictures have arrived when the steps below return.
    h.engine().http().setBlocking(true);
    myCrossPromotion::show(h.app());
    h.stepMs(7000);
    EXPECT_EQ(rowsWithPictures(h), (std::vector<int>{1, 2}));
    std::vector<std::string> files;
    // Searches the whole temporary folder, so a picture left over from the first opening would
    // appear in the list too.
    for (const auto& e : std::filesystem::recursive_directory_iterator(h.app().options.tempDir))
        if (e.path().filename().string().rfind("picFB", 0) == 0)
            files.push_back(e.path().parent_path().filename().string() + "/" + e.path().filename().string());
    // A directory iterator promises no order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"promo-2/picFB1", "promo-2/picFB2"}));
    closeWithBack(h);
    EXPECT_FALSE(std::filesystem::exists(h.app().options.tempDir + "/promo-2"));
}

TEST(CrossPromotion, ABadPictureLeavesItsRowWithoutOne)
{
    // Only good.png gets the logo. The others fail in different ways: text in place of a picture,
    // 3 MB of filler, a 404, and two files from the fuzz corpus.
    nlohmann::json games = nlohmann::json::array();
    for (const char* p : {"good.png", "bad.png", "huge.png", "missing.png", "png-claims-a-1-gb-chunk.png",
                          "png-12000-square.png"})
        games.push_back({p, "", std::string("p/") + p, "https://example.org/"});
    ListServer server(games.dump());
    SocialApp h;
    open(h, server);
    h.stepMs(7000);
    EXPECT_EQ(rowsWithPictures(h), (std::vector<int>{1}));
    // All six rows stay, since a failed picture costs a row its image and not its place.
    EXPECT_EQ(list(h).content().numChildren(), 6u);
}

TEST(CrossPromotion, ADragOverTenUnitsScrollsAndATapOpensTheGame)
{
    ListServer server(gameList(10));
    // Movements of 6 and 8 units stay within the limit of ten and count as taps, whichever way
    // they go; 40 units is a drag.
    struct Case
    {
        float dy;
        bool scrolls;
    } cases[] = {{-6, false}, {-40, true}, {8, false}};
    for (const Case& c : cases)
    {
        // A fresh app for each case, so the open-url lines counted below belong to this touch
        // alone.
        SocialApp h;
        open(h, server);
        h.stepMs(7000);
        ScrollView& view = list(h);
        // Every row's plate keeps its round corners: drawn nine-slice, not stretched.
        int plates = 0;
        forEachObject(view.content(),
                      [&](DisplayObject& o)
                      {
                          if (o.name == "promo-row")
                              plates += static_cast<Image&>(o).sliceInset > 0 ? 1 : 0;
                      });
        EXPECT_EQ(plates, 10);
        // The first row, on the screen.
        Bounds row = view.content().child(0).worldBounds();
        const float x = (row.xMin + row.xMax) / 2, y = (row.yMin + row.yMax) / 2;
        h.engine().touch(7, TouchEvent::Phase::Began, x, y);
        // Moves in four equal parts, a frame apart, as a finger would: for -40 the offsets are
        // -10, -20, -30 and -40.
        for (int i = 1; i <= 4; ++i)
        {
            h.engine().touch(7, TouchEvent::Phase::Moved, x, y + c.dy * static_cast<float>(i) / 4);
            h.stepMs(17);
        }
        h.engine().touch(7, TouchEvent::Phase::Ended, x, y + c.dy);
        h.stepMs(50);
        // Dragging upwards makes scrollY negative.
        EXPECT_EQ(view.scrollY() < 0, c.scrolls) << c.dy;
        EXPECT_EQ(h.lines("open-url").size(), c.scrolls ? 0u : 1u) << c.dy;
        if (!c.scrolls)
        {
            EXPECT_EQ(h.lines("open-url", {{"url", "https://example.org/1"}, {"opened", true}}).size(), 1u);
        }
    }
}

TEST(CrossPromotion, OnlyWebAddressesAreOpened)
{
    // The scheme may be in capitals, but a blank in the address or a missing host rules it out, as
    // does a scheme other than http or https.
    struct Case
    {
        const char* url;
        bool web;
    } cases[] = {{"https://example.org/game", true},
                 {"HTTP://example.org/", true},
                 {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false},
                 {"xdg-open /bin/sh", false},
                 {"https://example.org/a b", false},
                 {"https://", false},
                 {"market://details?id=x", false}};
    for (const Case& c : cases)
        EXPECT_EQ(isWebAddress(c.url), c.web) << c.url;

    // The same rule seen from the player's side: the game still gets its row, and tapping it
    // traces the address as not opened.
    nlohmann::json games = nlohmann::json::array({{"Bad", "", "p/1.png", "file:///etc/passwd"}});
    ListServer server(games.dump());
    SocialApp h;
    open(h, server);
    h.stepMs(7000);
    h.tap("promo-row");
    EXPECT_EQ(h.lines("open-url", {{"url", "file:///etc/passwd"}, {"opened", false}}).size(), 1u);
    EXPECT_EQ(h.lines("open-url", {{"opened", true}}).size(), 0u);
}

TEST(CrossPromotion, ListsAndTextsAreCutToWhatTheRowsShow)
{
    nlohmann::json games = nlohmann::json::array();
    // Forty games whose texts run far past their rows, within what the reply may hold.
    std::string words;
    // Gives 500 characters of description. With a title of 600 a game takes about 1,150 bytes, so
    // forty come to some 46 KB, well below the 70 KB reply refused in the failure test.
    for (int i = 0; i < 100; ++i)
        words += "jump ";
    for (int i = 0; i < 40; ++i)
        games.push_back({std::string(600, 'T'), words, "p/missing.png", "https://example.org/"});
    ListServer server(games.dump());
    SocialApp h;
    open(h, server);
    h.stepMs(7000);
    // Ten of the forty games are dropped.
    EXPECT_EQ(list(h).content().numChildren(), 30u);
    // The longest text over all rows, in bytes. The title has no blank to break at and the
    // description has many, so both kinds of text must be cut.
    size_t longest = 0;
    forEachObject(list(h).content(),
                  [&](DisplayObject& o)
                  {
                      if (o.type() == ObjectType::Text)
                          longest = std::max(longest, static_cast<Text&>(o).text().size());
                  });
    EXPECT_LE(longest, 120u);
}
