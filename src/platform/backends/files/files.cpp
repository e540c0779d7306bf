#include "platform/backends/files/files.h"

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
    // Downloads land here, so the folder must be this user's alone: on a machine shared by several
    // players a fixed name would belong to whoever ran the game first, and the others could not write.
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    const std::string mine = (base / ("mirrorhop-" + std::to_string(::getuid()))).string();
    ::mkdir(mine.c_str(), 0700);
    struct stat st
    {
    };
    if (::lstat(mine.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        ((st.st_mode & 077) == 0 || ::chmod(mine.c_str(), 0700) == 0))
        return mine;
    // Someone else holds the name (or it is not a folder): a fresh folder of our own instead.
    std::string fresh = (base / "mirrorhop-XXXXXX").string();
    if (::mkdtemp(fresh.data()))
        return fresh;
    return mine;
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
