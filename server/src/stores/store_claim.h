#pragma once
// Who holds a store. A server that keeps the players' ranks and rows in memory of a SQLite file must be its
// only server, and the offline tools that change a store behind a server's back must not run beside one:
// such a server and those tools take the claim alone. Servers on PostgreSQL follow the store's changes and
// share it (as does a removal, which they follow too); a claim taken alone still shuts them out. Held for as
// long as the process runs.
#include <memory>
#include <string>

#include <libpq-fe.h>

namespace mh
{

struct Options;

class StoreClaim
{
public:
    virtual ~StoreClaim() = default;
    // Null when another process holds it alone, or holds it at all when this one asks to hold it alone.
    static std::unique_ptr<StoreClaim> take(const Options& options, bool alone);
};

// A connection to PostgreSQL, or an error that tells the operator what to check.
PGconn* connectToPostgres(const std::string& conninfo);

} // namespace mh
