// mirrorhop-server: the leaderboard server of Pim & Tuk: Mirrorhop.
#include "protocol/form.h"
#include "operations/generate.h"
#include "front/http_server.h"
#include "operations/log.h"
#include "operations/machine.h"
#include "operations/options.h"
#include "stores/postgres/pg_store.h"
#include "accounts/replay_check.h"
#include "protocol/service.h"
#include "stores/sqlite/sqlite_store.h"
#include "stores/store_claim.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include <unistd.h>

using namespace mh;

namespace
{

// PostgreSQL wins when o.postgres is set; otherwise *o.db is read unchecked, so a caller needs one
// of the two to be present. The synchronous setting reaches SQLite only.
std::unique_ptr<Store> openStore(const Options& o, size_t connections)
{
    if (o.postgres)
        return openPgStore(*o.postgres, connections);
    return openSqliteStore(*o.db, connections, o.synchronous);
}

// Why a server cannot take its store, and what the operator can do about it.
const char* storeHeldMessage(const Options& o)
{
    // Splits on o.db just as serve's claim does: on SQLite any other holder blocks a server, while
    // on PostgreSQL servers share the store, and so does --remove-player, whose claim there is not
    // exclusive. That leaves only generation to name in the second message.
    if (o.db)
        return "not serving: another server or --remove-player or --generate-players holds this SQLite file; "
               "stop it, or give this server a file of its own (several servers share one store only on "
               "PostgreSQL: start each with the same --postgres)";
    return "not serving: --generate-players holds this PostgreSQL store; let it finish and start this one again";
}

// The steady clock keeps these durations right even if the system time is changed during a long
// load.
double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Returns 0 after a stop by signal, 1 when the store is held or damaged, and 2 when the replay
// options cannot be met; exceptions go to main, which turns them into 1. The order of the locals
// matters: they are destroyed in reverse, so the HTTP server goes before the service it refers to,
// and the claim is given up last, after the store has been closed.
int serve(const Options& o)
{
    // Signals are taken by sigwait below; every thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before the first thread is started: a thread with these signals unblocked could
    // receive one, and its default action would end the process without the orderly shutdown. A
    // signal that arrives during the load stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a socket whose client has gone then fails with an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const unsigned long descriptors = raiseDescriptorLimit();
    // 0 means "choose by the machine". The result sizes the HTTP pool, the store's connections and
    // the descriptors held in reserve.
    const unsigned threads = o.threads ? o.threads : usableCores();

    // Held while serving. A server keeps the boards in its own memory: on SQLite it must be the store's only
    // server (a second one would answer from boards that miss the first one's changes); on PostgreSQL every
    // server follows the store's changes, so they share it. Either way the offline tools that would change
    // the store behind a server's back refuse to start.
    auto claim = StoreClaim::take(o, o.db.has_value());
    if (!claim)
    {
        logLine("%s", storeHeldMessage(o));
        return 1;
    }
    ServiceSettings ss;
    ss.maxScore = o.maxScore;
    ss.graphUrl = o.graphUrl.value_or("");
    ss.signInsPerMinute = o.signInsPerMinute;
    ss.accountsPerHour = o.accountsPerHour;
    ss.requireReplays = o.requireReplays;
    // The variable stays in scope for the whole if/else chain. An empty path means there is no
    // verifier: a refusal to start under --require-replays, otherwise bests are stored unverified.
    if (std::string verifier = o.verifier.value_or(ReplayCheck::besideThisServer()); !verifier.empty())
    {
        // Checked at start, so that a wrong path stops the server here and not when the first
        // replay needs checking.
        if (::access(verifier.c_str(), X_OK) != 0)
        {
            logLine("--verifier %s: no such program (build the game's mirrorhop-verify, or give its path)",
                    verifier.c_str());
            return 2;
        }
        ss.replays = ReplayCheckSettings{verifier, o.verifierAssets.value_or("")};
        logLine("new bests' replays are re-played by %s%s", verifier.c_str(),
                o.requireReplays ? "; a best whose replay does not re-play to it is not stored"
                                 : "; bests without one are stored too, as unverified (--require-replays "
                                   "stores only those that re-play)");
    }
    else if (o.requireReplays)
    {
        logLine("--require-replays: no mirrorhop-verify beside this server; build it (it comes with the game) "
                "or give --verifier PATH");
        return 2;
    }
    else
    {
        logLine("no mirrorhop-verify beside this server: bests are stored unverified (give --verifier PATH to "
                "re-play their replays)");
    }
    if (!o.graphUrl)
        logLine("no --graph-url: social sign-ins and new social accounts are refused (nothing could prove "
                "who sends them)");
    // The threads + 2 connections are counted again in the descriptor reserve below; change both
    // together.
    Service service(openStore(o, threads + 2), ss);
    if (o.db && o.synchronous == SqliteSync::Normal)
        logLine("--synchronous normal: commits are not fsync'd; they survive a "
                "crash of this server, not a power loss");
    if (o.promo)
        service.setPromo(loadPromo(*o.promo));
    // Every page of the store is read once at start, beside the load, so that a damaged index shows now and
    // not at the first request that needs it.
    auto damage = std::async(std::launch::async, [&] { return service.store().damage(); });
    auto t0 = std::chrono::steady_clock::now();
    if (size_t rekeyed = service.rekeyNames())
        logLine("%zu names given the keys of the current name rule in %.2f s", rekeyed, secondsSince(t0));
    // Restarted so that the load time logged below leaves out the renewal of the name keys.
    t0 = std::chrono::steady_clock::now();
    size_t players = service.rebuildIndex();
    const LoadTimes& lt = service.loadTimes();
    logLine("%zu players loaded in %.2f s (store %.2f s, rows %.2f s, index %.2f s at the "
            "same time as the rows' tables; %zu bytes of index, %zu bytes of rows in memory)",
            players, secondsSince(t0), lt.storeSeconds, lt.rowsSeconds, lt.indexSeconds,
            service.index().memoryBytes(), service.rowsMemoryBytes());
    if (service.followsChanges())
        logLine("following the store's changes from revision %lld (other servers on this store show in these "
                "replies)",
                static_cast<long long>(service.streamStats().revision));

    // Measures only how long the check outlasted the load, near zero if it ended first. get() also
    // rethrows an exception from the checking thread, which main logs before exiting with 1.
    auto t1 = std::chrono::steady_clock::now();
    if (auto found = damage.get())
    {
        logLine("the store is damaged: %s\nnot serving; for a damaged "
                "index, REINDEX (sqlite3 FILE REINDEX) repairs it, otherwise restore a backup\n",
                found->c_str());
        // No HTTP server exists yet, so no request has been answered from the damaged store.
        return 1;
    }
    logLine("store checked (%.2f s after the load)", secondsSince(t1));
    HttpSettings hs;
    hs.host = o.host;
    hs.port = o.port;
    hs.threads = threads;
    // Kept for the store's connections (SQLite opens three files for each; PostgreSQL's change stream one
    // more), the listening and wake-up sockets and the files served.
    const unsigned long reserve = 128 + 8 * (threads + 2);
    // With 8 threads the reserve is 128 + 8 * 10 = 208 descriptors, kept back from the limit
    // raised at start.
    hs.connectionLimit = connectionCap(descriptors, reserve);
    hs.connectionsPerAddress = o.connectionsPerAddress;
    hs.staticDir = o.staticDir.value_or("");
    hs.webDir = o.webDir.value_or("");
    hs.allowOrigin = o.allowOrigin.value_or("");
    hs.trustForwardedFor = o.trustForwardedFor;
    HttpServer http(service, hs);
    // The port opens only now, after the load and the check, so no client meets half-filled
    // boards.
    http.start();
    // An IPv6 address is put in brackets to set it apart from the port: ::1 with port 8080 is
    // logged as [::1]:8080. The port comes from the server, since the option may be 0 for any free
    // one.
    bool v6 = o.host.find(':') != std::string::npos;
    logLine("listening on %s%s%s:%u with %u threads and %zu hashing threads; at most %u connections (the "
            "open-file limit %lu less %lu for the store and files: raise ulimit -n for more)",
            v6 ? "[" : "", o.host.c_str(), v6 ? "]" : "", http.port(), http.threads(), service.hashThreads(),
            hs.connectionLimit, descriptors, reserve);

    int sig = 0;
    // The main thread sleeps here while the other threads serve; a stop signal left pending by the
    // load returns at once.
    sigwait(&stopSignals, &sig);
    logLine("signal %d, finishing requests in flight", sig);
    http.shutdown();
    // Read after the shutdown, so the writes of the last requests are counted. The test for
    // batches also guards the divisions: 500 writes in 100 batches taking 0.2 s show as 5.0 a
    // batch and 2.00 ms.
    if (auto st = service.writerStats(); st.batches > 0)
        logLine("best-score writer: %llu writes in %llu batches (%.1f a batch, at most "
                "%llu), %.2f ms a batch in the store (at most %.1f ms), %.3f ms moving them in memory",
                static_cast<unsigned long long>(st.writes), static_cast<unsigned long long>(st.batches),
                static_cast<double>(st.writes) / static_cast<double>(st.batches),
                static_cast<unsigned long long>(st.largestBatch),
                1000 * st.storeSeconds / static_cast<double>(st.batches), 1000 * st.longestStoreSeconds,
                1000 * st.applySeconds / static_cast<double>(st.batches));
    if (service.followsChanges())
    {
        StreamStats stream = service.streamStats();
        logLine("change stream: %llu changes applied, %llu catch-ups from the store, %llu reconnections, at "
                "revision %lld",
                static_cast<unsigned long long>(stream.applied), static_cast<unsigned long long>(stream.catchUps),
                static_cast<unsigned long long>(stream.reconnects), static_cast<long long>(stream.revision));
    }
    logLine("stopped");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    try
    {
        o = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    }
    catch (const std::invalid_argument& e)
    {
        logLine("%s; mirrorhop-server --help lists the options", e.what());
        return 2;
    }
    if (o.help)
    {
        std::fputs(usageText(), stdout);
        return 0;
    }
    try
    {
        // Declared outside the if so that the claim lasts through the tool's work. Both tools
        // return before serve is reached, so serve never competes with a claim held here.
        std::unique_ptr<StoreClaim> alone;
        if (o.generatePlayers || o.removePlayer)
        {
            // Tested before the claim and the store are touched, so a mistyped id has no effect on
            // either.
            if (o.removePlayer && !isDecimalId(*o.removePlayer))
            {
                logLine("--remove-player: not a player id");
                return 2;
            }
            // A running server keeps ranks and rows in memory that these changes would leave behind. On
            // PostgreSQL a removal reaches every running server through the store's change stream.
            alone = StoreClaim::take(o, !(o.removePlayer && o.postgres));
            if (!alone)
            {
                logLine("a server or another tool holds this store; stop it first, then run this again");
                return 1;
            }
        }
        if (o.generatePlayers)
        {
            auto store = openStore(o, 1);
            auto t0 = std::chrono::steady_clock::now();
            // Rows go in by batches of 50,000: 120,000 players make two full batches and one of
            // 20,000. Scores are rounded down to tens, then capped at maxScore, so a draw of
            // 1234.5 becomes 1230.
            generatePlayers(*store, *o.generatePlayers, o.countries, o.seed, o.maxScore);
            logLine("%llu players generated in %.1f s", static_cast<unsigned long long>(*o.generatePlayers),
                    secondsSince(t0));
            return 0;
        }
        if (o.removePlayer)
        {
            auto store = openStore(o, 1);
            auto removed = store->remove(*o.removePlayer, o.ban);
            // Empty when no player has this id; otherwise it carries the removed best and its
            // proof for the log line below.
            if (!removed)
            {
                logLine("no player %s", o.removePlayer->c_str());
                return 1;
            }
            const char* proof = removed->proof == BestProof::Replayed    ? "verified by its replay"
                                : removed->proof == BestProof::Generated ? "generated"
                                                                         : "unverified";
            logLine("player %s removed%s; its best was %lld (%s)", o.removePlayer->c_str(),
                    o.ban ? " and banned: the id, the name and the social id stay reserved" : "",
                    static_cast<long long>(removed->score), proof);
            return 0;
        }
        return serve(o);
    }
    catch (const std::exception& e)
    {
        logLine("%s", e.what());
        return 1;
    }
}
