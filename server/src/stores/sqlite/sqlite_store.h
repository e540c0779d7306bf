#pragma once
#include "operations/options.h"
#include "stores/store.h"

#include <memory>
#include <string>

namespace mh
{

// Opens (and on first use creates) the SQLite file in WAL mode, every commit fsync'd unless sync is Normal.
std::unique_ptr<Store> openSqliteStore(const std::string& path, size_t connections,
                                       SqliteSync sync = SqliteSync::Full);

} // namespace mh
