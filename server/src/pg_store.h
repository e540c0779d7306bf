#pragma once
#include <memory>
#include <string>

#include "store.h"

namespace mh {

// Connects with a libpq connection string and creates the schema when missing.
std::unique_ptr<Store> openPgStore(const std::string& conninfo, size_t connections);

}  // namespace mh
