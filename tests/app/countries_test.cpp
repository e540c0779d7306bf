// The country list: its size, its frozen ids, and a flag picture for every id a player can have.

#include "app/countries.h"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace
{

using mh::COUNTRY_DEFAULT;
using mh::countryName;
using mh::countryTable;

TEST(CountryTable, HasOneHundredNinetySevenRows)
{
    EXPECT_EQ(countryTable().size(), 197u);
}

// Together the checks pin the ids down: none repeated, none negative, all below COUNTRY_DEFAULT,
// and as many as there are rows.
TEST(CountryTable, UsesEveryIdFromZeroTo196ExactlyOnceAndNeverTheNoCountryId)
{
    std::set<int> ids;
    for (const mh::Country& c : countryTable())
    {
        // insert reports false in second when the id is already in the set.
        EXPECT_TRUE(ids.insert(c.id).second) << "id " << c.id << " is used twice";
        EXPECT_GE(c.id, 0) << c.name;
        EXPECT_LT(c.id, COUNTRY_DEFAULT) << c.name;
        EXPECT_FALSE(c.name.empty()) << "id " << c.id;
    }
    EXPECT_EQ(ids.size(), 197u);
}

// Row order is not id order: the last of 197 rows has id 127, so an id must not be used as an
// index.
TEST(CountryTable, EndsWithZimbabweWhoseIdIs127)
{
    ASSERT_FALSE(countryTable().empty());
    EXPECT_EQ(countryTable().back().name, "Zimbabwe");
    EXPECT_EQ(countryTable().back().id, 127);
}

TEST(CountryName, FindsARowByItsIdAndGivesEmptyForAnIdNoRowHas)
{
    struct Case
    {
        int id;
        std::string_view name;
    };
    // The ids without a row lie on both sides of the valid range, and isCountry has to agree with
    // countryName on each.
    for (const Case& c : {Case{127, "Zimbabwe"}, Case{128, "Afghanistan"}, Case{0, "Guinea"},
                          Case{COUNTRY_DEFAULT, ""}, Case{-1, ""}, Case{198, ""}})
    {
        EXPECT_EQ(countryName(c.id), c.name) << "id " << c.id;
        EXPECT_EQ(mh::isCountry(c.id), !c.name.empty()) << "id " << c.id;
    }
}

TEST(CountryFlags, EveryIdAndTheNoCountryIdHaveAPictureAtBothSizes)
{
    const std::filesystem::path flags = std::filesystem::path(MIRRORHOP_ASSETS_DIR) / "images" / "flags";
    // No row has COUNTRY_DEFAULT, so it is put in by hand.
    std::set<int> ids{COUNTRY_DEFAULT};
    for (const mh::Country& c : countryTable())
        ids.insert(c.id);
    for (int id : ids)
        for (const std::string& name : {std::to_string(id) + ".jpg", std::to_string(id) + "@2x.jpg"})
            EXPECT_TRUE(std::filesystem::is_regular_file(flags / name)) << "missing " << (flags / name);
    EXPECT_TRUE(std::filesystem::is_regular_file(flags / "maskS.jpg"));
}

} // namespace
