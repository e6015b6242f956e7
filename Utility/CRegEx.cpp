#include "Utility/CRegEx.h"

// The two instances the library offers are compiled once, here.
template class CRegEx<std::wstring, boost::wregex, boost::match_results<std::wstring::const_iterator>>;
template class CRegEx<std::string, boost::regex, boost::match_results<std::string::const_iterator>>;
