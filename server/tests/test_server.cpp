/*
 * Gives the tests what a server run needs: a throwaway store in SQLite or PostgreSQL, a server
 * with its client over such a store, and a small HTTP endpoint that answers by bearer token. A
 * test opens a store from a ScratchStore, may seed it, and hands it to a RunningServer, which owns
 * it from then on. Requests then go over real loopback HTTP, through post(), which remembers
 * account keys between calls, or send(), which adds and keeps nothing.
 */
#include "test_server.h"

#include "protocol/form.h"
#include "stores/postgres/pg_store.h"
#include "boards/rank_key.h"
#include "stores/sqlite/sqlite_store.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace mh::test
{
namespace
{

// The value of a service's variable: nothing when unset or "off".
const char* serviceVariable(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v && std::string_view(v) != "off" ? v : nullptr;
}

// Reports the first name that is unusable, or nothing when each has a value. "off" is tested ahead
// of unset and empty, so that a service left out on purpose gets its own reason.
std::optional<std::string> missing(const char* what, std::initializer_list<const char*> names)
{
    for (const char* name : names)
    {
        const char* v = std::getenv(name);
        if (v && std::string_view(v) == "off")
            return std::string(what) + " left out by ./test --no-services";
        if (!v || !*v)
            return std::string("no ") + what + ": " + name +
                   " is not set (./test starts one; by hand, see server/tools/pg-test-cluster.sh)";
    }
    return std::nullopt;
}

// Null when the variable is unset, empty or "off". pgAdmin() and conninfo() build strings from it,
// so a PostgreSQL ScratchStore needs postgresAvailable() to be true first.
const char* pgConninfo()
{
    return serviceVariable("MIRRORHOP_TEST_PG");
}

void pgAdmin(const std::string& sql)
{
    PGconn* c = PQconnectdb(pgConninfo());
    if (PQstatus(c) != CONNECTION_OK)
    {
        // The message belongs to the connection, so it is copied before PQfinish frees it.
        std::string msg = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("the PostgreSQL of MIRRORHOP_TEST_PG (" + std::string(pgConninfo()) +
                                 ") does not answer: " + msg);
    }
    PQclear(PQexec(c, sql.c_str()));
    PQfinish(c);
}

// The process id keeps test processes running side by side apart, the counter the calls within
// one: process 4711 gets "4711_0", then "4711_1".
std::string uniqueName()
{
    static std::atomic<int> n{0};
    return std::to_string(getpid()) + "_" + std::to_string(n++);
}

} // namespace

std::optional<std::string> postgresMissing()
{
    return missing("PostgreSQL", {"MIRRORHOP_TEST_PG"});
}

bool ScratchStore::postgresAvailable()
{
    return !postgresMissing();
}

ScratchStore::ScratchStore(StoreKind kind)
    : kind_(kind)
{
    if (kind == StoreKind::Sqlite)
    {
        location_ =
            (std::filesystem::temp_directory_path() / ("mirrorhop_test_" + uniqueName() + ".db")).string();
    }
    else
    {
        // Lower-case letters, digits and underscores only, so the name can stand unquoted in the
        // SQL and in the search path.
        location_ = "mh_test_" + uniqueName();
        pgAdmin("CREATE SCHEMA " + location_);
    }
}

ScratchStore::~ScratchStore()
{
    if (kind_ == StoreKind::Sqlite)
    {
        // SQLite in WAL mode keeps two side files next to the database; removing one that does not
        // exist is no error.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(location_ + suffix);
    }
    else
    {
        // An exception leaving a destructor would end the whole test program.
        try
        {
            // CASCADE reports the objects it takes along as notices; the raised message level
            // keeps them out of the test output.
            pgAdmin("SET client_min_messages TO warning; DROP SCHEMA " + location_ + " CASCADE");
        }
        catch (...)
        {
        }
    }
}

void seed(Store& store, const std::vector<Seed>& players)
{
    std::vector<NewPlayer> rows;
    // One block of numbers for the whole list, handed out in order: if it starts at 10, three
    // players get 10, 11 and 12, which orders equal scores by their place in the list.
    int64_t seq = store.reserveSeq(static_cast<int64_t>(players.size()));
    for (const auto& s : players)
    {
        NewPlayer n;
        n.player.id = s.id;
        n.player.name = "p" + s.id;
        n.nameKey = nameKey(n.player.name);
        n.player.country = s.country;
        n.player.score = s.score;
        n.player.rankKey = makeRankKey(s.score, seq++);
        rows.push_back(n);
    }
    store.bulkInsert(rows);
}

std::unique_ptr<Store> ScratchStore::open(size_t connections) const
{
    if (kind_ == StoreKind::Sqlite)
        return openSqliteStore(location_, connections);
    return openPgStore(conninfo(), connections);
}

// Appends a libpq option, so the variable must hold the key=value form, not a URI. The search path
// makes unqualified table names resolve to this store's schema.
std::string ScratchStore::conninfo() const
{
    return std::string(pgConninfo()) + " options='-csearch_path=" + location_ + "'";
}

HttpSettings testHttp()
{
    HttpSettings hs;
    hs.port = 0;
    hs.threads = 4;
    return hs;
}

// Names and index are prepared before start(), so no request meets them half done. The client
// comes last because port 0 becomes a real port only once the server has started.
RunningServer::RunningServer(std::unique_ptr<Store> store, ServiceSettings settings, HttpSettings http)
{
    service_ = std::make_unique<Service>(std::move(store), settings);
    service_->rekeyNames();
    service_->rebuildIndex();
    http_ = std::make_unique<HttpServer>(*service_, http);
    http_->start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", http_->port());
    client_->set_keep_alive(true);
}

RunningServer::~RunningServer()
{
    // The client closes its kept-alive connection before the server is told to shut down.
    client_.reset();
    http_->shutdown(1000);
}

Reply RunningServer::send(const std::string& script, const std::string& body, const httplib::Headers& headers)
{
    auto res = client_->Post(("/" + script).c_str(), headers, body, "application/x-www-form-urlencoded");
    // Status 0 marks a request that got no HTTP reply; the body then holds the reason.
    if (!res)
        return {0, "<no answer: " + httplib::to_string(res.error()) + ">", {}};
    return {res->status, res->body, res->get_header_value(kAccountKeyHeader)};
}

GraphStandIn::GraphStandIn()
{
    server_.Get("/me",
                [this](const httplib::Request& req, httplib::Response& res)
                {
                    const std::string auth = req.get_header_value("Authorization");
                    std::lock_guard lock(mutex_);
                    // rfind at position 0 is a prefix test; "Bearer abc" looks up "abc". Any other
                    // scheme counts as an unknown token.
                    auto it = auth.rfind("Bearer ", 0) == 0 ? users_.find(auth.substr(7)) : users_.end();
                    if (it == users_.end() || req.get_param_value("fields") != "id")
                    {
                        res.status = 400;
                        res.set_content(R"({"error":{"message":"Error validating access token: Session has )"
                                        R"(expired","type":"OAuthException","code":190}})",
                                        "application/json");
                        return;
                    }
                    res.set_content(R"({"id":")" + it->second + R"("})", "application/json");
                });
    // Binding here, not in the thread, makes port_ known before url() can be called. The wait
    // below lets the constructor return only once the server is running, so that stop() has
    // something to end.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

GraphStandIn::~GraphStandIn()
{
    stop();
}

void GraphStandIn::user(const std::string& token, const std::string& id)
{
    std::lock_guard lock(mutex_);
    users_[token] = id;
}

void GraphStandIn::stop()
{
    server_.stop();
    // The destructor calls stop() again after a test did; the thread is joined only once.
    if (thread_.joinable())
        thread_.join();
}

std::string RunningServer::keyOf(const std::string& id)
{
    std::lock_guard lock(keysMutex_);
    auto it = keys_.find(id);
    return it == keys_.end() ? std::string() : it->second;
}

std::string RunningServer::post(const std::string& script, const std::string& body, const char* contentType)
{
    httplib::Headers headers;
    auto form = parseForm(body);
    // A body that does not parse as a form, or has no id, gives an empty id, and the request goes
    // out without a key unless one was kept under that empty id.
    std::string id = form ? form->get("id").value_or("") : "";
    if (script == "mh_leaderboardSelectID.php" || script == "mh_updatePlayerCountry.php")
        if (std::string key = keyOf(id); !key.empty())
            headers.emplace(kAccountKeyHeader, key);
    if ((script == "checkUser.php" || script == "createUser.php") && !socialToken.empty())
        headers.emplace(kSocialTokenHeader, socialToken);
    auto res = contentType ? client_->Post(("/" + script).c_str(), headers, body, contentType)
                           : client_->Post(("/" + script).c_str(), headers, body.data(), body.size(), "");
    if (!res)
        return "<no answer: " + httplib::to_string(res.error()) + ">";
    // createUser.php keeps the id from the form. loginUser.php takes the second field of the first
    // row, so [["a","42"]] gives "42"; checkUser.php takes the body after its first two
    // characters.
    if (std::string key = res->get_header_value(kAccountKeyHeader); !key.empty())
    {
        // The player the key is for: the id sent (new account), the row's (sign-in) or the check's.
        if (script == "loginUser.php")
            id = nlohmann::json::parse(res->body)[0][1].get<std::string>();
        else if (script == "checkUser.php")
            id = res->body.substr(2);
        // keyOf() locks this same non-recursive mutex, so it must not be called while the lock is
        // held.
        std::lock_guard lock(keysMutex_);
        keys_[id] = key;
    }
    return res->body;
}

} // namespace mh::test
