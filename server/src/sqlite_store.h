#pragma once
#include "store.h"

#include <memory>
#include <string>

namespace mh
{

// Opens (and on first use creates) the SQLite file in WAL mode.
std::unique_ptr<Store> openSqliteStore(const std::string& path, size_t connections);

} // namespace mh
