#include "platform/backends/video/renderer.h"

#include "platform/core/log.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

namespace mh
{
namespace
{
constexpr float MEASURE_SCALE = 4; // texts are measured at 4 pixels a unit for sub-unit precision

Uint8 byte(float f)
{
    return static_cast<Uint8>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255));
}

std::string doubled(const std::string& path)
{
    auto dot = path.rfind('.');
    if (dot == std::string::npos)
        return path + "@2x";
    return path.substr(0, dot) + "@2x" + path.substr(dot);
}

// Whether the map is a rotation with axis scales (and maybe a flip), which SDL_RenderCopyExF can draw.
bool isRigid(const Affine& m)
{
    float dot = m.a * m.c + m.b * m.d;
    float l1 = std::hypot(m.a, m.b), l2 = std::hypot(m.c, m.d);
    return std::fabs(dot) <= 1e-4f * (l1 * l2 + 1e-6f);
}

} // namespace

double snapToQuarterTurn(double degrees)
{
    // A picture turned by a whole number of quarter turns arrives a few millionths of a degree off
    // (the float map of a mirrored group, cos 90° in floats); SDL copies it exactly only when the
    // angle is whole, so anything within a thousandth of a degree of a quarter turn is that turn.
    const double quarters = std::round(degrees / 90.0);
    if (std::fabs(degrees - 90.0 * quarters) >= 1e-3)
        return degrees;
    const int turn = ((static_cast<int>(std::fmod(quarters, 4.0)) % 4) + 4) % 4;
    return 90.0 * turn;
}

namespace
{
// The pixel rectangle covering a local rectangle under the map (its axis-aligned extent).
SDL_Rect pixelRect(const Affine& m, const Bounds& b)
{
    Bounds out;
    out.add(m.apply({b.xMin, b.yMin}));
    out.add(m.apply({b.xMax, b.yMin}));
    out.add(m.apply({b.xMin, b.yMax}));
    out.add(m.apply({b.xMax, b.yMax}));
    int x0 = static_cast<int>(std::lround(out.xMin)), y0 = static_cast<int>(std::lround(out.yMin));
    int x1 = static_cast<int>(std::lround(out.xMax)), y1 = static_cast<int>(std::lround(out.yMax));
    return {x0, y0, x1 - x0, y1 - y0};
}
} // namespace

Renderer::Renderer(SDL_Renderer* sdl, std::string resourceDir, const Log& log)
    : sdl_(sdl)
    , dir_(std::move(resourceDir))
    , log_(log)
{
    if (!TTF_WasInit())
        TTF_Init();
}

Renderer::~Renderer()
{
    for (auto& [k, t] : textures_)
        if (t.texture)
            SDL_DestroyTexture(t.texture);
    for (auto& [k, t] : texts_)
        if (t.tex.texture)
            SDL_DestroyTexture(t.tex.texture);
    for (auto& [k, f] : fonts_)
        if (f)
            TTF_CloseFont(f);
}

void Renderer::setView(float scale, float offsetX, float offsetY)
{
    scale_ = scale;
    offX_ = offsetX;
    offY_ = offsetY;
}

void Renderer::setScreenArea(int x, int y, int w, int h)
{
    screenX_ = x;
    screenY_ = y;
    screenW_ = w;
    screenH_ = h;
}

Renderer::Texture* Renderer::texture(const std::string& path, const std::string& maskPath)
{
    std::string key = path + "|" + maskPath;
    auto it = textures_.find(key);
    if (it != textures_.end())
        return &it->second;
    Texture& t = textures_[key];
    // An absolute path is a file of the game's own (a downloaded picture), not a resource.
    const bool resource = path.empty() || path[0] != '/';
    std::string full = resource ? dir_ + "/" + path : path;
    if (resource && scale_ > 1.5f && std::filesystem::exists(dir_ + "/" + doubled(path)))
        full = dir_ + "/" + doubled(path);
    SDL_Surface* loaded = IMG_Load(full.c_str());
    if (!loaded)
    {
        log_.write("cannot load picture " + path + ": " + IMG_GetError());
        return &t;
    }
    SDL_Surface* surface = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (!maskPath.empty() && surface)
    {
        // The mask's brightness becomes the picture's coverage.
        std::string maskFull = dir_ + "/" + maskPath;
        if (SDL_Surface* m = IMG_Load(maskFull.c_str()))
        {
            SDL_Surface* scaled =
                SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_RGBA32);
            SDL_Surface* mc = SDL_ConvertSurfaceFormat(m, SDL_PIXELFORMAT_RGBA32, 0);
            SDL_BlitScaled(mc, nullptr, scaled, nullptr);
            SDL_LockSurface(surface);
            SDL_LockSurface(scaled);
            for (int y = 0; y < surface->h; ++y)
            {
                auto* p = static_cast<Uint8*>(surface->pixels) + y * surface->pitch;
                auto* q = static_cast<Uint8*>(scaled->pixels) + y * scaled->pitch;
                for (int x = 0; x < surface->w; ++x)
                    p[4 * x + 3] = static_cast<Uint8>(p[4 * x + 3] * q[4 * x] / 255);
            }
            SDL_UnlockSurface(scaled);
            SDL_UnlockSurface(surface);
            SDL_FreeSurface(mc);
            SDL_FreeSurface(scaled);
            SDL_FreeSurface(m);
        }
        else
        {
            log_.write("cannot load mask " + maskPath + ": " + IMG_GetError());
        }
    }
    if (surface)
    {
        t.texture = SDL_CreateTextureFromSurface(sdl_, surface);
        t.w = surface->w;
        t.h = surface->h;
        SDL_SetTextureBlendMode(t.texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(t.texture, SDL_ScaleModeLinear);
        SDL_FreeSurface(surface);
    }
    return &t;
}

TTF_Font* Renderer::font(const std::string& file, int pixelSize)
{
    pixelSize = std::max(1, pixelSize);
    auto key = std::make_pair(file, pixelSize);
    auto it = fonts_.find(key);
    if (it != fonts_.end())
        return it->second;
    // Each file is read once; every size opens from the same bytes in memory.
    auto bytes = fontFiles_.find(file);
    if (bytes == fontFiles_.end())
    {
        std::vector<char> data;
        std::string full = dir_ + "/" + file;
        size_t size = 0;
        std::error_code ec;
        void* loaded =
            std::filesystem::is_regular_file(full, ec) ? SDL_LoadFile(full.c_str(), &size) : nullptr;
        if (loaded)
        {
            data.assign(static_cast<char*>(loaded), static_cast<char*>(loaded) + size);
            SDL_free(loaded);
        }
        bytes = fontFiles_.emplace(file, std::move(data)).first;
    }
    TTF_Font* f = nullptr;
    if (!bytes->second.empty())
        f = TTF_OpenFontRW(SDL_RWFromConstMem(bytes->second.data(), static_cast<int>(bytes->second.size())),
                           1, pixelSize);
    if (!f)
        log_.write("cannot open font " + file + ": " +
                   (bytes->second.empty() ? "no such file" : TTF_GetError()));
    fonts_[key] = f;
    return f;
}

bool Renderer::fontExists(const std::string& file)
{
    return font(file, 12) != nullptr;
}

Point Renderer::measure(const std::string& file, float size, const std::string& text)
{
    TTF_Font* f = font(file, static_cast<int>(std::lround(size * MEASURE_SCALE)));
    if (!f)
        return {0.5f * size * static_cast<float>(text.size()), size};
    int w = 0, h = 0;
    if (!text.empty())
        TTF_SizeUTF8(f, text.c_str(), &w, &h);
    h = TTF_FontHeight(f);
    return {w / MEASURE_SCALE, h / MEASURE_SCALE};
}

void Renderer::forgetPicture(const std::string& path)
{
    for (auto it = textures_.begin(); it != textures_.end();)
    {
        if (it->first.compare(0, path.size() + 1, path + "|") == 0)
        {
            if (it->second.texture)
                SDL_DestroyTexture(it->second.texture);
            it = textures_.erase(it);
        }
        else
            ++it;
    }
}

void Renderer::forgetMissingPictures()
{
    for (auto it = textures_.begin(); it != textures_.end();)
        it = it->second.texture ? std::next(it) : textures_.erase(it);
}

void Renderer::trimTextCache()
{
    for (auto it = texts_.begin(); it != texts_.end();)
    {
        if (!it->second.used)
        {
            if (it->second.tex.texture)
                SDL_DestroyTexture(it->second.tex.texture);
            it = texts_.erase(it);
        }
        else
        {
            it->second.used = false;
            ++it;
        }
    }
}

void Renderer::draw(const Group& root)
{
    SDL_GetRendererOutputSize(sdl_, &outW_, &outH_);
    SDL_RenderSetClipRect(sdl_, nullptr);
    SDL_Rect screen{screenX_, screenY_, screenW_, screenH_};
    SDL_RenderSetClipRect(sdl_, screenW_ > 0 ? &screen : nullptr);
    visible_ =
        screenW_ > 0 ? PixelArea{screen.x, screen.y, screen.w, screen.h} : PixelArea{0, 0, outW_, outH_};
    // The clear (of the whole target, clip or not) waits for the first thing drawn: a backdrop that
    // covers the screen makes it needless.
    clearPending_ = true;
    Affine view{scale_, 0, 0, scale_, offX_, offY_};
    drawObject(root, view, 1);
    clearIfPending();
}

void Renderer::clearIfPending()
{
    if (!clearPending_)
        return;
    clearPending_ = false;
    SDL_SetRenderDrawColor(sdl_, 0, 0, 0, 255);
    SDL_RenderClear(sdl_);
}

bool Renderer::clipIsWholeOutput() const
{
    if (!SDL_RenderIsClipEnabled(sdl_))
        return true;
    SDL_Rect clip{};
    SDL_RenderGetClipRect(sdl_, &clip);
    return clip.x <= 0 && clip.y <= 0 && clip.x + clip.w >= outW_ && clip.y + clip.h >= outH_;
}

bool Renderer::offScreen(const Affine& m, const Bounds& b) const
{
    Bounds out;
    out.add(m.apply({b.xMin, b.yMin}));
    out.add(m.apply({b.xMax, b.yMin}));
    out.add(m.apply({b.xMin, b.yMax}));
    out.add(m.apply({b.xMax, b.yMax}));
    return out.xMax < static_cast<float>(visible_.x) || out.yMax < static_cast<float>(visible_.y) ||
           out.xMin > static_cast<float>(visible_.x + visible_.w) ||
           out.yMin > static_cast<float>(visible_.y + visible_.h);
}

void Renderer::drawQuad(SDL_Texture* tex, const Affine& m, const Bounds& b, const Color& c, float alpha)
{
    float a = alpha * c.a;
    // Nothing to see: fully transparent (after rounding to a byte) or wholly off the screen.
    if (byte(a) == 0 || b.empty() || offScreen(m, b))
        return;
    bool upright = std::fabs(m.b) < 1e-6f && std::fabs(m.c) < 1e-6f;
    // Only the quarter turn of a line drawn downwards: for the other turns and mirrors the polygon's
    // pixels depend on the order of its corners, so those stay polygons.
    bool quarterTurn = std::fabs(m.a) < 1e-6f && std::fabs(m.d) < 1e-6f && m.b > 0 && m.c < 0;
    if (!tex && (upright || quarterTurn))
    {
        // A fill turned by a quarter turn or not at all (lines, bars, backgrounds) is its extent,
        // reckoned from its centre as the turning copy does, so the same pixels are covered.
        Bounds out;
        out.add(m.apply({b.xMin, b.yMin}));
        out.add(m.apply({b.xMax, b.yMax}));
        Point centre = m.apply({(b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2});
        float w = std::hypot(m.a, m.b) * (b.xMax - b.xMin), h = std::hypot(m.c, m.d) * (b.yMax - b.yMin);
        SDL_FRect dst{centre.x - w / 2, centre.y - h / 2, w, h};
        bool opaque = byte(a) == 255;
        if (clearPending_ && opaque && upright && clipIsWholeOutput() && dst.x >= 0 && dst.y >= 0)
        {
            // A backdrop: clear only the strips it leaves (the renderer cuts a fill to whole pixels).
            int x0 = static_cast<int>(dst.x), y0 = static_cast<int>(dst.y);
            int x1 = x0 + static_cast<int>(dst.w), y1 = y0 + static_cast<int>(dst.h);
            if (x0 <= 2 && y0 <= 2 && x1 >= outW_ - 2 && y1 >= outH_ - 2)
            {
                clearPending_ = false;
                SDL_Rect strips[4] = {{0, 0, outW_, y0},
                                      {0, y1, outW_, outH_ - y1},
                                      {0, y0, x0, y1 - y0},
                                      {x1, y0, outW_ - x1, y1 - y0}};
                SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_NONE);
                SDL_SetRenderDrawColor(sdl_, 0, 0, 0, 255);
                for (const SDL_Rect& r : strips)
                    if (r.w > 0 && r.h > 0)
                        SDL_RenderFillRect(sdl_, &r);
            }
        }
        clearIfPending();
        // An opaque fill (the backgrounds) is a plain copy; blending it costs a read of every pixel.
        SDL_SetRenderDrawBlendMode(sdl_, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(sdl_, byte(c.r), byte(c.g), byte(c.b), byte(a));
        if (upright)
        {
            SDL_RenderFillRectF(sdl_, &dst);
            return;
        }
        // A quarter turn (the vertical lines): the pixels a drawn polygon would cover.
        int x0 = static_cast<int>(std::floor(out.xMin)), x1 = static_cast<int>(std::floor(out.xMax));
        int y0 = static_cast<int>(std::floor(out.yMin)), y1 = static_cast<int>(std::floor(out.yMax));
        SDL_Rect px{x0, y0, x1 - x0, y1 - y0};
        SDL_RenderFillRect(sdl_, &px);
        return;
    }
    clearIfPending();
    if (isRigid(m))
    {
        float det = m.a * m.d - m.b * m.c;
        bool flip = det < 0;
        float sx = std::hypot(m.a, m.b), sy = std::hypot(m.c, m.d);
        float angle = flip ? std::atan2(-m.b, -m.a) : std::atan2(m.b, m.a);
        Point centre = m.apply({(b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2});
        float w = sx * (b.xMax - b.xMin), h = sy * (b.yMax - b.yMin);
        SDL_FRect dst{centre.x - w / 2, centre.y - h / 2, w, h};
        const double deg = snapToQuarterTurn(angle * 180.0 / 3.14159265358979);
        if (tex)
        {
            SDL_SetTextureColorMod(tex, byte(c.r), byte(c.g), byte(c.b));
            SDL_SetTextureAlphaMod(tex, byte(a));
            // Unturned pictures go straight to the screen; the turning copy scales into a scratch
            // picture first, which costs three times as much. A mirrored or quarter-turned picture still
            // takes that copy, but its exact one (no interpolation) once its angle is whole.
            if (deg == 0 && !flip)
            {
                SDL_RenderCopyF(sdl_, tex, nullptr, &dst);
                return;
            }
            SDL_RenderCopyExF(sdl_, tex, nullptr, &dst, deg, nullptr,
                              flip ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE);
            return;
        }
    }
    SDL_Color col{byte(c.r), byte(c.g), byte(c.b), byte(a)};
    Point p[4] = {m.apply({b.xMin, b.yMin}), m.apply({b.xMax, b.yMin}), m.apply({b.xMax, b.yMax}),
                  m.apply({b.xMin, b.yMax})};
    float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    SDL_Vertex v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = SDL_Vertex{SDL_FPoint{p[i].x, p[i].y}, col, SDL_FPoint{uv[i][0], uv[i][1]}};
    int idx[6] = {0, 1, 2, 0, 2, 3};
    if (tex)
        SDL_SetTextureColorMod(tex, 255, 255, 255), SDL_SetTextureAlphaMod(tex, 255);
    SDL_RenderGeometry(sdl_, tex, v, 4, idx, 6);
}

void Renderer::drawNineSlice(SDL_Texture* tex, const Affine& m, const Image& img, float alpha)
{
    const Color& c = img.color;
    float a = alpha * c.a;
    if (a <= 0)
        return;
    clearIfPending();
    Bounds b = img.localBounds();
    // An image smaller than its corners shrinks them alike, so that they still meet.
    float inset = std::min({img.sliceInset, (b.xMax - b.xMin) / 2, (b.yMax - b.yMin) / 2});
    float u = img.slicePicture.x > 0 ? std::min(0.5f, img.sliceInset / img.slicePicture.x) : 0;
    float v = img.slicePicture.y > 0 ? std::min(0.5f, img.sliceInset / img.slicePicture.y) : 0;
    const float xs[4] = {b.xMin, b.xMin + inset, b.xMax - inset, b.xMax};
    const float ys[4] = {b.yMin, b.yMin + inset, b.yMax - inset, b.yMax};
    const float us[4] = {0, u, 1 - u, 1};
    const float vs[4] = {0, v, 1 - v, 1};
    SDL_Color col{byte(c.r), byte(c.g), byte(c.b), byte(a)};
    // One mesh of 16 corners: neighbouring pieces share their edges. Unrotated, the corners sit on whole
    // pixels: a renderer may draw each piece as a rectangle of its own, and rounded apart they would
    // leave a seam.
    const bool upright = m.b == 0 && m.c == 0;
    SDL_Vertex vertices[16];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            Point p = m.apply({xs[column], ys[row]});
            if (upright)
                p = {std::round(p.x), std::round(p.y)};
            vertices[row * 4 + column] =
                SDL_Vertex{SDL_FPoint{p.x, p.y}, col, SDL_FPoint{us[column], vs[row]}};
        }
    int indices[54];
    int n = 0;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            int k = row * 4 + column;
            for (int corner : {k, k + 1, k + 5, k, k + 5, k + 4})
                indices[n++] = corner;
        }
    SDL_SetTextureColorMod(tex, 255, 255, 255);
    SDL_SetTextureAlphaMod(tex, 255);
    SDL_RenderGeometry(sdl_, tex, vertices, 16, indices, 54);
}

void Renderer::drawObject(const DisplayObject& o, const Affine& parent, float parentAlpha)
{
    if (!o.isVisible)
        return;
    float alpha = parentAlpha * o.alpha;
    if (alpha <= 0.0f)
        return;
    Affine m = parent * o.localTransform();
    switch (o.type())
    {
    case ObjectType::Group:
    {
        auto& g = static_cast<const Group&>(o);
        if (!g.clipChildren)
        {
            for (size_t i = 0; i < g.numChildren(); ++i)
                drawObject(g.child(i), m, alpha);
            break;
        }
        // The group's clip, within the clip of any group around it.
        if (g.clip.empty())
            break;
        SDL_Rect outer{};
        bool outerClip = SDL_RenderIsClipEnabled(sdl_);
        if (outerClip)
            SDL_RenderGetClipRect(sdl_, &outer);
        SDL_Rect inner = pixelRect(m, g.clip);
        if (outerClip && !SDL_IntersectRect(&outer, &inner, &inner))
            break;
        if (inner.w <= 0 || inner.h <= 0)
            break;
        SDL_RenderSetClipRect(sdl_, &inner);
        // What lies wholly outside the clip is not drawn (nor its picture loaded).
        const PixelArea around = visible_;
        visible_ = {inner.x, inner.y, inner.w, inner.h};
        for (size_t i = 0; i < g.numChildren(); ++i)
            drawObject(g.child(i), m, alpha);
        visible_ = around;
        SDL_RenderSetClipRect(sdl_, outerClip ? &outer : nullptr);
        break;
    }
    case ObjectType::Image:
    {
        auto& img = static_cast<const Image&>(o);
        // A picture is loaded when it first shows: not while it waits outside the screen (or its clip)
        // or fully transparent.
        if (byte(alpha * o.color.a) == 0 || offScreen(m, o.localBounds()))
            break;
        Texture* t = texture(img.path(), img.maskPath);
        if (t->texture && img.sliceInset > 0)
            drawNineSlice(t->texture, m, img, alpha);
        else if (t->texture)
            drawQuad(t->texture, m, o.localBounds(), o.color, alpha);
        break;
    }
    case ObjectType::Rect:
        drawQuad(nullptr, m, o.localBounds(), o.color, alpha);
        break;
    case ObjectType::Line:
    {
        auto& line = static_cast<const Line&>(o);
        float dx = line.to.x - line.from.x, dy = line.to.y - line.from.y;
        float len = std::hypot(dx, dy);
        if (len <= 0)
            break;
        // Draw the line as a rectangle in a frame along its direction.
        Affine along{dx / len, dy / len, -dy / len, dx / len, line.from.x, line.from.y};
        Bounds b;
        b.add({0, -line.strokeWidth / 2});
        b.add({len, line.strokeWidth / 2});
        drawQuad(nullptr, m * along, b, o.color, alpha);
        break;
    }
    case ObjectType::Text:
    {
        auto& text = static_cast<const Text&>(o);
        if (text.text().empty())
            break;
        float sx = std::hypot(m.a, m.b);
        int px = static_cast<int>(std::lround(text.size() * std::max(sx, 0.5f)));
        auto key = std::make_tuple(text.font(), px, text.text());
        auto it = texts_.find(key);
        if (it == texts_.end())
        {
            TextEntry entry;
            if (TTF_Font* f = font(text.font(), px))
            {
                SDL_Surface* s =
                    TTF_RenderUTF8_Blended(f, text.text().c_str(), SDL_Color{255, 255, 255, 255});
                if (s)
                {
                    entry.tex.texture = SDL_CreateTextureFromSurface(sdl_, s);
                    entry.tex.w = s->w;
                    entry.tex.h = s->h;
                    SDL_SetTextureBlendMode(entry.tex.texture, SDL_BLENDMODE_BLEND);
                    SDL_FreeSurface(s);
                }
            }
            it = texts_.emplace(key, entry).first;
        }
        it->second.used = true;
        if (it->second.tex.texture)
            drawQuad(it->second.tex.texture, m, o.localBounds(), o.color, alpha);
        break;
    }
    }
}

bool Renderer::savePng(const std::string& path, int w, int h)
{
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s)
        return false;
    bool ok = SDL_RenderReadPixels(sdl_, nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch) == 0 &&
              IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    if (!ok)
        log_.write("cannot save " + path + ": " + SDL_GetError());
    return ok;
}

} // namespace mh
