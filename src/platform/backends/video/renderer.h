#pragma once
// Draws the display tree with an SDL renderer. Images and fonts come from the resource folder and
// are loaded once (the "@2x" picture when the screen is dense enough); texts are rendered once per
// font, size and content and kept while they are drawn.

#include "platform/core/display.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

namespace mh
{

class Log;

/// An angle (degrees) within a thousandth of a degree of a quarter turn, as that turn exactly in
/// 0, 90, 180 or 270; any other angle as it is.
double snapToQuarterTurn(double degrees);

class Renderer
{
public:
    /// resourceDir: the folder image and font paths are relative to.
    Renderer(SDL_Renderer* sdl, std::string resourceDir, const Log& log);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    /// The canvas-to-pixel map: uniform scale and offset (letterboxing).
    void setView(float scale, float offsetX, float offsetY);
    /// Pixels outside this rectangle stay black (a window wider or taller than the phone it shows).
    void setScreenArea(int x, int y, int w, int h);
    float scale() const { return scale_; }

    /// Clears to black and draws the tree.
    void draw(const Group& root);
    /// Reads the pixels drawn so far (before presenting) into a PNG file. Returns false on failure.
    bool savePng(const std::string& path, int pixelWidth, int pixelHeight);

    /// Width and height of a text in canvas units.
    Point measure(const std::string& font, float size, const std::string& text);
    /// Whether a font file can be opened (start-up checks every font it needs).
    bool fontExists(const std::string& font);

    /// Number of distinct pictures loaded (each file loads once).
    size_t texturesLoaded() const { return textures_.size(); }
    /// Drops the loaded picture of this file (a downloaded file that is replaced or deleted).
    void forgetPicture(const std::string& path);
    /// Drops every picture that could not be loaded, so each is looked for again when next drawn (its
    /// file may have arrived since: the browser's pictures that come after the first frame).
    void forgetMissingPictures();
    /// Drops text textures not drawn since the last call.
    void trimTextCache();

private:
    struct Texture
    {
        SDL_Texture* texture = nullptr;
        int w = 0, h = 0;
    };
    Texture* texture(const std::string& path, const std::string& maskPath);
    TTF_Font* font(const std::string& file, int pixelSize);
    void drawObject(const DisplayObject& o, const Affine& parent, float parentAlpha);
    void drawQuad(SDL_Texture* tex, const Affine& m, const Bounds& local, const Color& c, float alpha);
    void drawNineSlice(SDL_Texture* tex, const Affine& m, const Image& image, float alpha);
    /// Whether a local rectangle under the map lies wholly outside the screen.
    bool offScreen(const Affine& m, const Bounds& local) const;

    SDL_Renderer* sdl_;
    std::string dir_;
    const Log& log_;
    float scale_ = 1, offX_ = 0, offY_ = 0;
    int screenX_ = 0, screenY_ = 0, screenW_ = 0, screenH_ = 0; // 0 wide: no limit
    int outW_ = 0, outH_ = 0;                                   ///< output size of the frame being drawn
    /// The pixels that can show of what is being drawn: the screen area within any group's clip.
    struct PixelArea
    {
        int x = 0, y = 0, w = 0, h = 0;
    } visible_;
    bool clearPending_ = false;
    void clearIfPending();
    /// Whether the clip (if any) lets the whole output be drawn.
    bool clipIsWholeOutput() const;
    std::map<std::string, Texture> textures_;
    std::map<std::pair<std::string, int>, TTF_Font*> fonts_;
    std::map<std::string, std::vector<char>> fontFiles_; // the bytes every size of a font opens from
    struct TextEntry
    {
        Texture tex;
        bool used = true;
    };
    std::map<std::tuple<std::string, int, std::string>, TextEntry> texts_;
};

} // namespace mh
