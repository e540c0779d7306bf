#pragma once
// The online services' state kept between calls, one per app.

#include "app/app.h"

#include <optional>
#include <string>

namespace mh
{

struct OnlineState
{
    /// The last account check's answer.
    bool userExists = true;
    /// The account layer's REST client: set up by parseInit, its session token in memory only.
    bool parseReady = false;
    std::string parseToken;

    /// The share wrapper: the dialog to show once a login with the publishing permission exists.
    enum class Pending
    {
        None,
        Link,
        Requests
    };
    Pending pending = Pending::None;
    std::string linkName, linkLink, linkDescription, linkPicture;
    std::optional<std::string> requestsTitle, requestsMessage;
    std::string wrapperToken;
    double wrapperExpiration = 0;

    /// The social sign-in's last login token.
    std::string signInToken;
    double signInExpiration = 0;
};

/// The app's online state (made on first use).
OnlineState& onlineState(App& app);
inline bool& onlineUserExists(App& app)
{
    return onlineState(app).userExists;
}

} // namespace mh
