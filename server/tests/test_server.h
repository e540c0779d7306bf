#pragma once
// A server on a free loopback port over a fresh store, and a client that posts raw bodies.
#include "front/http_server.h"
#include "protocol/service.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

namespace mh::test
{

enum class StoreKind
{
    Sqlite,
    Postgres
};

// Opens an empty store of that kind; for PostgreSQL, in a schema of its own (dropped on destruction).
class ScratchStore
{
public:
    explicit ScratchStore(StoreKind kind);
    ~ScratchStore();
    std::unique_ptr<Store> open(size_t connections = 4) const;
    // PostgreSQL: the connection string that reaches this store's schema (for a server executable).
    std::string conninfo() const;
    // True when MIRRORHOP_TEST_PG names a PostgreSQL (see postgresMissing); one that does not answer
    // then fails the test that opens it.
    static bool postgresAvailable();

private:
    StoreKind kind_;
    std::string location_; // file path or schema name
};

struct Seed
{
    std::string id;
    int64_t score;
    int country = 5;
};
// Players inserted straight into the store (named "p" + id), reached in the order listed.
void seed(Store& store, const std::vector<Seed>& players);

// A server on a free loopback port with four threads.
HttpSettings testHttp();

// Why the throwaway PostgreSQL (MIRRORHOP_TEST_PG) that ./test starts is not there, for the test's skip;
// nothing when it is. ./test sets it to its server's address, or to "off" when told to leave it out; it is
// unset when the tests run on their own. A test that needs it skips with this reason:
//   if (auto why = postgresMissing()) GTEST_SKIP() << *why;
std::optional<std::string> postgresMissing();

// A loopback stand-in of the social network's Graph endpoint: "me" answers the id of the user whose token
// is sent as "Authorization: Bearer ..."; a token it does not know is refused as an expired one.
class GraphStandIn
{
public:
    GraphStandIn();
    ~GraphStandIn();
    void user(const std::string& token, const std::string& id);
    // Ends in "/", as --graph-url does.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The endpoint goes down: nothing listens any more.
    void stop();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> users_;
};

// A reply as the game receives it.
struct Reply
{
    int status = 0;
    std::string body;
    std::string key; // the account key header, when the reply carries one
};

class RunningServer
{
public:
    RunningServer(std::unique_ptr<Store> store, ServiceSettings settings = {}, HttpSettings http = testHttp());
    ~RunningServer();
    // POSTs the body as the game does (form content type unless told otherwise) and returns the reply text.
    // Like the game, it keeps the account key that a reply gives and sends it with that player's writes, and
    // sends socialToken (when set) with the social check and new accounts.
    std::string post(const std::string& script, const std::string& body,
                     const char* contentType = "application/x-www-form-urlencoded");
    std::string socialToken;
    // The key kept for a player, empty when none.
    std::string keyOf(const std::string& id);
    // POSTs a form body with these request headers.
    Reply send(const std::string& script, const std::string& body, const httplib::Headers& headers = {});
    httplib::Client& client() { return *client_; }
    Service& service() { return *service_; }
    HttpServer& http() { return *http_; }
    // The loopback port it listens on.
    uint16_t port() const { return http_->port(); }

private:
    std::mutex keysMutex_;
    std::map<std::string, std::string> keys_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<HttpServer> http_;
    std::unique_ptr<httplib::Client> client_;
};

} // namespace mh::test
