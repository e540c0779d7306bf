/*
 * Turns the command line into an Options value, or throws std::invalid_argument with a message
 * that names the option. parseOptions walks the arguments once from left to right, and the helpers
 * before it check single values: whole numbers, the allowed origin and the listen address. Rules
 * that involve several options wait until the walk is over, so options may come in any order.
 * Nothing is opened here; the one outside call is the lookup of the listen host. An option that
 * takes a value and is given twice keeps the last one.
 */
#include "operations/options.h"

#include "boards/rank_key.h"

#include <charconv>
#include <stdexcept>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace mh
{

// The defaults in this text are typed by hand, not read from Options, so a changed member
// initialiser has to be changed here too, such as the 64 connections per address or the 120
// sign-ins a minute.
const char* usageText()
{
    return "usage: mirrorhop-server (--db PATH | --postgres CONNINFO) [options]\n"
           "  --listen HOST:PORT        address to serve on (default 127.0.0.1:8080; [IPv6]:PORT, or a "
           "name)\n"
           "  --db PATH                 SQLite file, created on first start\n"
           "  --postgres CONNINFO       PostgreSQL connection string instead of --db; any number of servers\n"
           "                            may share one\n"
           "  --promo FILE              cross-promotion list (JSON)\n"
           "  --static DIR              pictures of the list, served under /promo/\n"
           "  --web DIR                 the game's web build (index.html, game.js, ...), served under /\n"
           "  --allow-origin ORIGIN     lets pages of that one origin (scheme://host[:port]) read the "
           "replies\n"
           "  --threads N               HTTP threads, each with a listening socket of its own (default: one\n"
           "                            per core this process may use)\n"
           "  --connections-per-address N  open connections one address may hold (default 64, 0: no cap;\n"
           "                            no cap with --trust-forwarded-for, where all come from the proxy)\n"
           "  --max-score N             highest score accepted (default 10000000)\n"
           "  --synchronous full|normal SQLite only: fsync every commit (full, the default) or not (normal:\n"
           "                            safe against a crash of the server, not against a power loss)\n"
           "  --trust-forwarded-for     take the client address from X-Forwarded-For (behind a proxy)\n"
           "  --graph-url URL           the social network's Graph endpoint (http:// or https://, ending in /),\n"
           "                            asked who a social sign-in's token belongs to; without it social\n"
           "                            sign-ins are refused\n"
           "  --sign-ins-per-minute N   successful sign-ins from one address a minute (default 120)\n"
           "  --accounts-per-hour N     new accounts from one address an hour (default 600)\n"
           "  --require-replays         store a new best only when its replay re-plays to exactly that total\n"
           "                            as the run of the player who sends it (without it: every best is\n"
           "                            stored, and marked verified when its replay re-plays to it)\n"
           "  --verifier PATH           the game's mirrorhop-verify (default: the one beside this server or in\n"
           "                            the folder above it)\n"
           "  --verifier-assets DIR     the game's assets for it (default: the verifier's own, beside it)\n"
           "  --generate-players N [--countries C] [--seed S]   fill the store with N synthetic players, "
           "exit\n"
           "  --remove-player ID [--ban]  delete a player's account and rows, exit; with --ban the id, the name\n"
           "                            and the social id stay reserved, so they cannot be registered again\n";
}

namespace
{

// T bounds what can be parsed at all, and min and max, both allowed values themselves, narrow it
// further.
template <typename T> T number(const std::string& opt, const std::string& v, T min, T max)
{
    T out{};
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // from_chars skips no white space, takes no plus sign and stops at the first character that is
    // not part of the number. For "80x" it succeeds with 80 but leaves p at the x, so the
    // comparison with the end refuses it. Empty text and a value too large for T are reported
    // through ec.
    if (ec != std::errc() || p != v.data() + v.size() || out < min || out > max)
        throw std::invalid_argument(opt + ": expected a whole number from " + std::to_string(min) + " to " +
                                    std::to_string(max) + ", got \"" + v + "\"");
    return out;
}

// An origin as a browser sends it: http:// or https://, then a host and maybe a port; nothing else, so
// that it goes into a header as it is.
std::string checkedOrigin(const std::string& v)
{
    // rfind with position 0 can match only at the very start, so this is a prefix test. start
    // becomes the index of the host, 7 or 8, and 0 stands for neither scheme.
    const size_t start = v.rfind("http://", 0) == 0 ? 7 : v.rfind("https://", 0) == 0 ? 8 : 0;
    bool ok = start > 0 && v.size() > start;
    // Ends at the first character outside the set. The slash is not in it, so an origin with a
    // path, or just a trailing slash, is refused.
    for (size_t i = start; ok && i < v.size(); ++i)
    {
        const char c = v[i];
        ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
             c == ':' || c == '[' || c == ']';
    }
    if (!ok)
        throw std::invalid_argument("--allow-origin: expected http://HOST[:PORT] or https://HOST[:PORT], got \"" +
                                    v + "\"");
    return v;
}

// HOST:PORT, where HOST is an IPv4 address, an IPv6 address in brackets ("[::1]:8080") or a name; checked
// here, so that a wrong address stops the server before its store is loaded.
void parseListen(const std::string& v, Options& o)
{
    // Makes the exception but leaves the throwing to the caller, so that every check below quotes
    // the whole value as it was given.
    auto bad = [&](const std::string& why)
    { return std::invalid_argument("--listen: " + why + ", got \"" + v + "\""); };
    // The last colon separates the port, because an IPv6 address has colons of its own. Refusing a
    // colon at index 0 also guarantees a host that is not empty, which host.front() needs.
    size_t colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw bad("expected HOST:PORT or [IPv6]:PORT");
    std::string host = v.substr(0, colon);
    if (host.front() == '[')
    {
        // The length test refuses "[]". A bracketed address without a port ends here too: "[::1]"
        // is split at its last colon into "[:" and "1]".
        if (host.size() < 3 || host.back() != ']')
            throw bad("expected [IPv6]:PORT");
        host = host.substr(1, host.size() - 2);
        in6_addr a6{};
        if (inet_pton(AF_INET6, host.c_str(), &a6) != 1)
            throw bad("not an IPv6 address in the brackets");
    }
    else if (host.find(':') != std::string::npos)
    {
        // In "::1:8080" the host part is "::1"; without brackets nothing shows whether the last
        // group is a port or belongs to the address.
        throw bad("an IPv6 address goes in brackets");
    }
    // An empty port, as in "localhost:", is refused by number, while port 0 is accepted.
    uint16_t port = number<uint16_t>("--listen port", v.substr(colon + 1), 0, 65535);
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    // The lookup only proves that the host resolves: its result is freed and the text is what is
    // kept. For a name this can wait on the system's resolver.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        throw bad("no such address or name");
    freeaddrinfo(found);
    // An IPv6 host is stored without its brackets: "[::1]:8080" gives "::1" and 8080.
    o.host = host;
    o.port = port;
}

} // namespace

Options parseOptions(const std::vector<std::string>& args)
{
    Options o;
    // These options have defaults in Options, so the stored value cannot tell whether they were
    // given: "--seed 1" leaves the same seed as no option at all. The flags remember it for the
    // checks after the loop.
    bool countriesGiven = false, seedGiven = false, synchronousGiven = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves the loop's own index past it, so
        // it may be called only once per option. Whatever follows is taken, even text that looks
        // like an option: "--db --ban" names a database "--ban". a stays bound to the option's
        // name after the index has moved.
        auto value = [&]() -> const std::string&
        {
            if (i + 1 >= args.size())
                throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--listen")
            parseListen(value(), o);
        else if (a == "--db")
            o.db = value();
        else if (a == "--postgres")
            o.postgres = value();
        else if (a == "--promo")
            o.promo = value();
        else if (a == "--static")
            o.staticDir = value();
        else if (a == "--web")
            o.webDir = value();
        else if (a == "--allow-origin")
            o.allowOrigin = checkedOrigin(value());
        else if (a == "--remove-player")
            o.removePlayer = value();
        else if (a == "--generate-players")
            o.generatePlayers = number<uint64_t>(a, value(), 1, 1'000'000'000);
        else if (a == "--countries")
            o.countries = number<int>(a, value(), 1, 198), countriesGiven = true;
        else if (a == "--seed")
            o.seed = number<uint64_t>(a, value(), 0, UINT64_MAX), seedGiven = true;
        else if (a == "--connections-per-address")
            o.connectionsPerAddress = number<unsigned>(a, value(), 0, 1'000'000);
        else if (a == "--threads")
            o.threads = number<unsigned>(a, value(), 1, 256);
        else if (a == "--max-score")
            o.maxScore = number<int64_t>(a, value(), 1, kScoreCeiling);
        else if (a == "--shared" || a == "--refresh-seconds" || a == "--redis" || a == "--redis-prefix")
            throw std::invalid_argument(a + " is retired: any number of servers with the same --postgres "
                                            "follow its changes and give the same replies");
        else if (a == "--synchronous")
        {
            const std::string& v = value();
            if (v == "full")
                o.synchronous = SqliteSync::Full;
            else if (v == "normal")
                o.synchronous = SqliteSync::Normal;
            else
                throw std::invalid_argument("--synchronous: expected full or normal, got \"" + v + "\"");
            synchronousGiven = true;
        }
        else if (a == "--trust-forwarded-for")
            o.trustForwardedFor = true;
        else if (a == "--graph-url")
        {
            const std::string& v = value();
            // For an empty value both prefix tests fail and the condition is already true, so
            // v.back() is not reached on an empty string.
            if ((v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0) || v.back() != '/' ||
                v.find_first_of(" \t\r\n") != std::string::npos)
                throw std::invalid_argument("--graph-url: expected http(s)://HOST/PATH/ ending in /, got \"" + v +
                                            "\"");
            o.graphUrl = v;
        }
        else if (a == "--ban")
            o.ban = true;
        else if (a == "--require-replays")
            o.requireReplays = true;
        else if (a == "--verifier")
            o.verifier = value();
        else if (a == "--verifier-assets")
            o.verifierAssets = value();
        else if (a == "--sign-ins-per-minute")
            o.signInsPerMinute = number<int>(a, value(), 1, 1'000'000);
        else if (a == "--accounts-per-hour")
            o.accountsPerHour = number<int>(a, value(), 1, 1'000'000);
        else
            throw std::invalid_argument("unknown option \"" + a + "\"");
    }
    // Help skips the combination checks, so "--help" works without naming a store. The loop has
    // still read every argument, so an unknown option beside it throws.
    if (o.help)
        return o;
    // The two are equal when both are given or neither is, and both cases are refused.
    if (o.db.has_value() == o.postgres.has_value())
        throw std::invalid_argument("give exactly one of --db and --postgres");
    if (o.generatePlayers && o.removePlayer)
        throw std::invalid_argument("--generate-players and --remove-player cannot be combined");
    if (o.ban && !o.removePlayer)
        throw std::invalid_argument("--ban goes with --remove-player");
    // generatePlayers is tested for presence, not for its value; a count of 0 was already refused
    // by number.
    if ((countriesGiven || seedGiven) && !o.generatePlayers)
        throw std::invalid_argument("--countries and --seed go with --generate-players");
    // Without this check the setting would be accepted and then have no bearing on a PostgreSQL
    // store.
    if (synchronousGiven && o.postgres)
        throw std::invalid_argument("--synchronous applies to SQLite (--db) only; PostgreSQL's durability is "
                                    "set in PostgreSQL itself (synchronous_commit)");
    return o;
}

} // namespace mh
