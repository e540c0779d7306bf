// The floor of the game's start and exit: the least an SDL2 program does to show what the game's
// first frame needs — the video and a software renderer on a hidden 480x854 window, the audio device
// open, one picture and one font loaded, one frame drawn and saved as a PNG — then it closes
// everything and exits. benchmarks/side_by_side.sh runs it beside the game.
//   floor_start ASSETS_DIR OUT.png

#include <cstdio>
#include <string>

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: floor_start ASSETS_DIR OUT.png\n");
        return 2;
    }
    const std::string assets = argv[1];
    // As the headless game: the software renderer straight on the window's surface.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0)
        return 1;
    IMG_Init(IMG_INIT_PNG);
    TTF_Init();
    SDL_Window* window = SDL_CreateWindow("floor", 0, 0, 480, 854, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!renderer)
        return 1;
    bool audio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 &&
                 Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 1024) == 0;

    SDL_Texture* picture = IMG_LoadTexture(renderer, (assets + "/images/icons/play.png").c_str());
    TTF_Font* font = TTF_OpenFont((assets + "/fonts/ComicNeue-Bold.otf").c_str(), 48);
    SDL_Surface* words = font ? TTF_RenderUTF8_Blended(font, "PLAY", SDL_Color{255, 255, 255, 255}) : nullptr;
    SDL_Texture* text = words ? SDL_CreateTextureFromSurface(renderer, words) : nullptr;

    SDL_SetRenderDrawColor(renderer, 51, 51, 51, 255);
    SDL_RenderClear(renderer);
    SDL_Rect at{140, 300, 200, 200};
    SDL_RenderCopy(renderer, picture, nullptr, &at);
    if (words)
    {
        SDL_Rect under{240 - words->w / 2, 520, words->w, words->h};
        SDL_RenderCopy(renderer, text, nullptr, &under);
    }
    SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, 480, 854, 32, SDL_PIXELFORMAT_ARGB8888);
    bool saved = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shot->pixels, shot->pitch) == 0 &&
                 IMG_SavePNG(shot, argv[2]) == 0;

    SDL_FreeSurface(shot);
    SDL_FreeSurface(words);
    SDL_DestroyTexture(text);
    SDL_DestroyTexture(picture);
    if (font)
        TTF_CloseFont(font);
    if (audio)
        Mix_CloseAudio();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    TTF_Quit();
    IMG_Quit();
    SDL_Quit();
    return saved ? 0 : 1;
}
