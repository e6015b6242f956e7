#pragma once
// WQL texts taken apart and their conditions tested against rows (the grammar is described in
// Wbem.h). Used by the WMI service; offered here for its tests.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysinfo/Wbem.h"

namespace platform::wmi {

struct WqlLiteral {
  enum class Kind { Null, Number, Text, Boolean } kind = Kind::Null;
  __int128 number = 0;
  std::wstring text;
  bool boolean = false;
};

struct WqlCondition {
  enum class Kind { Compare, IsNull, IsNotNull, And, Or, Not } kind = Kind::Compare;
  enum class Op { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Like } op = Op::Equal;
  std::wstring property;  // Compare, IsNull, IsNotNull
  WqlLiteral literal;     // Compare
  std::vector<WqlCondition> children;  // And, Or: two; Not: one
};

struct WqlQuery {
  bool allProperties = false;
  std::vector<std::wstring> properties;  // as written, when not "*"
  std::wstring className;
  std::optional<WqlCondition> where;
};

// Nothing for a text that is not a WQL SELECT query of this grammar.
std::optional<WqlQuery> ParseWql(std::wstring_view text);

// The property names a condition refers to.
void ConditionProperties(const WqlCondition& condition, std::vector<std::wstring>& names);

// Whether the row meets the condition (a property the row lacks is NULL; a comparison with NULL
// is false).
bool Evaluate(const WqlCondition& condition, const Row& row);

}  // namespace platform::wmi
