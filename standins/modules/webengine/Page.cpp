/*
 * Turns a well-formed XHTML page into a Document, draws it and finds the box under a point.
 * ParseDocument loads the text with pugixml and reads the body's inline style. Collect then walks
 * the tree depth first, making a Box of each element styled position:absolute and recording the
 * script elements it reaches. Render paints the boxes in vector order with cairo and pango.
 * HitTest searches that vector from its end, so a box later in document order both covers and wins
 * over an earlier one.
 */
#include "Page.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace webengine {

namespace {

// Characters go through unsigned char because isspace is undefined for negative values, which
// bytes above 0x7F would be as plain char.
std::string Trim(std::string text) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits on ';' and each item at its first ':', trimming both sides and lower-casing only the
// name: "Left: 10px; color:#FFF" gives {left: "10px", color: "#FFF"}. Items without a colon are
// dropped, and a repeated name keeps its last value.
std::map<std::string, std::string> ParseStyle(const std::string& style) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < style.size()) {
    std::size_t end = style.find(';', start);
    if (end == std::string::npos) end = style.size();
    const std::string item = style.substr(start, end - start);
    const std::size_t colon = item.find(':');
    if (colon != std::string::npos) out[Lower(Trim(item.substr(0, colon)))] = Trim(item.substr(colon + 1));
    start = end + 1;
  }
  return out;
}

// Reads the value's leading integer, so "12.5px" gives 12. A present but non-numeric value such as
// "auto" gives 0; only a missing name returns the fallback.
int Pixels(const std::map<std::string, std::string>& style, const char* name, int fallback) {
  auto it = style.find(name);
  if (it == style.end()) return fallback;
  return static_cast<int>(std::strtol(it->second.c_str(), nullptr, 10));
}

// Case-insensitive; a name not in the table gives 0.
int CursorKind(const std::string& cursor) {
  static const std::map<std::string, int> kinds = {
      {"crosshair", 1}, {"pointer", 2}, {"text", 3}, {"wait", 4}, {"help", 5},
      {"e-resize", 6}, {"n-resize", 7}, {"ne-resize", 8}, {"nw-resize", 9}, {"s-resize", 10},
      {"se-resize", 11}, {"sw-resize", 12}, {"w-resize", 13}, {"ns-resize", 14}, {"ew-resize", 15},
      {"nesw-resize", 16}, {"nwse-resize", 17}, {"row-resize", 18}, {"col-resize", 19}, {"move", 29}};
  auto it = kinds.find(Lower(cursor));
  return it == kinds.end() ? 0 : it->second;
}

// Only direct text and CDATA children count; text inside child elements belongs to those elements.
std::string ElementText(const pugi::xml_node& node) {
  std::string text;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return Trim(text);
}

// A box is appended before its descendants are visited, so nested boxes follow their parent in the
// vector and draw above it.
void Collect(const pugi::xml_node& node, Document* document) {
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = Lower(child.name());
    if (name == "script") {
      Script script;
      script.src = child.attribute("src").value();
      if (script.src.empty()) script.source = child.text().get();
      document->scripts.push_back(std::move(script));
      continue;
    }
    // These elements are skipped with their whole subtrees, scripts inside them included.
    if (name == "style" || name == "head" || name == "title") continue;
    const auto style = ParseStyle(child.attribute("style").value());
    auto position = style.find("position");
    // Only absolutely positioned elements become boxes, but other elements still have their
    // children walked. left and top may be negative, while width and height are held at 0 or more.
    if (position != style.end() && Lower(position->second) == "absolute") {
      Box box;
      box.id = child.attribute("id").value();
      box.left = Pixels(style, "left", 0);
      box.top = Pixels(style, "top", 0);
      box.width = std::max(0, Pixels(style, "width", 0));
      box.height = std::max(0, Pixels(style, "height", 0));
      if (auto it = style.find("background-color"); it != style.end()) box.background = ParseColor(it->second);
      if (auto it = style.find("color"); it != style.end()) box.color = ParseColor(it->second);
      box.fontSize = std::clamp(Pixels(style, "font-size", 16), 1, 400);
      if (auto it = style.find("cursor"); it != style.end()) box.cursor = CursorKind(it->second);
      box.text = ElementText(child);
      box.onclick = child.attribute("onclick").value();
      document->boxes.push_back(std::move(box));
    }
    Collect(child, document);
  }
}

}  // namespace

// Short hex repeats each digit (times 17), so "#abc" gives 0xFFAABBCC. Long hex gets full alpha.
// For rgb()/rgba(), up to four numbers are read, separated by commas or spaces. Missing numbers
// keep 0 for colour and 1 for alpha, and channels are clamped to 0..255. "rgba(255, 0, 0, 0.5)"
// gives alpha 0.5*255 + 0.5 = 128, so 0x80FF0000. Anything else, "transparent" included, gives 0:
// no fill.
std::uint32_t ParseColor(const std::string& raw) {
  const std::string text = Lower(Trim(raw));
  if (text.size() == 4 && text[0] == '#') {
    std::uint32_t value = 0xFF000000u;
    for (int i = 1; i <= 3; ++i) {
      const std::uint32_t digit = static_cast<std::uint32_t>(std::strtoul(text.substr(i, 1).c_str(), nullptr, 16));
      value |= (digit * 17) << (8 * (3 - i));
    }
    return value;
  }
  if (text.size() == 7 && text[0] == '#')
    return 0xFF000000u | static_cast<std::uint32_t>(std::strtoul(text.c_str() + 1, nullptr, 16));
  if (text.rfind("rgb", 0) == 0) {
    const std::size_t open = text.find('(');
    if (open == std::string::npos) return 0;
    double parts[4] = {0, 0, 0, 1};
    const char* p = text.c_str() + open + 1;
    for (int i = 0; i < 4 && *p && *p != ')'; ++i) {
      char* end = nullptr;
      parts[i] = std::strtod(p, &end);
      p = end;
      while (*p == ',' || *p == ' ') ++p;
    }
    const auto byte = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0) + 0.5); };
    return (byte(parts[3] * 255) << 24) | (byte(parts[0]) << 16) | (byte(parts[1]) << 8) | byte(parts[2]);
  }
  return 0;
}

// The document is reset first, so after a parse error it is left empty.
bool ParseDocument(const std::string& text, Document* document, std::string* error) {
  *document = Document{};
  pugi::xml_document xml;
  const pugi::xml_parse_result result = xml.load_buffer(text.data(), text.size(), pugi::parse_default);
  if (!result) {
    *error = result.description();
    return false;
  }
  pugi::xml_node html = xml.document_element();
  pugi::xml_node body = html.child("body");
  if (body) {
    const auto style = ParseStyle(body.attribute("style").value());
    document->width = std::max(0, Pixels(style, "width", 0));
    document->height = std::max(0, Pixels(style, "height", 0));
    if (auto it = style.find("background-color"); it != style.end()) document->background = ParseColor(it->second);
  }
  Collect(html, document);
  // With no body, or a body giving neither width nor height, the size comes from the boxes' far
  // edges. Boxes spanning 10+100 and 50+200 give a width of 250.
  if (!body || (!document->width && !document->height)) {
    for (const Box& box : document->boxes) {
      document->width = std::max(document->width, box.left + box.width);
      document->height = std::max(document->height, box.top + box.height);
    }
  }
  return true;
}

// Lists elements named exactly script anywhere, head included, in document order; text that does
// not parse gives an empty list.
std::vector<std::string> ExternalScripts(const std::string& text) {
  std::vector<std::string> out;
  pugi::xml_document xml;
  if (!xml.load_buffer(text.data(), text.size())) return out;
  for (const pugi::xpath_node& node : xml.select_nodes("//script[@src]")) out.emplace_back(node.node().attribute("src").value());
  return out;
}

void Render(const Document& document, int scale, std::uint32_t background, std::uint8_t* pixels, int width,
            int height, int stride) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  const auto setColor = [cr](std::uint32_t c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
  };
  // SOURCE replaces every pixel, alpha included, so a background of 0 clears old pixels; later
  // drawing blends with OVER.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  setColor(background);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // From here coordinates are CSS pixels: at scale 150, a box at left 10 lands at device x 15.
  const double f = scale / 100.0;
  cairo_scale(cr, f, f);
  if (document.background) {
    setColor(document.background);
    cairo_paint(cr);
  }
  PangoLayout* layout = pango_cairo_create_layout(cr);
  for (const Box& box : document.boxes) {
    if (box.background) {
      setColor(box.background);
      cairo_rectangle(cr, box.left, box.top, box.width, box.height);
      cairo_fill(cr);
    }
    if (box.text.empty()) continue;
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    // The absolute size is in pango units, so fontSize is in CSS pixels and grows with the cairo
    // scale.
    pango_font_description_set_absolute_size(font, box.fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // Text wraps at the box's width; a width of 0 gives -1, which turns wrapping off.
    pango_layout_set_width(layout, box.width > 0 ? box.width * PANGO_SCALE : -1);
    pango_layout_set_text(layout, box.text.c_str(), static_cast<int>(box.text.size()));
    // The clip keeps text inside its box; restore drops it before the next box.
    cairo_save(cr);
    cairo_rectangle(cr, box.left, box.top, box.width, box.height);
    cairo_clip(cr);
    cairo_move_to(cr, box.left, box.top);
    setColor(box.color);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

// Edges are half-open: a box at left 10 with width 20 takes x from 10 up to, but not including,
// 30. A box of zero width or height is never hit.
int HitTest(const Document& document, double x, double y) {
  for (int i = static_cast<int>(document.boxes.size()) - 1; i >= 0; --i) {
    const Box& b = document.boxes[static_cast<std::size_t>(i)];
    if (x >= b.left && y >= b.top && x < b.left + b.width && y < b.top + b.height) return i;
  }
  return -1;
}

}  // namespace webengine
