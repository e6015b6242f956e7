#pragma once
// A vector of values in insertion order that is also reachable by key.
#include <cstdint>
#include <map>
#include <vector>

template <typename KEY, typename VALUE>
class JNVector {
 public:
  static constexpr std::uint64_t npos = static_cast<std::uint64_t>(-1);

  // Replaces the value of a present key in place; otherwise appends it.
  void Set(const KEY& key, const VALUE& value) {
    auto found = m_index.find(key);
    if (found != m_index.end()) {
      m_values[found->second] = value;
      return;
    }
    m_values.push_back(value);
    m_index[key] = m_values.size() - 1;
  }

  // Throws the wide text below (a const wchar_t*) when the key is absent.
  VALUE Get(const KEY& key) const {
    auto found = m_index.find(key);
    if (found == m_index.end()) throw L"call JNVector<KEY, VALUE>::Get(KEY key):\n在数组中找不到对应的key";
    return m_values[found->second];
  }

  // The position of the key, or npos.
  std::uint64_t IndexOf(const KEY& key) const {
    auto found = m_index.find(key);
    return found == m_index.end() ? npos : found->second;
  }

  // The caller keeps the position below Size().
  VALUE At(std::uint64_t position) const { return m_values[position]; }
  std::uint64_t Size() const { return m_values.size(); }

  // Every key, in key order.
  std::vector<KEY> Keys() const {
    std::vector<KEY> keys;
    keys.reserve(m_index.size());
    for (const auto& entry : m_index) keys.push_back(entry.first);
    return keys;
  }

  void RemoveAt(std::uint64_t position) {
    if (position >= m_values.size()) return;
    for (auto it = m_index.begin(); it != m_index.end();) {
      if (it->second == position) {
        it = m_index.erase(it);
        continue;
      }
      if (it->second > position) --it->second;
      ++it;
    }
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(position));
  }

  void Remove(const KEY& key) {
    std::uint64_t position = IndexOf(key);
    if (position != npos) RemoveAt(position);
  }

  void Clear() {
    m_values.clear();
    m_index.clear();
  }

 private:
  std::vector<VALUE> m_values;
  std::map<KEY, std::uint64_t> m_index;
};
