#pragma once
// The social modules' state, one per app (app.socialState, made on first use).

#include "app/app.h"
#include "platform/engine/scroll_view.h"

#include <optional>
#include <string>
#include <vector>

namespace mh
{

/// One game of the cross-promotion list.
struct PromoGame
{
    std::string title;
    std::string desc;
    std::string urlImg; ///< the list folder address followed by the picture's path
    std::string urlApp; ///< what a tap opens
};

struct SocialState
{
    /// Advertising: unset until start-up touches it.
    std::optional<bool> interstitialDue;
    TimerHandle interstitialTimer;

    /// Cross-promotion: the games of the last list reply.
    std::vector<PromoGame> ourGames;
    /// The layer while it exists and what belongs to it.
    WeakRef<Group> promoLayer;
    WeakRef<ScrollView> promoList;
    std::string promoScene;       ///< the scene that was current when the layer opened
    HttpHandle promoRequest;      ///< the pending list request
    std::vector<HttpHandle> promoDownloads;
    std::vector<TweenHandle> promoTweens;
    std::string promoFolder;      ///< this opening's pictures, under the temporary folder
    std::vector<std::string> promoPictures; ///< pictures shown, forgotten when the layer goes
    unsigned promoOpenings = 0;   ///< counts openings, so no two share a picture folder
    bool promoClosing = false;
    int promoRows = 0;
};

/// The app's social state (made on first use).
SocialState& socialState(App& app);

} // namespace mh
