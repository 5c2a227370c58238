// XML tree utilities shared by every document of the plug-in: parsing with
// a maximum nesting depth, compact printing for the host, the file form of
// the configuration file, the integer attribute rules and the element
// lookup helpers.  safe_file.h adds the crash-safe load and save of the
// configuration file.  This folder may use platform/ alone.
//
// All functions are stateless and safe to call from any thread on
// documents that the calling thread owns.
#ifndef QUORVANE_XML_XML_H_
#define QUORVANE_XML_XML_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tinyxml.h>

namespace norv {

// Elements may nest down to this level (the root element is level 1).
constexpr int kMaxParseDepth = 100;
// No element may carry more attributes than this, far more than any
// document of the plug-in uses; TinyXML's duplicate check makes each one
// cost as many comparisons as the element has attributes before it.
constexpr int kMaxAttributesPerElement = 1024;
// Those comparisons over a whole document: a few tenths of a second.
constexpr uint64_t kMaxAttributeChecks = uint64_t{1} << 25;
// No document read, parsed or written is larger (bytes before its zero).
constexpr size_t kMaxDocumentBytes = size_t{16} << 20;

// Why ParseDocument refused a text.
enum class ParseFailure {
  kNone,
  kMalformed,          // TinyXML fails it, or it is cut inside a character
  kTooDeep,            // nested deeper than kMaxParseDepth
  kTooManyAttributes,  // kMaxAttributesPerElement or kMaxAttributeChecks
  kTooLarge,           // more than kMaxDocumentBytes
  // A numeric character reference to a character XML does not allow
  // (&#0;, a surrogate, U+FFFE...): refused rather than changed.
  kBadReference,
};

// What a log line says of a refused text: "nested deeper than 100
// levels" and the like; empty for kNone and kMalformed.
std::string DescribeParseFailure(ParseFailure failure);

// Clears `document` and parses the zero-terminated `text` into it.  False,
// with the document in its error state, when TinyXML fails the text, when
// markup nests deeper than kMaxParseDepth, when the text breaks one of the
// attribute or size limits above, when it ends inside a UTF-8 character
// (TinyXML would read past its end) and when a character reference names a
// character XML does not allow.  A reference to a character above U+007F
// is kept as that character in UTF-8 also where TinyXML reads single bytes
// (no declaration, or one naming another encoding) and would keep only the
// code's low byte.  The limits are checked by one linear scan before the
// parser runs, so no input can exhaust the stack or cost more than linear
// time.  `failure`, when given, says why.
bool ParseDocument(TiXmlDocument& document, const char* text,
                   ParseFailure* failure = nullptr);

// True when `text` parses whole with ParseDocument and is namespace-clean
// (no prefixed element or attribute name, no xmlns attribute), so that a
// namespace-aware parser reads it too: what every printed document must do
// before it is sent or saved.
bool ReadsBack(const std::string& text);

// A deep copy of `element` that keeps only what stands anywhere in a
// well-formed document: elements and attributes whose names are plain XML
// names (an ASCII letter or '_', then letters, digits, '_', '-' or '.'),
// and text, CDATA sections becoming plain text.  Comments, declarations,
// processing instructions and other markup TinyXML keeps as unknown nodes
// are left out, and so is an element or attribute with any other name,
// with all it holds.  Namespace declarations (xmlns and xmlns:...
// attributes) are left out too, so the copy is namespace-clean wherever it
// is printed.  Values and text are kept as they read back once printed:
// attribute values through ReadBackText, text children that follow each
// other as one text, its blanks condensed as TinyXML condenses them, and
// none at all when only white space is left.  The caller owns the copy.
TiXmlElement* CopyPlainElement(const TiXmlElement& element);

// What `text`, printed by either form below as an attribute value or a
// text node, reads back as: well-formed UTF-8 (a byte that begins no UTF-8
// sequence taken as the Latin-1 character of that value) without the
// characters XML cannot carry (control characters but tab, line feed and
// carriage return; U+FFFE, U+FFFF).  Text the device model keeps from a
// host's document is kept in this form, so that the model a saved file
// restores is the model that was saved.
std::string ReadBackText(const std::string& text);

// The compact form sent to the host: no indentation, no line breaks; the
// text TinyXML's stream printing (TiXmlPrinter) gives, made in one pass,
// except that every text and attribute value (a declaration's too) is
// escaped so that any XML parser reads it: the five special characters
// become entities, tab, line feed and carriage return character
// references, and characters XML cannot carry (other control characters,
// U+FFFE and U+FFFF) are left out.
std::string PrintCompact(const TiXmlNode& node);

// TinyXML's file form, byte for byte what TiXmlDocument::SaveFile writes:
// each top-level node on a line of its own, child elements indented by
// four spaces a level, "\n" line ends, and a UTF-8 byte-order mark first
// when ParseDocument read the document from text that began with one.
std::string PrintFileForm(const TiXmlDocument& document);

// The same for any node, without a byte-order mark.
std::string PrintFileForm(const TiXmlNode& node);

// Both forms in one walk over the tree (appended to the two strings), for a
// large document that is sent and saved.
void PrintBothForms(const TiXmlNode& node, std::string* compact,
                    std::string* fileForm);

// A new declaration node with no version, encoding or standalone value.
TiXmlDeclaration EmptyDeclaration();

// Reads an integer attribute by "%d" scanning rules; false when the
// attribute is missing or does not begin with a number.
bool ReadIntAttribute(const TiXmlElement& element, const char* name,
                      int* value);
// Writes `value` as signed decimal text.
void WriteIntAttribute(TiXmlElement& element, const char* name, int value);

// Appends to `out` the elements reached from `context` along the
// slash-separated `path` of element names.
void SelectElements(const TiXmlNode* context, const char* path,
                    std::vector<TiXmlElement*>& out);
TiXmlElement* FindOrCreateChild(TiXmlNode* parent, const char* name);
TiXmlElement* FindChildByAttribute(TiXmlNode* parent, const char* name,
                                   const char* attribute, const char* value);
TiXmlElement* FindOrCreateChildByAttribute(TiXmlNode* parent,
                                           const char* name,
                                           const char* attribute,
                                           const char* value);
TiXmlElement* FindOrCreateChildByNumber(TiXmlNode* parent, const char* name,
                                        const char* attribute, int number);

}  // namespace norv

#endif  // QUORVANE_XML_XML_H_
