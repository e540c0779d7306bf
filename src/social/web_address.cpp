/*
 * Passes the address on unchanged; the native layer's answer becomes the result.
 */
#include "social/web_address.h"

namespace mh
{

bool openWebAddress(App& app, const std::string& url)
{
    return app.engine.native().openWebUrl(url);
}

} // namespace mh
