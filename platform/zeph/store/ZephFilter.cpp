#include "store/ZephFilter.h"
#include "store/ZephCLocale.h"

#include <cerrno>
#include <cmath>
#include <cwctype>
#include <variant>

#include "ZEPH_Codes.h"

namespace zeph {
namespace standin {

namespace {

std::wstring Trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::wstring Lower(const std::wstring& s) {
  std::wstring r(s);
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(c));
  return r;
}

// Splits at " <word> " outside double quotes.
bool SplitOutsideQuotes(const std::wstring& s, const std::wstring& word, std::vector<std::wstring>* parts) {
  parts->clear();
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    wchar_t c = s[i];
    if (c == L'\\' && quoted && i + 1 < s.size()) { ++i; continue; }
    if (c == L'"') { quoted = !quoted; continue; }
    if (!quoted && std::iswspace(c) && s.compare(i + 1, word.size(), word) == 0 &&
        i + 1 + word.size() < s.size() && std::iswspace(s[i + 1 + word.size()])) {
      parts->push_back(s.substr(start, i - start));
      start = i + 1 + word.size();
      i = start - 1;
    }
  }
  if (quoted) return false;
  parts->push_back(s.substr(start));
  return true;
}

bool ParseNumber(const std::wstring& text, int type, double* out) {
  std::wstring t = Trim(text);
  if (type == ZEPH_TYPE_FLAG) {
    std::wstring l = Lower(t);
    if (l == L"1" || l == L"true") { *out = 1; return true; }
    if (l == L"0" || l == L"false") { *out = 0; return true; }
    return false;
  }
  if (t.empty()) return false;
  wchar_t* end = nullptr;
  errno = 0;
  const ZephCLocale dot;
  double v = std::wcstod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseClause(const std::wstring& raw, int mode, const PageSchema& page, double lengthFactor,
                 double angleFactor, FilterClause* out, std::string* error) {
  std::wstring s = Trim(raw);
  size_t i = 0;
  while (i < s.size() && std::iswdigit(s[i])) ++i;
  if (i == 0 || i > 6) { *error = "filter clause does not start with a column number"; return false; }
  out->column = std::stoi(std::wstring(s, 0, i));
  if (out->column < 0 || out->column >= static_cast<int>(page.columns.size())) {
    *error = "filter column out of range";
    return false;
  }
  while (i < s.size() && std::iswspace(s[i])) ++i;
  struct { const wchar_t* text; FilterClause::Op op; } ops[] = {
      {L"<=", FilterClause::Le}, {L">=", FilterClause::Ge}, {L"!=", FilterClause::Ne}, {L"=", FilterClause::Eq},
      {L"<", FilterClause::Lt},  {L">", FilterClause::Gt},  {L":", FilterClause::Colon}};
  bool found = false;
  for (auto& o : ops) {
    size_t n = std::wcslen(o.text);
    if (s.compare(i, n, o.text) == 0) {
      out->op = o.op;
      i += n;
      found = true;
      break;
    }
  }
  if (!found) { *error = "filter clause without operator"; return false; }
  std::wstring value = Trim(s.substr(i));
  if (!value.empty() && value[0] == L'"') {
    if (value.size() < 2 || value.back() != L'"') { *error = "unterminated quote in filter"; return false; }
    std::wstring inner;
    for (size_t k = 1; k + 1 < value.size(); ++k) {
      if (value[k] == L'\\' && k + 2 < value.size()) ++k;
      else if (value[k] == L'"') { *error = "stray quote in filter"; return false; }
      inner.push_back(value[k]);
    }
    value = inner;
  }
  out->text = value;

  const ColumnSchema& col = page.columns[out->column];
  switch (col.type) {
    case ZEPH_TYPE_WSTRING:
      return true;
    case ZEPH_TYPE_INT: case ZEPH_TYPE_INT64: case ZEPH_TYPE_DOUBLE: case ZEPH_TYPE_FLAG:
      if (!ParseNumber(value, col.type, &out->number)) { *error = "filter value is no number"; return false; }
      if (col.unitKind == ZEPH_UNITKIND_LENGTH) out->number *= lengthFactor;
      if (col.unitKind == ZEPH_UNITKIND_ANGLE) out->number *= angleFactor;
      return true;
    case ZEPH_TYPE_INT_LIST: case ZEPH_TYPE_DOUBLE_LIST:
      if (out->op != FilterClause::Eq && out->op != FilterClause::Colon) break;
      if (!ParseNumber(value, col.type == ZEPH_TYPE_INT_LIST ? ZEPH_TYPE_INT : ZEPH_TYPE_DOUBLE, &out->number)) {
        *error = "filter value is no number";
        return false;
      }
      if (col.unitKind == ZEPH_UNITKIND_LENGTH) out->number *= lengthFactor;
      return true;
    case ZEPH_TYPE_WSTRING_LIST:
      if (out->op != FilterClause::Eq && out->op != FilterClause::Colon) break;
      return true;
    default:
      break;
  }
  *error = "column cannot be filtered with this operator";
  (void)mode;
  return false;
}

bool CompareNumbers(FilterClause::Op op, double a, double b) {
  switch (op) {
    case FilterClause::Eq: case FilterClause::Colon: return a == b;
    case FilterClause::Ne: return a != b;
    case FilterClause::Lt: return a < b;
    case FilterClause::Gt: return a > b;
    case FilterClause::Le: return a <= b;
    case FilterClause::Ge: return a >= b;
  }
  return false;
}

// One clause against one cell, one call per stored type. An empty cell, and a
// blob (no filter reads one), only satisfies "not equal".
struct CellMatcher {
  const FilterClause& c;
  int mode;

  bool operator()(int v) const {
    if (v == ZEPH_UNDEFINED_INT) return c.op == FilterClause::Ne;
    return CompareNumbers(c.op, v, c.number);
  }
  bool operator()(double v) const {
    if (v == ZEPH_UNDEFINED_DOUBLE) return c.op == FilterClause::Ne;
    return CompareNumbers(c.op, v, c.number);
  }
  bool operator()(long long v) const {
    if (v == ZEPH_UNDEFINED_INT64) return c.op == FilterClause::Ne;
    return CompareNumbers(c.op, static_cast<double>(v), c.number);
  }
  bool operator()(bool v) const { return CompareNumbers(c.op, v ? 1.0 : 0.0, c.number); }
  bool operator()(const std::wstring& v) const {
    switch (c.op) {
      case FilterClause::Colon:
        if (mode == ZEPH_FILTER_EXACT) return v == c.text;
        return Lower(v).find(Lower(c.text)) != std::wstring::npos;
      case FilterClause::Eq: return v == c.text;
      case FilterClause::Ne: return v != c.text;
      case FilterClause::Lt: return v < c.text;
      case FilterClause::Gt: return v > c.text;
      case FilterClause::Le: return v <= c.text;
      case FilterClause::Ge: return v >= c.text;
    }
    return false;
  }
  bool operator()(const std::vector<int>& list) const {
    for (int v : list)
      if (v == c.number) return true;
    return false;
  }
  bool operator()(const std::vector<double>& list) const {
    for (double v : list)
      if (v == c.number) return true;
    return false;
  }
  bool operator()(const std::vector<std::wstring>& list) const {
    for (const auto& v : list)
      if (mode == ZEPH_FILTER_EXACT || c.op == FilterClause::Eq ? v == c.text
                                                                  : Lower(v).find(Lower(c.text)) != std::wstring::npos)
        return true;
    return false;
  }
  bool operator()(const std::monostate&) const { return c.op == FilterClause::Ne; }
  bool operator()(const std::vector<unsigned char>&) const { return c.op == FilterClause::Ne; }
};

bool ClauseMatches(const FilterClause& c, int mode, const Row& row) {
  if (c.column >= static_cast<int>(row.size())) return false;
  return row[c.column].Visit(CellMatcher{c, mode});
}

} // namespace

bool ParseFilter(const std::wstring& text, int mode, const PageSchema& page, double lengthFactor,
                 double angleFactor, Filter* out, std::string* error) {
  Filter f;
  f.mode = mode;
  if (mode != ZEPH_FILTER_FREETEXT && mode != ZEPH_FILTER_EXACT) {
    *error = "unknown filter mode";
    return false;
  }
  if (Trim(text).empty()) {
    *out = f;
    return true;
  }
  // Free text after "column:" is what a user typed: it is searched for as
  // it stands, keywords and quotes included, never parsed further.
  if (mode == ZEPH_FILTER_FREETEXT) {
    std::wstring t = Trim(text);
    size_t digits = 0;
    while (digits < t.size() && std::iswdigit(t[digits])) ++digits;
    size_t colon = digits;
    while (colon < t.size() && std::iswspace(t[colon])) ++colon;
    if (digits > 0 && digits <= 6 && colon < t.size() && t[colon] == L':') {
      FilterClause fc;
      fc.column = std::stoi(t.substr(0, digits));
      fc.op = FilterClause::Colon;
      if (fc.column >= static_cast<int>(page.columns.size())) {
        *error = "filter column out of range";
        return false;
      }
      std::wstring rest = Trim(t.substr(colon + 1));
      if (rest.size() >= 2 && rest.front() == L'"' && rest.back() == L'"') rest = rest.substr(1, rest.size() - 2);
      fc.text = rest;
      const ColumnSchema& col = page.columns[fc.column];
      if (col.type == ZEPH_TYPE_BLOB) {
        *error = "column cannot be filtered with this operator";
        return false;
      }
      if (col.type != ZEPH_TYPE_WSTRING && col.type != ZEPH_TYPE_WSTRING_LIST) {
        int numberType = col.type == ZEPH_TYPE_INT_LIST ? ZEPH_TYPE_INT
                         : col.type == ZEPH_TYPE_DOUBLE_LIST ? ZEPH_TYPE_DOUBLE : col.type;
        if (!ParseNumber(rest, numberType, &fc.number)) {
          *error = "filter value is no number";
          return false;
        }
        if (col.unitKind == ZEPH_UNITKIND_LENGTH) fc.number *= lengthFactor;
        if (col.unitKind == ZEPH_UNITKIND_ANGLE) fc.number *= angleFactor;
      }
      f.anyOf.push_back({fc});
      *out = std::move(f);
      return true;
    }
  }
  std::vector<std::wstring> groups;
  if (!SplitOutsideQuotes(text, L"ids_or", &groups)) { *error = "unterminated quote in filter"; return false; }
  for (const auto& g : groups) {
    std::vector<std::wstring> clauses;
    if (!SplitOutsideQuotes(g, L"ids_and", &clauses)) { *error = "unterminated quote in filter"; return false; }
    std::vector<FilterClause> parsed;
    for (const auto& c : clauses) {
      FilterClause fc;
      if (!ParseClause(c, mode, page, lengthFactor, angleFactor, &fc, error)) return false;
      parsed.push_back(std::move(fc));
    }
    f.anyOf.push_back(std::move(parsed));
  }
  *out = std::move(f);
  return true;
}

bool FilterMatches(const Filter& filter, const PageSchema& page, const Row& row) {
  (void)page;
  if (filter.anyOf.empty()) return true;
  for (const auto& group : filter.anyOf) {
    bool all = true;
    for (const auto& c : group)
      if (!ClauseMatches(c, filter.mode, row)) { all = false; break; }
    if (all) return true;
  }
  return false;
}

} // namespace standin
} // namespace zeph
