#pragma once
// A server on a free loopback port over a fresh store, and a client that posts raw bodies.
#include "http_server.h"
#include "service.h"

#include <memory>
#include <optional>
#include <string>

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

class RunningServer
{
public:
    RunningServer(std::unique_ptr<Store> store, ServiceSettings settings = {}, HttpSettings http = testHttp());
    ~RunningServer();
    // POSTs the body as the game does (form content type unless told otherwise) and returns the reply text.
    std::string post(const std::string& script, const std::string& body,
                     const char* contentType = "application/x-www-form-urlencoded");
    httplib::Client& client() { return *client_; }
    Service& service() { return *service_; }
    HttpServer& http() { return *http_; }
    // The loopback port it listens on.
    uint16_t port() const { return http_->port(); }

private:
    std::unique_ptr<Service> service_;
    std::unique_ptr<HttpServer> http_;
    std::unique_ptr<httplib::Client> client_;
};

} // namespace mh::test
