#include "app/settings.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace mh
{

bool Settings::load(const std::string& path, std::string& error)
{
    std::ifstream in(path);
    if (!in)
    {
        error = "cannot read " + path;
        return false;
    }
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object())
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
        return std::stoll(it->second);
    }
    catch (...)
    {
        return fallback;
    }
}

} // namespace mh
