#pragma once
// A page of the web engine stand-in: a well-formed XHTML document whose body holds absolutely
// placed boxes (style "position:absolute; left; top; width; height; background-color; color;
// font-size; cursor"), each with its text and its "onclick" script, and the page's scripts in
// document order. Lengths are CSS pixels; drawing multiplies them by the screen scale.
#include <cstdint>
#include <string>
#include <vector>

namespace webengine {

struct Box {
  std::string id;
  int left = 0, top = 0, width = 0, height = 0;
  std::uint32_t background = 0;  // 0xAARRGGBB, 0: none
  std::uint32_t color = 0xFF000000u;
  int fontSize = 16;
  int cursor = 0;  // the engine's cursor kind
  std::string text;
  std::string onclick;
};

struct Script {
  std::string source;  // inline text, or the fetched text of `src`
  std::string src;  // empty for an inline script
  bool fetched = false;  // src was fetched (the text is in `source`)
};

struct Document {
  int width = 0, height = 0;  // the body's size (content size), CSS pixels
  std::uint32_t background = 0;
  std::vector<Box> boxes;
  std::vector<Script> scripts;
};

// Parses the page; false (and `error`) when it is not well-formed XML.
bool ParseDocument(const std::string& text, Document* document, std::string* error);
// The `src` of every external script, in order.
std::vector<std::string> ExternalScripts(const std::string& text);
// Parses a CSS colour ("#rgb", "#rrggbb", "rgb(...)", "rgba(...)", "transparent"); 0 when unknown.
std::uint32_t ParseColor(const std::string& text);

// Draws the document into premultiplied 0xAARRGGBB pixels of width x height (rows of `stride`
// bytes) at `scale` percent, over `background` (0xAARRGGBB; 0: transparent).
void Render(const Document& document, int scale, std::uint32_t background, std::uint8_t* pixels, int width,
            int height, int stride);

// The topmost box at a point in CSS pixels; -1 when none.
int HitTest(const Document& document, double x, double y);

}  // namespace webengine
