// The nesting check that ParseDocument runs before handing text to
// TinyXML.  TinyXML parses elements by recursion and has no depth limit, so
// deep input could exhaust the stack; this scan walks the text once,
// without recursion, following TinyXML's own tokenisation rules, and
// refuses the text before TinyXML ever sees it.
//
// Stateless; safe from any thread.
#ifndef QUORVANE_XML_MARKUP_DEPTH_H_
#define QUORVANE_XML_MARKUP_DEPTH_H_

namespace norv {

// False when an element at nesting level `maxDepth` (the root element is
// level 1; the document's own children are level 1 too) would receive a
// child node that starts with "<" - an element, comment, CDATA section,
// declaration or other markup.  Also false where the text is certain to
// fail TinyXML's parse (a missing or mismatched end tag, a broken tag or
// attribute), and where TinyXML's parser would read past the terminating
// zero byte (a UTF-8 lead byte whose sequence is cut short by the end of
// the text).  True otherwise; true does not mean the text is well-formed.
// The scan never counts a shallower nesting than TinyXML builds.
bool MarkupWithinDepth(const char* text, int maxDepth);

}  // namespace norv

#endif  // QUORVANE_XML_MARKUP_DEPTH_H_
