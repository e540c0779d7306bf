#pragma once
// Who holds a store. A server that keeps the players' ranks and rows in memory must be the store's only
// server, and the offline tools (removal, generation) must not change the store under it: such a server and
// the tools take the claim alone. Servers on Redis keep nothing in memory and share it; a claim taken alone
// still shuts them out. Held for as long as the process runs.
#include <memory>
#include <string>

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

} // namespace mh
