/*
 * Turns a script name and a form body into the text of a reply. handle parses the body and passes
 * it to one method per script, which checks the fields before it touches the store. The store
 * holds the rows, while the rank index in memory holds only countries and rank keys and answers
 * what place a key has. A change goes to the store first and to the index only once the store
 * accepted it, both under the player's lock, so the index must have been filled from the store
 * before boards are served.
 */
#include "service.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "form.h"
#include "rank_key.h"
#include "window.h"

namespace mh {
namespace {

const std::string kMalformed = "e1", kUnknownPlayer = "e2", kInternal = "e3";
constexpr size_t kMaxSecret = 256;

// "NULL" (or an empty value) stands for "not given" in the game's bodies.
bool isNullValue(const std::optional<std::string>& v) { return !v || v->empty() || *v == "NULL"; }

}  // namespace

// A hashThreads of 0 takes the number of cores; hardware_concurrency may itself return 0 when that
// is unknown, so at least one is passed.
Service::Service(std::unique_ptr<Store> store, ServiceSettings settings)
    : store_(std::move(store)),
      settings_(settings),
      hasher_(settings.hashThreads ? settings.hashThreads : std::max(1u, std::thread::hardware_concurrency()),
              settings.argon2),
      limiter_(settings.lockout) {}

// Empties the live index before filling it, so a board read meanwhile would find only part of the
// players. loadSorted relies on the increasing key order in which scanKeys visits.
size_t Service::rebuildIndex() {
    index_.clear();
    size_t n = 0;
    store_->scanKeys([&](int country, int64_t key) {
        index_.loadSorted(country, key);
        ++n;
    });
    return n;
}

// Fills a separate index, so requests keep reading the old one during the scan and the new content
// arrives in one replacement.
size_t Service::rebuildIndexLive() {
    auto fresh = std::make_unique<BoardIndex>();
    size_t n = 0;
    store_->scanKeys([&](int country, int64_t key) {
        fresh->loadSorted(country, key);
        ++n;
    });
    index_.replaceWith(*fresh);
    return n;
}

// The names here must match those handle dispatches on; one listed only here would be answered
// with kMalformed.
bool Service::knowsScript(std::string_view s) const {
    return s == "mh_leaderboardSelectID.php" || s == "mh_updatePlayerCountry.php" || s == "createUser.php" ||
           s == "loginUser.php" || s == "checkUser.php" || s == "ourGames3.php";
}

// Ids are spread over a fixed array of mutexes, so two players can share one. Hold only one at a
// time: a second call on the same thread may return the mutex already held and block forever.
std::mutex& Service::playerLock(const std::string& id) {
    return playerLocks_[std::hash<std::string>{}(id) % playerLocks_.size()];
}

std::string Service::handle(std::string_view script, std::string_view body, const std::string& clientAddress) {
    auto form = parseForm(body);
    if (!form) return kMalformed;
    try {
        if (script == "mh_leaderboardSelectID.php") return leaderboard(*form);
        if (script == "mh_updatePlayerCountry.php") return updateCountry(*form);
        if (script == "createUser.php") return createUser(*form);
        if (script == "loginUser.php") return loginUser(*form, clientAddress);
        if (script == "checkUser.php") return checkUser(*form);
        if (script == "ourGames3.php") return promoList(*form);
        return kMalformed;
    } catch (const std::exception& e) {
        // Store messages carry no bound values, so nothing a player sent ends up here.
        std::fprintf(stderr, "mirrorhop-server: internal error in %.*s: %s\n", static_cast<int>(script.size()),
                     script.data(), e.what());
        return kInternal;
    }
}

// The order of the elements is the reply format: rank, name, score, id, Facebook id or null,
// country.
static nlohmann::json rowJson(size_t no, const Player& p) {
    return nlohmann::json::array(
        {no, p.name, p.score, p.id, p.fbId ? nlohmann::json(*p.fbId) : nlohmann::json(nullptr), p.country});
}

// Competition ranks: equal scores share the position of the first of them.
static std::string rankRows(const std::vector<Player>& rows, size_t firstOrdinal, size_t firstRank) {
    nlohmann::json out = nlohmann::json::array();
    size_t rank = firstRank;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The rank moves only when the score differs from the row above, and then jumps to the
        // row's own place. From ordinal 1, scores 50, 40, 40, 30 get ranks 1, 2, 2, 4. The first
        // row takes firstRank because its ties may lie above the window: with firstOrdinal 7 and
        // firstRank 5, a tied second row is also 5 and a lower third row is 9.
        if (i > 0 && rows[i].score != rows[i - 1].score) rank = firstOrdinal + i;
        out.push_back(rowJson(rank, rows[i]));
    }
    // dump throws on text that is not valid UTF-8; handle catches that and answers kInternal.
    return out.dump();
}

// Type 2 is the top of the board. Otherwise the index gives the key's place, the window says how
// many rows to take on each side, and the store delivers them in two reads that meet at the key.
std::string Service::boardRows(int board, const std::string& playerId, int64_t key, int type) {
    (void)playerId;
    if (type == 2) return rankRows(store_->top(board, kBoardRows), 1, 1);
    Standing st = index_.standing(board, key);
    // Keeps the place within the board size, which the window calculation takes as its bounds.
    st.boardSize = std::max(st.boardSize, st.ordinal);
    Window w = aroundMe(st.ordinal, st.boardSize);
    std::vector<Player> rows = store_->before(board, key, w.above);
    // before returns the nearest row first; the reply runs from best to worst.
    std::reverse(rows.begin(), rows.end());
    // Counted from the rows really returned, not from w.above. At ordinal 10 with four rows above,
    // the first row is 6 and the player's own row follows as 10.
    size_t firstOrdinal = st.ordinal - rows.size();
    // One more than w.below, because from starts with the key's own row.
    for (auto& p : store_->from(board, key, w.below + 1)) rows.push_back(std::move(p));
    if (rows.empty()) return "[]";
    return rankRows(rows, firstOrdinal, index_.rankOfScore(board, rows.front().score));
}

// Also the way a new best score arrives: an optional score is stored first, so the board returned
// already shows it. A score that does not parse within maxScore, or is not higher, is ignored and
// the board is still sent.
std::string Service::leaderboard(const Form& f) {
    auto id = f.get("id"), type = f.get("type"), world = f.get("world");
    if (!id || !type || !world || !isDecimalId(*id) || (*type != "1" && *type != "2") ||
        (*world != "0" && *world != "1"))
        return kMalformed;
    // Id 0 is no player (createUser refuses it) and gets the top of the world whatever type and
    // world say.
    if (*id == "0") return rankRows(store_->top(BoardIndex::kWorld, kBoardRows), 1, 1);

    auto player = store_->find(*id);
    if (!player) return kUnknownPlayer;
    if (auto score = f.get("score")) {
        auto value = parseWhole(*score, settings_.maxScore);
        if (value && *value > player->score) {
            std::lock_guard lock(playerLock(*id));
            // The first read was made without the lock, so another request may have raised the
            // score or changed the country since. The index move needs the country and key the row
            // has now.
            player = store_->find(*id);
            if (!player) return kUnknownPlayer;
            if (*value > player->score) {
                // The counter value is drawn only once the score is known to be higher. The new
                // key replaces the old one in the index only if the store took the raise.
                int64_t newKey = makeRankKey(*value, store_->nextSeq());
                if (store_->raiseScore(*id, *value, newKey)) {
                    index_.move(player->country, player->rankKey, player->country, newKey);
                    player->score = *value;
                    player->rankKey = newKey;
                }
            }
        }
    }
    int board = *world == "1" ? BoardIndex::kWorld : player->country;
    return boardRows(board, *id, player->rankKey, *type == "1" ? 1 : 2);
}

// Checks every field before writing, so one bad field leaves the whole profile unchanged. Fields
// not given stay unset in the change and keep their stored values.
std::string Service::updateCountry(const Form& f) {
    auto id = f.get("id");
    if (!id || !isDecimalId(*id)) return kMalformed;
    ProfileChange ch;
    if (auto name = f.get("player1"); name && !name->empty()) {
        std::string trimmed = trim(*name);
        if (!isValidName(trimmed)) return kMalformed;
        ch.name = trimmed;
        ch.nameKey = nameKey(trimmed);
    }
    if (auto c = f.get("country"); !isNullValue(c)) {
        ch.country = parseCountry(*c);
        if (!ch.country) return kMalformed;
    }
    if (auto fb = f.get("fbID"); !isNullValue(fb)) {
        if (!isDecimalId(*fb)) return kMalformed;
        ch.fbId = *fb;
    }
    // Held over both the store update and the index move, so no raise of this player can change
    // the rank key in between.
    std::lock_guard lock(playerLock(*id));
    Player before;
    switch (store_->updateProfile(*id, ch, &before)) {
        case ProfileResult::UnknownPlayer:
        case ProfileResult::NameTaken:
        case ProfileResult::FacebookTaken:
            return "e2";
        case ProfileResult::Updated:
            break;
    }
    // The rank key stays the same: a new country changes the board a player is on, not the score
    // or when it was reached.
    if (ch.country && *ch.country != before.country)
        index_.move(before.country, before.rankKey, *ch.country, before.rankKey);
    return "OK";
}

std::string Service::createUser(const Form& f) {
    auto id = f.get("id"), name = f.get("player1"), pwd = f.get("pwd");
    if (!id || !isDecimalId(*id) || *id == "0" || !name || !pwd || pwd->empty() || pwd->size() > kMaxSecret)
        return kMalformed;
    NewPlayer n;
    n.player.id = *id;
    n.player.name = trim(*name);
    if (!isValidName(n.player.name)) return kMalformed;
    n.nameKey = nameKey(n.player.name);
    if (auto c = f.get("country"); !isNullValue(c)) {
        auto country = parseCountry(*c);
        if (!country) return kMalformed;
        n.player.country = *country;
    } else {
        n.player.country = kCountryDefault;
    }
    if (auto fb = f.get("fbID"); !isNullValue(fb)) {
        if (!isDecimalId(*fb)) return kMalformed;
        n.player.fbId = *fb;
    }
    // Only a shortcut; create checks the name again within its transaction, since it may be taken
    // while the password is hashed.
    if (store_->credentials(n.nameKey)) return "e2";  // spare the hashing for a name we know is taken
    n.passwordHash = hasher_.hash(*pwd);
    n.player.score = 0;
    n.player.rankKey = makeRankKey(0, store_->nextSeq());
    // Taken after the slow hashing, so other players on the same mutex do not wait for it.
    std::lock_guard lock(playerLock(*id));
    switch (store_->create(n)) {
        case CreateResult::Created:
            index_.add(n.player.country, n.player.rankKey);
            return "OK";
        case CreateResult::NameTaken:
        case CreateResult::FacebookTaken:
            return "e2";
        // A used id gets the malformed reply, so e2 here means a name or Facebook account already
        // taken.
        case CreateResult::IdTaken:
            return kMalformed;
    }
    return kInternal;
}

// A lockout, an unknown name and a wrong password all give the same empty list. Attempts are
// counted under the name's key rather than the text as typed, together with the address.
std::string Service::loginUser(const Form& f, const std::string& address) {
    auto name = f.get("player1"), pwd = f.get("pwd");
    // The name may have up to 4 * 40 + 64 = 224 bytes, checked before any key or hash is computed.
    if (!name || !pwd || name->size() > 4 * 40 + 64 || pwd->size() > kMaxSecret) return kMalformed;
    std::string key = nameKey(*name);
    auto now = LoginLimiter::Clock::now();
    if (!limiter_.allowed(key, address, now)) return "[]";
    auto cred = store_->credentials(key);
    if (!cred) {
        hasher_.burn(*pwd);  // the same time as a wrong password, so names cannot be probed
        limiter_.failed(key, address, now);
        return "[]";
    }
    if (!hasher_.verify(cred->passwordHash, *pwd)) {
        limiter_.failed(key, address, now);
        return "[]";
    }
    limiter_.succeeded(key, now);
    // A list holding one row, such as [["Ann","17",197]].
    return nlohmann::json::array({nlohmann::json::array({cred->name, cred->id, cred->country})}).dump();
}

std::string Service::checkUser(const Form& f) {
    auto fb = f.get("id");
    if (!fb || !isDecimalId(*fb)) return kMalformed;
    // Here e2 is the prefix of a found account, not an error: id 17 is answered as e217.
    if (auto id = store_->idByFacebook(*fb)) return "e2" + *id;
    return "NONE";
}

std::string Service::promoList(const Form& f) {
    auto app = parseWhole(f.get("appID").value_or(""), 1'000'000);
    auto os = parseWhole(f.get("os").value_or(""), 1'000'000);
    if (!app || !os) return "[]";
    // The limits given to parseWhole keep both numbers well within an int.
    return promoReply(promo_, static_cast<int>(*app), static_cast<int>(*os));
}

}  // namespace mh
