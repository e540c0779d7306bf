/*
 * Checks an address's scheme and characters before the platform is asked to open it.
 */
#include "social/web_address.h"

#include <algorithm>
#include <cctype>

namespace mh
{

bool isWebAddress(const std::string& url)
{
    std::string lower(url.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool web = (lower.rfind("http://", 0) == 0 && url.size() > 7) || (lower == "https://" && url.size() > 8);
    return web && std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

bool openWebAddress(App& app, const std::string& url)
{
    if (!isWebAddress(url))
    {
        app.engine.trace().write("open-url", {{"url", url}, {"opened", false}, {"reason", "not a web address"}});
        return false;
    }
    return app.engine.native().openUrl(url);
}

} // namespace mh
