// Parsing, compact and file-form printing, integer attributes and the
// element helpers.
#include "xml/xml.h"

#include <cstring>
#include <string>

#include "xml/markup_depth.h"

namespace norv {

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// TinyXML keeps its own byte-order-mark flag private, so ParseDocument
// stores this address as the user data of a document whose text began with
// a mark.  Like TinyXML's flag it stays with the document and its copies.
char parsedWithByteOrderMark;

}  // namespace

bool ParseDocument(TiXmlDocument& document, const char* text) {
  document.Clear();
  document.ClearError();
  if (!MarkupWithinDepth(text, kMaxParseDepth)) {
    // TinyXML's error table has no entry for nesting; the generic error
    // leaves the document in the error state that callers test.
    document.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr,
                      TIXML_ENCODING_UNKNOWN);
    return false;
  }
  document.Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
  if (text != nullptr && std::strncmp(text, kByteOrderMark, 3) == 0) {
    document.SetUserData(&parsedWithByteOrderMark);
  }
  return !document.Error();
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8SequenceAt(const std::string& text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// `text` as well-formed UTF-8, which every printed document announces: a
// byte that begins no well-formed sequence (a name read from a document in
// a single-byte encoding) stands for the Latin-1 character of that value.
// Left as it was, it would take in the bytes after it, the closing quote
// among them, when the text is read back, so that the saved configuration
// would no longer load.
const std::string& AsUtf8(const std::string& text, std::string* repaired) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceAt(text, i);
    if (length == 0) break;
    i += length;
  }
  if (i == text.size()) return text;
  repaired->assign(text, 0, i);
  while (i < text.size()) {
    const size_t length = Utf8SequenceAt(text, i);
    if (length != 0) {
      repaired->append(text, i, length);
      i += length;
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(text[i++]);
    repaired->push_back(static_cast<char>(0xC0 | byte >> 6));
    repaired->push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
  return *repaired;
}

// Appends `text` with TinyXML's entity encoding, as well-formed UTF-8.
// Text without a character that the encoding changes (the common case) is
// appended as it stands.
void AppendEncoded(const std::string& original, std::string* out) {
  std::string repaired;
  const std::string& text = AsUtf8(original, &repaired);
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
      std::string encoded;
      TiXmlBase::EncodeString(text, &encoded);
      out->append(encoded.c_str());
      return;
    }
  }
  out->append(text.c_str());
}

// name="value", or name='value' when the value holds a '"'.
void AppendAttribute(const TiXmlAttribute& attribute, std::string* out) {
  const char quote =
      attribute.ValueStr().find('"') == std::string::npos ? '"' : '\'';
  AppendEncoded(attribute.NameTStr(), out);
  out->push_back('=');
  out->push_back(quote);
  AppendEncoded(attribute.ValueStr(), out);
  out->push_back(quote);
}

// "<name attributes", the common start of both forms.
void AppendStartTag(const TiXmlElement& element, std::string* out) {
  out->push_back('<');
  out->append(element.Value());
  for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr;
       a = a->Next()) {
    out->push_back(' ');
    AppendAttribute(*a, out);
  }
}

// The two texts one walk over a tree makes: the compact form and the file
// form, either of them possibly not wanted (null).  They differ only in
// layout: the file form indents every line by four spaces a level.
struct Forms {
  std::string* compact;
  std::string* file;

  template <class Text>
  void Both(const Text& text) const {
    if (compact != nullptr) compact->append(text);
    if (file != nullptr) file->append(text);
  }
  // open, value, close: a comment, a CDATA section, an end tag...
  void Wrapped(const char* open, const char* value, const char* close) const {
    Both(open);
    Both(value);
    Both(close);
  }
  void FileOnly(const char* text) const {
    if (file != nullptr) file->append(text);
  }
  void FileIndent(int depth) const {
    if (file == nullptr) return;
    for (int i = 0; i < depth; ++i) file->append("    ");
  }
};

// One node at `depth`, as TiXmlPrinter's stream printing (compact) and
// TinyXML's Print(FILE*, depth) (file) write it.
void AppendForms(const TiXmlNode& node, int depth, const Forms& out) {
  switch (node.Type()) {
    case TiXmlNode::TINYXML_ELEMENT: {
      const TiXmlElement& element = *node.ToElement();
      out.FileIndent(depth);
      std::string tag;
      AppendStartTag(element, &tag);
      out.Both(tag);
      const TiXmlNode* first = element.FirstChild();
      if (first == nullptr) {
        out.Both(" />");
        return;
      }
      out.Both(">");
      // The file form keeps a lone text child on the element's line.
      const bool loneText =
          first == element.LastChild() && first->ToText() != nullptr;
      for (const TiXmlNode* child = first; child != nullptr;
           child = child->NextSibling()) {
        if (!loneText && child->ToText() == nullptr) out.FileOnly("\n");
        AppendForms(*child, depth + 1, out);
      }
      if (!loneText) {
        out.FileOnly("\n");
        out.FileIndent(depth);
      }
      out.Wrapped("</", element.Value(), ">");
      return;
    }
    case TiXmlNode::TINYXML_TEXT: {
      const TiXmlText& text = *node.ToText();
      if (text.CDATA()) {
        out.FileOnly("\n");
        out.FileIndent(depth);
        out.Wrapped("<![CDATA[", text.Value(), "]]>");
        out.FileOnly("\n");
      } else {
        std::string encoded;
        AppendEncoded(text.ValueTStr(), &encoded);
        out.Both(encoded);
      }
      return;
    }
    case TiXmlNode::TINYXML_COMMENT:
      out.FileIndent(depth);
      out.Wrapped("<!--", node.Value(), "-->");
      return;
    case TiXmlNode::TINYXML_UNKNOWN:
      out.FileIndent(depth);
      out.Wrapped("<", node.Value(), ">");
      return;
    case TiXmlNode::TINYXML_DECLARATION: {
      std::string text;
      node.ToDeclaration()->Print(nullptr, 0, &text);
      out.Both(text);
      return;
    }
    default:  // the document; in the file form every child ends its line
      for (const TiXmlNode* child = node.FirstChild(); child != nullptr;
           child = child->NextSibling()) {
        AppendForms(*child, depth, out);
        out.FileOnly("\n");
      }
      return;
  }
}

}  // namespace

std::string PrintCompact(const TiXmlNode& node) {
  std::string text;
  AppendForms(node, 0, Forms{&text, nullptr});
  return text;
}

std::string PrintFileForm(const TiXmlNode& node) {
  std::string text;
  AppendForms(node, 0, Forms{nullptr, &text});
  return text;
}

void PrintBothForms(const TiXmlNode& node, std::string* compact,
                    std::string* fileForm) {
  AppendForms(node, 0, Forms{compact, fileForm});
}

std::string PrintFileForm(const TiXmlDocument& document) {
  std::string out;
  if (document.GetUserData() == &parsedWithByteOrderMark) {
    out += kByteOrderMark;
  }
  AppendForms(document, 0, Forms{nullptr, &out});
  return out;
}

TiXmlDeclaration EmptyDeclaration() { return TiXmlDeclaration("", "", ""); }

bool ReadIntAttribute(const TiXmlElement& element, const char* name,
                      int* value) {
  if (name == nullptr || value == nullptr) return false;
  int read = 0;
  if (element.QueryIntAttribute(name, &read) != TIXML_SUCCESS) return false;
  *value = read;
  return true;
}

void WriteIntAttribute(TiXmlElement& element, const char* name, int value) {
  if (name != nullptr) element.SetAttribute(name, value);
}

void SelectElements(const TiXmlNode* context, const char* path,
                    std::vector<TiXmlElement*>& out) {
  if (context == nullptr || path == nullptr) return;
  std::vector<std::string> segments;
  std::string rest(path);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      segments.push_back(rest);
      rest.clear();
    } else {
      segments.push_back(rest.substr(0, slash));
      rest.erase(0, slash + 1);
    }
  }
  if (segments.empty()) return;

  // The helpers hand out writable elements; the caller owns the tree.
  std::vector<TiXmlNode*> level(1, const_cast<TiXmlNode*>(context));
  for (const std::string& segment : segments) {
    std::vector<TiXmlNode*> next;
    if (!segment.empty()) {
      for (TiXmlNode* node : level) {
        for (TiXmlElement* child = node->FirstChildElement(segment);
             child != nullptr; child = child->NextSiblingElement(segment)) {
          next.push_back(child);
        }
      }
    }
    level.swap(next);
    if (level.empty()) return;
  }
  for (TiXmlNode* node : level) out.push_back(node->ToElement());
}

TiXmlElement* FindOrCreateChild(TiXmlNode* parent, const char* name) {
  if (parent == nullptr || name == nullptr) return nullptr;
  TiXmlElement* child = parent->FirstChildElement(name);
  if (child != nullptr) return child;
  child = new TiXmlElement(name);
  parent->LinkEndChild(child);
  return child;
}

TiXmlElement* FindChildByAttribute(TiXmlNode* parent, const char* name,
                                   const char* attribute, const char* value) {
  if (parent == nullptr || name == nullptr || attribute == nullptr ||
      value == nullptr) {
    return nullptr;
  }
  const std::string attributeName(attribute);
  for (TiXmlElement* child = parent->FirstChildElement(name);
       child != nullptr; child = child->NextSiblingElement(name)) {
    const std::string* found = child->Attribute(attributeName);
    if (found != nullptr && *found == value) return child;
  }
  return nullptr;
}

TiXmlElement* FindOrCreateChildByAttribute(TiXmlNode* parent,
                                           const char* name,
                                           const char* attribute,
                                           const char* value) {
  if (parent == nullptr || name == nullptr || attribute == nullptr ||
      value == nullptr) {
    return nullptr;
  }
  TiXmlElement* child = FindChildByAttribute(parent, name, attribute, value);
  if (child != nullptr) return child;
  // Linked first, so that the tree owns it should setting the attribute
  // run out of memory.
  child = parent->LinkEndChild(new TiXmlElement(name))->ToElement();
  child->SetAttribute(attribute, value);
  return child;
}

TiXmlElement* FindOrCreateChildByNumber(TiXmlNode* parent, const char* name,
                                        const char* attribute, int number) {
  if (parent == nullptr || name == nullptr || attribute == nullptr) {
    return nullptr;
  }
  for (TiXmlElement* child = parent->FirstChildElement(name);
       child != nullptr; child = child->NextSiblingElement(name)) {
    int read = 0;
    if (ReadIntAttribute(*child, attribute, &read) && read == number) {
      return child;
    }
  }
  TiXmlElement* child = parent->LinkEndChild(new TiXmlElement(name))->ToElement();
  WriteIntAttribute(*child, attribute, number);
  return child;
}

}  // namespace norv
