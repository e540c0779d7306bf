#pragma once
// Who holds a store. A running server keeps the players' ranks and rows in memory, so the offline tools
// (removal, generation) must not change the store under it: a server holds a shared claim for as long as it
// runs, and a tool takes the claim alone or refuses to start.
#include <memory>
#include <string>

namespace mh
{

struct Options;

class StoreClaim
{
public:
    virtual ~StoreClaim() = default;
    // Null when the claim is held by someone else (a running server, or a tool when `alone` is false and a
    // tool holds it alone).
    static std::unique_ptr<StoreClaim> take(const Options& options, bool alone);
};

} // namespace mh
