// The nesting scan judged by the parser it guards, shared by the scan's
// test and its fuzz target.  TinyXML's tree of a text shows how deep its
// markup really nests; the scan must never pass text whose tree is deeper
// than the limit, and must refuse only text that TinyXML fails or nests
// deeper.
#ifndef QUORVANE_TESTS_SUPPORT_DEPTH_ORACLE_H_
#define QUORVANE_TESTS_SUPPORT_DEPTH_ORACLE_H_

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "xml/markup_depth.h"

namespace norv {
namespace test {

// The deepest level of any node other than plain text (the document's own
// children are level 1).  Without recursion; the tree may be partial.
inline int DeepestMarkup(const TiXmlNode& document) {
  std::vector<std::pair<const TiXmlNode*, int>> pending{{&document, 0}};
  int deepest = 0;
  while (!pending.empty()) {
    const auto [node, level] = pending.back();
    pending.pop_back();
    const TiXmlText* text = node->ToText();
    if (level > 0 && (text == nullptr || text->CDATA())) {
      deepest = std::max(deepest, level);
    }
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
      pending.emplace_back(child, level + 1);
    }
  }
  return deepest;
}

// Parses `text` as TinyXML parses it unguarded.  The parser may step a few
// bytes past the end of text cut inside a multi-byte character (the scan
// refuses that text); zeros there keep it inside the copy.
inline void ParseUnguarded(const std::string& text, TiXmlDocument* document) {
  std::string padded = text;
  padded.append(8, '\0');
  document->Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
}

enum class DepthVerdict { kAgree, kPassedTooDeep, kRefusedGoodText };

// The scan's verdict on `text` at `limit` against `parsed`, the tree that
// ParseUnguarded built from the same text.
inline DepthVerdict JudgeScan(const std::string& text, int limit,
                              const TiXmlDocument& parsed) {
  const int deepest = DeepestMarkup(parsed);
  if (MarkupWithinDepth(text.c_str(), limit)) {
    return deepest <= limit ? DepthVerdict::kAgree
                            : DepthVerdict::kPassedTooDeep;
  }
  return parsed.Error() || deepest > limit ? DepthVerdict::kAgree
                                           : DepthVerdict::kRefusedGoodText;
}

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_SUPPORT_DEPTH_ORACLE_H_
