/*
 * Parses WQL query text and evaluates its WHERE conditions against rows. tokenize turns the text
 * into words, integers, quoted texts and symbols, closed by an End token. Parser walks them by
 * recursive descent into a WqlQuery whose condition is a tree of And, Or, Not, null tests and
 * comparisons. Evaluate walks that tree for one Row, where compare chooses boolean, integer or
 * case-folded text comparison from the property's CIM and VARIANT types, and LIKE patterns go
 * through MatchLike. Any lexical or syntax error makes ParseWql return nothing.
 */
#include "platform/sysinfo/WqlQuery.h"

#include <cwctype>

#include "platform/core/FoldCase.h"

namespace platform::wmi {

namespace {

// ---- Tokens ----------------------------------------------------------------------------------

struct Token {
  enum class Kind { Word, Number, Text, Symbol, End } kind = Kind::End;
  std::wstring text;  // word, symbol or the unescaped text
  // 128 bits hold every value tokenize accepts, from -(2^64 - 1) to 2^64 - 1.
  __int128 number = 0;
};

bool isWordStart(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_'; }
bool isWordPart(wchar_t c) { return isWordStart(c) || (c >= L'0' && c <= L'9'); }
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Nothing when the text holds something WQL does not accept.
std::optional<std::vector<Token>> tokenize(std::wstring_view s) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    const wchar_t c = s[i];
    if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
      ++i;
      continue;
    }
    Token t;
    if (isWordStart(c)) {
      const std::size_t start = i;
      while (i < s.size() && isWordPart(s[i])) ++i;
      t.kind = Token::Kind::Word;
      t.text = s.substr(start, i - start);
    } else if (isDigit(c) || ((c == L'-' || c == L'+') && i + 1 < s.size() && isDigit(s[i + 1]))) {
      const bool negative = c == L'-';
      if (c == L'-' || c == L'+') ++i;
      __int128 n = 0;
      while (i < s.size() && isDigit(s[i])) {
        n = n * 10 + (s[i] - L'0');
        // A magnitude above the largest 64-bit unsigned value fails the whole tokenize.
        if (n > static_cast<__int128>(~0ULL)) return std::nullopt;
        ++i;
      }
      // A number directly followed by a letter, digit, underscore or '.' is rejected, so "12abc"
      // and "1.5" fail.
      if (i < s.size() && (isWordPart(s[i]) || s[i] == L'.')) return std::nullopt;
      t.kind = Token::Kind::Number;
      t.number = negative ? -n : n;
    } else if (c == L'\'' || c == L'"') {
      // Either quote opens text and only the same quote closes it, so the other quote may appear
      // inside unescaped.
      const wchar_t quote = c;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        wchar_t d = s[i++];
        if (d == quote) {
          closed = true;
          break;
        }
        // A backslash escapes only a backslash or a quote: 'C:\\Windows' yields C:\Windows, while
        // '\n' fails.
        if (d == L'\\') {
          if (i >= s.size()) return std::nullopt;
          d = s[i++];
          if (d != L'\\' && d != L'\'' && d != L'"') return std::nullopt;
        }
        t.text.push_back(d);
      }
      if (!closed) return std::nullopt;
      t.kind = Token::Kind::Text;
    } else {
      // Two-character symbols come first, so "<=" is taken whole rather than as "<" then "=".
      static const wchar_t* const kSymbols[] = {L"<>", L"!=", L"<=", L">=", L"=", L"<", L">", L",", L"*", L"(", L")"};
      bool found = false;
      for (const wchar_t* sym : kSymbols) {
        const std::wstring_view v(sym);
        if (s.substr(i, v.size()) == v) {
          t.kind = Token::Kind::Symbol;
          t.text = v;
          i += v.size();
          found = true;
          break;
        }
      }
      if (!found) return std::nullopt;
    }
    tokens.push_back(std::move(t));
  }
  // The End token lets peek() look one past the last real token without a bounds check.
  tokens.push_back(Token{});
  return tokens;
}

// ---- Grammar -----------------------------------------------------------------------------------

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Grammar: SELECT, then '*' or a comma-separated list of names, FROM and one class name, an
  // optional WHERE condition, then End; anything left over fails the parse.
  std::optional<WqlQuery> Query() {
    WqlQuery q;
    if (!keyword(L"SELECT")) return std::nullopt;
    if (symbol(L"*")) {
      q.allProperties = true;
    } else {
      do {
        auto name = word();
        if (!name) return std::nullopt;
        q.properties.push_back(*name);
      } while (symbol(L","));
    }
    if (!keyword(L"FROM")) return std::nullopt;
    auto cls = word();
    if (!cls) return std::nullopt;
    q.className = *cls;
    if (keyword(L"WHERE")) {
      auto c = orExpr();
      if (!c) return std::nullopt;
      q.where = std::move(*c);
    }
    if (peek().kind != Token::Kind::End) return std::nullopt;
    return q;
  }

 private:
  static bool isKeyword(const std::wstring& text) {
    static const wchar_t* const kWords[] = {L"SELECT", L"FROM", L"WHERE", L"AND", L"OR",   L"NOT",
                                            L"LIKE",   L"IS",   L"NULL",  L"TRUE", L"FALSE"};
    // Keywords are compared after FoldCase against the upper-case list, so "select" counts;
    // reserved words can't serve as property or class names.
    const std::wstring folded = FoldCase(text);
    for (const wchar_t* w : kWords)
      if (folded == w) return true;
    return false;
  }

  const Token& peek() const { return tokens_[pos_]; }
  // keyword and symbol consume the token only on a match, which lets callers try alternatives in
  // turn.
  bool keyword(const wchar_t* word) {
    if (peek().kind == Token::Kind::Word && FoldCase(peek().text) == word) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool symbol(const wchar_t* sym) {
    if (peek().kind == Token::Kind::Symbol && peek().text == sym) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<std::wstring> word() {
    if (peek().kind != Token::Kind::Word || isKeyword(peek().text)) return std::nullopt;
    return tokens_[pos_++].text;
  }

  // OR binds loosest, then AND, then NOT and parentheses; chains fold to the left, so a OR b OR c
  // becomes Or(Or(a, b), c). A failed left side returns nothing without consuming an OR.
  std::optional<WqlCondition> orExpr() {
    auto left = andExpr();
    while (left && keyword(L"OR")) {
      auto right = andExpr();
      if (!right) return std::nullopt;
      WqlCondition c;
      c.kind = WqlCondition::Kind::Or;
      c.children = {std::move(*left), std::move(*right)};
      left = std::move(c);
    }
    return left;
  }

  std::optional<WqlCondition> andExpr() {
    auto left = notExpr();
    while (left && keyword(L"AND")) {
      auto right = notExpr();
      if (!right) return std::nullopt;
      WqlCondition c;
      c.kind = WqlCondition::Kind::And;
      c.children = {std::move(*left), std::move(*right)};
      left = std::move(c);
    }
    return left;
  }

  std::optional<WqlCondition> notExpr() {
    // NOT recurses into itself so NOT NOT x parses, and a parenthesised group restarts at orExpr.
    if (keyword(L"NOT")) {
      auto inner = notExpr();
      if (!inner) return std::nullopt;
      WqlCondition c;
      c.kind = WqlCondition::Kind::Not;
      c.children = {std::move(*inner)};
      return c;
    }
    if (symbol(L"(")) {
      auto inner = orExpr();
      if (!inner || !symbol(L")")) return std::nullopt;
      return inner;
    }
    return comparison();
  }

  // NULL, TRUE and FALSE are recognised in any case, and the token is consumed only on success.
  std::optional<WqlLiteral> literal() {
    const Token& t = peek();
    WqlLiteral l;
    if (t.kind == Token::Kind::Number) {
      l.kind = WqlLiteral::Kind::Number;
      l.number = t.number;
    } else if (t.kind == Token::Kind::Text) {
      l.kind = WqlLiteral::Kind::Text;
      l.text = t.text;
    } else if (t.kind == Token::Kind::Word && FoldCase(t.text) == L"NULL") {
      l.kind = WqlLiteral::Kind::Null;
    } else if (t.kind == Token::Kind::Word && (FoldCase(t.text) == L"TRUE" || FoldCase(t.text) == L"FALSE")) {
      l.kind = WqlLiteral::Kind::Boolean;
      l.boolean = FoldCase(t.text) == L"TRUE";
    } else {
      return std::nullopt;
    }
    ++pos_;
    return l;
  }

  std::optional<WqlCondition> comparison() {
    auto name = word();
    if (!name) return std::nullopt;
    WqlCondition c;
    c.property = *name;
    // "x IS NULL" and "x IS NOT NULL" become null tests; NULL must follow.
    if (keyword(L"IS")) {
      c.kind = keyword(L"NOT") ? WqlCondition::Kind::IsNotNull : WqlCondition::Kind::IsNull;
      if (!keyword(L"NULL")) return std::nullopt;
      return c;
    }
    // "x NOT LIKE 'p'" becomes a Not node over a LIKE comparison; the outer node's property is
    // cleared so ConditionProperties reports the name once.
    if (keyword(L"NOT")) {
      if (!keyword(L"LIKE")) return std::nullopt;
      auto l = literal();
      if (!l || l->kind != WqlLiteral::Kind::Text) return std::nullopt;
      WqlCondition like;
      like.property = *name;
      like.op = WqlCondition::Op::Like;
      like.literal = std::move(*l);
      c.kind = WqlCondition::Kind::Not;
      c.children = {std::move(like)};
      c.property.clear();
      return c;
    }
    if (keyword(L"LIKE")) {
      c.op = WqlCondition::Op::Like;
      auto l = literal();
      // A LIKE pattern must be quoted text.
      if (!l || l->kind != WqlLiteral::Kind::Text) return std::nullopt;
      c.literal = std::move(*l);
      return c;
    }
    struct OpText {
      const wchar_t* text;
      WqlCondition::Op op;
    };
    // A symbol token holds a whole operator, so "<" here never matches a "<=" token and the table
    // order doesn't matter.
    static const OpText kOps[] = {{L"=", WqlCondition::Op::Equal},       {L"<>", WqlCondition::Op::NotEqual},
                                  {L"!=", WqlCondition::Op::NotEqual},   {L"<", WqlCondition::Op::Less},
                                  {L">", WqlCondition::Op::Greater},     {L"<=", WqlCondition::Op::LessEqual},
                                  {L">=", WqlCondition::Op::GreaterEqual}};
    bool found = false;
    for (const auto& o : kOps) {
      if (symbol(o.text)) {
        c.op = o.op;
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
    auto l = literal();
    if (!l) return std::nullopt;
    // "= NULL" becomes IS NULL and "<> NULL" or "!= NULL" becomes IS NOT NULL; any other operator
    // with NULL fails.
    if (l->kind == WqlLiteral::Kind::Null) {
      if (c.op == WqlCondition::Op::Equal) c.kind = WqlCondition::Kind::IsNull;
      else if (c.op == WqlCondition::Op::NotEqual) c.kind = WqlCondition::Kind::IsNotNull;
      else return std::nullopt;
      return c;
    }
    c.literal = std::move(*l);
    return c;
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

// ---- Values of a row ----------------------------------------------------------------------------

bool isNull(const Row::Property* p) { return !p || p->value.vt == VT_NULL || p->value.vt == VT_EMPTY; }

bool isIntegerType(CIMTYPE type) {
  switch (type) {
    case CIM_SINT8:
    case CIM_UINT8:
    case CIM_SINT16:
    case CIM_UINT16:
    case CIM_SINT32:
    case CIM_UINT32:
    case CIM_SINT64:
    case CIM_UINT64: return true;
    default: return false;
  }
}

// Same bounds as tokenize: optional sign, digits only, magnitude up to 2^64 - 1; "", "+" and "12a"
// give nothing.
std::optional<__int128> parseInteger(std::wstring_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == L'-' || text[0] == L'+') {
    negative = text[0] == L'-';
    i = 1;
  }
  if (i >= text.size()) return std::nullopt;
  __int128 n = 0;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    n = n * 10 + (text[i] - L'0');
    if (n > static_cast<__int128>(~0ULL)) return std::nullopt;
  }
  return negative ? -n : n;
}

// The number a property holds, read by its CIM type as the service stores it.
std::optional<__int128> numberOf(const Row::Property& p) {
  const VARIANT& v = p.value;
  if (p.type == CIM_UINT64 || p.type == CIM_SINT64) {
    // 64-bit properties held as BSTR decimal text are parsed from that text.
    if (v.vt == VT_BSTR && v.bstrVal) return parseInteger(v.bstrVal);
  }
  const bool unsignedType = p.type == CIM_UINT8 || p.type == CIM_UINT16 || p.type == CIM_UINT32 || p.type == CIM_UINT64;
  switch (v.vt) {
    case VT_I4:
    // For unsigned CIM types a signed VARIANT is read back as unsigned: a CIM_UINT32 in VT_I4
    // holding -1 reads as 4294967295, and a CIM_UINT16 in VT_I2 holding -1 as 65535.
    case VT_INT: return unsignedType ? static_cast<__int128>(static_cast<std::uint32_t>(v.lVal)) : v.lVal;
    case VT_UI4:
    case VT_UINT: return static_cast<__int128>(v.ulVal);
    case VT_I2: return unsignedType ? static_cast<__int128>(static_cast<std::uint16_t>(v.iVal)) : v.iVal;
    case VT_UI2: return static_cast<__int128>(v.uiVal);
    case VT_UI1: return static_cast<__int128>(v.bVal);
    case VT_I1: return static_cast<__int128>(v.cVal);
    case VT_I8: return static_cast<__int128>(v.llVal);
    case VT_UI8: return static_cast<__int128>(v.ullVal);
    default: return std::nullopt;
  }
}

// Applies op to any ordered pair; Like always gives false here.
template <typename T>
bool ordered(const T& a, const T& b, WqlCondition::Op op) {
  switch (op) {
    case WqlCondition::Op::Equal: return a == b;
    case WqlCondition::Op::NotEqual: return a != b;
    case WqlCondition::Op::Less: return a < b;
    case WqlCondition::Op::Greater: return a > b;
    case WqlCondition::Op::LessEqual: return a <= b;
    case WqlCondition::Op::GreaterEqual: return a >= b;
    case WqlCondition::Op::Like: return false;
  }
  return false;
}

// Writes a 128-bit integer as decimal text, e.g. -42 gives "-42", for comparing number literals
// with text properties.
std::wstring decimal(__int128 n) {
  if (n == 0) return L"0";
  const bool negative = n < 0;
  unsigned __int128 u = negative ? static_cast<unsigned __int128>(-n) : static_cast<unsigned __int128>(n);
  std::wstring s;
  while (u) {
    s.insert(s.begin(), static_cast<wchar_t>(L'0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? L"-" + s : s;
}

bool compare(const WqlCondition& c, const Row& row) {
  const Row::Property* p = row.Find(c.property);
  // A missing, null or array property makes every comparison false, whatever the operator.
  if (isNull(p) || (p->value.vt & VT_ARRAY)) return false;
  const WqlLiteral& l = c.literal;
  if (c.op == WqlCondition::Op::Like) {
    // LIKE applies only to non-null string values.
    if (p->value.vt != VT_BSTR || !p->value.bstrVal) return false;
    return MatchLike(l.text, p->value.bstrVal);
  }
  // Booleans compare only with TRUE or FALSE, ordered with false before true.
  if (p->value.vt == VT_BOOL) {
    if (l.kind != WqlLiteral::Kind::Boolean) return false;
    return ordered(p->value.boolVal != 0, l.boolean, c.op);
  }
  // Integer CIM types and any non-string VARIANT compare as numbers; a text literal must parse as
  // an integer ('5' equals 5), and TRUE and FALSE count as 1 and 0.
  if (isIntegerType(p->type) || p->value.vt != VT_BSTR) {
    auto n = numberOf(*p);
    if (!n) return false;
    std::optional<__int128> other;
    if (l.kind == WqlLiteral::Kind::Number) other = l.number;
    else if (l.kind == WqlLiteral::Kind::Text) other = parseInteger(l.text);
    else if (l.kind == WqlLiteral::Kind::Boolean) other = l.boolean ? 1 : 0;
    if (!other) return false;
    return ordered(*n, *other, c.op);
  }
  // Text.
  const std::wstring value = FoldCase(p->value.bstrVal ? p->value.bstrVal : L"");
  std::wstring other;
  if (l.kind == WqlLiteral::Kind::Text) other = FoldCase(l.text);
  else if (l.kind == WqlLiteral::Kind::Number) other = decimal(l.number);
  else return false;
  return ordered(value, other, c.op);
}

// A set "[...]" starting at pattern[i] (just past '['): whether c is in it; i moves past ']'.
std::optional<bool> matchSet(std::wstring_view pattern, std::size_t& i, wchar_t c) {
  bool negate = false;
  if (i < pattern.size() && pattern[i] == L'^') {
    negate = true;
    ++i;
  }
  bool in = false;
  bool first = true;
  // The first member, even ']', is taken literally, so "[]a]" holds ']' and 'a'.
  while (i < pattern.size() && (pattern[i] != L']' || first)) {
    first = false;
    wchar_t lo = FoldCase(pattern[i]);
    // "x-y" is a range with folded bounds, so "[a-c]" takes 'b' and 'B' alike; a '-' right before
    // ']' is a plain member, as in "[a-]".
    if (i + 2 < pattern.size() && pattern[i + 1] == L'-' && pattern[i + 2] != L']') {
      wchar_t hi = FoldCase(pattern[i + 2]);
      if (c >= lo && c <= hi) in = true;
      i += 3;
    } else {
      if (c == lo) in = true;
      ++i;
    }
  }
  if (i >= pattern.size()) return std::nullopt;  // no closing ']'
  ++i;
  return in != negate;
}

// Matches pattern from p against text from t, ignoring case: '%' any run, '_' one character,
// '[...]' a set. "Intel%" matches "intel(R) Core".
bool like(std::wstring_view pattern, std::size_t p, std::wstring_view text, std::size_t t) {
  while (p < pattern.size()) {
    const wchar_t pc = pattern[p];
    if (pc == L'%') {
      while (p < pattern.size() && pattern[p] == L'%') ++p;
      if (p == pattern.size()) return true;
      for (std::size_t k = t; k <= text.size(); ++k)
        if (like(pattern, p, text, k)) return true;
      return false;
    }
    if (t >= text.size()) return false;
    const wchar_t tc = FoldCase(text[t]);
    if (pc == L'_') {
      ++p;
    } else if (pc == L'[') {
      std::size_t q = p + 1;
      auto in = matchSet(pattern, q, tc);
      if (!in) {
        // An unclosed '[' matches only a literal '['.
        if (tc != L'[') return false;  // an unclosed '[' stands for itself
        ++p;
      } else {
        if (!*in) return false;
        p = q;
      }
    } else {
      if (FoldCase(pc) != tc) return false;
      ++p;
    }
    ++t;
  }
  // Succeeds only when the whole text was consumed as well.
  return t == text.size();
}

}  // namespace

bool MatchLike(std::wstring_view pattern, std::wstring_view text) { return like(pattern, 0, text, 0); }

// Nothing when tokenize or the parser fails.
std::optional<WqlQuery> ParseWql(std::wstring_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::nullopt;
  Parser parser(std::move(*tokens));
  return parser.Query();
}

// Appends names in pre-order, keeping duplicates; nodes with an empty property, like the outer NOT
// of NOT LIKE, add nothing.
void ConditionProperties(const WqlCondition& condition, std::vector<std::wstring>& names) {
  if (!condition.property.empty()) names.push_back(condition.property);
  for (const auto& child : condition.children) ConditionProperties(child, names);
}

// And and Or short-circuit; the parser gives And and Or two children and Not one. IS NULL is true
// for a property the row lacks while comparisons on it are false, so NOT x = 1 holds when x is
// missing.
bool Evaluate(const WqlCondition& c, const Row& row) {
  switch (c.kind) {
    case WqlCondition::Kind::Compare: return compare(c, row);
    case WqlCondition::Kind::IsNull: return isNull(row.Find(c.property));
    case WqlCondition::Kind::IsNotNull: return !isNull(row.Find(c.property));
    case WqlCondition::Kind::And: return Evaluate(c.children[0], row) && Evaluate(c.children[1], row);
    case WqlCondition::Kind::Or: return Evaluate(c.children[0], row) || Evaluate(c.children[1], row);
    case WqlCondition::Kind::Not: return !Evaluate(c.children[0], row);
  }
  return false;
}

}  // namespace platform::wmi
