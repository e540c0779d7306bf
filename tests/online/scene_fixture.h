#pragma once
// The online scenes as a player meets them: the game's executable against the real leaderboard server
// (a fresh board, or one filled with generated players) and a loopback stand-in for the profile
// pictures' address, which serves a real JPEG for the id "111" and a 404 for every other, and which is
// also the server's Graph endpoint.

#include "fixtures/game_run.h"
#include "online/online_fixture.h"
#include "online/standin.h"
#include "store/local_store.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>

namespace mh::test
{

inline const char* const PICTURE_ID = "111";

class OnlineGame
{
public:
    explicit OnlineGame(int generatedPlayers = 0, int seed = 1)
        : server(generatedPlayers, seed, {"--graph-url", pictures.url("/")})
    {
        std::ifstream jpeg(std::string(MIRRORHOP_ASSETS_DIR) + "/images/flags/136.jpg", std::ios::binary);
        std::stringstream bytes;
        bytes << jpeg.rdbuf();
        pictures.answer("not found", 404);
        pictures.answers(std::string("/") + PICTURE_ID + "/picture", {{200, bytes.str()}});
        config = dir.path() + "/config.json";
        std::ofstream(config) << nlohmann::json({{"LEADERBOARD_SERVER_URL", server.url()},
                                                 {"GRAPH_URL", pictures.url("/")},
                                                 {"NET_PROBE_URL", pictures.url("/health")}})
                                     .dump();
        data = dir.path() + "/data";
        shots = dir.path() + "/shots";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(shots);
    }

    /// Runs the game on this data folder (kept between runs) with the script; extra options after.
    GameRun play(const std::string& script, std::vector<std::string> extra = {}, bool online = true)
    {
        std::vector<std::string> args = {"--config", config, "--shots", shots};
        args.insert(args.end(), extra.begin(), extra.end());
        return runGame({.script = script, .dataDir = data, .extraArgs = args, .offline = !online});
    }

    /// A reply of one of the server's scripts to a form body, as the game would post it.
    std::string post(const std::string& script, const std::string& body, const httplib::Headers& headers = {})
    {
        return send(script, body, headers).first;
    }
    /// The reply text and the account key it carries.
    std::pair<std::string, std::string> send(const std::string& script, const std::string& body,
                                             const httplib::Headers& headers = {})
    {
        httplib::Client client(server.url().substr(0, server.url().size() - 1));
        auto res = client.Post("/" + script, headers, body, "application/x-www-form-urlencoded");
        if (!res)
            return {"(no answer)", ""};
        return {res->body, res->get_header_value("X-Account-Key")};
    }
    /// An account made directly on the server, with a best score reported through a leaderboard query.
    /// A social one is proven by the stand-in's "me".
    void addPlayer(const std::string& id, const std::string& name, long long score,
                   const std::string& fbID = "NULL")
    {
        if (fbID != "NULL")
            pictures.answers("/me", {{200, nlohmann::json({{"id", fbID}}).dump()}});
        const std::string key = send("createUser.php",
                                     "id=" + id + "&player1=" + httplib::detail::encode_query_param(name) +
                                         "&country=136&fbID=" + fbID + "&pwd=" + std::string(32, 'a'),
                                     {{"X-Social-Token", "token-of-" + id}})
                                    .second;
        post("mh_leaderboardSelectID.php", "id=" + id + "&type=1&world=1&score=" + std::to_string(score),
             {{"X-Account-Key", key}});
        pictures.clear(); // the server's own question is not the game's
    }
    /// The world's top 20 scores as the server ranks them.
    std::vector<long long> topScores()
    {
        std::vector<long long> out;
        auto rows =
            nlohmann::json::parse(post("mh_leaderboardSelectID.php", "id=0&type=2&world=1"), nullptr, false);
        if (rows.is_array())
            for (const auto& r : rows)
                out.push_back(r[2].get<long long>());
        return out;
    }
    /// This machine's player: an account on the server, signed in here (the session file) with a best
    /// score kept locally (the server hears of it with the first leaderboard query).
    void signIn(const std::string& id, const std::string& name, long long best, int country = 136)
    {
        const std::string key =
            send("createUser.php", "id=" + id + "&player1=" + httplib::detail::encode_query_param(name) +
                                       "&country=" + std::to_string(country) +
                                       "&fbID=NULL&pwd=" + std::string(32, 'a'))
                .second;
        std::ofstream(data + "/lq_st.txt")
            << nlohmann::json(
                   {{"id", id}, {"username", name}, {"country", country}, {"loginMethod", 1}, {"key", key}})
                   .dump();
        LocalStore store;
        store.openDB(data, MIRRORHOP_ASSETS_DIR);
        store.updateScoreLocal(id, best);
    }
    /// The display tree of a shot.
    nlohmann::json tree(const std::string& shot) const
    {
        std::ifstream in(shots + "/" + shot + ".json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    StandIn pictures;
    ServerProcess server;
    TempDir dir;
    std::string config, data, shots;
};

/// Every object of a display tree, depth first.
inline void forEachNode(const nlohmann::json& node, const std::function<void(const nlohmann::json&)>& fn)
{
    fn(node);
    if (node.contains("children"))
        for (const auto& c : node["children"])
            forEachNode(c, fn);
}

/// Texts of a display tree whose object is visible (alpha above 0 counts only the object's own).
inline std::vector<std::string> textsOf(const nlohmann::json& tree)
{
    std::vector<std::string> out;
    forEachNode(tree,
                [&](const nlohmann::json& n)
                {
                    if (n.value("type", "") == "text" && n.value("isVisible", false))
                        out.push_back(n.value("text", ""));
                });
    return out;
}

/// Whether some object of the tree has this name.
inline bool hasNamed(const nlohmann::json& tree, const std::string& name)
{
    bool found = false;
    forEachNode(tree, [&](const nlohmann::json& n) { found = found || n.value("name", "") == name; });
    return found;
}

} // namespace mh::test
