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

#include <string>
#include <vector>

#include <tinyxml.h>

namespace norv {

// Elements may nest down to this level (the root element is level 1).
constexpr int kMaxParseDepth = 100;

// Clears `document` and parses the zero-terminated `text` into it.  False,
// with the document in its error state, when TinyXML fails the text, when
// markup nests deeper than kMaxParseDepth, and when the text ends inside a
// UTF-8 character (TinyXML would read past its end).  The depth is checked
// before the parser runs, so no input can exhaust the stack.
bool ParseDocument(TiXmlDocument& document, const char* text);

// The compact form sent to the host: no indentation, no line breaks; the
// text TinyXML's stream printing (TiXmlPrinter) gives, made in one pass.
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
