#include "online/leaderboard_client.h"

#include "game/replay.h"
#include "online/session.h"
#include "online/state.h"
#include "toolkit/services.h"
#include "toolkit/widgets.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace mh
{
namespace
{

using Fields = std::vector<std::pair<std::string, std::string>>;

/// Twenty rows of a few hundred bytes each fit many times over; a longer reply is no leaderboard.
constexpr uint64_t kMaxReplyBytes = 64 * 1024;

/// What the screen shows of a leaderboard reply: the server sends at most twenty rows, and a row's
/// name has room for about this many characters.
constexpr size_t kMaxRows = 20;
constexpr size_t kMaxNameCharacters = 40;

const char* kUsernameTaken = "Username already exists.";
const char* kWrongCredentials = "Username and/or password are incorrect.";

/// The headers that pass the player's proofs to the server: the account key (from the server at sign-in,
/// replies carry a new one) and, for the social check and a new social account, the social access token.
const char* kAccountKeyHeader = "X-Account-Key";
const char* kSocialTokenHeader = "X-Social-Token";
/// A write refused because the key is not the account's (withdrawn, or replaced by a sign-in elsewhere).
constexpr int kKeyRefused = 401;

// E21 marks a failed request (for the country update also any reply other than OK); E22 marks a
// createUser reply that is neither OK nor e2.
void serverErrorAlert(App& app, const char* code)
{
    app.engine.native().showAlert(code, "server error", {OK});
}

/// The headers of a request that changes something: the account key, when the player has one.
std::vector<std::string> writeHeaders(App& app)
{
    std::vector<std::string> headers;
    if (!app.me.key.empty())
        headers.push_back(std::string(kAccountKeyHeader) + ": " + app.me.key);
    return headers;
}

/// The headers of the social check and a new social account: the sign-in's access token.
std::vector<std::string> socialHeaders(App& app)
{
    std::vector<std::string> headers;
    if (const std::string& token = onlineState(app).signInToken; !token.empty())
        headers.push_back(std::string(kSocialTokenHeader) + ": " + token);
    return headers;
}

/// Takes the new account key that a successful sign-in, check or creation carries.
void keepKey(App& app, const HttpReply& reply)
{
    if (std::string key = reply.header(kAccountKeyHeader); !key.empty())
        app.me.key = std::move(key);
}

/// The server no longer takes the player's key: the sign-in is void, so the player is signed out (the
/// best score stays in the local store under the player's id and is sent at the next sign-in) and asked
/// to sign in again.
void keyRefused(App& app)
{
    myParse::parseLogout(app);
}

/// The common frame: the connection gate (unless always), the loading indicator, the POST, and
/// removeLoading before the reply is read.
void post(App& app, const char* script, const std::string& body, bool always,
          std::function<void(const HttpReply&)> onReply, const std::vector<std::string>& headers = {})
{
    if (!always && !isNetworkOn(app))
        return;
    showLoading(app, CONNECTING, {}, true);
    const std::string url = app.settings.text("LEADERBOARD_SERVER_URL") + script;
    app.engine.http().postForm(
        url, body,
        [&app, onReply = std::move(onReply)](const HttpReply& reply)
        {
            removeLoading(app);
            onReply(reply);
        },
        kMaxReplyBytes, headers);
}

/// Whether the player is still on the screen that sent a request (no scene has become current since).
std::function<bool()> stillThere(App& app)
{
    const uint64_t visit = app.engine.scenes().visits();
    return [&app, visit] { return app.engine.scenes().visits() == visit; };
}

std::string orNull(const std::optional<std::string>& value)
{
    // Absent and empty both become the four letters NULL, so the field is still sent and has a
    // value.
    return value && !value->empty() ? *value : "NULL";
}

std::string orNull(const std::optional<int>& value)
{
    // Only an absent number becomes NULL; 0 is sent as "0".
    return value ? std::to_string(*value) : "NULL";
}

/// A whole number from a JSON number or a text of digits (a server may send either).
std::optional<long long> wholeNumber(const nlohmann::json& v)
{
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_float())
    {
        // Only a whole number that a long long holds is cast: 1e300 is no position.
        const double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9.0e18 && d == std::floor(d))
            return static_cast<long long>(d);
        return std::nullopt;
    }
    if (v.is_string())
    {
        const std::string text = trim(v.get<std::string>());
        if (text.empty())
            return std::nullopt;
        size_t used = 0;
        try
        {
            const long long n = std::stoll(text, &used);
            if (used == text.size())
                return n;
        }
        catch (...)
        {
        }
    }
    return std::nullopt;
}

/// A column as text: texts as they are, whole numbers in decimal, null as empty.
std::optional<std::string> textOf(const nlohmann::json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    // Null counts as readable, so a row whose social id is null is kept with an empty one; a
    // fraction, boolean, array or object gives no value.
    if (v.is_null())
        return std::string();
    if (auto n = wholeNumber(v))
        return std::to_string(*n);
    return std::nullopt;
}

} // namespace

std::string formBody(const Fields& fields)
{
    std::string body;
    for (size_t i = 0; i < fields.size(); ++i)
    {
        if (i)
            body += '&';
        body += fields[i].first;
        // A pair with both parts empty adds nothing itself, but the next pair still gets its
        // separator: {"", ""} then {"player1", "bob"} gives "&player1=bob". Names are written
        // unencoded, so they must already be fit for a form body.
        if (!fields[i].first.empty() || !fields[i].second.empty())
            body += '=' + formEncode(fields[i].second);
    }
    return body;
}

bool decodeLeaderboardRows(const std::string& reply, LeaderboardRows& rows)
{
    const nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        return false;
    for (const nlohmann::json& r : doc)
    {
        // A row must be an array of at least five columns with a whole position and score and a
        // text (or number) name and id; anything else is skipped. The country is shown as far as it
        // can be: missing, null, not a number or not in the table means "no country".
        if (rows.size() == kMaxRows)
            break;
        if (!r.is_array() || r.size() < 5)
            continue;
        const auto no = wholeNumber(r[0]);
        const auto elo = wholeNumber(r[2]);
        const auto name = textOf(r[1]);
        const auto id = textOf(r[3]);
        const auto fbID = textOf(r[4]);
        if (!no || !elo || !name || !id || !fbID)
            continue;
        LeaderboardRow row;
        row.no = *no;
        row.name = cutText(*name, kMaxNameCharacters);
        row.elo = *elo;
        row.id = *id;
        row.fbID = *fbID;
        row.country = COUNTRY_DEFAULT;
        if (r.size() >= 6)
            if (const auto c = wholeNumber(r[5]); c && isCountry(*c))
                row.country = static_cast<int>(*c);
        rows.push_back(std::move(row));
    }
    return true;
}

namespace myParse
{

void vesperGetLeaderboard(App& app, int type, bool world, std::shared_ptr<LeaderboardRows> rows,
                          std::function<void()> onSuccess, std::function<void(const std::string&)> onFailure)
{
    Fields fields;
    std::vector<std::string> headers;
    const bool signedIn = app.me.signedIn();
    if (signedIn)
    {
        fields = {{"id", app.me.id},
                  {"type", std::to_string(type)},
                  {"world", world ? "1" : "0"},
                  {"score", std::to_string(app.db.readScore(app.me.id))}};
        headers = writeHeaders(app);
        // The best travels with the run that made it, so that the server can play it again.
        const std::string replay = replayHeaderValue(app.db.readReplay(app.me.id));
        if (!replay.empty() && replay.size() <= REPLAY_HEADER_MAX)
            headers.push_back(std::string(REPLAY_HEADER) + ": " + replay);
    }
    else
        fields = {{"id", "0"}, {"type", std::to_string(type)}, {"world", world ? "1" : "0"}};
    post(
        app, "mh_leaderboardSelectID.php", formBody(fields), true,
        [&app, rows, signedIn, onSuccess = std::move(onSuccess),
         onFailure = std::move(onFailure)](const HttpReply& reply)
        {
            // The player has left the leaderboard: nobody is waiting for these rows.
            if (app.engine.scenes().currentName() != SCENE_LEADERBOARD)
                return;
            // "e2" to a query with a player id: the server has no such player (a social sign-in cut
            // off before its account check, an account removed). Said apart, so that the player is
            // not turned away at every visit.
            // Refused with 401: the player's key is no longer the account's. Signed out, asked again.
            if (signedIn && !reply.isError() && reply.status == kKeyRefused)
            {
                keyRefused(app);
                if (onFailure)
                    onFailure(KEY_REFUSED);
                return;
            }
            if (signedIn && !reply.isError() && reply.body == "e2")
            {
                if (onFailure)
                    onFailure(UNKNOWN_PLAYER);
                return;
            }
            auto fail = [&]
            {
                if (onFailure)
                    onFailure(NETWORK_ERROR);
            };
            if (reply.isError() || reply.body == "e1" || reply.body == "e2" || reply.body == "e3")
                return fail();
            LeaderboardRows decoded;
            if (!decodeLeaderboardRows(reply.body, decoded))
                return fail();
            if (rows)
                rows->insert(rows->end(), decoded.begin(), decoded.end());
            if (onSuccess)
                onSuccess();
        },
        std::move(headers));
}

void vesperUpdatePlayerCountry(App& app, const std::string& id, const std::string& username,
                               const std::optional<std::string>& fbID, const std::optional<int>& country,
                               std::function<void()> onDone)
{
    const Fields fields = {
        {"id", id}, {"player1", username}, {"country", orNull(country)}, {"fbID", orNull(fbID)}};
    post(app, "mh_updatePlayerCountry.php", formBody(fields), false,
         [&app, onDone = std::move(onDone)](const HttpReply& reply)
         {
             if (!reply.isError() && reply.status == kKeyRefused && app.me.signedIn())
             {
                 keyRefused(app);
                 app.engine.native().showAlert(INFO, KEY_REFUSED, {OK});
             }
             else if (reply.isError() || trim(reply.body) != "OK")
                 serverErrorAlert(app, "E21");
             if (onDone)
                 onDone();
         },
         writeHeaders(app));
}

void vesperCreateUser(App& app, const std::string& id, const std::string& username,
                      const std::optional<std::string>& fbID, const std::optional<int>& country,
                      const std::string& pwd, std::function<void()> onSuccess,
                      std::function<void(const std::string&)> onFailure)
{
    const Fields fields = {{"id", id},
                           {"player1", username},
                           {"country", orNull(country)},
                           {"fbID", orNull(fbID)},
                           {"pwd", pwd}};
    post(app, "createUser.php", formBody(fields), false,
         [&app, id, username, onSuccess = std::move(onSuccess), onFailure = std::move(onFailure),
          asked = stillThere(app)](const HttpReply& reply)
         {
             // The player has left the screen that asked: the reply leads nowhere.
             if (!asked())
                 return;
             if (reply.isError())
                 return serverErrorAlert(app, "E21");
             const std::string text = trim(reply.body);
             if (text == "OK")
             {
                 app.me.id = id;
                 app.me.username = username;
                 app.me.fbID.clear();
                 app.me.key.clear();
                 keepKey(app, reply);
                 traceMe(app);
                 if (onSuccess)
                     onSuccess();
             }
             else if (text == "e2")
             {
                 if (onFailure)
                     onFailure(kUsernameTaken);
             }
             else
                 serverErrorAlert(app, "E22");
         },
         fbID && !fbID->empty() ? socialHeaders(app) : std::vector<std::string>{});
}

void vesperLoginUser(App& app, const std::string& username, const std::string& pwdHash,
                     std::function<void()> onSuccess, std::function<void(const std::string&)> onFailure)
{
    const Fields fields = {{"", ""}, {"player1", username}, {"pwd", pwdHash}};
    post(app, "loginUser.php", formBody(fields), false,
         [&app, onSuccess = std::move(onSuccess), onFailure = std::move(onFailure),
          asked = stillThere(app)](const HttpReply& reply)
         {
             if (!asked())
                 return;
             auto fail = [&]
             {
                 if (onFailure)
                     onFailure(kWrongCredentials);
             };
             if (reply.isError())
             {
                 serverErrorAlert(app, "E21");
                 return fail();
             }
             const nlohmann::json doc = nlohmann::json::parse(reply.body, nullptr, false);
             if (doc.is_discarded() || !doc.is_array() || doc.empty())
                 return fail();
             // One sign-in per reply: the first row that can sign somebody in. A row that is not
             // [name, id, country] cannot; it is skipped.
             for (const nlohmann::json& row : doc)
             {
                 if (!row.is_array() || row.size() < 2)
                     continue;
                 const auto name = textOf(row[0]);
                 const auto id = textOf(row[1]);
                 if (!name || !id || id->empty())
                     continue;
                 app.me.id = *id;
                 app.me.username = cutText(*name, kMaxNameCharacters);
                 app.me.key = reply.header(kAccountKeyHeader);
                 const auto country = row.size() >= 3 ? wholeNumber(row[2]) : std::nullopt;
                 app.me.hasCountry = country && isCountry(*country);
                 app.me.country = app.me.hasCountry ? static_cast<int>(*country) : COUNTRY_DEFAULT;
                 traceMe(app);
                 if (onSuccess)
                     onSuccess();
                 return;
             }
             fail();
         });
}

void vesperCheckUser(App& app, const std::string& fbID, std::function<void(bool)> onDone)
{
    const Fields fields = {{"", ""}, {"id", fbID}};
    if (!isNetworkOn(app))
        return;
    onlineUserExists(app) = true;
    post(app, "checkUser.php", formBody(fields), false,
         [&app, onDone = std::move(onDone)](const HttpReply& reply)
         {
             bool& exists = onlineUserExists(app);
             if (reply.isError())
             {
                 serverErrorAlert(app, "E21");
                 exists = true;
             }
             else if (reply.body.rfind("e2", 0) == 0)
             {
                 if (app.me.loginMethod == 2)
                 {
                     app.me.id = reply.body.substr(2);
                     app.me.key = reply.header(kAccountKeyHeader);
                     traceMe(app);
                 }
                 exists = true;
             }
             else
                 exists = false;
             if (onDone)
                 onDone(exists);
         },
         socialHeaders(app));
}

} // namespace myParse
} // namespace mh
