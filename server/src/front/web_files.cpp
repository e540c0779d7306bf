/*
 * Turns a file name and two request headers into a FileReply that says which file to send and how.
 * chooseFile checks the name, looks for a compressed twin the client accepts, builds an ETag from
 * the chosen file's size and time, and then either answers 304 or opens that file. The reply
 * starts as a 404, so an early return means not found. Nothing is kept between calls; the one
 * resource handed out is the open descriptor in a 200 reply.
 */
#include "front/web_files.h"

#include <cctype>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mh
{
namespace
{

std::string_view trim(std::string_view s)
{
    // For blank input both searches give npos, so b is tested before e - b + 1 is used.
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string_view::npos ? std::string_view{} : s.substr(b, e - b + 1);
}

bool endsWith(std::string_view s, std::string_view end)
{
    // The length test comes first because the unsigned subtraction would wrap for a name shorter
    // than the ending.
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Files named by their content (game.<16 hex digits>.ext) never change under their name.
bool namedByContent(std::string_view name)
{
    // The shortest match has 23 characters: "game." (5), 16 digits, a dot at index 21 and at least
    // one more character.
    if (name.rfind("game.", 0) != 0 || name.size() < 5 + 16 + 2 || name[5 + 16] != '.')
        return false;
    for (char c : name.substr(5, 16))
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool etagListed(std::string_view header, std::string_view etag)
{
    while (!header.empty())
    {
        size_t comma = header.find(',');
        std::string_view item = trim(header.substr(0, comma));
        // The weak mark is dropped before comparing, so W/"a-b" matches "a-b".
        if (item.rfind("W/", 0) == 0)
            item.remove_prefix(2);
        if (item == "*" || item == etag)
            return true;
        if (comma == std::string_view::npos)
            break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

bool acceptsEncoding(std::string_view header, std::string_view coding)
{
    while (!header.empty())
    {
        size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        size_t semi = item.find(';');
        std::string_view name = trim(item.substr(0, semi));
        if (equalNoCase(name, coding))
        {
            if (semi == std::string_view::npos)
                return true;
            std::string_view q = trim(item.substr(semi + 1));
            if (q.rfind("q=", 0) != 0)
                return true;
            q.remove_prefix(2);
            // Any character other than 0 and the dot counts as a non-zero weight: "0.5" admits the
            // coding through its 5, while an empty value refuses it.
            return q.find_first_not_of("0.") != std::string_view::npos; // "0", "0.0", "0.000" refuse
        }
        if (comma == std::string_view::npos)
            break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

const char* fileType(std::string_view name)
{
    struct Type
    {
        const char* ext;
        const char* type;
    };
    static const Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".wasm", "application/wasm"}, // browsers compile it while it arrives only with this type
        {".webmanifest", "application/manifest+json"},
        {".json", "application/json"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The comparison is case-sensitive, so "A.PNG" falls through to the general type.
    for (const Type& t : types)
        if (endsWith(name, t.ext))
            return t.type;
    return "application/octet-stream";
}

FileReply chooseFile(const std::string& dir, const std::string& name, const char* acceptEncoding,
                     const char* ifNoneMatch)
{
    FileReply reply;
    bool safe = !name.empty() && name.find("..") == std::string::npos &&
                name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name[0] != '.';
    if (dir.empty() || !safe)
        return reply;
    const std::string path = dir + "/" + name;
    struct stat plain
    {
    };
    // The plain file must exist even when a twin would be sent; a folder of that name is not found
    // either.
    if (::stat(path.c_str(), &plain) != 0 || !S_ISREG(plain.st_mode))
        return reply;
    reply.type = fileType(name);
    reply.cacheControl = namedByContent(name) ? "public, max-age=31536000, immutable" : "no-cache";

    // The precompressed twin the client takes, if the build made one.
    struct Coding
    {
        const char* name;
        const char* suffix;
    };
    std::string chosen = path;
    struct stat st = plain;
    // br is tried first and wins when both are accepted, whatever their q weights.
    for (const Coding& c : {Coding{"br", ".br"}, Coding{"gzip", ".gz"}})
    {
        struct stat twin
        {
        };
        if (::stat((path + c.suffix).c_str(), &twin) != 0 || !S_ISREG(twin.st_mode))
            continue;
        // Set even if this client refuses the twin, because another client would get different
        // bytes from the same URL and a cache must know.
        reply.vary = true;
        if (reply.encoding.empty() && acceptEncoding && acceptsEncoding(acceptEncoding, c.name))
        {
            reply.encoding = c.name;
            chosen = path + c.suffix;
            st = twin;
        }
    }
    char tag[96];
    // The coding is part of the tag, so the variants differ: a 4096-byte br twin gives "1000-",
    // its time in hex nanoseconds, then "-br".
    std::snprintf(tag, sizeof tag, "\"%llx-%llx%s%s\"", static_cast<unsigned long long>(st.st_size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(st.st_mtim.tv_nsec),
                  reply.encoding.empty() ? "" : "-", reply.encoding.c_str());
    reply.etag = tag;
    if (ifNoneMatch && etagListed(ifNoneMatch, reply.etag))
    {
        // Returned before the open, so fd stays -1 and there is nothing to close.
        reply.status = 304;
        return reply;
    }
    reply.fd = ::open(chosen.c_str(), O_RDONLY | O_CLOEXEC);
    // A fresh reply drops the headers filled in above and goes back to 404.
    if (reply.fd < 0)
        return FileReply{};
    // The size of what was opened: a build replacing the file meanwhile must not cut the reply short.
    struct stat opened
    {
    };
    if (::fstat(reply.fd, &opened) != 0)
    {
        ::close(reply.fd);
        return FileReply{};
    }
    reply.size = static_cast<uint64_t>(opened.st_size);
    reply.status = 200;
    return reply;
}

} // namespace mh
