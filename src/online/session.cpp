/*
 * Moves the player's identity, app.me, between the social sign-in, the session file and the
 * account layer's REST client. A sign-in runs as a chain of callbacks: doFacebookFirstLogin leads
 * to vesperFacebookLogin, whose profile reply fills app.me in onProfile, and afterLogin then saves
 * the file and picks the next scene. The session file holds only fields of app.me, while login and
 * REST tokens live in OnlineState. The callbacks hold App by reference, so the app must outlive
 * pending requests.
 */
#include "online/session.h"

#include "online/facebook.h"
#include "online/leaderboard_client.h"
#include "online/state.h"
#include "platform/backends/files/files.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace mh
{
namespace
{

using Json = nlohmann::ordered_json;

std::string sessionPath(App& app)
{
    return app.options.documentsDir + "/" + SESSION_FILE;
}

/// A value read from the file or a reply as text: texts as they are, whole numbers in decimal.
std::string asText(const Json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number_integer())
        return std::to_string(v.get<long long>());
    if (v.is_number_unsigned())
        return std::to_string(v.get<unsigned long long>());
    if (v.is_number_float())
    {
        const double d = v.get<double>();
        // Only whole values below 9e15 pass, which keeps them under 2^53 (about 9.007e15), where a
        // double still holds every whole number exactly. So 5.0 gives "5", while 5.5 falls through
        // to the empty text.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
            return std::to_string(static_cast<long long>(d));
    }
    // Null, booleans, arrays, objects and fractions end here, so callers test for empty text to
    // find an absent or unusable value.
    return {};
}

/// A whole number from a number or a text of digits; nullopt for anything else (also empty text).
std::optional<int> asInt(const Json& v)
{
    // Going through text lets 7, 7.0 and " 7 " all give 7.
    const std::string text = trim(asText(v));
    if (text.empty())
        return std::nullopt;
    // stoi throws both for text that does not start with a number and for a number beyond int's
    // range; either way the result is nullopt.
    try
    {
        size_t used = 0;
        const int n = std::stoi(text, &used);
        // stoi stops at the first character it cannot use: "12ab" gives 12 with used 2 of 4, and
        // is refused here.
        if (used == text.size())
            return n;
    }
    catch (...)
    {
    }
    return std::nullopt;
}

void alert(App& app, const std::string& title, const std::string& message)
{
    app.engine.native().showAlert(title, message, {OK});
}

void gotoOnline(App& app, const char* scene, SceneEffect effect, double ms)
{
    if (app.engine.scenes().hasScene(scene))
    {
        app.engine.scenes().gotoScene(scene, effect, ms);
        return;
    }
    // The scene is not there (yet): the indicator would otherwise cover the screen for good.
    app.engine.trace().write("todo", {{"what", scene}});
    removeLoading(app);
}

void onProfile(App& app, const FacebookEvent& e)
{
    if (e.isError)
    {
        removeLoading(app);
        alert(app, std::string(ERROR) + "4", e.response);
        myParse::parseLogout(app);
        return;
    }
    // With exceptions turned off, malformed text gives a discarded value that is not an object, so
    // the check below covers it too.
    const Json profile = Json::parse(e.response, nullptr, false);
    // A profile without an id (or not a profile at all) ends the sign-in here; the indicator stays
    // until touched.
    if (!profile.is_object() || !profile.contains("id"))
        return;
    const std::string id = asText(profile["id"]);
    if (id.empty())
        return;
    Player& me = app.me;
    me.email = profile.contains("email") ? asText(profile["email"]) : std::string();
    me.id = id;
    me.fbID = id;
    const std::string name = profile.contains("name") ? asText(profile["name"]) : std::string();
    // The id stands in for a missing name, so username is not empty after this point.
    me.username = name.empty() ? id : name;
    // parseLogout compares with this same value to decide whether the social login must be ended
    // too.
    me.loginMethod = 2;
    traceMe(app);
    // Both branches meet in afterLogin, so from here the session file is written only once the
    // account was found or created.
    myParse::vesperCheckUser(app, id,
                             [&app](bool exists)
                             {
                                 if (exists)
                                     return myParse::afterLogin(app);
                                 const std::string fb = app.me.fbID;
                                 myParse::vesperCreateUser(
                                     app, fb, app.me.username, fb, std::nullopt, fb,
                                     [&app] { myParse::afterLogin(app); },
                                     [&app](const std::string&) { alert(app, ERROR, "Please try again."); });
                             });
}

} // namespace

OnlineState& onlineState(App& app)
{
    // The state is created on the first call and owned by the app; later calls return the same
    // object, so what one callback stores the next one sees.
    if (!app.online)
        app.online = std::make_shared<OnlineState>();
    return *app.online;
}

void traceMe(App& app)
{
    const Player& me = app.me;
    // Empty texts, a country not chosen and login method 0 are written as null, so the line has
    // the same five keys in every case.
    auto textOrNull = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
    app.engine.trace().write("me", {{"id", textOrNull(me.id)},
                                    {"username", textOrNull(me.username)},
                                    {"fbID", textOrNull(me.fbID)},
                                    {"country", me.hasCountry ? Json(me.country) : Json()},
                                    {"loginMethod", me.loginMethod ? Json(me.loginMethod) : Json()}});
}

std::string hmacMd5Hex(const std::string& key, const std::string& message)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac)
        return {};
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // A writable array, because the parameter constructor takes a char pointer; the size 0 passed
    // with it makes OpenSSL measure the text itself.
    char digest[] = "MD5";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    // The chain stops at the first step that fails, and a null context skips them all. The two
    // frees below run in either case, before the result is looked at.
    const bool ok =
        ctx &&
        EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1 &&
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
        EVP_MAC_final(ctx, out, &length, sizeof out) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; ++i)
    {
        // The high half of the byte comes first: 0xA7 adds "a", then "7". MD5's 16 bytes so become
        // 32 digits.
        hex += kHex[out[i] >> 4];
        hex += kHex[out[i] & 0x0F];
    }
    return hex;
}

std::string passwordHash(App& app, const std::string& password)
{
    return hmacMd5Hex(app.settings.text("MASTER_KEY"), password);
}

std::string playerIdFromTime(double seconds)
{
    // One step of the id is a tenth of a millisecond: 1700000000.1234 seconds gives
    // "17000000001234".
    return std::to_string(std::llround(seconds * 10000.0));
}

std::string newPlayerId(App&)
{
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return playerIdFromTime(seconds);
}

namespace myParse
{

void parseInit(App& app)
{
    // Only the flag is kept, since parseRequest reads the settings anew for each request.
    onlineState(app).parseReady = true;
}

void parseRequest(App& app, const std::string& method, const std::string& path, const std::string& body,
                  std::function<void(const HttpReply&)> done)
{
    OnlineState& state = onlineState(app);
    std::vector<std::string> headers = {"X-Parse-Application-Id: " + app.settings.text("PARSE_APP_ID"),
                                        "X-Parse-REST-API-Key: " + app.settings.text("PARSE_API_KEY")};
    // The token comes from an earlier reply; until there is one, requests go out with the
    // application headers alone.
    if (!state.parseToken.empty())
        headers.push_back("X-Parse-Session-Token: " + state.parseToken);
    headers.push_back("Content-Type: application/json");
    app.engine.http().request(
        method, app.settings.text("PARSE_ENDPOINT") + path, headers, body,
        [&app, done = std::move(done)](const HttpReply& reply)
        {
            // The token is stored before done runs, so a request started inside done already
            // carries it. A reply without a text "sessionToken" leaves the current token in place.
            if (!reply.isError() && reply.status >= 200 && reply.status < 300)
            {
                const Json doc = Json::parse(reply.body, nullptr, false);
                if (doc.is_object() && doc.contains("sessionToken") && doc["sessionToken"].is_string())
                    onlineState(app).parseToken = doc["sessionToken"].get<std::string>();
            }
            // done may be empty: parseUpdateUser passes none, as it does not wait for the outcome.
            if (done)
                done(reply);
        },
        64 * 1024); // a session check or a user record
}

bool parseHasSessionToken(App& app)
{
    return !onlineState(app).parseToken.empty();
}

void parseSessionTokenLoad(App& app)
{
    std::string text;
    if (!readFile(sessionPath(app), text))
        return;
    // A broken file is left where it is (it may be all that remains of a sign-in) and means nothing.
    const std::optional<Player> me = decodeSessionFile(text);
    if (!me)
    {
        app.engine.log().write("session: " + sessionPath(app) + " is broken; it is ignored");
        return;
    }
    // The whole record is replaced, so a field the file lacks falls back to its default instead of
    // keeping its earlier value.
    app.me = *me;
    traceMe(app);
}

} // namespace myParse

std::optional<Player> decodeSessionFile(const std::string& text)
{
    const Json doc = Json::parse(text, nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    // doc is const, and reading a key it lacks through [] is not allowed there, hence the contains
    // check. An absent key reads as null, which asText turns into empty text and asInt into
    // nullopt.
    auto field = [&](const char* key) { return doc.contains(key) ? doc[key] : Json(); };
    Player me;
    me.id = asText(field("id"));
    me.username = asText(field("username"));
    me.fbID = asText(field("fbID"));
    me.parse_id = asText(field("parse_id"));
    // A country the table does not know counts as none chosen.
    if (const auto country = asInt(field("country")); country && isCountry(*country))
    {
        me.country = *country;
        me.hasCountry = true;
    }
    // 0 stands for no login method, and parseSessionTokenSave leaves it out of the file.
    me.loginMethod = asInt(field("loginMethod")).value_or(0);
    me.key = asText(field("key"));
    return me;
}

namespace myParse
{

void parseSessionTokenSave(App& app)
{
    const Player& me = app.me;
    // Only fields that are set are written, under the keys decodeSessionFile reads; a new field
    // has to be added in both places.
    Json doc = Json::object();
    Json line = Json::object();
    if (!me.username.empty())
        doc["username"] = me.username;
    if (!me.id.empty())
        doc["id"] = me.id;
    if (!me.fbID.empty())
        doc["fbID"] = me.fbID;
    if (!me.parse_id.empty())
        doc["parse_id"] = me.parse_id;
    if (me.hasCountry)
        doc["country"] = me.country;
    if (me.loginMethod)
        doc["loginMethod"] = me.loginMethod;
    if (!me.key.empty())
        doc["key"] = me.key;
    // Returning here means the trace's "session" line appears only after the file was really
    // written.
    if (!writeFilePrivate(sessionPath(app), doc.dump()))
        return;
    // The trace line takes just these four fields; fbID, parse_id and key go to the file alone.
    for (const char* key : {"id", "username", "country", "loginMethod"})
        if (doc.contains(key))
            line[key] = doc[key];
    app.engine.trace().write("session", line);
}

void parseSessionTokenDelete(App& app)
{
    std::error_code ec;
    // The error_code form does not throw, and a file that is already gone is no error, so a logout
    // without a saved session passes through.
    std::filesystem::remove(sessionPath(app), ec);
    app.engine.trace().write("session", {{"id", nullptr}});
}

void parseCheckSession(App& app, std::function<void()> onValid, std::function<void()> onExpired)
{
    if (!parseHasSessionToken(app))
    {
        if (onExpired)
            onExpired();
        return;
    }
    parseRequest(app, "GET", "users/me", "",
                 [onValid = std::move(onValid), onExpired = std::move(onExpired)](const HttpReply& reply)
                 {
                     // A request that failed on the way counts as expired too, so onExpired does
                     // not prove that the server turned the token down.
                     const bool valid = !reply.isError() && reply.status >= 200 && reply.status < 400;
                     if (valid && onValid)
                         onValid();
                     else if (!valid && onExpired)
                         onExpired();
                 });
}

void parseUpdateUser(App& app, const std::string& field, const std::string& value)
{
    if (!parseHasSessionToken(app))
        return;
    // The field's name becomes the JSON key and its value is sent as text: "country" and "3" give
    // {"country":"3"}.
    parseRequest(app, "PUT", "users/" + app.me.id, Json{{field, value}}.dump(), {});
}

void parseLogout(App& app, std::function<void()> onDone)
{
    onlineState(app).parseToken.clear();
    // This has to come before me is emptied, which sets the login method back to its default and
    // would skip the social logout.
    if (app.me.loginMethod == 2)
        fbLogout(app);
    app.me = Player{};
    traceMe(app);
    parseSessionTokenDelete(app);
    app.db.updateScoreLocal("unknown", 0);
    // The callback runs last, so it sees the emptied player and a cleared token.
    if (onDone)
        onDone();
}

void doFacebookFirstLogin(App& app)
{
    // This login asks for no permissions; its success only starts the second login, which asks for
    // the profile.
    fbLogin(app, app.settings.text("FB_ID"),
            [&app](const FacebookEvent& e)
            {
                if (e.type != "session")
                    return;
                if (e.phase == "login")
                    vesperFacebookLogin(app);
                else if (e.phase == "loginFailed")
                {
                    removeLoading(app);
                    // The digit after ERROR tells the step that failed: 1 the first login, 2 a
                    // second login without a token, 3 the second login itself, 4 the profile
                    // request.
                    alert(app, std::string(ERROR) + "1", e.response);
                }
                else if (e.phase == "loginCancelled")
                    removeLoading(app);
            },
            {});
}

void vesperFacebookLogin(App& app)
{
    fbLogin(app, app.settings.text("FB_ID"),
            [&app](const FacebookEvent& e)
            {
                // The same listener takes the login's "session" events and the "request" event
                // with the profile, so the two are told apart by type first.
                if (e.type == "request")
                    return onProfile(app, e);
                if (e.type != "session")
                    return;
                if (e.phase == "login")
                {
                    OnlineState& state = onlineState(app);
                    state.signInToken = e.token;
                    state.signInExpiration = e.expiration;
                    // The profile is requested only with a token in hand; the indicator stays up
                    // meanwhile, and onProfile takes over from there.
                    if (!e.token.empty())
                        fbRequest(app, "me", "GET", {{"fields", "id,name,email"}});
                    else
                    {
                        removeLoading(app);
                        alert(app, std::string(ERROR) + "2", "No session token.");
                    }
                }
                else if (e.phase == "loginFailed")
                {
                    removeLoading(app);
                    alert(app, std::string(ERROR) + "3", e.response);
                }
                else if (e.phase == "loginCancelled")
                    removeLoading(app);
            },
            {"public_profile"});
}

void afterLogin(App& app)
{
    // Saving comes before the scene change, so the sign-in is already on disk while the player
    // still has to choose a country.
    parseSessionTokenSave(app);
    if (!app.me.hasCountry)
        gotoOnline(app, SCENE_CHOOSE_COUNTRY, ANIM_FADE, 300);
    else
    {
        // gotoOnline removes the indicator again when the leaderboard scene is not registered, so
        // removeLoading must bear being called twice in a row.
        removeLoading(app);
        gotoOnline(app, SCENE_LEADERBOARD, ANIM_SLIDE_DOWN, 500);
    }
}

} // namespace myParse
} // namespace mh
