#pragma once
// Regular-expression searching over Boost.Regex behind the error-text convention: nothing the
// regex engine throws leaves these operations; a failure is a false result and an error text.
//
// Patterns use the default (Perl-compatible, case-sensitive) syntax. A pattern or text argument
// that is empty falls back to the object's stored default (both empty at construction); when
// that is empty too the call returns false without an error text.
#include <string>
#include <vector>

#include <boost/regex.hpp>
#include <boost/smart_ptr/bad_weak_ptr.hpp>

#include "Utility/CUniteBase.h"
#include "Utility/TextConvert.h"

template <typename StringT, typename RegexT, typename MatchT>
class CRegEx : public CUniteBase {
 public:
  using String = StringT;
  using Char = typename StringT::value_type;

  CRegEx() = default;
  ~CRegEx() override = default;

  // Every match of the pattern, searched again from the end of each match. Each entry holds the
  // whole match and then every group (a group that took no part gives an empty text). True when
  // at least one match was found.
  bool fetchAll(std::vector<std::vector<String>>& results, String pattern, String text) {
    if (!applyDefaults(pattern, text)) return false;
    return guarded(__PRETTY_FUNCTION__, [&] {
      results.clear();
      RegexT expression(pattern);
      auto start = text.cbegin();
      const auto end = text.cend();
      MatchT match;
      for (;;) {
        if (!boost::regex_search(start, end, match, expression)) break;
        results.push_back(subMatches(match));
        auto next = match[0].second;
        if (match[0].first == match[0].second) {
          // An empty match: step one character on, or the search would find it again.
          if (next == end) break;
          ++next;
        }
        start = next;
      }
      return !results.empty();
    });
  }

  // The first match only: the whole match, then every group, appended to results.
  bool fetch(std::vector<String>& results, String pattern, String text) {
    if (!applyDefaults(pattern, text)) return false;
    return guarded(__PRETTY_FUNCTION__, [&] {
      RegexT expression(pattern);
      MatchT match;
      if (!boost::regex_search(text.cbegin(), text.cend(), match, expression)) return false;
      for (std::size_t i = 0; i < match.size(); ++i) results.push_back(subMatch(match, i));
      return true;
    });
  }

  // Text of the first match: index -1 joins the whole match and every group with the separator
  // between neighbours; 0 to count - 1 picks one; any other index, or no match, gives "".
  String GetMatchText(String pattern, String text, int index, String separator) {
    String result;
    if (!applyDefaults(pattern, text)) return result;
    std::vector<String> parts;
    if (!fetch(parts, pattern, text)) return result;
    if (index == -1) {
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) result += separator;
        result += parts[i];
      }
    } else if (index >= 0 && static_cast<std::size_t>(index) < parts.size()) {
      result = parts[static_cast<std::size_t>(index)];
    }
    return result;
  }

 protected:
  String text_;     // default text to search
  String pattern_;  // default pattern

 private:
  bool applyDefaults(String& pattern, String& text) const {
    if ((pattern.empty() && pattern_.empty()) || (text.empty() && text_.empty())) return false;
    if (pattern.empty()) pattern = pattern_;
    if (text.empty()) text = text_;
    return true;
  }

  // Runs a search; whatever the engine throws becomes false and an error text.
  template <typename Search>
  bool guarded(const char* signature, Search search) {
    try {
      return search();
    } catch (const boost::bad_expression& e) {
      SetErrText(L"fetch boost::bad_expression %s", AnsiToWide(e.what()));
    } catch (const boost::bad_weak_ptr& e) {
      SetErrText(L"fetch boost::bad_weak_ptr %s", AnsiToWide(e.what()));
    } catch (const std::bad_weak_ptr& e) {
      SetErrText(L"fetch boost::bad_weak_ptr %s", AnsiToWide(e.what()));
    } catch (const std::exception&) {
      SetErrText(L"boost::exception %s", AnsiToWide(qualifiedName(signature)));
    }
    return false;
  }

  static String subMatch(const MatchT& match, std::size_t i) {
    return match[static_cast<int>(i)].matched ? match[static_cast<int>(i)].str() : String();
  }

  static std::vector<String> subMatches(const MatchT& match) {
    std::vector<String> parts;
    parts.reserve(match.size());
    for (std::size_t i = 0; i < match.size(); ++i) parts.push_back(subMatch(match, i));
    return parts;
  }

  // "CRegEx<...>::fetchAll" out of the compiler's full signature text.
  static std::string qualifiedName(const char* signature) {
    std::string text(signature);
    std::size_t with = text.find(" [with ");
    std::string tail = with == std::string::npos ? std::string() : text.substr(with);
    std::string head = text.substr(0, with);
    std::size_t paren = head.find('(');
    if (paren != std::string::npos) head.erase(paren);
    std::size_t space = head.find(' ');
    if (space != std::string::npos && head.find('<') > space) head.erase(0, space + 1);
    return head + tail;
  }
};

using CRegExW = CRegEx<std::wstring, boost::wregex, boost::match_results<std::wstring::const_iterator>>;
using CRegExA = CRegEx<std::string, boost::regex, boost::match_results<std::string::const_iterator>>;

extern template class CRegEx<std::wstring, boost::wregex, boost::match_results<std::wstring::const_iterator>>;
extern template class CRegEx<std::string, boost::regex, boost::match_results<std::string::const_iterator>>;
