#pragma once
// Files the server sends from a folder (the game's web build under /, the cross-promotion pictures
// under /promo/): which file of the folder answers a request, in which encoding, with which headers.
//
//   | request                                | reply                                               |
//   | a name with a folder, "..", or hidden  | 404                                                 |
//   | Accept-Encoding br / gzip, NAME.br/.gz | the precompressed twin, Content-Encoding, Vary      |
//   | If-None-Match naming the ETag          | 304 with the ETag, no body                          |
//   | game.<16 hex>.ext (named by content)   | Cache-Control: public, max-age=31536000, immutable  |
//   | any other name                         | Cache-Control: no-cache (asked again on each load)  |

#include <cstdint>
#include <string>
#include <string_view>

namespace mh
{

/// The reply for one file: status 200 (fd open on the file to send, size bytes), 304 or 404.
struct FileReply
{
    unsigned status = 404;
    int fd = -1; ///< the caller owns it
    uint64_t size = 0;
    const char* type = "";
    std::string encoding;     ///< "", "br" or "gzip"
    std::string etag;         ///< quoted
    std::string cacheControl; ///< "" for none
    bool vary = false;        ///< the reply depends on Accept-Encoding
};

/// Whether an Accept-Encoding header admits the coding (a q of 0 refuses it).
bool acceptsEncoding(std::string_view header, std::string_view coding);

/// The content type browsers need for a file name.
const char* fileType(std::string_view name);

/// The reply for name (no leading "/") in dir; acceptEncoding and ifNoneMatch may be null.
FileReply chooseFile(const std::string& dir, const std::string& name, const char* acceptEncoding,
                     const char* ifNoneMatch);

} // namespace mh
