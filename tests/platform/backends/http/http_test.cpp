/*
 * Exercises mh::Http against real servers on the loopback address. A request is started by get,
 * postForm, request or download, and its reply reaches the callback only from within update, on
 * the caller's thread. Tests either pump update until a condition holds, or switch to blocking
 * mode, where a single update waits for the requests in flight and so gives a fixed order. Route
 * handlers run on the server's threads, so what they share with a test is atomic or guarded by a
 * mutex. The last test repeats a simple GET over HTTPS with different certificates.
 */
#include "fixtures/loopback_server.h"
#include "fixtures/self_signed_certificate.h"
#include "platform/backends/http/http.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using mh::Http;
using mh::HttpHandle;
using mh::HttpReply;
using namespace std::chrono_literals;

/// A port on 127.0.0.1 that is bound but never listens, so connecting to it is refused.
class RefusingPort
{
public:
    // The address is zeroed, so bind gets port 0 and the system picks a free one; getsockname then
    // tells which. sin_port is in network order, hence ntohs.
    RefusingPort()
        : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // The socket stays open for the object's whole life, so no other program can be given the port
    // and start answering on it.
    ~RefusingPort() { ::close(fd_); }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int fd_;
    int port_ = 0;
};

/// A fresh folder under the system temporary folder, removed afterwards.
struct TempDir
{
    // The name comes from the process id and the running test, so it can only be built inside a
    // test. Two of these alive in one test would share a folder, and the first to go would remove
    // it for both.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("mh_http_test_" + std::to_string(getpid()) + "_" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
    // Lists everything directly in the folder, so partial or temporary files show up as well. The
    // order is whatever the file system gives.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class HttpTest : public ::testing::Test
{
protected:
    // The routes are set up before the server starts, so no request can meet a half-filled table.
    HttpTest()
    {
        httplib::Server& routes = server.server();
        routes.Get("/hello", [](const httplib::Request&, httplib::Response& res)
                   { res.set_content("hello", "text/plain"); });
        routes.Get("/missing",
                   [](const httplib::Request&, httplib::Response& res)
                   {
                       res.status = 404;
                       res.set_content("nothing here", "text/plain");
                   });
        routes.Get("/slow",
                   [](const httplib::Request&, httplib::Response& res)
                   {
                       // Long enough to outlast the 50 ms timeout and to finish after quicker
                       // requests that were started later.
                       std::this_thread::sleep_for(300ms);
                       res.set_content("slow", "text/plain");
                   });
        routes.Get("/count",
                   [this](const httplib::Request&, httplib::Response& res)
                   {
                       ++hits;
                       res.set_content("counted", "text/plain");
                   });
        routes.Post("/echo",
                    [this](const httplib::Request& req, httplib::Response& res)
                    {
                        // This runs on a server thread while the test may read received, so both
                        // sides take the lock.
                        std::lock_guard lock(mutex);
                        received.headers = req.headers;
                        received.params = req.params;
                        received.body = req.body;
                        res.set_content(req.body, "text/plain");
                    });
        server.start();
    }

    /// Updates until the condition holds; the bound only keeps a broken build from hanging.
    template <typename Condition> void pumpUntil(Condition condition)
    {
        // Up to 10,000 rounds with a sleep of 1 ms each, so a reply has at least 10 seconds to
        // arrive.
        for (int i = 0; i < 10'000 && !condition(); ++i)
        {
            http.update();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(condition());
    }

    /// Starts a GET whose reply is appended to replies.
    HttpHandle get(const std::string& url)
    {
        return http.get(url, [this](const HttpReply& reply) { replies.push_back(reply); });
    }

    // The order of these members matters. hits, mutex and received are used by the route handlers,
    // so they are declared before server and outlive it; http comes after server and is destroyed
    // first.
    std::atomic<int> hits{0};
    std::mutex mutex;
    httplib::Request received;
    mh::test::LoopbackServer server;
    Http http;
    std::vector<HttpReply> replies;
};

TEST_F(HttpTest, GetDeliversTheReplyFromUpdateOnly)
{
    get(server.url("/hello"));
    // Even if the server has already answered, nothing may be delivered before update is called.
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(http.inFlight(), 1u);

    pumpUntil([&] { return !replies.empty(); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].url, server.url("/hello"));
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body, "hello");
    EXPECT_FALSE(replies[0].isError());
    EXPECT_EQ(http.inFlight(), 0u);
}

TEST(FormEncode, KeepsUnreservedCharactersAndEncodesEverythingElse)
{
    // A space becomes "+", so a real plus has to become %2B or the two could not be told apart.
    // Text beyond ASCII is encoded byte by byte: the two UTF-8 bytes C3 A9 give %C3%A9.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"two words", "two+words"},
        {"a&b=c", "a%26b%3Dc"},
        {"1+1", "1%2B1"},
        {"100%", "100%25"},
        {"/?#*", "%2F%3F%23%2A"},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
    };
    for (const auto& [value, encoded] : cases)
        EXPECT_EQ(mh::formEncode(value), encoded) << value;
}

TEST_F(HttpTest, PostFormArrivesUnchangedAsAFormWithoutOtherCustomHeaders)
{
    // The values hold the characters that have a meaning in a form. The first field is sent as
    // name=salt+%26+pepper, and a bare & in it would start a new field.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"name", "salt & pepper"},
        {"sum", "1+1=2"},
        {"share", "100%"},
        {"text", "gr\xC3\xBC\xC3\x9F dich \xE2\x9C\x93"}};
    std::string body;
    for (const auto& [key, value] : fields)
        body += (body.empty() ? "" : "&") + key + "=" + mh::formEncode(value);

    http.postForm(server.url("/echo"), body, [this](const HttpReply& reply) { replies.push_back(reply); });
    pumpUntil([&] { return !replies.empty(); });

    ASSERT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body, body);
    std::lock_guard lock(mutex);
    EXPECT_EQ(received.body, body);
    // A count of 1 shows that the form type replaces any default Content-Type and is not sent
    // beside it.
    EXPECT_EQ(received.get_header_value_count("Content-Type"), 1u);
    EXPECT_EQ(received.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(received.has_header("Expect"));
    EXPECT_FALSE(received.has_header("User-Agent"));
    // The server's own form parser decodes the values here, which checks formEncode against an
    // independent reader.
    for (const auto& [key, value] : fields)
        EXPECT_EQ(received.get_param_value(key.c_str()), value) << key;
}

TEST_F(HttpTest, ObserversSeeEachRequestAndReply)
{
    std::vector<std::string> trace;
    http.onRequest = [&](const std::string& method, const std::string& url, const std::string& body)
    { trace.push_back(method + " " + url + " " + body); };
    http.onReply = [&](const HttpReply& reply)
    { trace.push_back(std::to_string(reply.status) + " " + reply.body); };
    // Blocking mode makes the single update below deliver both replies, so the trace has a fixed
    // order.
    http.setBlocking(true);

    // A request may have no callback; onReply still sees its reply.
    http.postForm(server.url("/echo"), "a=1", nullptr);
    get(server.url("/hello"));
    http.update();

    // Both requests are traced as they start, before any reply. The GET entry ends in a space
    // because its body is empty.
    EXPECT_EQ(trace, (std::vector<std::string>{"POST " + server.url("/echo") + " a=1",
                                               "GET " + server.url("/hello") + " ", "200 a=1", "200 hello"}));
}

TEST_F(HttpTest, StatusOtherThan200IsAReplyNotAnError)
{
    get(server.url("/missing"));
    pumpUntil([&] { return !replies.empty(); });
    EXPECT_EQ(replies[0].status, 404);
    EXPECT_EQ(replies[0].body, "nothing here");
    // isError speaks of the transport only: a server that answers 404 did answer, and its body is
    // kept.
    EXPECT_FALSE(replies[0].isError());
}

TEST_F(HttpTest, TransportFailuresAreErrorsWithoutStatus)
{
    RefusingPort refusing;
    // /slow needs 300 ms and so runs past the 50 ms given here, while the other request already
    // fails at connecting.
    http.setTimeouts(1000, 50);
    get(refusing.url("/hello"));
    get(server.url("/slow"));
    pumpUntil([&] { return replies.size() == 2; });
    for (const HttpReply& reply : replies)
    {
        EXPECT_TRUE(reply.isError()) << reply.url;
        EXPECT_EQ(reply.status, 0) << reply.url;
    }
}

TEST_F(HttpTest, CancelledRequestNeverCallsBack)
{
    const HttpHandle slow = get(server.url("/slow"));
    http.cancel(slow);
    // A cancelled request leaves the count at once, without waiting for an update.
    EXPECT_EQ(http.inFlight(), 0u);

    // The second /slow takes as long as the cancelled one, so a reply that was still on its way
    // would have had time to show up in this update.
    http.setBlocking(true);
    get(server.url("/slow"));
    http.update();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "slow");
}

TEST_F(HttpTest, CancellingAFinishedStaleOrEmptyHandleDoesNothing)
{
    http.setBlocking(true);
    const HttpHandle first = get(server.url("/hello"));
    http.update();
    ASSERT_EQ(replies.size(), 1u);

    // Reuses the slot of first, so the two handles share an index and only the rest of the handle
    // can tell them apart.
    const HttpHandle second = get(server.url("/slow"));
    ASSERT_EQ(second.index, first.index) << "the finished request's slot is reused";
    // The three handles stand for a finished request, no request at all, and an index beyond the
    // slots in use. If an index alone were enough, the first would cancel the running /slow.
    for (const HttpHandle stale : {first, HttpHandle{}, HttpHandle{second.index + 7, 0}})
        http.cancel(stale);
    EXPECT_EQ(http.inFlight(), 1u);

    http.update();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].body, "slow");
}

TEST_F(HttpTest, BlockingUpdateDeliversEveryRequestInStartOrder)
{
    http.setBlocking(true);
    // /slow comes first on purpose: it finishes last, so delivery in order of completion would put
    // it at the end.
    for (const char* path : {"/slow", "/hello", "/missing", "/count"})
        get(server.url(path));
    http.update();

    std::vector<std::string> order;
    for (const HttpReply& reply : replies)
        order.push_back(reply.url);
    EXPECT_EQ(order, (std::vector<std::string>{server.url("/slow"), server.url("/hello"),
                                               server.url("/missing"), server.url("/count")}));
    EXPECT_EQ(http.inFlight(), 0u);
}

TEST_F(HttpTest, CallbacksMayCancelAndStartRequestsDuringUpdate)
{
    http.setBlocking(true);
    HttpHandle second;
    http.get(server.url("/hello"),
             [&](const HttpReply& reply)
             {
                 replies.push_back(reply);
                 // second is assigned only after this callback is created. That works because
                 // callbacks run from update alone, by which time the handle is filled in.
                 http.cancel(second);
                 get(server.url("/count"));
             });
    second = get(server.url("/missing"));

    http.update();
    // Blocking mode has waited for /missing too, so its reply may already be there when it is
    // cancelled, and must still be dropped. The request started in the callback waits for the next
    // update, which keeps one update from going on for ever.
    ASSERT_EQ(replies.size(), 1u) << "the cancelled request is not delivered, the new one not yet";
    EXPECT_EQ(replies[0].url, server.url("/hello"));
    EXPECT_EQ(http.inFlight(), 1u);

    http.update();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].url, server.url("/count"));
}

TEST_F(HttpTest, OfflineRequestsFailOnTheNextUpdateWithoutReachingTheServer)
{
    http.setOnline(false);
    EXPECT_FALSE(http.isOnline());
    get(server.url("/count"));
    EXPECT_TRUE(replies.empty());

    // One plain update is enough, with no pumping, because an offline request has nothing to wait
    // for. It still fails through the callback and not inside get.
    http.update();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].error, "offline");
    EXPECT_EQ(replies[0].status, 0);
    // The server's own counter proves that no request went out, which the error text alone would
    // not.
    EXPECT_EQ(hits, 0);

    http.setOnline(true);
    get(server.url("/count"));
    pumpUntil([&] { return replies.size() == 2; });
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_EQ(hits, 1);
}

TEST_F(HttpTest, ACallbackThatThrowsDoesNotStopLaterReplies)
{
    // Being offline makes both requests fail in the same update, so the second reply is certain to
    // be queued behind the callback that throws.
    http.setOnline(false);
    http.get(server.url("/count"), [](const HttpReply&) { throw std::runtime_error("a bad callback"); });
    get(server.url("/count"));
    // The exception passes through update to its caller, so the caller has to expect one.
    EXPECT_THROW(http.update(), std::runtime_error);
    // The reply queued behind the throwing one, and every later one, still arrives.
    http.update();
    ASSERT_EQ(replies.size(), 1u);
    get(server.url("/count"));
    http.update();
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(HttpTest, DownloadWritesTheFileAndNamesIt)
{
    TempDir dir;
    const std::string target = (dir.path / "greeting.txt").string();
    http.download(server.url("/hello"), target, [this](const HttpReply& reply) { replies.push_back(reply); });
    pumpUntil([&] { return !replies.empty(); });

    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].filePath, target);
    // A download puts its content in the file and leaves body empty, so callers read filePath
    // instead.
    EXPECT_TRUE(replies[0].body.empty());
    EXPECT_EQ(readFile(target), "hello");
    // Comparing the whole folder also shows that no temporary file is left beside the target.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"greeting.txt"});
}

TEST_F(HttpTest, FailedDownloadLeavesNoFileBehind)
{
    RefusingPort refusing;
    // The two ways to fail: an answer with another status, whose body must not end up in the file,
    // and no answer at all, which has status 0.
    const std::vector<std::pair<std::string, int>> cases = {{server.url("/missing"), 404},
                                                            {refusing.url("/hello"), 0}};
    for (const auto& [url, status] : cases)
    {
        // A new folder for each case, so a file left by one cannot be mistaken for the other's.
        TempDir dir;
        replies.clear();
        http.download(url, (dir.path / "file.bin").string(),
                      [this](const HttpReply& reply) { replies.push_back(reply); });
        pumpUntil([&] { return !replies.empty(); });
        EXPECT_EQ(replies[0].status, status) << url;
        // The 404 is a reply and the refused connection an error, so isError is expected exactly
        // when the status is 0.
        EXPECT_EQ(replies[0].isError(), status == 0) << url;
        EXPECT_TRUE(replies[0].filePath.empty()) << url;
        EXPECT_TRUE(dir.files().empty()) << url;
    }
}

TEST_F(HttpTest, AReplyPastItsCapFailsWhetherItsLengthIsToldOrNot)
{
    // One reply says its length up front, the other streams chunks that never end.
    server.server().Get("/told", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content(std::string(5000, 'x'), "text/plain"); });
    // The provider writes 4096 bytes whenever it is asked and never marks the end, so only the
    // client's cap can finish this request.
    server.server().Get("/endless",
                        [](const httplib::Request&, httplib::Response& res)
                        {
                            res.set_chunked_content_provider("text/plain",
                                                             [](size_t, httplib::DataSink& sink)
                                                             { return sink.write(std::string(4096, 'x').data(), 4096); });
                        });
    TempDir dir;
    for (const char* path : {"/told", "/endless"})
    {
        replies.clear();
        auto keep = [this](const HttpReply& reply) { replies.push_back(reply); };
        // The last argument is the cap in bytes. Both routes go past 1000: /told with 5000 bytes,
        // /endless with its first chunk.
        http.get(server.url(path), keep, 1000);
        http.download(server.url(path), (dir.path / "file.bin").string(), keep, 1000);
        pumpUntil([&] { return replies.size() == 2; });
        for (const HttpReply& reply : replies)
        {
            EXPECT_TRUE(reply.isError()) << path;
            // The server did send 200, but a reply cut off by the cap counts as a transport
            // failure, so the status is 0 as well.
            EXPECT_EQ(reply.status, 0) << path;
            EXPECT_LE(reply.body.size(), 1000u) << path;
        }
        EXPECT_TRUE(dir.files().empty()) << path;
    }
    // Within the cap the same reply arrives whole.
    replies.clear();
    get(server.url("/told"));
    // This get passes no cap of its own, and the 5000 bytes that failed above now come through.
    pumpUntil([&] { return !replies.empty(); });
    EXPECT_EQ(replies[0].body.size(), 5000u);
}

TEST_F(HttpTest, OnlyAGetFollowsARedirectSoNoBodyIsSentOnToAnotherServer)
{
    mh::test::LoopbackServer elsewhere;
    // Atomic because the handler raises it on a thread of the other server.
    std::atomic<int> bodiesElsewhere{0};
    elsewhere.server().set_keep_alive_max_count(1); // it stops before the client's connections close
    elsewhere.server().Post("/take", [&](const httplib::Request&, httplib::Response& res)
                            {
                                ++bodiesElsewhere;
                                res.set_content("taken", "text/plain");
                            });
    elsewhere.server().Get("/take", [](const httplib::Request&, httplib::Response& res)
                           { res.set_content("fetched", "text/plain"); });
    elsewhere.start();
    const std::string target = elsewhere.url("/take");
    // A 307 asks the client to repeat the same method and body at the new address, so following it
    // here would hand the form to the other server.
    server.server().Post("/moved", [&](const httplib::Request&, httplib::Response& res)
                         { res.set_redirect(target, 307); });
    server.server().Put("/moved", [&](const httplib::Request&, httplib::Response& res)
                        { res.set_redirect(target, 307); });
    server.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res)
                        { res.set_redirect(target, 307); });

    // The three run side by side and may finish in any order, so each keeps its own reply.
    std::optional<HttpReply> posted, put, fetched;
    http.postForm(server.url("/moved"), "pwd=secret", [&](const HttpReply& reply) { posted = reply; });
    http.request("PUT", server.url("/moved"), {}, "pwd=secret", [&](const HttpReply& reply) { put = reply; });
    http.get(server.url("/moved"), [&](const HttpReply& reply) { fetched = reply; });
    pumpUntil([&] { return posted && put && fetched; });
    // The assertion in pumpUntil leaves only pumpUntil, so this one is needed to stop the test
    // before an empty optional is read.
    ASSERT_TRUE(posted && put && fetched);
    // For POST and PUT the redirect itself is the reply, and the caller decides what to do with
    // it. The GET carries no body, so it is followed to the end.
    EXPECT_EQ(posted->status, 307);
    EXPECT_EQ(put->status, 307);
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->body, "fetched");
    EXPECT_EQ(bodiesElsewhere, 0);
}

TEST(HttpsTest, AnswersOnlyFromAServerWhoseCertificateIsTrustedAndNamesIt)
{
    using mh::test::SelfSignedCertificate;
    // ours and stranger are made alike, so only the certificate itself differs between them.
    // elsewhere names a host that the test's address does not match.
    const SelfSignedCertificate ours, stranger, elsewhere("DNS:elsewhere.invalid");
    struct Case
    {
        const char* what;
        // A reference, so the certificates above have to outlive the table.
        const SelfSignedCertificate& server; // what the server proves itself with
        std::string trusted;                 // the client's CA file; "" is the system's store
        bool answers;
    };
    // Each refused case breaks one condition. In the last one the client does trust the
    // certificate, so only the check of the name can turn it down.
    const std::vector<Case> cases = {
        {"its own certificate given to the client", ours, ours.certificatePath(), true},
        {"the system's store, which has never heard of it", ours, "", false},
        {"another self-signed certificate given", ours, stranger.certificatePath(), false},
        {"trusted, but made out to another name", elsewhere, elsewhere.certificatePath(), false},
    };
    for (const Case& c : cases)
    {
        // Server and client are built anew for each case, so no open connection or CA setting
        // carries over from the one before.
        mh::test::LoopbackServer server(c.server.certificatePath(), c.server.keyPath());
        server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res)
                            { res.set_content("hello", "text/plain"); });
        server.start();
        Http http;
        http.setBlocking(true);
        // Set before the request starts, so that the handshake already uses it.
        http.setCaFile(c.trusted);
        std::vector<HttpReply> replies;
        http.get(server.url("/hello"), [&](const HttpReply& reply) { replies.push_back(reply); });
        http.update();

        ASSERT_EQ(replies.size(), 1u) << c.what;
        if (c.answers)
        {
            EXPECT_FALSE(replies[0].isError()) << c.what << ": " << replies[0].error;
            EXPECT_EQ(replies[0].status, 200) << c.what;
            EXPECT_EQ(replies[0].body, "hello") << c.what;
        }
        else
        {
            // A refused certificate looks to the caller like a failed connection: an error, status
            // 0 and nothing of the server's answer in the body.
            EXPECT_TRUE(replies[0].isError()) << c.what;
            EXPECT_EQ(replies[0].status, 0) << c.what;
            EXPECT_EQ(replies[0].body, "") << c.what;
        }
    }
}

} // namespace
