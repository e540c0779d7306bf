/*
 * Supplies the desktop build's FacebookSdk through a factory, so callers see only the interface
 * and never the class behind it.
 */
#include "platform/facebook.h"

#include "platform/engine.h"

namespace mh
{
namespace
{

/// The desktop SDK: the network's web endpoints.
class DesktopFacebook final : public FacebookSdk
{
public:
    DesktopFacebook(Engine& engine, FacebookDesktopConfig config, FacebookDevicePrompt prompt)
        : engine_(engine)
        , config_(std::move(config))
        , prompt_(std::move(prompt))
    {
    }

    // Both the app id and the client token must be set; with either one empty the SDK reports
    // itself inactive.
    bool isActive() const override { return !config_.appId.empty() && !config_.clientToken.empty(); }
    std::optional<FacebookAccessToken> getCurrentAccessToken() const override { return std::nullopt; }
    void login(const std::string&, FacebookListener, const std::vector<std::string>&) override {}
    void request(const std::string&, const std::string&, const FacebookParams&) override {}
    void showDialog(const std::string&, const FacebookParams&) override {}
    void logout() override {}
    // Leaves a "fb" entry in the engine's trace and makes no network call.
    void publishInstall() override { engine_.trace().write("fb", {{"call", "publishInstall"}}); }

private:
    // Held by reference, so the engine must outlive this object.
    Engine& engine_;
    FacebookDesktopConfig config_;
    FacebookDevicePrompt prompt_;
};

} // namespace

std::unique_ptr<FacebookSdk> makeDesktopFacebook(Engine& engine, FacebookDesktopConfig config,
                                                 FacebookDevicePrompt prompt)
{
    // Both arguments arrive by value and are moved on into the members.
    return std::make_unique<DesktopFacebook>(engine, std::move(config), std::move(prompt));
}

} // namespace mh
