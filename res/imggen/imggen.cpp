// Build-time image generator: draws the images of the resource package that are not drawn by
// hand, from a table (res/images.txt), and writes their index (gen/index.txt).
//
// A table line:  TYPE:NAME  file  WxH  states  kind  key=value...
//   WxH is one state's cell; states sit side by side (vertical=1: one above the other).
//   kind "cell": each state a shape (shape=rect|round|circle, radius=N; shape=arrow a triangle
//     pointing down, base=N its base's distance from the top, bordered on its slanted sides) with fill=, border=,
//     grad= (fill fades to it downwards), glyph= (none, check, dot, close, min, max, restore,
//     menu, sep, up, down, left, right) and glyphcolor=. A list value ("#fff,#eee") gives one
//     item per state, repeating when shorter.
//   kind "scrollbar": a 4 x 8 grid of cells (normal, hover, pushed, disabled by line-up,
//     line-down, thumb, rail, then the same for a horizontal bar) with rail=, thumb=, arrow=.
//   kind "logo": the program's mark, a rounded square with a ring, in fill= and glyphcolor=.
//   kind "code": a square two-dimensional code look-alike (21 x 21 modules, three finder
//     squares, the rest a fixed pattern from seed=) in glyphcolor= on fill=; it encodes nothing.
// Colours are #RRGGBB or #RRGGBBAA; "none" is transparent.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

bool ParseColor(const std::string& s, Rgba& out) {
  if (s == "none") {
    out = {};
    return true;
  }
  if (s.size() != 7 && s.size() != 9) return false;
  if (s[0] != '#') return false;
  unsigned v[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < (s.size() - 1) / 2; ++i) {
    try {
      v[i] = static_cast<unsigned>(std::stoul(s.substr(1 + 2 * i, 2), nullptr, 16));
    } catch (...) {
      return false;
    }
  }
  out = {v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, v[3] / 255.0};
  return true;
}

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item);
  return out;
}

struct Row {
  std::string id, file, kind;
  int w = 0, h = 0, states = 1;
  std::map<std::string, std::string> opts;
  int line = 0;

  std::string Item(const std::string& key, int state, const std::string& dflt) const {
    auto it = opts.find(key);
    if (it == opts.end()) return dflt;
    std::vector<std::string> items = SplitList(it->second);
    return items.empty() ? dflt : items[static_cast<std::size_t>(state) % items.size()];
  }
  Rgba Color(const std::string& key, int state, const std::string& dflt) const {
    Rgba c;
    std::string v = Item(key, state, dflt);
    if (!ParseColor(v, c)) throw std::runtime_error("line " + std::to_string(line) + ": bad colour " + v);
    return c;
  }
  double Num(const std::string& key, double dflt) const {
    auto it = opts.find(key);
    return it == opts.end() ? dflt : std::stod(it->second);
  }
};

void Source(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void Triangle(cairo_t* cr, double x, double y, double w, double h, const std::string& dir) {
  double cx = x + w / 2, cy = y + h / 2, s = std::min(w, h) * 0.22;
  cairo_new_path(cr);
  if (dir == "up") {
    cairo_move_to(cr, cx - s, cy + s / 2), cairo_line_to(cr, cx + s, cy + s / 2), cairo_line_to(cr, cx, cy - s / 2);
  } else if (dir == "down") {
    cairo_move_to(cr, cx - s, cy - s / 2), cairo_line_to(cr, cx + s, cy - s / 2), cairo_line_to(cr, cx, cy + s / 2);
  } else if (dir == "left") {
    cairo_move_to(cr, cx + s / 2, cy - s), cairo_line_to(cr, cx + s / 2, cy + s), cairo_line_to(cr, cx - s / 2, cy);
  } else {
    cairo_move_to(cr, cx - s / 2, cy - s), cairo_line_to(cr, cx - s / 2, cy + s), cairo_line_to(cr, cx + s / 2, cy);
  }
  cairo_close_path(cr);
  cairo_fill(cr);
}

void Glyph(cairo_t* cr, const std::string& g, double x, double y, double w, double h, const Rgba& c) {
  if (g == "none") return;
  Source(cr, c);
  double lw = std::max(1.0, std::round(std::min(w, h) / 10));
  cairo_set_line_width(cr, lw);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_new_path(cr);
  auto at = [&](double fx, double fy) { return std::pair<double, double>{x + fx * w, y + fy * h}; };
  if (g == "check") {
    auto [x0, y0] = at(0.22, 0.52);
    auto [x1, y1] = at(0.42, 0.72);
    auto [x2, y2] = at(0.78, 0.30);
    cairo_move_to(cr, x0, y0), cairo_line_to(cr, x1, y1), cairo_line_to(cr, x2, y2);
    cairo_stroke(cr);
  } else if (g == "dot") {
    cairo_arc(cr, x + w / 2, y + h / 2, std::min(w, h) * 0.22, 0, 2 * M_PI);
    cairo_fill(cr);
  } else if (g == "close") {
    auto [a, b] = at(0.3, 0.3);
    auto [c2, d] = at(0.7, 0.7);
    cairo_move_to(cr, a, b), cairo_line_to(cr, c2, d), cairo_move_to(cr, c2, b), cairo_line_to(cr, a, d);
    cairo_stroke(cr);
  } else if (g == "min") {
    auto [a, b] = at(0.3, 0.5);
    auto [c2, d] = at(0.7, 0.5);
    cairo_move_to(cr, a, b), cairo_line_to(cr, c2, d);
    cairo_stroke(cr);
  } else if (g == "max") {
    auto [a, b] = at(0.3, 0.3);
    cairo_rectangle(cr, a, b, 0.4 * w, 0.4 * h);
    cairo_stroke(cr);
  } else if (g == "restore") {
    auto [a, b] = at(0.28, 0.38);
    cairo_rectangle(cr, a, b, 0.34 * w, 0.34 * h);
    auto [c2, d] = at(0.38, 0.28);
    cairo_move_to(cr, c2, d + 0.06 * h), cairo_line_to(cr, c2, d), cairo_line_to(cr, x + 0.72 * w, d);
    cairo_line_to(cr, x + 0.72 * w, y + 0.62 * h), cairo_line_to(cr, x + 0.66 * w, y + 0.62 * h);
    cairo_stroke(cr);
  } else if (g == "menu") {
    for (double fy : {0.32, 0.5, 0.68}) {
      auto [a, b] = at(0.28, fy);
      cairo_move_to(cr, a, b), cairo_line_to(cr, x + 0.72 * w, b);
    }
    cairo_stroke(cr);
  } else if (g == "sep") {
    cairo_set_line_width(cr, 1);
    double yy = std::floor(y + h / 2) + 0.5;
    cairo_move_to(cr, x, yy), cairo_line_to(cr, x + w, yy);
    cairo_stroke(cr);
  } else if (g == "up" || g == "down" || g == "left" || g == "right") {
    Triangle(cr, x, y, w, h, g);
  } else {
    throw std::runtime_error("unknown glyph " + g);
  }
}

void DrawCell(cairo_t* cr, const Row& row, int state, double x, double y) {
  double w = row.w, h = row.h;
  std::string shape = row.Item("shape", state, "rect");
  double radius = row.Num("radius", 0);
  double bw = row.Num("borderwidth", 1);
  Rgba fill = row.Color("fill", state, "none");
  Rgba border = row.Color("border", state, "none");
  auto path = [&](double inset) {
    cairo_new_path(cr);
    if (shape == "circle") {
      cairo_arc(cr, x + w / 2, y + h / 2, std::min(w, h) / 2 - inset, 0, 2 * M_PI);
    } else if (shape == "arrow") {
      // A triangle pointing down: its base across the cell at base= from the top, its tip at the
      // bottom; the border runs along the two slanted sides only.
      const double top = y + row.Num("base", 0);
      cairo_move_to(cr, x, top), cairo_line_to(cr, x + w / 2, y + h - inset), cairo_line_to(cr, x + w, top);
      if (inset == 0) cairo_close_path(cr);
    } else if (shape == "round") {
      RoundRect(cr, x + inset, y + inset, w - 2 * inset, h - 2 * inset, radius);
    } else {
      cairo_rectangle(cr, x + inset, y + inset, w - 2 * inset, h - 2 * inset);
    }
  };
  path(0);
  if (row.opts.count("grad")) {
    Rgba to = row.Color("grad", state, "none");
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgba(p, 0, fill.r, fill.g, fill.b, fill.a);
    cairo_pattern_add_color_stop_rgba(p, 1, to.r, to.g, to.b, to.a);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  } else {
    Source(cr, fill);
    cairo_fill(cr);
  }
  if (border.a > 0) {
    path(bw / 2);
    Source(cr, border);
    cairo_set_line_width(cr, bw);
    cairo_stroke(cr);
  }
  Glyph(cr, row.Item("glyph", state, "none"), x, y, w, h, row.Color("glyphcolor", state, "#333333"));
}

void DrawScrollbar(cairo_t* cr, const Row& row) {
  double w = row.w, h = row.h;
  for (int bar = 0; bar < 2; ++bar) {
    bool vertical = bar == 0;
    for (int part = 0; part < 4; ++part) {
      for (int s = 0; s < 4; ++s) {
        double x = s * w, y = (bar * 4 + part) * h;
        if (part == 3) {
          Source(cr, row.Color("rail", s, "#f0f0f0"));
          cairo_rectangle(cr, x, y, w, h);
          cairo_fill(cr);
        } else if (part == 2) {
          Source(cr, row.Color("thumb", s, "#c1c1c1"));
          double inset = 2;
          RoundRect(cr, x + inset, y + inset, w - 2 * inset, h - 2 * inset, std::min(w, h) / 2 - inset);
          cairo_fill(cr);
        } else {
          Source(cr, row.Color("rail", s, "#f0f0f0"));
          cairo_rectangle(cr, x, y, w, h);
          cairo_fill(cr);
          const char* dir = vertical ? (part == 0 ? "up" : "down") : (part == 0 ? "left" : "right");
          Source(cr, row.Color("arrow", s, "#606060"));
          Triangle(cr, x, y, w, h, dir);
        }
      }
    }
  }
}

void DrawLogo(cairo_t* cr, const Row& row) {
  double w = row.w, h = row.h;
  Rgba fill = row.Color("fill", 0, "#2f80ed");
  Rgba mark = row.Color("glyphcolor", 0, "#ffffff");
  RoundRect(cr, 0, 0, w, h, w * 0.22);
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgba(p, 0, std::min(1.0, fill.r + 0.15), std::min(1.0, fill.g + 0.15),
                                    std::min(1.0, fill.b + 0.15), fill.a);
  cairo_pattern_add_color_stop_rgba(p, 1, fill.r, fill.g, fill.b, fill.a);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  Source(cr, mark);
  cairo_set_line_width(cr, w * 0.09);
  cairo_new_path(cr);
  cairo_arc(cr, w / 2, h / 2, w * 0.27, M_PI * 0.15, M_PI * 1.85);
  cairo_stroke(cr);
  cairo_arc(cr, w * 0.72, h / 2, w * 0.07, 0, 2 * M_PI);
  cairo_fill(cr);
}

void DrawCode(cairo_t* cr, const Row& row) {
  constexpr int kModules = 21;
  const double quiet = 2;  // modules of margin on each side
  const double m = std::min(row.w, row.h) / (kModules + 2 * quiet);
  Source(cr, row.Color("fill", 0, "#ffffff"));
  cairo_rectangle(cr, 0, 0, row.w, row.h);
  cairo_fill(cr);
  Source(cr, row.Color("glyphcolor", 0, "#000000"));
  unsigned seed = static_cast<unsigned>(std::stoul(row.opts.count("seed") ? row.opts.at("seed") : "1"));
  auto finder = [](int x, int y, int fx, int fy) {
    const int dx = x - fx, dy = y - fy;
    if (dx < 0 || dy < 0 || dx > 6 || dy > 6) return -1;
    const int ring = std::min(std::min(dx, dy), std::min(6 - dx, 6 - dy));
    return ring == 1 ? 0 : 1;
  };
  for (int y = 0; y < kModules; ++y) {
    for (int x = 0; x < kModules; ++x) {
      int on = -1;
      for (auto [fx, fy] : {std::pair{0, 0}, std::pair{14, 0}, std::pair{0, 14}})
        if (on < 0) on = finder(x, y, fx, fy);
      if (on < 0) {
        seed = seed * 1103515245u + 12345u;
        const bool separator = (x == 7 && y <= 7) || (y == 7 && x <= 7) || (x == 13 && y <= 7) ||
                               (y == 7 && x >= 13) || (x == 7 && y >= 13) || (y == 13 && x <= 7);
        on = separator ? 0 : static_cast<int>((seed >> 16) & 1u);
      }
      if (on == 1) cairo_rectangle(cr, (quiet + x) * m, (quiet + y) * m, m, m);
    }
  }
  cairo_fill(cr);
}

Row ParseRow(const std::string& line, int lineNo) {
  std::istringstream in(line);
  Row r;
  r.line = lineNo;
  std::string size;
  if (!(in >> r.id >> r.file >> size >> r.states >> r.kind)) throw std::runtime_error("line " + std::to_string(lineNo) + ": too few fields");
  auto x = size.find('x');
  if (x == std::string::npos) throw std::runtime_error("line " + std::to_string(lineNo) + ": size must be WxH");
  r.w = std::stoi(size.substr(0, x));
  r.h = std::stoi(size.substr(x + 1));
  if (r.w <= 0 || r.h <= 0 || r.w > 4096 || r.h > 4096 || r.states < 1 || r.states > 64) {
    throw std::runtime_error("line " + std::to_string(lineNo) + ": size or state count out of range");
  }
  if (r.file.find("..") != std::string::npos || r.file.empty() || r.file[0] == '/') {
    throw std::runtime_error("line " + std::to_string(lineNo) + ": the file must stay inside the package");
  }
  std::string kv;
  while (in >> kv) {
    auto eq = kv.find('=');
    if (eq == std::string::npos) throw std::runtime_error("line " + std::to_string(lineNo) + ": option without '='");
    r.opts[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: imggen <table> <package folder>\n";
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path pkg = argv[2];
  std::ifstream table(argv[1]);
  if (!table) {
    std::cerr << "imggen: cannot read " << argv[1] << "\n";
    return 1;
  }
  fs::create_directories(pkg / "gen");
  std::ofstream index(pkg / "gen" / "index.txt");
  index << "# Written by imggen from images.txt; do not edit.\n";
  std::string line;
  int lineNo = 0;
  try {
    while (std::getline(table, line)) {
      ++lineNo;
      auto first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] == '#') continue;
      Row row = ParseRow(line, lineNo);
      bool vertical = row.opts.count("vertical") && row.opts["vertical"] == "1";
      int W = row.w, H = row.h;
      if (row.kind == "scrollbar") W = row.w * 4, H = row.h * 8;
      else if (row.kind == "cell") (vertical ? H : W) *= row.states;
      else if (row.kind != "logo" && row.kind != "code") throw std::runtime_error("line " + std::to_string(lineNo) + ": unknown kind " + row.kind);
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
      cairo_t* cr = cairo_create(s);
      if (row.kind == "scrollbar") DrawScrollbar(cr, row);
      else if (row.kind == "logo") DrawLogo(cr, row);
      else if (row.kind == "code") DrawCode(cr, row);
      else {
        for (int st = 0; st < row.states; ++st) DrawCell(cr, row, st, vertical ? 0 : st * row.w, vertical ? st * row.h : 0);
      }
      cairo_destroy(cr);
      fs::path out = pkg / row.file;
      fs::create_directories(out.parent_path());
      cairo_status_t status = cairo_surface_write_to_png(s, out.c_str());
      cairo_surface_destroy(s);
      if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + out.string());
      index << row.id << " " << row.file << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "imggen: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
