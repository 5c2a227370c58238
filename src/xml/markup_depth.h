// The checks that ParseDocument runs before handing text to TinyXML.
// TinyXML parses elements by recursion and has no depth limit, so deep
// input could exhaust the stack, and it checks every new attribute against
// all earlier ones of its element, so many attributes cost quadratic time.
// This scan walks the text once, without recursion, following TinyXML's
// own tokenisation rules, and refuses such text before TinyXML ever sees
// it.
//
// Stateless; safe from any thread.
#ifndef QUORVANE_XML_MARKUP_DEPTH_H_
#define QUORVANE_XML_MARKUP_DEPTH_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace norv {

// What the scan allows.  A zero field sets no limit of its kind.
struct MarkupLimits {
  int maxDepth = 0;                   // as for MarkupWithinDepth
  int maxAttributesPerElement = 0;    // attributes in one start tag
  // Comparisons of TinyXML's duplicate-attribute check over the whole
  // text: an element with n attributes costs n * (n - 1) / 2.
  uint64_t maxAttributeChecks = 0;
  size_t maxBytes = 0;                // bytes before the terminating zero
  // Numeric character references that name no character XML allows (NUL
  // and the other control characters but tab, line feed and carriage
  // return, surrogates, U+FFFE, U+FFFF, anything above U+10FFFF).
  bool checkReferences = false;
};

enum class MarkupVerdict {
  kWithinLimits,       // true of MarkupWithinDepth
  kBroken,             // certain to fail TinyXML, or to make it overrun
  kTooDeep,
  kTooManyAttributes,  // on one element, or checks in all
  kTooLarge,
  kBadReference,       // a reference checkReferences refuses
};

// The scan of MarkupWithinDepth with every limit of `limits`.  The size is
// checked first, reading no further than one byte past the limit.  Where
// the text both breaks a limit and is broken, either verdict may come.
//
// Outside UTF-8 reading (no declaration, or one naming another encoding)
// TinyXML keeps only the low byte of a character reference's code.  With
// checkReferences and `rewritten` given, a text within the limits that
// holds such references to characters above U+007F is copied into
// `rewritten` with each of them replaced by its character in UTF-8, bytes
// that TinyXML keeps as they stand there; TinyXML parses the copy as it
// would the text, keeping each named character.  `rewritten` is left empty
// when nothing needs replacing.
MarkupVerdict ScanMarkup(const char* text, const MarkupLimits& limits,
                         std::string* rewritten = nullptr);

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
