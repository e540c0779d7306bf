#include "protocol/service.h"

#include "protocol/form.h"
#include "operations/log.h"
#include "operations/outage_log.h"
#include "boards/rank_key.h"
#include "boards/window.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace mh
{
namespace
{

const std::string kMalformed = "e1", kUnknownPlayer = "e2", kInternal = "e3";
constexpr size_t kMaxSecret = 256;

// "NULL" (or an empty value) stands for "not given" in the game's bodies.
bool isNullValue(const std::optional<std::string>& v)
{
    return !v || v->empty() || *v == "NULL";
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// A request header's value, or empty text when it was not sent.
std::string headerOf(const Deferred& d, std::string_view name)
{
    for (const auto& [n, v] : d.headers)
        if (sameName(n, name))
            return v;
    return {};
}

// The reply to a social sign-in whose token the Graph endpoint did not prove: "e1" for a token of someone
// else's or none valid, "e3" when the endpoint did not answer; nothing when it is the social id's own.
std::optional<std::string> graphRefusal(GraphAnswer answer)
{
    switch (answer)
    {
    case GraphAnswer::Same:
        return std::nullopt;
    case GraphAnswer::Other:
    case GraphAnswer::Refused:
        return kMalformed;
    case GraphAnswer::Unreachable:
        return kInternal;
    }
    return kInternal;
}

// A write refused for want of the account's key: "e2" as for an unknown player, and 401 so that the game
// can tell it from other failures and ask the player to sign in again.
constexpr unsigned kKeyRefused = 401;

} // namespace

Service::Service(std::unique_ptr<Store> store, ServiceSettings settings)
    : store_(std::move(store))
    , settings_(settings)
    , hasher_(settings.hashThreads ? settings.hashThreads : HashPool::defaultThreads(), settings.argon2)
    , limiter_(settings.lockout)
    , signIns_(settings.signInsPerMinute, std::chrono::minutes(1))
    , newAccounts_(settings.accountsPerHour, std::chrono::hours(1))
    , replaysAsked_(settings.replaysPerMinute, std::chrono::minutes(1))
    , replaysFrom_(settings.replaysAtOncePerAddress)
    , replaysOf_(settings.replaysAtOncePerPlayer)
    , rows_(settings.rowsInMemory ? std::make_unique<PlayerRows>() : nullptr)
    , writer_(std::make_unique<ScoreWriter>(
          *store_, writeOrder_,
          [this](const std::vector<ScoreRaise>& raises, const std::vector<RaiseOutcome>& outcomes)
          { applyRaises(raises, outcomes); }))
    , graph_(settings.graphUrl.empty() ? nullptr
                                       : std::make_unique<GraphCheck>(settings.graphUrl, settings.graphTimeoutMs))
    , pool_(std::make_unique<HashPool>(settings.hashThreads ? settings.hashThreads : HashPool::defaultThreads(),
                                       settings.hashQueue))
    , graphPool_(std::make_unique<HashPool>(std::max(1u, settings.graphThreads), 2 * std::max(1u, settings.graphThreads)))
    , replayCheck_(settings.replays ? std::make_unique<ReplayCheck>(*settings.replays) : nullptr)
    , replayPool_(settings.replays
                      ? std::make_unique<HashPool>(settings.replayThreads ? settings.replayThreads
                                                   : settings.hashThreads ? settings.hashThreads
                                                                          : HashPool::defaultThreads(),
                                                   settings.replayQueue)
                      : nullptr)
{
}

Service::~Service()
{
    stopFollowing();
}

void Service::applyRowLocked(const Player& row)
{
    if (row.revision != 0)
        if (auto gone = removed_.find(row.id); gone != removed_.end() && gone->second >= row.revision)
            return;
    auto place = rows_->placeOf(row.id);
    if (place)
    {
        if (row.revision != 0 && place->revision >= row.revision)
            return;
        if (place->country != row.country || place->key != row.rankKey)
            index_.move(place->country, place->key, row.country, row.rankKey);
    }
    else
    {
        index_.add(row.country, row.rankKey);
    }
    rows_->put(row);
}

void Service::applyRemovalLocked(const std::string& id, int64_t revision)
{
    int64_t& at = removed_[id];
    at = std::max(at, revision);
    auto place = rows_->placeOf(id);
    if (!place || place->revision >= revision)
        return;
    index_.remove(place->country, place->key);
    rows_->remove(id);
}

void Service::applyRaises(const std::vector<ScoreRaise>& raises, const std::vector<RaiseOutcome>& outcomes)
{
    // One exclusive hold for the whole batch: every hold waits for the replies in progress and stops new
    // ones.
    std::unique_lock view(view_);
    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        const RaiseOutcome& o = outcomes[i];
        if (!o.changed)
            continue;
        if (!rows_)
        {
            index_.move(o.country, o.oldKey, o.country, o.key);
            continue;
        }
        if (auto place = rows_->placeOf(raises[i].id);
            place && (o.revision == 0 || place->revision < o.revision) && place->country == o.country)
        {
            // The common case: only the key changes.
            index_.move(place->country, place->key, o.country, o.key);
            rows_->rekey(raises[i].id, o.key, o.revision, raises[i].proof);
            continue;
        }
        if (o.revision == 0)
            continue;
        // The row as the store left it, where another process's change of it has not arrived yet.
        Player row;
        row.id = raises[i].id;
        row.name = o.name;
        row.fbId = o.fbId;
        row.country = o.country;
        row.score = o.score;
        row.rankKey = o.key;
        row.revision = o.revision;
        row.proof = raises[i].proof;
        applyRowLocked(row);
    }
}

StreamStats Service::streamStats() const
{
    std::lock_guard lock(statsMutex_);
    return streamStats_;
}

void Service::applyStream(const std::vector<RowChange>& changes)
{
    size_t i = 0;
    while (i < changes.size())
    {
        bool gap = false;
        uint64_t applied = 0;
        {
            std::unique_lock view(view_);
            for (; i < changes.size(); ++i)
            {
                const RowChange& c = changes[i];
                if (c.row.revision <= streamRevision_)
                    continue; // in the rows already read from the store
                if (c.row.revision > streamRevision_ + 1)
                {
                    // A revision between is missing: a change rolled back, or one this process has not
                    // seen. The store tells which.
                    gap = true;
                    break;
                }
                if (c.removed)
                    applyRemovalLocked(c.row.id, c.row.revision);
                else
                    applyRowLocked(c.row);
                streamRevision_ = c.row.revision;
                ++applied;
            }
        }
        {
            std::lock_guard lock(statsMutex_);
            streamStats_.applied += applied;
            streamStats_.revision = streamRevision_;
        }
        if (gap)
            catchUp(); // then goes on with the changes after what it read
    }
}

void Service::catchUp()
{
    std::vector<RowChange> changes;
    int64_t upTo = store_->changesSince(streamRevision_, [&](const RowChange& c) { changes.push_back(c); });
    {
        // In parts, so that replies are not held up for long after a long outage.
        for (size_t from = 0; from < changes.size() || from == 0; from += 4096)
        {
            std::unique_lock view(view_);
            for (size_t i = from; i < std::min(changes.size(), from + 4096); ++i)
            {
                if (changes[i].removed)
                    applyRemovalLocked(changes[i].row.id, changes[i].row.revision);
                else
                    applyRowLocked(changes[i].row);
            }
            if (from + 4096 >= changes.size())
                streamRevision_ = std::max(streamRevision_, upTo);
        }
    }
    std::lock_guard lock(statsMutex_);
    ++streamStats_.catchUps;
    streamStats_.applied += changes.size();
    streamStats_.revision = streamRevision_;
}

void Service::follow()
{
    std::vector<RowChange> changes;
    bool lost = false;
    while (!stopFollowing_)
    {
        ChangeFeed* feed = nullptr;
        {
            std::lock_guard lock(feedMutex_);
            feed = feed_.get();
        }
        try
        {
            if (!feed)
            {
                // Listening first, then reading what was committed while nobody listened.
                auto fresh = store_->openChangeFeed();
                {
                    std::lock_guard lock(feedMutex_);
                    feed_ = std::move(fresh);
                    feed = feed_.get();
                }
                catchUp();
                {
                    std::lock_guard lock(statsMutex_);
                    ++streamStats_.reconnects;
                }
                if (lost)
                    logLine("the store's change stream is back; caught up to revision %lld",
                            static_cast<long long>(streamRevision_));
                lost = false;
            }
            changes.clear();
            bool ok = feed->wait(500, &changes);
            applyStream(changes);
            if (!ok)
                throw std::runtime_error("the connection was lost");
        }
        catch (const std::exception& e)
        {
            if (stopFollowing_)
                break;
            logFailure("the store's change stream: %s; replies go on from memory until it is back; %s", e.what(),
                       kStoreAdvice);
            {
                std::lock_guard lock(feedMutex_);
                feed_.reset();
            }
            // At once after a cut (PostgreSQL itself may be fine), then every 100 ms while it is away.
            if (lost)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lost = true;
        }
    }
}

void Service::stopFollowing()
{
    if (!follower_.joinable())
        return;
    stopFollowing_ = true;
    {
        std::lock_guard lock(feedMutex_);
        if (feed_)
            feed_->interrupt();
    }
    follower_.join();
    stopFollowing_ = false;
}

size_t Service::rekeyNames()
{
    std::vector<std::pair<std::string, std::string>> changes;
    store_->scanNames(
        [&](const std::string& id, const std::string& name, const std::string& key)
        {
            std::string wanted = nameKey(name);
            if (wanted != key)
                changes.emplace_back(id, std::move(wanted));
        });
    if (changes.empty())
        return 0;
    // A key may be held by a player whose own key changes later in the list: those go again afterwards.
    std::vector<std::string> kept = store_->setNameKeys(changes);
    size_t changed = changes.size() - kept.size();
    if (!kept.empty())
    {
        std::unordered_map<std::string, std::string> wanted(changes.begin(), changes.end());
        std::vector<std::pair<std::string, std::string>> again;
        for (const auto& id : kept)
            again.emplace_back(id, wanted[id]);
        kept = store_->setNameKeys(again);
        changed += again.size() - kept.size();
    }
    for (const auto& id : kept)
        logLine("player %s has a name that is now the same name as another player's; "
                "both kept, this one under its old key\n",
                id.c_str());
    return changed;
}

size_t Service::rebuildIndex()
{
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point from, Clock::time_point to)
    { return std::chrono::duration<double>(to - from).count(); };
    stopFollowing();
    std::unique_lock view(view_);
    index_.clear();
    loadTimes_ = {};
    size_t n = 0;
    auto t0 = Clock::now();
    if (rows_)
    {
        // A store shared with other processes publishes its changes: listen before reading, so that every
        // change committed after the rows' moment arrives on the feed.
        {
            std::lock_guard lock(feedMutex_);
            feed_ = store_->openChangeFeed();
            following_ = feed_ != nullptr;
        }
        loadKeys();
        removed_.clear();
        // The store's own order is the fastest to read; the rows are put in key order in memory.
        rows_->clear();
        rows_->reserve(store_->count());
        streamRevision_ = store_->scanPlayers([&](const Player& p) { rows_->append(p); });
        auto t1 = Clock::now();
        const size_t total = rows_->size();
        Clock::time_point firstKey = t1, lastKey = t1;
        rows_->finishLoad(
            [&](int country, int64_t key)
            {
                if (n == 0)
                    firstKey = Clock::now(); // the rows are in key order from here on
                index_.loadSorted(country, key);
                if (++n == total)
                    lastKey = Clock::now();
            });
        loadTimes_.storeSeconds = seconds(t0, t1);
        loadTimes_.rowsSeconds = seconds(t1, Clock::now());
        loadTimes_.indexSeconds = seconds(firstKey, lastKey);
        view.unlock();
        if (following_)
        {
            // Caught up before the first reply: what was committed while the rows were read is applied now.
            std::vector<RowChange> changes;
            while (feed_->wait(0, &changes) && !changes.empty())
            {
                applyStream(changes);
                changes.clear();
            }
            {
                std::lock_guard lock(statsMutex_);
                streamStats_.revision = streamRevision_;
            }
            follower_ = std::thread([this] { follow(); });
        }
        return n;
    }
    loadKeys();
    store_->scanKeys(
        [&](int country, int64_t key)
        {
            index_.loadSorted(country, key);
            ++n;
        });
    loadTimes_.storeSeconds = seconds(t0, Clock::now());
    return n;
}

const std::vector<std::string>& Service::requestHeaderNames()
{
    static const std::vector<std::string> names = {kAccountKeyHeader, kSocialTokenHeader, kReplayHeader};
    return names;
}

const std::vector<std::string>& Service::replyHeaderNames()
{
    static const std::vector<std::string> names = {kAccountKeyHeader};
    return names;
}

bool Service::knowsScript(std::string_view s) const
{
    return s == "mh_leaderboardSelectID.php" || s == "mh_updatePlayerCountry.php" || s == "createUser.php" ||
           s == "loginUser.php" || s == "checkUser.php" || s == "ourGames3.php";
}

std::string Service::handle(std::string_view script, std::string_view body, const std::string& clientAddress)
{
    Deferred deferred;
    if (auto reply = start(script, body, clientAddress, deferred))
        return std::move(*reply);
    struct Waiter
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } waiter;
    deferred.context = &waiter;
    deferred.done = [](void* context)
    {
        auto& w = *static_cast<Waiter*>(context);
        std::lock_guard lock(w.m);
        w.done = true;
        w.cv.notify_one();
    };
    submit(deferred);
    std::unique_lock lock(waiter.m);
    waiter.cv.wait(lock, [&] { return waiter.done; });
    return finish(deferred);
}

void Service::submit(Deferred& d)
{
    if (d.replays)
    {
        replayPool_->run([this, &d] { replayBest(d); });
        return;
    }
    if (!d.hashJob)
    {
        d.write.done = d.done;
        d.write.context = d.context;
        writer_->submit(d.write);
        return;
    }
    (d.asksGraph ? graphPool_ : pool_)->run(
        [&d]
        {
            try
            {
                d.reply = d.hashJob(d);
            }
            catch (const std::exception& e)
            {
                logLine("a sign-in or new account failed, answered e3: %s; check the server's free memory "
                        "(each hashing takes 19 MiB)",
                        e.what());
                d.reply = kInternal;
            }
            d.done(d.context);
        });
}

std::optional<std::string> Service::start(std::string_view script, std::string_view body,
                                          const std::string& clientAddress, Deferred& deferred)
{
    auto form = parseForm(body);
    if (!form)
        return kMalformed;
    try
    {
        if (script == "mh_leaderboardSelectID.php")
            return leaderboard(*form, clientAddress, deferred);
        if (script == "mh_updatePlayerCountry.php")
            return updateCountry(*form, deferred);
        if (script == "createUser.php")
            return createUser(*form, clientAddress, deferred);
        if (script == "loginUser.php")
            return loginUser(*form, clientAddress, deferred);
        if (script == "checkUser.php")
            return checkUser(*form, deferred);
        if (script == "ourGames3.php")
            return promoList(*form);
        return kMalformed;
    }
    catch (const std::exception& e)
    {
        // Store messages carry no bound values, so nothing a player sent ends up here.
        logFailure("%.*s failed, answered e3: %s; %s", static_cast<int>(script.size()), script.data(),
                   e.what(), kStoreAdvice);
        return kInternal;
    }
}

// JSON string text as nlohmann::json writes it (UTF-8 kept, the usual short escapes, others as \u00XX).
static void appendJsonString(std::string& out, std::string_view text)
{
    static const char* hex = "0123456789abcdef";
    out += '"';
    // Most names need no escape: then the text goes in whole.
    if (std::none_of(text.begin(), text.end(), [](char ch) {
            auto c = static_cast<unsigned char>(ch);
            return c < 0x20 || c == '"' || c == '\\';
        }))
    {
        out.append(text);
        out += '"';
        return;
    }
    for (char ch : text)
    {
        auto c = static_cast<unsigned char>(ch);
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20)
            {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            else
            {
                out += ch;
            }
        }
    }
    out += '"';
}

// A whole number's decimal digits, as std::to_string writes them, without a string of its own.
template <typename T>
static void appendWhole(std::string& out, T value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Rows [no, name, elo, id, fbID, country] with competition ranks: equal scores share the first one's
// position. Only the asking player's own row carries its id; every other row carries "0", the id of a
// signed-out game, which never matches a signed-in player (the game looks for its own row by id only).
static std::string rankRows(const std::vector<Player>& rows, size_t firstOrdinal, size_t firstRank,
                            std::string_view askerId)
{
    std::string out;
    out.reserve(64 + rows.size() * 72);
    out += '[';
    size_t rank = firstRank;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const Player& p = rows[i];
        if (i > 0 && p.score != rows[i - 1].score)
            rank = firstOrdinal + i;
        if (i > 0)
            out += ',';
        out += '[';
        appendWhole(out, rank);
        out += ',';
        appendJsonString(out, p.name);
        out += ',';
        appendWhole(out, p.score);
        out += ',';
        appendJsonString(out, p.id == askerId ? std::string_view(p.id) : std::string_view("0"));
        out += ',';
        if (p.fbId)
            appendJsonString(out, *p.fbId);
        else
            out += "null";
        out += ',';
        appendWhole(out, p.country);
        out += ']';
    }
    out += ']';
    return out;
}

size_t Service::rowsMemoryBytes() const
{
    std::shared_lock view(view_);
    return rows_ ? rows_->memoryBytes() : 0;
}

bool Service::rowsOfKeys(const std::vector<int64_t>& keys, std::vector<Player>* out) const
{
    if (out->size() < keys.size())
        out->resize(keys.size());
    if (!rows_->byKeys(keys.data(), keys.size(), out->data()))
        return false;
    out->resize(keys.size());
    return true;
}

std::optional<Player> Service::findPlayer(const std::string& id)
{
    if (!rows_)
        return store_->find(id);
    Player p;
    std::shared_lock view(view_);
    if (!rows_->byId(id, &p))
        return std::nullopt;
    return p;
}

std::string Service::topRows(int board, std::string_view askerId)
{
    if (!rows_)
        return rankRows(store_->top(board, kBoardRows), 1, 1, askerId);
    std::shared_lock view(view_);
    return topRowsLocked(board, askerId);
}

std::string Service::topRowsLocked(int board, std::string_view askerId)
{
    thread_local std::vector<int64_t> keys;
    thread_local std::vector<Player> rows;
    index_.window(board, INT64_MIN, 0, kBoardRows, &keys);
    if (!rowsOfKeys(keys, &rows))
        throw std::logic_error("a ranked key has no row in memory");
    return rankRows(rows, 1, 1, askerId);
}

std::optional<std::string> Service::boardRows(int board, const std::string& id, int64_t key, int type)
{
    if (type == 2)
        return rows_ ? topRowsLocked(board, id) : topRows(board, id);
    Standing st = index_.standing(board, key);
    st.boardSize = std::max(st.boardSize, st.ordinal);
    Window w = aroundMe(st.ordinal, st.boardSize);
    thread_local std::vector<Player> rows; // kept per thread so that its strings' storage is reused
    if (rows_)
    {
        thread_local std::vector<int64_t> keys;
        index_.window(board, key, w.above, w.below + 1, &keys);
        if (!rowsOfKeys(keys, &rows))
            return std::nullopt;
    }
    else
    {
        store_->around(board, key, w.above, w.below, &rows);
    }
    if (rows.empty() || rows[std::min(w.above, rows.size() - 1)].id != id)
        return std::nullopt;
    size_t above = 0;
    while (above < rows.size() && rows[above].rankKey < key)
        ++above;
    return rankRows(rows, st.ordinal - above, index_.rankOfScore(board, rows.front().score), id);
}

std::string Service::playerBoard(Player player, bool world, int type)
{
    if (rows_)
    {
        // The player's row, the index and the rows around it as of one moment: changes (this process's own
        // and those of others on the store's stream) wait until the reply is made.
        std::shared_lock view(view_);
        if (!rows_->byId(player.id, &player))
            return kUnknownPlayer;
        if (auto reply = boardRows(world ? BoardIndex::kWorld : player.country, player.id, player.rankKey, type))
            return std::move(*reply);
        throw std::logic_error("a player's row is not where its rank key says");
    }
    // From the store, the player's row is missing when a write moved it between reading the player and its
    // rows: read again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        int board = world ? BoardIndex::kWorld : player.country;
        if (auto reply = boardRows(board, player.id, player.rankKey, type))
            return std::move(*reply);
        auto again = findPlayer(player.id);
        if (!again)
            return kUnknownPlayer;
        player = std::move(*again);
    }
    return kInternal;
}

std::optional<std::string> Service::leaderboard(const Form& f, const std::string& address, Deferred& deferred)
{
    auto id = f.get("id"), type = f.get("type"), world = f.get("world");
    if (!id || !type || !world || !isDecimalId(*id) || (*type != "1" && *type != "2") ||
        (*world != "0" && *world != "1"))
        return kMalformed;
    if (*id == "0")
        return topRows(BoardIndex::kWorld, "0");

    auto player = findPlayer(*id);
    if (!player)
        return kUnknownPlayer;
    int typeNo = *type == "1" ? 1 : 2;
    if (auto score = f.get("score"))
    {
        // Every score sent is a write, whether or not it is higher: without the key, none is taken.
        // A lower or equal score never reaches the writer; a higher one is answered once it is durable.
        auto value = parseWhole(*score, settings_.maxScore);
        const bool raises = value && *value > player->score;
        // With other processes on the store, a raise's key is checked against the store's in the writer's
        // transaction (no lookup of its own before it); otherwise this process's table is the record.
        if (!(raises && following_) && !keyAccepted(*id, deferred, raises))
            return kUnknownPlayer;
        if (raises)
        {
            // A best that is re-played or refused for its replay is the account's to send: its key is
            // checked before any re-play (the writer's check would come after it, or never).
            if (following_ && (settings_.requireReplays || (replayCheck_ && !headerOf(deferred, kReplayHeader).empty())) &&
                !keyAccepted(*id, deferred, true))
                return kUnknownPlayer;
            if (following_)
            {
                deferred.write.keyHash = sentKeyHash(headerOf(deferred, kAccountKeyHeader));
            }
            deferred.write.id = *id;
            deferred.write.score = *value;
            deferred.world = *world == "1";
            deferred.type = typeNo;
            return proveBest(*player, address, deferred);
        }
    }
    return playerBoard(std::move(*player), *world == "1", typeNo);
}

std::optional<std::string> Service::proveBest(const Player& player, const std::string& address, Deferred& d)
{
    const std::string replay = headerOf(d, kReplayHeader);
    const char* refused = nullptr;
    if (replay.empty() || !replayCheck_)
        refused = "sent without a replay";
    else if (!(refused = reserveReplay(addressKey(address), d.write.id)))
    {
        d.replays = true;
        d.replayFrom = addressKey(address);
    }
    // Without the requirement a best that cannot be re-played now is stored as the client's word.
    if (!refused || !settings_.requireReplays)
        return std::nullopt;
    refuseBest(d, refused);
    return playerBoard(player, d.world, d.type);
}

const char* Service::reserveReplay(const std::string& from, const std::string& id)
{
    // The address's and the player's places first, so that a flood from one address is refused before it
    // takes any of the pool's; a place taken is given back when a later check refuses.
    if (!replaysFrom_.take(from))
        return "too many replays from this address wait for their re-play";
    if (!replaysOf_.take(id))
    {
        replaysFrom_.give(from);
        return "too many replays of this player wait for their re-play";
    }
    const char* refused = nullptr;
    if (!replayPool_->reserve())
        refused = "too many replays wait for their re-play";
    else if (!replaysAsked_.take(from, AddressRate::Clock::now()))
    {
        replayPool_->release();
        refused = "too many replays from this address within a minute";
    }
    if (refused)
    {
        replaysOf_.give(id);
        replaysFrom_.give(from);
    }
    return refused;
}

void Service::refuseBest(Deferred& d, const std::string& why)
{
    d.refusedBest = true;
    uint64_t held = 0;
    if (!refusalLog_.admit(LogThrottle::Clock::now(), &held))
        return;
    logLine("player %s: best %lld not stored: %s%s", d.write.id.c_str(), static_cast<long long>(d.write.score),
            why.c_str(),
            held ? (" (and " + std::to_string(held) + " more refused bests before it, not logged)").c_str() : "");
}

void Service::replayBest(Deferred& d)
{
    std::optional<std::string> why;
    try
    {
        why = replayCheck_->refusal(headerOf(d, kReplayHeader), d.write.id, d.write.score);
    }
    catch (const std::exception& e)
    {
        why = std::string("the re-play failed: ") + e.what();
    }
    // The sender's places are free once the re-play is done, before the reply can go (and take `d`).
    replaysOf_.give(d.write.id);
    replaysFrom_.give(d.replayFrom);
    if (!why)
    {
        d.write.proof = BestProof::Replayed;
    }
    else if (settings_.requireReplays)
    {
        refuseBest(d, *why);
        d.done(d.context);
        return;
    }
    d.write.done = d.done;
    d.write.context = d.context;
    writer_->submit(d.write);
}

std::string Service::finish(Deferred& d)
{
    if (d.hashJob)
        return std::move(d.reply);
    if (!d.refusedBest && d.write.failed)
        return kInternal;
    if (!d.refusedBest && d.write.outcome.keyRefused)
    {
        d.status = kKeyRefused;
        return kUnknownPlayer;
    }
    if (!d.refusedBest && !d.write.outcome.found)
        return kUnknownPlayer;
    try
    {
        // Read again: a later write of the same player may already have moved it further.
        auto player = findPlayer(d.write.id);
        if (!player)
            return kUnknownPlayer;
        return playerBoard(std::move(*player), d.world, d.type);
    }
    catch (const std::exception& e)
    {
        logFailure("a leaderboard reply failed, answered e3: %s; %s", e.what(), kStoreAdvice);
        return kInternal;
    }
}

void Service::loadKeys()
{
    // Other processes on the same store issue keys too: then this table is only this process's copy, which
    // a write never trusts (it reads its account's key in the store) and a read refreshes where it differs.
    keys_ = std::make_unique<KeyTable>();
    store_->scanKeyHashes([&](const std::string& id, const std::string& hash) { keys_->set(id, hash); });
}

bool Service::keyAccepted(const std::string& id, Deferred& deferred, bool writes)
{
    const std::string& presented = headerOf(deferred, kAccountKeyHeader);
    std::optional<std::string> stored = keys_->get(id);
    // With other processes on the store this table is only this process's copy: a write always reads the
    // account's key in the store, and so does a read that sends a key this copy does not hold. A read that
    // sends none is answered from the copy (it changes nothing either way), so plain reads stay in memory.
    if (following_ && (writes || (!presented.empty() && !(stored && keyMatches(presented, *stored)))))
    {
        stored = store_->keyHash(id);
        keys_->set(id, stored.value_or(""));
    }
    if (!stored || stored->empty())
        return true; // no such account (answered as such), or one stored before accounts had keys
    if (keyMatches(presented, *stored))
        return true;
    deferred.status = kKeyRefused;
    return false;
}

void Service::issueKey(const std::string& id, Deferred& deferred)
{
    std::string key = newAccountKey();
    std::string hash = accountKeyHash(key);
    if (!store_->setKeyHash(id, hash))
        return;
    keys_->set(id, std::move(hash));
    deferred.replyHeaders.emplace_back(kAccountKeyHeader, std::move(key));
}

std::string Service::updateCountry(const Form& f, Deferred& deferred)
{
    auto id = f.get("id");
    if (!id || !isDecimalId(*id))
        return kMalformed;
    if (!keyAccepted(*id, deferred, true))
        return "e2";
    ProfileChange ch;
    if (auto name = f.get("player1"); name && !name->empty())
    {
        auto normal = normalizeName(*name);
        if (!normal)
            return kMalformed;
        ch.nameKey = nameKey(*normal);
        ch.name = std::move(*normal);
    }
    if (auto c = f.get("country"); !isNullValue(c))
    {
        ch.country = parseCountry(*c);
        if (!ch.country)
            return kMalformed;
    }
    std::optional<std::string> claimedFacebook;
    if (auto fb = f.get("fbID"); !isNullValue(fb))
    {
        if (!isDecimalId(*fb))
            return kMalformed;
        claimedFacebook = *fb;
    }
    std::lock_guard order(writeOrder_);
    // The update proves nothing about who sends it, so it never binds a Facebook id: the game sends the one
    // the account already has (or "NULL"), and any other is refused. A Facebook id is only ever given at
    // account creation.
    if (claimedFacebook)
    {
        auto current = findPlayer(*id);
        if (!current || current->fbId != claimedFacebook)
            return "e2";
    }
    Player before;
    switch (store_->updateProfile(*id, ch, &before))
    {
    case ProfileResult::UnknownPlayer:
    case ProfileResult::NameTaken:
    case ProfileResult::FacebookTaken:
        return "e2";
    case ProfileResult::Updated:
        break;
    }
    Player after = before; // with the revision of this change, where the store keeps one
    after.name = ch.name.value_or(before.name);
    after.country = ch.country.value_or(before.country);
    std::unique_lock view(view_);
    if (rows_)
        applyRowLocked(after);
    else if (ch.country && *ch.country != before.country)
        index_.move(before.country, before.rankKey, *ch.country, before.rankKey);
    return "OK";
}

std::optional<std::string> Service::createUser(const Form& f, const std::string& address, Deferred& deferred)
{
    auto id = f.get("id"), name = f.get("player1"), pwd = f.get("pwd");
    if (!id || !isDecimalId(*id) || *id == "0" || !name || !pwd || pwd->empty() || pwd->size() > kMaxSecret)
        return kMalformed;
    NewPlayer n;
    n.player.id = *id;
    auto normal = normalizeName(*name);
    if (!normal)
        return kMalformed;
    n.player.name = std::move(*normal);
    n.nameKey = nameKey(n.player.name);
    if (auto c = f.get("country"); !isNullValue(c))
    {
        auto country = parseCountry(*c);
        if (!country)
            return kMalformed;
        n.player.country = *country;
    }
    else
    {
        n.player.country = kCountryDefault;
    }
    if (auto fb = f.get("fbID"); !isNullValue(fb))
    {
        if (!isDecimalId(*fb))
            return kMalformed;
        n.player.fbId = *fb;
    }
    // A social account is made only for the owner of its social id, proven by the Graph endpoint.
    std::string token;
    if (n.player.fbId)
    {
        if (!graph_)
            return kInternal;
        token = headerOf(deferred, kSocialTokenHeader);
        if (!plausibleToken(token))
            return kMalformed;
    }
    if (store_->credentials(n.nameKey))
        return "e2"; // spare the hashing for a name we know is taken
    HashPool& pool = n.player.fbId ? *graphPool_ : *pool_;
    // A full queue, or too many new accounts from this address: a server failure, at once.
    if (!pool.reserve())
        return kInternal;
    if (!newAccounts_.take(addressKey(address), AddressRate::Clock::now()))
    {
        pool.release();
        return kInternal;
    }
    if (n.player.fbId)
    {
        deferred.asksGraph = true;
        deferred.hashJob = [this, n = std::move(n), token](Deferred& deferred) mutable
        {
            if (auto refused = graphRefusal(graph_->owner(token, *n.player.fbId)))
                return *refused;
            // Its "password" is its public social id: none is kept, and it never signs in with one.
            return finishCreate(n, {}, deferred);
        };
        return std::nullopt;
    }
    deferred.hashJob = [this, n = std::move(n), secret = *pwd](Deferred& deferred) mutable
    { return finishCreate(n, secret, deferred); };
    return std::nullopt;
}

// On a hashing thread (or a Graph one, for a social account, without a secret).
std::string Service::finishCreate(NewPlayer& n, const std::string& secret, Deferred& deferred)
{
    if (!secret.empty())
        n.passwordHash = hasher_.hash(secret);
    std::string key = newAccountKey();
    n.keyHash = accountKeyHash(key);
    n.player.score = 0;
    n.player.rankKey = makeRankKey(0, store_->nextSeq());
    std::lock_guard order(writeOrder_);
    switch (store_->create(n))
    {
    case CreateResult::Created:
    {
        deferred.replyHeaders.emplace_back(kAccountKeyHeader, std::move(key));
        keys_->set(n.player.id, *n.keyHash);
        if (!rows_)
        {
            std::unique_lock view(view_);
            index_.add(n.player.country, n.player.rankKey);
            return "OK";
        }
        // As the store holds it, with its revision, where the store keeps revisions: a change of the new
        // player through another process may already have arrived.
        Player row = n.player;
        if (following_)
        {
            try
            {
                auto stored = store_->find(n.player.id);
                if (!stored)
                    return "OK"; // removed already: the stream tells
                row = std::move(*stored);
            }
            catch (const std::exception&)
            {
                return "OK"; // created; the stream brings the row in a moment
            }
        }
        std::unique_lock view(view_);
        applyRowLocked(row);
        return "OK";
    }
    case CreateResult::NameTaken:
    case CreateResult::FacebookTaken:
        return "e2";
    case CreateResult::IdTaken:
        return kMalformed;
    }
    return kInternal;
}

std::optional<std::string> Service::loginUser(const Form& f, const std::string& address, Deferred& deferred)
{
    auto name = f.get("player1"), pwd = f.get("pwd");
    if (!name || !pwd || name->size() > 4 * 40 + 64 || pwd->size() > kMaxSecret)
        return kMalformed;
    std::string key = nameKey(normalizeName(*name).value_or(*name));
    const std::string from = addressKey(address);
    auto now = LoginLimiter::Clock::now();
    // One address signs in successfully at most so often: a flood with one valid account stops here.
    if (!signIns_.allowed(from, now))
        return "[]";
    if (!pool_->reserve())
        return kInternal;
    // Locks and the slow-down refuse here, before any hashing, so that tries at a locked account cost
    // nothing. Each lock is the asker's own doing (its address, or its address with this account), and
    // unknown names are counted and slowed like real ones, so a refusal tells nothing about the account.
    if (!limiter_.admit(key, from, now))
    {
        pool_->release();
        return "[]";
    }
    deferred.hashJob = [this, key = std::move(key), secret = *pwd, from](Deferred& deferred) -> std::string
    {
        // A name without an account, an account without a password and a social account (whose
        // "password" is its public id) spend the same work as a wrong password, so that none shows.
        auto cred = store_->credentials(key);
        if (!cred || cred->social || cred->passwordHash.empty())
        {
            hasher_.burn(secret);
            return "[]";
        }
        if (!hasher_.verify(cred->passwordHash, secret))
            return "[]";
        auto now = LoginLimiter::Clock::now();
        limiter_.succeeded(key, from, now);
        signIns_.record(from, now);
        issueKey(cred->id, deferred);
        return nlohmann::json::array({nlohmann::json::array({cred->name, cred->id, cred->country})}).dump();
    };
    return std::nullopt;
}

std::optional<std::string> Service::checkUser(const Form& f, Deferred& deferred)
{
    auto fb = f.get("id");
    if (!fb || !isDecimalId(*fb))
        return kMalformed;
    // The social id is public (it is on every board row): only its owner's token turns it into an account.
    if (!graph_)
        return kInternal;
    std::string token = headerOf(deferred, kSocialTokenHeader);
    if (!plausibleToken(token))
        return kMalformed;
    if (!graphPool_->reserve())
        return kInternal;
    deferred.asksGraph = true;
    deferred.hashJob = [this, fb = *fb, token](Deferred& deferred) -> std::string
    {
        if (auto refused = graphRefusal(graph_->owner(token, fb)))
            return *refused;
        auto id = store_->idByFacebook(fb);
        if (!id)
            return "NONE";
        issueKey(*id, deferred);
        return "e2" + *id;
    };
    return std::nullopt;
}

std::string Service::promoList(const Form& f)
{
    auto app = parseWhole(f.get("appID").value_or(""), 1'000'000);
    auto os = parseWhole(f.get("os").value_or(""), 1'000'000);
    if (!app || !os)
        return "[]";
    return promoReply(promo_, static_cast<int>(*app), static_cast<int>(*os));
}

size_t Service::hashThreads() const
{
    return pool_->threads();
}

} // namespace mh
