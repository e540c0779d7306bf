/*
 * Keeps leaderboards in Redis as copies of what the store holds: one world board and one per
 * country, each a sorted set for the order, a hash of row texts and a ready marker. Reads and
 * writes go through two Lua scripts, sent by a small cluster client that pipelines commands per
 * node and retries redirected ones. Writes carry a revision, so late or repeated ones do no harm.
 * A failed write marks the boards as outdated, and a watcher thread then rebuilds them from the
 * store under a lock held in Redis. Markers are removed before a rebuild wipes data and set again
 * after the load.
 */
#include "redis_boards.h"

#include "board_index.h"
#include "log.h"
#include "outage_log.h"

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <hiredis/hiredis.h>

namespace mh
{

// Maps a key to a double so that a smaller key gives a smaller score, as ZRANGE needs. The bits of
// positive doubles, read as integers, sort like the doubles themselves, so distinct keys stay
// distinct even above 2^53, where a plain conversion would round. Key 0 becomes -2.0, key 2^62
// becomes 0.0 and the largest key the double just below 2.0. Keys must not be negative.
double redisScoreOfKey(int64_t key)
{
    // Centring on 2^62 keeps the magnitude at or below 2^62, the bit pattern of 2.0, so infinities
    // and NaN cannot appear.
    int64_t m = key - (int64_t{1} << 62);
    if (m >= 0)
        return std::bit_cast<double>(m);
    // Negative values are mirrored: the magnitude is cast and the sign put back, because the bits
    // of negative doubles sort the wrong way round.
    return -std::bit_cast<double>(-m);
}

// Exact inverse of redisScoreOfKey: -2.0 gives 0 and 0.0 gives 2^62. Negative zero also gives
// 2^62, as its magnitude has no bits set.
int64_t keyOfRedisScore(double score)
{
    int64_t m = std::signbit(score) ? -std::bit_cast<int64_t>(-score) : std::bit_cast<int64_t>(score);
    return m + (int64_t{1} << 62);
}

// Seventeen significant digits are enough for a double to survive the trip through text unchanged;
// with fewer, neighbouring keys could fall together in the sorted set.
std::string redisScoreText(double score)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", score);
    return text;
}

namespace
{

// Reads a board: its top 20, a player's window (the row with up to 10 above and 9 below, shifted at either
// end so that 20 rows show whenever the board has them), or one player's row; all from one snapshot.
// KEYS: the board's sorted set, its rows, its ready marker. ARGV: "top" | "around" | "row", player id.
// Reply: {1, first ordinal, first rank, id, row, id, row, ...}, or {0} when the player is not on the board.
const char* kReadScript = R"LUA(
if redis.call('EXISTS', KEYS[3]) == 0 then
  return redis.error_reply('NOTREADY the boards are being loaded')
end
if ARGV[1] == 'row' then
  local row = redis.call('HGET', KEYS[2], ARGV[2])
  if not row or string.match(row, '^%d+\t%-$') then return {0} end
  return {1, 0, 0, ARGV[2], row}
end
local first, last
if ARGV[1] == 'top' then
  first, last = 0, 19
else
  local r = redis.call('ZRANK', KEYS[1], ARGV[2])
  if not r then return {0} end
  local n = redis.call('ZCARD', KEYS[1])
  local before, after = r, n - 1 - r
  local above = math.min(10, before)
  local below = math.min(19 - above, after)
  above = math.min(before, 19 - below)
  first, last = r - above, r + below
end
local ids = redis.call('ZRANGE', KEYS[1], first, last)
if #ids == 0 then return {1, 1, 1} end
local rows = redis.call('HMGET', KEYS[2], unpack(ids))
for i = 1, #ids do
  if not rows[i] then return redis.error_reply('ERR a ranked player has no row') end
end
local rank = 1
if first > 0 then
  -- 1 + the players with a better score than the first row's: those whose key is below the first key
  -- of that score, (16777215 - best) * 2^39, as its sorted-set score (see redisScoreOfKey).
  local best = tonumber(string.match(rows[1], '^%d+\t%d+\t(%d+)'))
  local t = (16777215 - best) - 8388608
  local negative = t < 0
  if negative then t = -t end
  local bits = t * 549755813888
  local e = math.floor(bits / 4503599627370496)
  local mantissa = bits - e * 4503599627370496
  local d
  if e == 0 then d = math.ldexp(mantissa, -1074) else d = math.ldexp(4503599627370496 + mantissa, e - 1075) end
  if negative then d = -d end
  rank = 1 + redis.call('ZCOUNT', KEYS[1], '-inf', '(' .. string.format('%.17g', d))
end
local out = {1, first + 1, rank}
for i = 1, #ids do
  out[#out + 1] = ids[i]
  out[#out + 1] = rows[i]
end
return out
)LUA";

// Writes rows of one board, each only when its revision is newer than the one the board has.
// KEYS: the board's sorted set, its rows. ARGV: triples of player id, sorted-set score, row
// ("REV\tcountry\tbest\tkey\tfb\tname", or "REV\t-" when the player left the board).
const char* kWriteScript = R"LUA(
local applied = 0
for i = 1, #ARGV, 3 do
  local id, value = ARGV[i], ARGV[i + 2]
  local rev = tonumber(string.match(value, '^%d+'))
  local current = redis.call('HGET', KEYS[2], id)
  if not current or tonumber(string.match(current, '^%d+')) < rev then
    if string.match(value, '^%d+\t%-$') then
      redis.call('ZREM', KEYS[1], id)
    else
      redis.call('ZADD', KEYS[1], ARGV[i + 1], id)
    end
    redis.call('HSET', KEYS[2], id, value)
    applied = applied + 1
  end
end
return applied
)LUA";

// The values index sha_, and kScriptCount sizes it. A further script needs its own case in
// scriptText, which answers everything but kRead with the write script.
enum Script
{
    kRead,
    kWrite,
    kScriptCount
};
const char* scriptText(int s)
{
    return s == kRead ? kReadScript : kWriteScript;
}

// CRC16 (XMODEM), the hash of Redis Cluster's key slots.
uint16_t crc16(std::string_view data)
{
    // Built once, on the first call. Entry i is the CRC of the single byte i: for i = 1 the bit
    // reaches 0x8000 after seven shifts, and the eighth drops it and leaves 0x1021.
    static const auto table = []
    {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i)
        {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t[static_cast<size_t>(i)] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    // Reading the bytes as unsigned keeps characters above 127 from turning into negative values
    // in the index.
    for (unsigned char ch : data)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ ch) & 0xff]);
    return crc;
}

// Gives the slot, 0 to 16383, that the cluster assigns to a key. If the key has a non-empty part
// in braces, that part alone is hashed, so "{p:w}:keys" and "{p:w}:rows" share the slot of "p:w".
int slotOfKey(std::string_view key)
{
    size_t open = key.find('{');
    if (open != std::string_view::npos)
    {
        size_t close = key.find('}', open + 1);
        // With empty braces, or no closing brace, the whole key is hashed. The client must follow
        // the server here, or its commands go to the wrong node.
        if (close != std::string_view::npos && close > open + 1)
            key = key.substr(open + 1, close - open - 1);
    }
    return crc16(key) & 16383;
}

struct ReplyFree
{
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// Null, nil, integer and array replies give an empty string, so a GET of a missing key reads as
// empty instead of failing.
std::string text(const redisReply* r)
{
    return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS || r->type == REDIS_REPLY_ERROR)
               ? std::string(r->str, r->len)
               : std::string();
}

bool startsWith(std::string_view s, std::string_view p)
{
    return s.substr(0, p.size()) == p;
}

} // namespace

// Connections to every node, found from CLUSTER SLOTS (or the one server when it is no cluster), leased
// one set per thread; commands pipelined per node, redirections and lost scripts followed.
class RedisBoards::Cluster
{
public:
    struct Command
    {
        std::vector<std::string> args;
        // Must be the slot of the keys in args: it chooses the node, and nothing compares the two.
        int slot = 0;
    };

    // Starts with the given server as owner of all 16384 slots, which is what lets refreshSlots
    // send its first command. Scripts are loaded after that, when the nodes are known. Throws if
    // the server cannot be reached.
    Cluster(const std::string& host, uint16_t port)
    {
        nodes_.push_back({host, port});
        owner_.assign(16384, 0);
        refreshSlots();
        for (size_t n = 0; n < nodeCount(); ++n)
            loadScripts(n);
    }
    ~Cluster()
    {
        // links_ holds each set of connections ever made, while free_ repeats some of the same
        // pointers, so deleting from links_ alone frees them once. No lease may be alive by now.
        for (Link* l : links_)
        {
            for (redisContext* c : l->contexts)
                if (c)
                    redisFree(c);
            delete l;
        }
    }

    // Replies in the order of the commands; a failure of the connection throws.
    std::vector<Reply> run(const std::vector<Command>& commands)
    {
        std::vector<Reply> replies(commands.size());
        // Indexes of the commands still without a final reply. Retrying these alone keeps a
        // command that has succeeded from being sent twice.
        std::vector<size_t> pending(commands.size());
        for (size_t i = 0; i < commands.size(); ++i)
            pending[i] = i;
        Lease lease(*this);
        for (int attempt = 0; attempt < 5 && !pending.empty(); ++attempt)
        {
            // The first retry follows at once, since a fresh slot map usually settles it. The
            // three after that wait 100 ms each, to give a failover or a slot migration time to
            // finish.
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(attempt > 1 ? 100 : 0));
            std::unordered_map<size_t, std::vector<size_t>> byNode;
            {
                // The lock covers the grouping alone. The indexes stay good after it is released,
                // because nodes_ grows but never shrinks.
                std::shared_lock lock(slotsMutex_);
                for (size_t i : pending)
                    byNode[owner_[static_cast<size_t>(commands[i].slot)]].push_back(i);
            }
            // Appending just fills hiredis's output buffer; the bytes leave when the first reply
            // of that node is read. Everything for a node therefore travels together.
            for (auto& [node, list] : byNode)
            {
                redisContext* c = lease.context(node);
                for (size_t i : list)
                    append(c, commands[i].args);
            }
            std::vector<size_t> again;
            bool moved = false;
            for (auto& [node, list] : byNode)
            {
                // A connection returns replies in the order its commands were appended, so walking
                // the same list again pairs each reply with its command.
                for (size_t i : list)
                {
                    Reply r = lease.read(node);
                    std::string err = r->type == REDIS_REPLY_ERROR ? text(r.get()) : std::string();
                    if (startsWith(err, "MOVED") || startsWith(err, "ASK") || startsWith(err, "TRYAGAIN") ||
                        startsWith(err, "CLUSTERDOWN"))
                    {
                        // TRYAGAIN and CLUSTERDOWN are retried without asking for a new slot map,
                        // as they name no other owner.
                        moved = moved || startsWith(err, "MOVED") || startsWith(err, "ASK");
                        again.push_back(i);
                    }
                    else if (startsWith(err, "NOSCRIPT"))
                    {
                        again.push_back(i);
                        scriptsLost_ = true; // loaded again before the retry
                    }
                    else
                    {
                        // Other error replies, such as NOTREADY from the read script, are handed
                        // back as replies. Callers have to look at the type themselves.
                        replies[i] = std::move(r);
                    }
                }
            }
            // This takes a lease of its own while the current one is still held, so it works on a
            // different set of connections.
            if (moved)
                refreshSlots();
            // The SHA depends on the script's text alone, so EVALSHA commands already built stay
            // valid after the reload.
            reloadScriptsIfLost();
            pending = std::move(again);
        }
        if (!pending.empty())
            throw std::runtime_error("redis: the cluster kept redirecting");
        return replies;
    }

    // One command on one node (INFO, SCRIPT LOAD).
    Reply runOn(size_t node, const std::vector<std::string>& args)
    {
        Lease lease(*this);
        append(lease.context(node), args);
        // Sent once, with no retry: an error reply goes back to the caller, and a failed
        // connection throws.
        return lease.read(node);
    }

    size_t nodeCount()
    {
        std::shared_lock lock(slotsMutex_);
        return nodes_.size();
    }
    size_t nodeOfSlot(int slot)
    {
        std::shared_lock lock(slotsMutex_);
        return owner_[static_cast<size_t>(slot)];
    }
    const std::string& sha(int script) const { return sha_[static_cast<size_t>(script)]; }

    void refreshSlots()
    {
        Reply r;
        // Asks the known nodes in turn until one answers, so the loss of one node does not stop
        // the refresh. When the last one fails too, its exception goes to the caller, so r is set
        // after the loop.
        for (size_t n = 0; n < nodeCount() && !r; ++n)
        {
            try
            {
                r = runOn(n, {"CLUSTER", "SLOTS"});
            }
            catch (const std::exception&)
            {
                if (n + 1 == nodeCount())
                    throw;
            }
        }
        if (r->type == REDIS_REPLY_ERROR)
            return; // not a cluster: every slot is on the one server
        // Taken after the network call, so a slow node does not hold up threads that are looking
        // up slots.
        std::unique_lock lock(slotsMutex_);
        for (size_t i = 0; i < r->elements; ++i)
        {
            const redisReply* range = r->element[i];
            if (range->elements < 3 || range->element[2]->elements < 2)
                continue;
            const redisReply* master = range->element[2];
            std::string host = text(master->element[0]);
            // A nil host reads as empty through text; the host of the first node, the one given to
            // the constructor, stands in for it.
            if (host.empty())
                host = nodes_[0].host;
            auto port = static_cast<uint16_t>(master->element[1]->integer);
            size_t node = 0;
            while (node < nodes_.size() && !(nodes_[node].host == host && nodes_[node].port == port))
                ++node;
            // Nodes are added at the end and never removed, because owner_ and the connection sets
            // refer to them by index. A node first met after construction may lack the scripts;
            // its NOSCRIPT reply then has them loaded.
            if (node == nodes_.size())
                nodes_.push_back({host, port});
            // Both ends of the range belong to it: 0 to 5460 covers 5461 slots.
            for (long long s = range->element[0]->integer; s <= range->element[1]->integer; ++s)
                owner_[static_cast<size_t>(s)] = node;
        }
    }

private:
    struct Node
    {
        std::string host;
        uint16_t port;
    };
    struct Link
    {
        // Indexed like nodes_; null where no connection has been opened or the last one failed.
        std::vector<redisContext*> contexts;
    };
    // Exclusive use of one Link for the life of the object. hiredis contexts cannot be shared
    // between threads, and replies would get mixed up. The pool grows to the largest number of
    // leases held at once and then reuses its links.
    class Lease
    {
    public:
        explicit Lease(Cluster& c)
            : cluster_(c)
        {
            std::lock_guard lock(c.poolMutex_);
            if (c.free_.empty())
            {
                link_ = new Link;
                c.links_.push_back(link_);
            }
            else
            {
                link_ = c.free_.back();
                c.free_.pop_back();
            }
        }
        ~Lease()
        {
            std::lock_guard lock(cluster_.poolMutex_);
            cluster_.free_.push_back(link_);
        }
        redisContext* context(size_t node)
        {
            // The link may date from before a refresh that added nodes, so it is widened when
            // needed.
            if (link_->contexts.size() <= node)
                link_->contexts.resize(node + 1, nullptr);
            // A reference, so that the new connection is stored in the link. If connect throws,
            // the entry stays null and the next use tries again.
            redisContext*& c = link_->contexts[node];
            if (!c)
                c = cluster_.connect(node);
            return c;
        }
        // The next reply on the node's connection; a failed connection is closed and throws.
        Reply read(size_t node)
        {
            redisContext* c = context(node);
            void* raw = nullptr;
            if (redisGetReply(c, &raw) != REDIS_OK)
            {
                // The message is copied first, as errstr lives inside the context that is freed
                // next.
                std::string why = c->errstr;
                redisFree(c);
                // Clearing the entry makes the next context call reconnect, and keeps the
                // destructor from freeing the connection twice.
                link_->contexts[node] = nullptr;
                throw std::runtime_error("redis: " + why);
            }
            return Reply(static_cast<redisReply*>(raw));
        }

    private:
        Cluster& cluster_;
        Link* link_;
    };

    redisContext* connect(size_t node)
    {
        // Works on a copy, so the lock is not held during a connect that may take two seconds.
        Node n;
        {
            std::shared_lock lock(slotsMutex_);
            n = nodes_[node];
        }
        timeval timeout{2, 0};
        redisContext* c = redisConnectWithTimeout(n.host.c_str(), n.port, timeout);
        if (!c || c->err)
        {
            std::string why = c ? c->errstr : "out of memory";
            if (c)
                redisFree(c);
            throw std::runtime_error("redis: cannot connect to " + n.host + ":" + std::to_string(n.port) + ": " +
                                     why);
        }
        // The same two seconds then limit each later read and write, so a hung server shows up as
        // an exception and not as a stuck thread.
        redisSetTimeout(c, timeout);
        redisEnableKeepAlive(c);
        return c;
    }
    static void append(redisContext* c, const std::vector<std::string>& args)
    {
        std::vector<const char*> argv;
        std::vector<size_t> lengths;
        argv.reserve(args.size());
        lengths.reserve(args.size());
        for (const auto& a : args)
        {
            // Passing lengths along with the pointers lets arguments hold any bytes, spaces and
            // zeros included.
            argv.push_back(a.data());
            lengths.push_back(a.size());
        }
        if (redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()) != REDIS_OK)
            throw std::runtime_error("redis: out of memory");
    }
    void loadScripts(size_t node)
    {
        for (int s = 0; s < kScriptCount; ++s)
        {
            Reply r = runOn(node, {"SCRIPT", "LOAD", scriptText(s)});
            if (r->type != REDIS_REPLY_STRING)
                throw std::runtime_error("redis: cannot load a script: " + text(r.get()));
            // Nodes given the same text return the same SHA, so one entry per script serves the
            // whole cluster.
            sha_[static_cast<size_t>(s)] = text(r.get());
        }
    }

public:
    // Loads the scripts again on every node after one lost them (a restart); called before a retry.
    void reloadScriptsIfLost()
    {
        // The exchange lets one thread do the reload. Another that retries meanwhile may meet
        // NOSCRIPT again and spends one more of its attempts.
        if (!scriptsLost_.exchange(false))
            return;
        for (size_t n = 0; n < nodeCount(); ++n)
            loadScripts(n);
    }

private:
    // Guards nodes_ and owner_: shared for lookups, exclusive while refreshSlots changes them.
    std::shared_mutex slotsMutex_;
    std::vector<Node> nodes_;
    std::vector<size_t> owner_; // node of each slot
    std::array<std::string, kScriptCount> sha_;
    std::atomic<bool> scriptsLost_{false};
    // Guards links_ and free_, not the connections themselves, which belong to whoever holds the
    // lease.
    std::mutex poolMutex_;
    // links_ owns every set for the final cleanup; free_ lists those not leased at the moment.
    std::vector<Link*> links_, free_;
};

namespace
{

// The world board and one per country. Loops number the boards from -1, the world, so board + 1 is
// the index into an array of this size.
constexpr int kBoards = 1 + kCountryCount;

// With prefix "p", the world gives "{p:w}" and country 7 gives "{p:7}". The braces put all keys of
// one board in one slot, which a script with several keys requires, while different boards can
// spread over the nodes.
std::string boardTag(const std::string& prefix, int board)
{
    return "{" + prefix + ":" + (board < 0 ? std::string("w") : std::to_string(board)) + "}";
}

// "REV\tcountry\tbest\tkey\tfb\tname"
std::string rowText(const Player& p)
{
    std::string t = std::to_string(p.revision);
    t += '\t';
    t += std::to_string(p.country);
    t += '\t';
    t += std::to_string(p.score);
    t += '\t';
    t += std::to_string(p.rankKey);
    t += '\t';
    // Without an id the field is left empty but its tab is still written, so parseRow finds five
    // tabs in either case.
    if (p.fbId)
        t += *p.fbId;
    t += '\t';
    t += p.name;
    return t;
}

// Splits at the first five tabs and takes the rest as the name, which may therefore contain tabs.
// Too few tabs, as in the "REV\t-" of a player who left, gives false with out untouched.
bool parseRow(std::string_view id, std::string_view t, Player* out)
{
    std::array<std::string_view, 5> f;
    for (size_t i = 0; i < f.size(); ++i)
    {
        size_t tab = t.find('\t');
        if (tab == std::string_view::npos)
            return false;
        f[i] = t.substr(0, tab);
        t.remove_prefix(tab + 1);
    }
    // strtoll needs a terminated string, which a view into the row is not, hence the copy. Text
    // that is no number gives 0.
    auto number = [](std::string_view s) { return std::strtoll(std::string(s).c_str(), nullptr, 10); };
    out->id.assign(id);
    out->revision = number(f[0]);
    out->country = static_cast<int>(number(f[1]));
    out->score = number(f[2]);
    out->rankKey = number(f[3]);
    // An empty field means no id, so an id that was an empty string also comes back as none.
    if (f[4].empty())
        out->fbId.reset();
    else
        out->fbId = std::string(f[4]);
    out->name.assign(t);
    return true;
}

std::string token()
{
    std::random_device rd;
    return std::to_string(rd()) + std::to_string(rd());
}

} // namespace

RedisBoards::RedisBoards(RedisSettings settings)
    : settings_(std::move(settings))
    , cluster_(std::make_unique<Cluster>(settings_.host, settings_.port))
{
}

RedisBoards::~RedisBoards()
{
    // The watcher uses the cluster and other members, so it has to end before they are destroyed.
    stopWatching();
}

// Can be called again without effect once the thread is joined. If the watcher is in the middle of
// a rebuild, the join waits for that to finish.
void RedisBoards::stopWatching()
{
    {
        // Setting the flag under the mutex keeps it from slipping in between the watcher's test
        // and its wait, where the notification would be lost.
        std::lock_guard lock(watchMutex_);
        stopping_ = true;
    }
    watchCv_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

namespace
{

struct Keys
{
    std::string keys, rows, ready;
    int slot;
};
// The slot is taken from the tag alone; it equals that of the three full keys, because the part in
// braces is the same.
Keys keysOf(const std::string& prefix, int board)
{
    std::string tag = boardTag(prefix, board);
    return {tag + ":keys", tag + ":rows", tag + ":ready", slotOfKey(tag)};
}

} // namespace

std::optional<BoardSlice> readBoard(RedisBoards::Cluster& cluster, const std::string& prefix, int board,
                                    const char* mode, const std::string& id);

namespace
{

// The node's run_id changes at every start of the Redis server, whatever it reloaded from its files.
std::string runIdOf(RedisBoards::Cluster& cluster, size_t node)
{
    Reply r = cluster.runOn(node, {"INFO", "server"});
    std::string info = text(r.get());
    size_t at = info.find("run_id:");
    if (at == std::string::npos)
        throw std::runtime_error("redis: INFO gave no run_id");
    size_t end = info.find_first_of("\r\n", at);
    // Skips the seven characters of "run_id:" and stops before the line end: "run_id:ab12\r\n"
    // gives "ab12".
    return info.substr(at + 7, end - at - 7);
}

// The run_id of the node that holds a slot, asked once per node.
class RunIds
{
public:
    explicit RunIds(RedisBoards::Cluster& cluster)
        : cluster_(cluster)
    {
    }
    const std::string& ofSlot(int slot)
    {
        size_t node = cluster_.nodeOfSlot(slot);
        // Answers are kept for the life of this object, so a new one is needed for each check; an
        // old one would miss a restart.
        auto it = known_.find(node);
        if (it == known_.end())
            it = known_.emplace(node, runIdOf(cluster_, node)).first;
        return it->second;
    }

private:
    RedisBoards::Cluster& cluster_;
    std::unordered_map<size_t, std::string> known_;
};

} // namespace

// True when the world's source key names this store and each ready marker equals the run_id of the
// node now holding that board. A restarted node, or a replica that took over, has another run_id,
// so its markers no longer match even if the data survived.
bool RedisBoards::boardsCurrent(const std::string& identity)
{
    cluster_->reloadScriptsIfLost();
    std::vector<Cluster::Command> cmds;
    const std::string world = boardTag(settings_.prefix, BoardIndex::kWorld);
    // The source comes first in the batch, so the marker of board b is reply b + 2: the world, -1,
    // is reply 1.
    cmds.push_back({{"GET", world + ":source"}, slotOfKey(world)});
    for (int b = -1; b < kCountryCount; ++b)
    {
        Keys k = keysOf(settings_.prefix, b);
        cmds.push_back({{"GET", k.ready}, k.slot});
    }
    auto replies = cluster_->run(cmds);
    if (text(replies[0].get()) != identity)
        return false;
    RunIds runIds(*cluster_);
    for (int b = -1; b < kCountryCount; ++b)
        if (text(replies[static_cast<size_t>(b + 2)].get()) != runIds.ofSlot(keysOf(settings_.prefix, b).slot))
            return false;
    return true;
}

size_t RedisBoards::worldSize()
{
    Keys k = keysOf(settings_.prefix, BoardIndex::kWorld);
    auto r = cluster_->run({{{"ZCARD", k.keys}, k.slot}});
    return static_cast<size_t>(r[0]->integer);
}

// Returns the number of players on the world board, after rebuilding if needed. Blocks while
// another process rebuilds, and throws when Redis or the store fails.
size_t RedisBoards::ensureLoaded(Store& store)
{
    const std::string identity = store.identity();
    if (identity.empty())
        throw std::runtime_error("redis: the boards need --postgres");
    const std::string world = boardTag(settings_.prefix, BoardIndex::kWorld);
    const int worldSlot = slotOfKey(world);
    // Stays 0 unless this call does the rebuild itself.
    lastRebuildSeconds_ = 0;
    for (;;)
    {
        if (boardsCurrent(identity))
            return worldSize();
        // One process rebuilds; the others wait until the boards are current.
        std::string mine = token();
        // NX lets a single caller win, and the 30 s expiry frees the lock if its holder dies. The
        // winner gets a status reply, the others nil.
        auto r = cluster_->run({{{"SET", world + ":lock", mine, "NX", "PX", "30000"}, worldSlot}});
        if (r[0]->type == REDIS_REPLY_STATUS)
        {
            size_t n = 0;
            try
            {
                n = rebuild(store, identity);
            }
            catch (...)
            {
                // Released on failure too, so that another process can try at once instead of
                // waiting for the expiry.
                cluster_->run({{{"DEL", world + ":lock"}, worldSlot}});
                throw;
            }
            cluster_->run({{{"DEL", world + ":lock"}, worldSlot}});
            return n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The caller must hold the world's lock. Returns the number of players loaded; an exception on the
// way leaves the boards marked as not current.
size_t RedisBoards::rebuild(Store& store, const std::string& identity)
{
    auto t0 = std::chrono::steady_clock::now();
    const std::string world = boardTag(settings_.prefix, BoardIndex::kWorld);
    const int worldSlot = slotOfKey(world);
    // Readers stop at the missing markers; writers go on (their rows carry newer revisions than the store's
    // snapshot read below, so the load never overwrites them).
    {
        std::vector<Cluster::Command> stop, wipe;
        stop.push_back({{"DEL", world + ":source"}, worldSlot});
        for (int b = -1; b < kCountryCount; ++b)
        {
            Keys k = keysOf(settings_.prefix, b);
            stop.push_back({{"DEL", k.ready}, k.slot});
            wipe.push_back({{"UNLINK", k.keys, k.rows}, k.slot});
        }
        // A separate trip before the wipe: with a marker still in place, a reader would take an
        // emptied board for one without players.
        cluster_->run(stop);
        cluster_->run(wipe);
    }
    // Small batches, because a script blocks its node while it runs. One trip carries up to 64
    // calls of 200 rows, 12,800 rows in all.
    constexpr size_t kRowsPerCall = 200, kCallsPerTrip = 64;
    std::vector<std::vector<std::string>> pendingArgs(static_cast<size_t>(kBoards));
    std::vector<Cluster::Command> trip;
    auto lastLockRefresh = std::chrono::steady_clock::now();
    auto flushTrip = [&]
    {
        if (trip.empty())
            return;
        auto replies = cluster_->run(trip);
        // run passes script errors back as replies; without this test rows would be missing from a
        // board that is then marked ready.
        for (auto& r : replies)
            if (r->type == REDIS_REPLY_ERROR)
                throw std::runtime_error("redis: loading the boards: " + text(r.get()));
        trip.clear();
        // The lock expires after 30 s and a long load extends it here, after a trip, at most once
        // in five seconds. Trips must keep coming for it to last.
        if (std::chrono::steady_clock::now() - lastLockRefresh > std::chrono::seconds(5))
        {
            cluster_->run({{{"PEXPIRE", world + ":lock", "30000"}, worldSlot}});
            lastLockRefresh = std::chrono::steady_clock::now();
        }
    };
    auto flushBoard = [&](int board)
    {
        auto& args = pendingArgs[static_cast<size_t>(board + 1)];
        if (args.empty())
            return;
        Keys k = keysOf(settings_.prefix, board);
        Cluster::Command c;
        c.slot = k.slot;
        // The "2" tells Redis that the next two arguments are keys; the row triples follow them as
        // ARGV.
        c.args = {"EVALSHA", cluster_->sha(kWrite), "2", k.keys, k.rows};
        for (auto& a : args)
            c.args.push_back(std::move(a));
        args.clear();
        trip.push_back(std::move(c));
        if (trip.size() >= kCallsPerTrip)
            flushTrip();
    };
    size_t n = 0;
    store.scanPlayers(
        [&](const Player& p)
        {
            std::string score = redisScoreText(redisScoreOfKey(p.rankKey));
            std::string row = rowText(p);
            // A player's row goes to the world and to their country. The country must be below
            // kCountryCount, as it indexes pendingArgs.
            for (int board : {static_cast<int>(BoardIndex::kWorld), p.country})
            {
                auto& args = pendingArgs[static_cast<size_t>(board + 1)];
                args.push_back(p.id);
                args.push_back(score);
                args.push_back(row);
                // Three strings make one row, so 600 strings are a full batch.
                if (args.size() >= 3 * kRowsPerCall)
                    flushBoard(board);
            }
            ++n;
        });
    // Sends the batches that never filled up. This comes before the last flushTrip, as flushBoard
    // may only add to the trip.
    for (int b = -1; b < kCountryCount; ++b)
        flushBoard(b);
    flushTrip();
    // Ready: each board marked with the run_id of its node, the source last.
    std::vector<Cluster::Command> ready;
    RunIds runIds(*cluster_);
    for (int b = -1; b < kCountryCount; ++b)
    {
        Keys k = keysOf(settings_.prefix, b);
        ready.push_back({{"SET", k.ready, runIds.ofSlot(k.slot)}, k.slot});
    }
    cluster_->run(ready);
    // boardsCurrent tests this key, so a rebuild that stops earlier leaves it missing and the next
    // check starts over.
    cluster_->run({{{"SET", world + ":source", identity}, worldSlot}});
    lastRebuildSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    logLine("Redis boards rebuilt from the store: %zu players in %.2f s", n, lastRebuildSeconds_);
    return n;
}

// Does nothing while a watcher exists; after stopWatching a new one can be started. The thread
// keeps a reference to the store, which must outlive it.
void RedisBoards::startWatching(Store& store)
{
    if (watcher_.joinable())
        return;
    stopping_ = false;
    watcher_ = std::thread([this, &store] { watch(store); });
}

void RedisBoards::watch(Store& store)
{
    std::unique_lock lock(watchMutex_);
    while (!stopping_)
    {
        // Wakes after a second, or sooner when writeRows or stopWatching notifies. An early
        // wake-up merely brings the check forward.
        watchCv_.wait_for(lock, std::chrono::seconds(1));
        if (stopping_)
            break;
        // Released during the work, which may take long, so that stopWatching can set its flag
        // meanwhile.
        lock.unlock();
        try
        {
            if (broken_.exchange(false))
            {
                // Some write did not reach Redis: every process must see the boards as outdated.
                const std::string world = boardTag(settings_.prefix, BoardIndex::kWorld);
                cluster_->run({{{"DEL", world + ":source"}, slotOfKey(world)}});
            }
            ensureLoaded(store);
        }
        catch (const std::exception& e)
        {
            // The exception ends here and the loop goes on, so the next try comes about a second
            // later.
            logFailure("Redis boards: %s; leaderboard replies are e3 until they are rebuilt: %s", e.what(),
                       kRedisAdvice);
        }
        lock.lock();
    }
}

// Runs the read script for one board and unpacks its reply. Returns nullopt when the player is not
// on the board; throws when the board has no ready marker, on other script errors and on rows that
// do not parse.
std::optional<BoardSlice> readBoard(RedisBoards::Cluster& cluster, const std::string& prefix, int board,
                                    const char* mode, const std::string& id)
{
    Keys k = keysOf(prefix, board);
    auto replies = cluster.run(
        {{{"EVALSHA", cluster.sha(kRead), "3", k.keys, k.rows, k.ready, mode, id}, k.slot}});
    const redisReply* r = replies[0].get();
    if (r->type == REDIS_REPLY_ERROR)
        throw std::runtime_error("redis: " + text(r));
    if (r->type != REDIS_REPLY_ARRAY || r->elements < 1)
        throw std::runtime_error(
            "redis: unexpected reply to a board read (keys under the prefix changed by hand? flush the "
            "prefix: the boards are rebuilt)");
    if (r->element[0]->integer == 0)
        return std::nullopt;
    BoardSlice s;
    s.firstOrdinal = static_cast<size_t>(r->element[1]->integer);
    s.firstRank = static_cast<size_t>(r->element[2]->integer);
    // Three header values come before the pairs of id and row: 43 elements make 20 rows, and the 3
    // of an empty board make none.
    s.rows.resize((r->elements - 3) / 2);
    for (size_t i = 0; i < s.rows.size(); ++i)
    {
        const redisReply* idr = r->element[3 + 2 * i];
        const redisReply* row = r->element[4 + 2 * i];
        if (!parseRow(std::string_view(idr->str, idr->len), std::string_view(row->str, row->len), &s.rows[i]))
            throw std::runtime_error("redis: a damaged row on a board");
    }
    return s;
}

// Looks in the world board, which has a row for players of every country. A row left behind by a
// removed player counts as not found.
std::optional<Player> RedisBoards::find(const std::string& id)
{
    auto s = readBoard(*cluster_, settings_.prefix, BoardIndex::kWorld, "row", id);
    if (!s || s->rows.empty())
        return std::nullopt;
    return std::move(s->rows.front());
}

BoardSlice RedisBoards::top(int board)
{
    // The dereference relies on the script: its "top" mode never answers {0}, and an empty board
    // comes back as a slice without rows.
    return std::move(*readBoard(*cluster_, settings_.prefix, board, "top", ""));
}

std::optional<BoardSlice> RedisBoards::around(int board, const std::string& id)
{
    // Near the end the window moves up: at position 98, counted from 0, of 100 players, one row
    // below leaves room for 18 above, giving positions 80 to 99.
    return readBoard(*cluster_, settings_.prefix, board, "around", id);
}

// Takes for each board a flat list of id, score and row text, three strings per player. Returns
// false if anything failed; some boards may have taken their rows by then, which the rebuild evens
// out.
bool RedisBoards::writeRows(const std::vector<std::pair<int, std::vector<std::string>>>& boardArgs)
{
    try
    {
        std::vector<Cluster::Command> cmds;
        for (const auto& [board, args] : boardArgs)
        {
            Keys k = keysOf(settings_.prefix, board);
            Cluster::Command c;
            c.slot = k.slot;
            c.args = {"EVALSHA", cluster_->sha(kWrite), "2", k.keys, k.rows};
            c.args.insert(c.args.end(), args.begin(), args.end());
            cmds.push_back(std::move(c));
        }
        auto replies = cluster_->run(cmds);
        for (auto& r : replies)
            if (r->type == REDIS_REPLY_ERROR)
                throw std::runtime_error("redis: " + text(r.get()));
        return true;
    }
    catch (const std::exception& e)
    {
        // The store has the write; the boards are rebuilt from it once Redis answers again.
        broken_ = true;
        watchCv_.notify_all();
        logFailure("a write to the Redis boards failed, they will be rebuilt from the store: %s; %s",
                   e.what(), kRedisAdvice);
        // Tried at once so that other processes notice without waiting for this watcher. A failure
        // here is ignored, because broken_ makes the watcher delete the key later.
        try
        {
            const std::string world = boardTag(settings_.prefix, BoardIndex::kWorld);
            cluster_->run({{{"DEL", world + ":source"}, slotOfKey(world)}});
        }
        catch (const std::exception&)
        {
        }
        return false;
    }
}

// Writes a player's row to the world and country boards and, after a change of country, takes them
// off the old one. The result of writeRows can be dropped, as a failure already leads to a
// rebuild.
void RedisBoards::put(const Player& row, std::optional<int> leftCountry)
{
    std::string score = redisScoreText(redisScoreOfKey(row.rankKey)), text = rowText(row);
    std::vector<std::pair<int, std::vector<std::string>>> args;
    args.push_back({BoardIndex::kWorld, {row.id, score, text}});
    args.push_back({row.country, {row.id, score, text}});
    // The "REV\t-" row removes the player from the order but stays in the hash, so a delayed write
    // with an older revision cannot bring them back. The script does not use the "0" score in this
    // case.
    if (leftCountry && *leftCountry != row.country)
        args.push_back({*leftCountry, {row.id, "0", std::to_string(row.revision) + "\t-"}});
    writeRows(args);
}

// The revision must be newer than that of the player's last row, or the script ignores the
// removal.
bool RedisBoards::drop(const Player& removed)
{
    std::string gone = std::to_string(removed.revision) + "\t-";
    return writeRows({{BoardIndex::kWorld, {removed.id, "0", gone}}, {removed.country, {removed.id, "0", gone}}});
}

// Gathers the changed rows by board, so a batch costs one script call per board. Outcome i belongs
// to raise i, so raises must be at least as long as outcomes.
void RedisBoards::applyRaises(const std::vector<ScoreRaise>& raises, const std::vector<RaiseOutcome>& outcomes)
{
    std::unordered_map<int, size_t> at;
    std::vector<std::pair<int, std::vector<std::string>>> args;
    // Finds or creates the list of a board. The reference holds until the next call, which may
    // grow args and move its elements.
    auto board = [&](int b) -> std::vector<std::string>&
    {
        auto [it, fresh] = at.try_emplace(b, args.size());
        if (fresh)
            args.push_back({b, {}});
        return args[it->second].second;
    };
    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        const RaiseOutcome& o = outcomes[i];
        if (!o.changed)
            continue;
        Player p;
        p.id = raises[i].id;
        p.name = o.name;
        p.fbId = o.fbId;
        p.country = o.country;
        p.score = o.score;
        p.rankKey = o.key;
        p.revision = o.revision;
        std::string score = redisScoreText(redisScoreOfKey(p.rankKey)), text = rowText(p);
        // Changed players from countries 3 and 5 give three lists: the world with six strings, and
        // each country with three.
        for (int b : {static_cast<int>(BoardIndex::kWorld), p.country})
        {
            auto& a = board(b);
            a.push_back(p.id);
            a.push_back(score);
            a.push_back(text);
        }
    }
    if (!args.empty())
        writeRows(args);
}

} // namespace mh
