#pragma once
// The country list: every player may choose a country; its id is stored and sent to the server.

#include <span>
#include <string_view>

namespace mh
{

/// One row of the country list: the id stored and sent to the server, and the name the list shows.
struct Country
{
    int id;
    std::string_view name;
};

/// Id of a player who has chosen no country.
inline constexpr int COUNTRY_DEFAULT = 197;

/// The 197 countries in list order (the list's row 1 is element 0).
std::span<const Country> countryTable();

/// Name of the country with this id, or "" when no row has it.
std::string_view countryName(int id);

/// Whether a player's country id names a row of the list (0 to 196); anything else means no country.
bool isCountry(long long id);

} // namespace mh
