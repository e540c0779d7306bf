#include "stores/store_claim.h"

#include "operations/options.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mh
{
namespace
{

// SQLite: a lock on the database file itself. SQLite's own locks are of another kind (fcntl ranges), so
// this one never meets them. The file is created here when missing, readable by its owner only.
class FileClaim final : public StoreClaim
{
public:
    explicit FileClaim(int fd)
        : fd_(fd)
    {
    }
    ~FileClaim() override { ::close(fd_); }

private:
    int fd_;
};

// PostgreSQL: an advisory lock of the session, held on a connection of its own.
class AdvisoryClaim final : public StoreClaim
{
public:
    explicit AdvisoryClaim(PGconn* c)
        : conn_(c)
    {
    }
    ~AdvisoryClaim() override
    {
        // Let go before hanging up: the server's side of a closed connection ends a moment later, and a
        // tool started right after this server stops must find the store free.
        PQclear(PQexec(conn_, "SELECT pg_advisory_unlock_all()"));
        PQfinish(conn_);
    }

private:
    PGconn* conn_;
};

// A number that no other program is likely to use for its advisory locks, with the schema that holds the
// players (the first of the search path): data sets in other schemas of the same database are other stores.
constexpr const char* kLockKey = "725182, hashtext(current_schema())";

} // namespace

PGconn* connectToPostgres(const std::string& conninfo)
{
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) == CONNECTION_OK)
        return c;
    std::string msg = PQerrorMessage(c);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
        msg.pop_back();
    PQfinish(c);
    throw std::runtime_error("cannot connect to PostgreSQL: " + msg +
                             "; check --postgres and that PostgreSQL runs and lets this user in");
}

std::unique_ptr<StoreClaim> StoreClaim::take(const Options& o, bool alone)
{
    if (o.db)
    {
        int fd = ::open(o.db->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot open " + *o.db + ": " + std::strerror(errno) +
                                     "; check that its folder exists and that this user may write there");
        if (flock(fd, (alone ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<FileClaim>(fd);
    }
    PGconn* c = connectToPostgres(*o.postgres);
    std::string sql = std::string("SELECT ") + (alone ? "pg_try_advisory_lock(" : "pg_try_advisory_lock_shared(") +
                      kLockKey + ")";
    PGresult* r = PQexec(c, sql.c_str());
    bool got = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQgetvalue(r, 0, 0)[0] == 't';
    PQclear(r);
    if (!got)
    {
        PQfinish(c);
        return nullptr;
    }
    return std::make_unique<AdvisoryClaim>(c);
}

} // namespace mh
