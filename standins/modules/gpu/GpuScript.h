#pragma once
// What both GPU library stand-ins read from their scripts (header-only: each library keeps its
// own copy).
#include <nlohmann/json.hpp>

namespace gpu_standin {

// An entry point's scripted result: the integer under `name`, 0 (success) when there is none.
inline int Result(const nlohmann::json& script, const char* name) {
  const auto it = script.find(name);
  return it != script.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// The array under `name`, empty when there is none.
inline nlohmann::json List(const nlohmann::json& script, const char* name) {
  const auto it = script.find(name);
  return it != script.end() && it->is_array() ? *it : nlohmann::json::array();
}

}  // namespace gpu_standin
