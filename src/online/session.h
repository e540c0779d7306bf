#pragma once
// Who the player is online: the record me (in App), the session file that keeps it between runs, the
// password hash and new ids of custom accounts, the social sign-in, sign-out and the account layer's
// REST client.

#include "app/app.h"

#include <functional>
#include <optional>
#include <string>

namespace mh
{

/// The session file's name in the data folder.
inline constexpr const char* SESSION_FILE = "lq_st.txt";

/// The player a session file's text names; none when the text is not a JSON object. Fields of the
/// wrong type read as absent.
std::optional<Player> decodeSessionFile(const std::string& text);

namespace myParse
{

/// Sets the account layer's REST client up from the settings (once, at start-up).
void parseInit(App& app);
/// Reads the session file into me; a missing, empty or broken file leaves me as it is.
void parseSessionTokenLoad(App& app);
/// Writes me to the session file (whole, through a temporary file); a failed write keeps the old file.
void parseSessionTokenSave(App& app);
/// Deletes the session file.
void parseSessionTokenDelete(App& app);

/// Checks the account layer's session: onValid or onExpired runs once (at once without a token).
void parseCheckSession(App& app, std::function<void()> onValid, std::function<void()> onExpired);
/// Writes one field of the player's account record; nothing is sent without a session token.
void parseUpdateUser(App& app, const std::string& field, const std::string& value);
/// Signs the player out: token cleared, social logout, me emptied, file deleted, anonymous best 0.
void parseLogout(App& app, std::function<void()> onDone = {});

/// Starts the social sign-in (the caller has put up the loading indicator).
void doFacebookFirstLogin(App& app);
/// The sign-in's second login, with the profile permission.
void vesperFacebookLogin(App& app);
/// The common end of the social sign-in: save the session, then the country scene or the leaderboard.
void afterLogin(App& app);

/// A request of the account layer's REST client (PARSE_ENDPOINT + path) with its headers; a successful
/// reply whose JSON carries "sessionToken" gives the client that token.
void parseRequest(App& app, const std::string& method, const std::string& path, const std::string& body,
                  std::function<void(const HttpReply&)> done);
/// Whether the account layer's client holds a session token.
bool parseHasSessionToken(App& app);

} // namespace myParse

/// The password hash of a custom account: HMAC-MD5 of the password's bytes keyed with MASTER_KEY, as
/// 32 lowercase hex digits.
std::string passwordHash(App& app, const std::string& password);
/// The same with the key given (empty on failure).
std::string hmacMd5Hex(const std::string& key, const std::string& message);
/// A new custom player id: the time in seconds times 10000, rounded, in decimal.
std::string newPlayerId(App& app);
/// The same for a given time in seconds since the epoch.
std::string playerIdFromTime(double seconds);

/// Writes the trace's "me" line (call after a reply or flow changed me).
void traceMe(App& app);

} // namespace mh
