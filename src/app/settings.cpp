#include "app/settings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace mh
{

namespace
{
/// Deeper values are no settings; a limit keeps the reader's stack small.
constexpr int MAX_DEPTH = 32;

/// The deepest nesting of arrays and objects in a JSON text (brackets inside strings do not count).
int nesting(const std::string& text)
{
    // {"a":[1]} gives 2. Unbalanced brackets are not noticed here; the parser reports them later.
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char ch = text[i];
        if (inString)
        {
            // Skips the escaped character, so that \" does not end the string.
            if (ch == '\\')
                ++i;
            else if (ch == '"')
                inString = false;
        }
        else if (ch == '"')
            inString = true;
        else if (ch == '[' || ch == '{')
            deepest = std::max(deepest, ++depth);
        else if (ch == ']' || ch == '}')
            --depth;
    }
    return deepest;
}

/// "line L, column C" of a byte offset (1-based) in text.
std::string where(const std::string& text, size_t offset)
{
    size_t line = 1, column = 1;
    for (size_t i = 0; i + 1 < offset && i < text.size(); ++i)
    {
        if (text[i] == '\n')
        {
            ++line;
            column = 1;
        }
        else
            ++column;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}
/// Where the value starts at which the reader gives up on a text whose syntax is right but whose
/// values are not (a number out of range): a 1-based byte offset, 0 when it reads to the end.
size_t failedAt(const std::string& text)
{
    struct Locator : nlohmann::json_sax<nlohmann::json>
    {
        size_t position = 0;
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception&) override
        {
            // Where the offending token starts.
            position = at >= token.size() ? at - token.size() + 1 : 1;
            return false;
        }
    } locator;
    nlohmann::json::sax_parse(text, &locator);
    return locator.position;
}
} // namespace

bool Settings::load(const std::string& path, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
    {
        error = path + " is a folder, not a settings file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
    {
        error = "cannot read " + path;
        return false;
    }
    return loadText(text, path, error);
}

bool Settings::loadText(const std::string& text, const std::string& path, std::string& error)
{
    if (nesting(text) > MAX_DEPTH)
    {
        error = path + ": values nested deeper than " + std::to_string(MAX_DEPTH) + " levels";
        return false;
    }
    nlohmann::json j;
    try
    {
        j = nlohmann::json::parse(text);
    }
    catch (const nlohmann::json::parse_error& e)
    {
        std::string reason = e.what();
        if (auto colon = reason.rfind(": "); colon != std::string::npos)
            reason = reason.substr(colon + 2);
        error = path + ": " + where(text, e.byte) + ": " + reason;
        return false;
    }
    catch (const nlohmann::json::exception& e)
    {
        // A number too large for a double, say: the reader knows where it stopped.
        std::string reason = e.what();
        if (auto bracket = reason.find("] "); bracket != std::string::npos)
            reason = reason.substr(bracket + 2);
        error = path + ": " + where(text, failedAt(text)) + ": " + reason;
        return false;
    }
    if (!j.is_object())
    {
        error = path + " is not a JSON object";
        return false;
    }
    for (auto it = j.begin(); it != j.end(); ++it)
    {
        if (it->is_string())
            values_[it.key()] = it->get<std::string>();
        else if (it->is_number_integer())
            values_[it.key()] = std::to_string(it->get<long long>());
        else if (it->is_boolean())
            values_[it.key()].assign(1, it->get<bool>() ? '1' : '0');
        else if (!it->is_null())
            values_[it.key()] = it->dump();
    }
    return true;
}

std::string Settings::text(const std::string& key, const std::string& fallback) const
{
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

long long Settings::number(const std::string& key, long long fallback) const
{
    auto it = values_.find(key);
    if (it == values_.end())
        return fallback;
    try
    {
        // Reads the leading integer, so "12abc" gives 12. Text without one, or out of range,
        // throws and yields the fallback.
        return std::stoll(it->second);
    }
    catch (...)
    {
        return fallback;
    }
}

} // namespace mh
