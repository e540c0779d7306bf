#pragma once
// The client of the leaderboard server: five form posts to the server's scripts and what each reply
// means. Every request returns at once; its callbacks run later, on the event loop.

#include "app/app.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mh
{

/// One row of a leaderboard reply.
struct LeaderboardRow
{
    long long no = 0;  ///< position as the server gives it
    std::string name;  ///< user name
    long long elo = 0; ///< best score
    std::string id;    ///< player id (text)
    std::string fbID;  ///< social id; "NULL", "0" or empty when there is none
    int country = COUNTRY_DEFAULT;
};

using LeaderboardRows = std::vector<LeaderboardRow>;

/// The failure message of a signed-in leaderboard query whose player the server does not know.
inline constexpr const char* UNKNOWN_PLAYER =
    "The leaderboard does not know this account. Please sign in again.";
/// The message when the server refuses a write for the player's account key (it signed in elsewhere
/// since, or was removed): the player has been signed out.
inline constexpr const char* KEY_REFUSED = "This account was signed in elsewhere. Please sign in again.";

namespace myParse
{

/// The leaderboard part asked for: type 1 around the player, 2 the top 20; world true for the whole
/// world, false for the player's country. rows is filled before onSuccess runs; onFailure gets a
/// message (UNKNOWN_PLAYER when the server does not know the signed-in player, KEY_REFUSED when it
/// refused the player's key: then the player is signed out). A reply that arrives
/// after the leaderboard scene was left is dropped. Always sent.
void vesperGetLeaderboard(App& app, int type, bool world, std::shared_ptr<LeaderboardRows> rows,
                          std::function<void()> onSuccess, std::function<void(const std::string&)> onFailure);

/// Stores the player's country (absent ids are sent as "NULL"); onDone runs once after the reply,
/// whatever it was. Sent only with a connection.
void vesperUpdatePlayerCountry(App& app, const std::string& id, const std::string& username,
                               const std::optional<std::string>& fbID, const std::optional<int>& country,
                               std::function<void()> onDone = {});

/// Creates an account; on success me holds the id and name sent. onFailure runs only for a taken
/// name ("Username already exists."). A reply that comes after the player left the screen that
/// asked is dropped. Sent only with a connection.
void vesperCreateUser(App& app, const std::string& id, const std::string& username,
                      const std::optional<std::string>& fbID, const std::optional<int>& country,
                      const std::string& pwd, std::function<void()> onSuccess,
                      std::function<void(const std::string&)> onFailure);

/// Signs in with a user name and password hash; onSuccess runs once, for the first row that names a
/// player (me holds the row's id, name and country). A reply that comes after the player left the
/// screen that asked is dropped. Sent only with a connection.
void vesperLoginUser(App& app, const std::string& username, const std::string& pwdHash,
                     std::function<void()> onSuccess, std::function<void(const std::string&)> onFailure);

/// Asks whether an account exists for a social id; onDone gets the answer (true also when the
/// check could not be made). Sent only with a connection.
void vesperCheckUser(App& app, const std::string& fbID, std::function<void(bool userExists)> onDone);

} // namespace myParse

/// The form body of a request: name=value pairs joined by "&", every value percent-encoded.
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);

/// Decodes a leaderboard reply's rows; false when the reply is not a JSON array. Rows that cannot be
/// read are skipped (see the source for what is kept); at most twenty rows are kept, names cut to
/// what a row shows.
bool decodeLeaderboardRows(const std::string& reply, LeaderboardRows& rows);

} // namespace mh
