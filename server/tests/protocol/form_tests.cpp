/*
 * Checks how text sent by a client is decoded, validated and brought to one form. Bodies are split
 * into ordered fields, and a broken percent escape fails the whole parse. Names go through two
 * steps: normalizeName gives the text to store or refuses it, and nameKey then gives the key under
 * which look-alike names meet. Ids, countries and whole numbers are refused when malformed or out
 * of range, never clamped.
 */
#include "protocol/form.h"

#include <gtest/gtest.h>

using namespace mh;

TEST(Form, DecodesTheGamesBodies)
{
    struct Case
    {
        const char* body;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    // Splitting comes before decoding: in A%26B%3DC the escaped separators stay part of the value.
    // A bare plus is a space while %2B is a plus, a leading & adds no empty field, and an empty
    // body is a valid form without fields.
    const Case cases[] = {
        {"&player1=Bob&pwd=ab12", {{"player1", "Bob"}, {"pwd", "ab12"}}},
        {"&id=123", {{"id", "123"}}},
        {"player1=A%26B%3DC%2B%25+D", {{"player1", "A&B=C+% D"}}},
        {"player1=%C3%A9t%C3%A9", {{"player1", "\xC3\xA9t\xC3\xA9"}}},
        {"a=&b", {{"a", ""}, {"b", ""}}},
        {"", {}},
    };
    for (const auto& c : cases)
    {
        auto f = parseForm(c.body);
        ASSERT_TRUE(f) << c.body;
        EXPECT_EQ(f->fields, c.fields) << c.body;
    }
    for (const char* bad : {"a=%", "a=%4", "a=%zz", "%g1=x"})
        EXPECT_FALSE(parseForm(bad)) << bad;
}

TEST(Form, FieldChecks)
{
    struct NameCase
    {
        std::string name;
        bool ok;
    };
    // The limit of 40 counts characters, not bytes: the euro sign takes three bytes, so with 39
    // letters it makes 42 bytes but still 40 characters.
    const NameCase names[] = {
        {"Bob", true},
        {"\xC3\xA9t\xC3\xA9", true},
        {std::string(40, 'x'), true},
        {std::string(41, 'x'), false},
        {std::string(40 / 2, 'x') + std::string(20 * 1, 'y'), true},
        {"\xE2\x82\xAC" + std::string(39, 'x'), true}, // 40 characters, 42 bytes
        {"", false},
        {"a\tb", false},
        {"a\x7f", false},
        {"\xC2\x85", false},     // C1 control
        {"\xC0\xAF", false},     // overlong
        {"\xED\xA0\x80", false}, // surrogate
        {"\xE2\x82", false},     // cut short
        {"\xFF", false},
    };
    for (const auto& c : names)
        EXPECT_EQ(isValidName(c.name), c.ok) << c.name;

    EXPECT_EQ(nameKey("  BoB "), "bob");
    // The largest unsigned 64-bit value, 20 digits long, is still an id.
    EXPECT_TRUE(isDecimalId("18446744073709551615"));
    EXPECT_FALSE(isDecimalId("184467440737095516150"));
    EXPECT_TRUE(isDecimalId("0")) << "the id of a signed-out game";
    // Leading zeros are refused so that one id has one spelling; 0 alone is the exception.
    for (const char* bad : {"", "12a", "-1", " 1", "1.0", "0176", "00"})
        EXPECT_FALSE(isDecimalId(bad)) << bad;
    EXPECT_EQ(parseCountry("197"), 197);
    // Country 0 is a value, distinct from the empty result that means refused.
    EXPECT_EQ(parseCountry("0"), 0);
    for (const char* bad : {"198", "-1", "NULL", "", "1e2"})
        EXPECT_FALSE(parseCountry(bad)) << bad;
    EXPECT_EQ(parseWhole("10000000", 10'000'000), 10'000'000);
    // The last value does not fit in 64 bits, so it must be refused rather than wrap into the
    // allowed range.
    for (const char* bad : {"10000001", "-5", "3.5", "abc", "99999999999999999999"})
        EXPECT_FALSE(parseWhole(bad, 10'000'000)) << bad;
}

// Repeats a whole string, since std::string's count constructor repeats a single char and a
// combining mark takes two bytes in UTF-8.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Names that look the same are one name; names that hide characters are refused; what is kept is NFC.
TEST(Form, NamesAreOneUnderUnicodeFoldingAndLookAlikes)
{
    struct Same
    {
        const char* what;
        std::string a, b;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: the b and e
    // of "ber" would otherwise join \x9C.
    const Same same[] = {
        {"accented capital", "\xC3\x89mile", "\xC3\xA9mile"},
        {"umlaut capital", "\xC3\x9C" "ber", "\xC3\xBC" "ber"},
        {"fullwidth letters", "\xEF\xBC\xA1\xEF\xBC\xAE\xEF\xBC\xA1", "ana"},
        {"Cyrillic A", "\xD0\x90na", "Ana"},
        {"precomposed and decomposed", "Zo\xC3\xA9", "Zoe\xCC\x81"},
        {"ASCII case", "BoB", "bob"},
    };
    for (const auto& c : same)
    {
        auto a = normalizeName(c.a), b = normalizeName(c.b);
        ASSERT_TRUE(a && b) << c.what;
        EXPECT_EQ(nameKey(*a), nameKey(*b)) << c.what;
    }
    // Guards the other direction: folding must not merge names that merely resemble each other.
    EXPECT_NE(nameKey("Ana"), nameKey("Anna"));
    EXPECT_NE(nameKey("Bob"), nameKey("Rob"));

    struct Kept
    {
        const char* what;
        std::string raw;
        std::optional<std::string> stored; // nothing: refused
    };
    // White space is trimmed at the ends, but a zero-width space is refused even there. Four marks
    // on a letter pass and five do not; of the four, the first composes with the a into one
    // character, leaving three. The Tibetan stack, three signs on one letter, must come through
    // unchanged.
    const Kept kept[] = {
        {"no-break space before", "\xC2\xA0" "Ana", "Ana"},
        {"ideographic space after", "Ana\xE3\x80\x80", "Ana"},
        {"decomposed is stored composed", "Zoe\xCC\x81", "Zo\xC3\xA9"},
        {"zero-width space after", "Ana\xE2\x80\x8B", std::nullopt},
        {"only a zero-width space", "\xE2\x80\x8B", std::nullopt},
        {"an invisible filler", "\xE3\x85\xA4", std::nullopt},
        {"right-to-left override", "abc\xE2\x80\xAE" "def", std::nullopt},
        {"only white space", "\xC2\xA0\xE3\x80\x80", std::nullopt},
        {"a control character", "a\x01" "b", std::nullopt},
        {"broken UTF-8", "\xC3", std::nullopt},
        {"41 characters", std::string(41, 'x'), std::nullopt},
        {"only a braille blank", "\xE2\xA0\x80", std::nullopt},
        {"a braille blank between letters", "A\xE2\xA0\x80" "B", std::nullopt},
        {"only a combining mark", "\xCC\x81", std::nullopt},
        {"a mark before every letter", "\xCC\x81" "Ana", std::nullopt},
        {"a letter under 39 overlays", "a" + repeated("\xCC\xB6", 39), std::nullopt},
        {"a letter under 5 marks", "a" + repeated("\xCC\x81", 5), std::nullopt},
        {"a letter under 4 marks", "a" + repeated("\xCC\x81", 4), "\xC3\xA1" + repeated("\xCC\x81", 3)},
        {"Vietnamese, two marks decomposed", "Vie\xCC\xA3\xCC\x82t", "Vi\xE1\xBB\x87t"},
        {"a Tibetan stack", "\xE0\xBD\x96\xE0\xBD\xA6\xE0\xBE\x92\xE0\xBE\xB2\xE0\xBD\xB4\xE0\xBD\x96",
         "\xE0\xBD\x96\xE0\xBD\xA6\xE0\xBE\x92\xE0\xBE\xB2\xE0\xBD\xB4\xE0\xBD\x96"},
        {"letters with a space between", "Ana Bo", "Ana Bo"},
    };
    // Compares optionals, so a refusal matches only an empty expectation, never an empty string.
    for (const auto& c : kept)
        EXPECT_EQ(normalizeName(c.raw), c.stored) << c.what;
}
