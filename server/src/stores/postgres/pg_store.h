#pragma once
#include "stores/store.h"

#include <memory>
#include <string>

namespace mh
{

// Connects with a libpq connection string and creates the schema when missing.
std::unique_ptr<Store> openPgStore(const std::string& conninfo, size_t connections);

} // namespace mh
