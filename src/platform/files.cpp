#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mh
{

namespace fs = std::filesystem;

bool makeDirs(const std::string& path)
{
    std::error_code ec;
    // The result is ignored because it is false for a folder that already exists; the is_directory
    // check decides instead.
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

std::string defaultDocumentsDir()
{
#ifdef __EMSCRIPTEN__
    // In a browser: the folder the page keeps in the browser's own storage (IndexedDB).
    return "/documents";
#endif
    std::string dir;
    if (char* pref = SDL_GetPrefPath("pimtuk", "mirrorhop"))
    {
        dir = pref;
        SDL_free(pref);
    }
    else
    {
        dir = (fs::temp_directory_path() / "mirrorhop-data").string();
    }
    // "/a/b/" becomes "/a/b", so appending "/name" gives no double slash; a lone "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    makeDirs(dir);
    return dir;
}

std::string defaultResourceDir(const char* argv0)
{
#ifdef __EMSCRIPTEN__
    // In a browser: the assets packaged with the page.
    (void)argv0;
    return "/assets";
#endif
    std::error_code ec;
    fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec)
        exe = fs::absolute(argv0 ? argv0 : ".", ec);
    return (exe.parent_path() / "assets").string();
}

std::string defaultTempDir()
{
    std::string dir = (fs::temp_directory_path() / "mirrorhop").string();
    makeDirs(dir);
    return dir;
}

bool writeFilePrivate(const std::string& path, const std::string& data)
{
    // A name of this write's own: two processes saving the same file at once each write their own
    // temporary file, and whichever renames last wins whole.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // A file left from an earlier run may have had other rights; this one is the owner's only.
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < data.size())
    {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok)
        fs::rename(temporary, path, ec);
    if (!ok || ec)
    {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

} // namespace mh
