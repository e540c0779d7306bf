/*
 * Gives tests two kinds of HTTP peer on the loopback address: one that replies as told, and one
 * that hangs up without replying. In StandIn, a request is recorded and its answer chosen under
 * one mutex, since the server handles requests on other threads than the test that sets answers
 * and reads the records. DroppingPort works below HTTP, with a plain socket and a polling thread
 * that its destructor stops and joins.
 */
#pragma once
// A loopback stand-in that answers every path with the text a test sets and records what it was sent.

#include "fixtures/loopback_server.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mh::test
{

class StandIn
{
public:
    struct Received
    {
        std::string method, path, body, query;
        std::multimap<std::string, std::string> headers;
        // Header names are compared without regard to case, as HTTP requires, and the first match
        // wins. A missing header and an empty one both give an empty string; has() tells them
        // apart.
        std::string header(const std::string& name) const
        {
            for (const auto& [k, v] : headers)
                if (strcasecmp(k.c_str(), name.c_str()) == 0)
                    return v;
            return {};
        }
        bool has(const std::string& name) const
        {
            for (const auto& [k, v] : headers)
                if (strcasecmp(k.c_str(), name.c_str()) == 0)
                    return true;
            return false;
        }
    };
    struct Answer
    {
        int status = 200;
        std::string body;
        int delayMs = 0;
    };

    StandIn()
    {
        // Runs on a server thread for each request, so it touches the shared members only while
        // holding the lock.
        auto handler = [this](const httplib::Request& req, httplib::Response& res)
        {
            Answer a;
            {
                std::lock_guard lock(mutex_);
                Received r{req.method, req.path, req.body, {}, {}};
                // httplib hands over the parameters decoded and sorted by name, so "?b=2&a=1" is
                // recorded as "a=1&b=2" and not as it was sent.
                for (const auto& [k, v] : req.params)
                    r.query += (r.query.empty() ? "" : "&") + k + "=" + v;
                for (const auto& [k, v] : req.headers)
                    r.headers.emplace(k, v);
                // Recorded before any delay, so a test can see a request whose answer is still
                // being held back.
                received_.push_back(r);
                auto it = byPath_.find(req.path);
                if (it != byPath_.end() && !it->second.empty())
                {
                    // The front answer is used up only while another follows it: a list of A and B
                    // gives A, B, B and so on. An empty list counts as none and falls back to the
                    // common answer.
                    a = it->second.front();
                    if (it->second.size() > 1)
                        it->second.erase(it->second.begin());
                }
                else
                    a = answer_;
            }
            // The sleep comes after the lock is released; otherwise a slow answer would block the
            // test's own calls and other requests.
            if (a.delayMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
            res.status = a.status;
            res.set_content(a.body, "text/plain");
        };
        // The routes have to be in place before the server starts.
        server_.server().Get(".*", handler);
        server_.server().Post(".*", handler);
        server_.server().Put(".*", handler);
        server_.start();
    }
    /// Every path answers this from now on (unless it has answers of its own).
    void answer(std::string body, int status = 200, int delayMs = 0)
    {
        std::lock_guard lock(mutex_);
        answer_ = {status, std::move(body), delayMs};
    }
    /// A path answers these in turn, the last one again and again.
    void answers(const std::string& path, std::vector<Answer> list)
    {
        std::lock_guard lock(mutex_);
        byPath_[path] = std::move(list);
    }
    std::vector<Received> received()
    {
        // The caller gets a copy, which it can walk through while further requests arrive.
        std::lock_guard lock(mutex_);
        return received_;
    }
    void clear()
    {
        // Only the records go; the answers that were set stay in force.
        std::lock_guard lock(mutex_);
        received_.clear();
    }
    std::string url(const std::string& path = "/") const { return server_.url(path); }

private:
    LoopbackServer server_;
    std::mutex mutex_;
    Answer answer_;
    std::map<std::string, std::vector<Answer>> byPath_;
    std::vector<Received> received_;
};

/// A loopback port that takes each connection, reads the request and closes it without a word.
class DroppingPort
{
public:
    DroppingPort()
        : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        // The port is left at 0, so the system picks a free one, and getsockname then reads back
        // which one it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread(
            [this]
            {
                while (!stop_)
                {
                    pollfd p{fd_, POLLIN, 0};
                    // The short timeout lets the loop notice stop_ within about 20 ms when nobody
                    // connects.
                    if (poll(&p, 1, 20) <= 0)
                        continue;
                    const int c = accept(fd_, nullptr, nullptr);
                    if (c < 0)
                        continue;
                    char buffer[4096];
                    pollfd q{c, POLLIN, 0};
                    // Waits up to half a second for the request, so that the client has normally
                    // sent it before the connection closes; a silent client is cut off too.
                    if (poll(&q, 1, 500) > 0)
                        (void)recv(c, buffer, sizeof buffer, 0);
                    ::close(c);
                }
            });
    }
    ~DroppingPort()
    {
        // The order matters: the thread uses fd_ until it has been joined, so the socket is closed
        // last.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace mh::test
