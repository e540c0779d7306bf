/*
 * Hands out one state object per app, owned by app.socialState, so callers change it in place.
 */
#include "social/social_state.h"

namespace mh
{

SocialState& socialState(App& app)
{
    if (!app.socialState)
        app.socialState = std::make_shared<SocialState>();
    return *app.socialState;
}

} // namespace mh
