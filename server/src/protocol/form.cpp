#include "protocol/form.h"

#include "boards/board_index.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

namespace mh
{

std::optional<std::string> Form::get(std::string_view name) const
{
    for (const auto& [k, v] : fields)
        if (k == name)
            return v;
    return std::nullopt;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '+')
        {
            out.push_back(' ');
        }
        else if (c == '%')
        {
            if (i + 2 >= text.size())
                return std::nullopt;
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        }
        else
        {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<Form> parseForm(std::string_view body)
{
    Form form;
    while (!body.empty())
    {
        size_t amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        if (pair.empty())
            continue; // the empty first field of the sign-in and check bodies
        size_t eq = pair.find('=');
        auto name = percentDecode(pair.substr(0, eq));
        auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!name || !value)
            return std::nullopt;
        form.fields.emplace_back(std::move(*name), std::move(*value));
    }
    return form;
}

std::string trim(std::string_view text)
{
    const char* ws = " \t\r\n\v\f";
    size_t b = text.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    size_t e = text.find_last_not_of(ws);
    return std::string(text.substr(b, e - b + 1));
}

bool isDecimalId(std::string_view text)
{
    // No leading zeros: "0176" would be a second account beside "176".
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool isValidUtf8(std::string_view name)
{
    for (size_t i = 0; i < name.size();)
    {
        auto c = static_cast<unsigned char>(name[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80)
        {
            cp = c;
            len = 1;
        }
        else if ((c & 0xE0) == 0xC0)
        {
            cp = c & 0x1F;
            len = 2;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            cp = c & 0x0F;
            len = 3;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            cp = c & 0x07;
            len = 4;
        }
        else
            return false;
        if (i + len > name.size())
            return false;
        for (size_t k = 1; k < len; ++k)
        {
            auto cc = static_cast<unsigned char>(name[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not valid UTF-8.
        static constexpr uint32_t kMinOf[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinOf[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

namespace
{

// The checker of confusable characters, made once: it is only read afterwards, which ICU allows from any
// thread.
const USpoofChecker* spoofChecker()
{
    static const USpoofChecker* checker = []
    {
        UErrorCode err = U_ZERO_ERROR;
        USpoofChecker* sc = uspoof_open(&err);
        if (U_FAILURE(err))
            throw std::runtime_error(std::string("ICU spoof checker: ") + u_errorName(err));
        return sc;
    }();
    return checker;
}

bool refusedInName(UChar32 c)
{
    int8_t type = u_charType(c);
    // Control and format characters (bidirectional overrides, zero-width characters), unassigned code points
    // and the other invisible ones.
    // The braille blank is a symbol by its category but draws nothing, like a space that trimming misses.
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_UNASSIGNED || type == U_SURROGATE ||
           type == U_PRIVATE_USE_CHAR || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           c == 0x2800;
}

bool isMark(UChar32 c)
{
    return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

// Combining marks stacked on one character: enough for every script's accents (Vietnamese takes two,
// Tibetan stacks three or four), too few to pile marks over the rows above and below a name on the board.
constexpr int kMaxMarksPerCharacter = 4;

// The name draws something (a character that is neither white space nor a mark), no mark comes before
// every character, and no character carries more than a few marks, counted in the canonical decomposition
// so that precomposed and combined accents count alike.
bool drawsWithinItsRow(const icu::UnicodeString& nfc)
{
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    if (U_FAILURE(err))
        throw std::runtime_error(std::string("ICU NFD: ") + u_errorName(err));
    icu::UnicodeString text = nfd->normalize(nfc, err);
    if (U_FAILURE(err))
        return false;
    bool visible = false, base = false;
    int marks = 0;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
    {
        UChar32 c = text.char32At(i);
        if (isMark(c))
        {
            if (!base || ++marks > kMaxMarksPerCharacter)
                return false;
            continue;
        }
        base = true;
        marks = 0;
        visible = visible || !u_isUWhiteSpace(c);
    }
    return visible;
}

} // namespace

std::optional<std::string> normalizeName(std::string_view raw)
{
    if (!isValidUtf8(raw))
        return std::nullopt;
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size())));
    // Unicode white space trimmed at both ends (no-break and ideographic spaces too).
    int32_t b = 0, e = text.length();
    while (b < e && u_isUWhiteSpace(text.char32At(b)))
        b = text.moveIndex32(b, 1);
    while (e > b && u_isUWhiteSpace(text.char32At(text.moveIndex32(e, -1))))
        e = text.moveIndex32(e, -1);
    text = icu::UnicodeString(text, b, e - b);
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
    if (U_FAILURE(err))
        throw std::runtime_error(std::string("ICU NFC: ") + u_errorName(err));
    icu::UnicodeString normal = nfc->normalize(text, err);
    if (U_FAILURE(err))
        return std::nullopt;
    int32_t chars = 0;
    for (int32_t i = 0; i < normal.length(); i = normal.moveIndex32(i, 1), ++chars)
        if (refusedInName(normal.char32At(i)))
            return std::nullopt;
    if (chars < 1 || chars > 40 || !drawsWithinItsRow(normal))
        return std::nullopt;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

bool isValidName(std::string_view name)
{
    auto n = normalizeName(name);
    return n && *n == name;
}

std::string nameKey(std::string_view name)
{
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(err);
    if (U_FAILURE(err))
        throw std::runtime_error(std::string("ICU NFKC case fold: ") + u_errorName(err));
    icu::UnicodeString folded = fold->normalize(text.trim(), err);
    if (U_FAILURE(err))
        folded = text;
    // The skeleton maps characters that look alike (Cyrillic "а" and Latin "a", "rn" and "m") to one.
    std::vector<UChar> skeleton(static_cast<size_t>(folded.length()) * 4 + 16);
    err = U_ZERO_ERROR;
    int32_t n = uspoof_getSkeleton(spoofChecker(), 0, folded.getBuffer(), folded.length(), skeleton.data(),
                                   static_cast<int32_t>(skeleton.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR)
    {
        skeleton.resize(static_cast<size_t>(n));
        err = U_ZERO_ERROR;
        n = uspoof_getSkeleton(spoofChecker(), 0, folded.getBuffer(), folded.length(), skeleton.data(), n, &err);
    }
    icu::UnicodeString key = U_SUCCESS(err) ? icu::UnicodeString(skeleton.data(), n) : folded;
    // The skeleton is not folded itself: fold once more, so that the key does not depend on case at all.
    err = U_ZERO_ERROR;
    icu::UnicodeString again = fold->normalize(key, err);
    std::string out;
    (U_SUCCESS(err) ? again : key).toUTF8String(out);
    return out;
}

std::optional<int64_t> parseWhole(std::string_view text, int64_t max)
{
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    if (v > max)
        return std::nullopt;
    return v;
}

std::optional<int> parseCountry(std::string_view text)
{
    auto v = parseWhole(text, kCountryCount - 1);
    if (!v)
        return std::nullopt;
    return static_cast<int>(*v);
}

} // namespace mh
