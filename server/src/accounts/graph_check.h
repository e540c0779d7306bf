#pragma once
// Asks the social network's Graph endpoint whose an access token is, with the same "me" call the game makes,
// so that a social sign-in proves the player owns the social id it names.
#include <string>

namespace mh
{

enum class GraphAnswer
{
    Same,       // the token is valid and belongs to the social id asked about
    Other,      // the token is valid and belongs to someone else
    Refused,    // the endpoint refused the token (expired, revoked, made up)
    Unreachable // no answer, or one that is not the endpoint's
};

class GraphCheck
{
public:
    // base: the endpoint's address ending in "/" ("https://graph.example/v2.8/"); timeoutMs: the longest a
    // question may take in all.
    GraphCheck(std::string base, long timeoutMs);
    // Blocking: run it beside the HTTP threads, never on them.
    GraphAnswer owner(const std::string& token, const std::string& socialId) const;

private:
    std::string base_;
    long timeoutMs_;
};

// Whether a text can be an access token: 1 to 512 printable ASCII characters without blanks.
bool plausibleToken(const std::string& token);

} // namespace mh
