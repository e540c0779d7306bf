#pragma once
// The game's settings: addresses, ids and keys, read from a JSON file (the shipped
// assets/settings.json, or the file given with --config), never compiled into the code.

#include <map>
#include <string>

namespace mh
{

class Settings
{
public:
    /// Reads a settings file over the current values. False with a reason when it cannot be read.
    bool load(const std::string& path, std::string& error);
    /// Reads settings from a JSON text over the current values; name says where it came from in
    /// the reason when it cannot serve.
    bool loadText(const std::string& text, const std::string& name, std::string& error);
    /// A text setting, or fallback when it is not set.
    std::string text(const std::string& key, const std::string& fallback = "") const;
    long long number(const std::string& key, long long fallback = 0) const;
    void set(const std::string& key, const std::string& value) { values_[key] = value; }
    bool has(const std::string& key) const { return values_.count(key) > 0; }

private:
    std::map<std::string, std::string> values_;
};

} // namespace mh
