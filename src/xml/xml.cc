// Parsing, compact and file-form printing, integer attributes and the
// element helpers.
#include "xml/xml.h"

#include <cstring>
#include <memory>
#include <string>

#include "xml/markup_depth.h"
#include "xml/utf8.h"

namespace norv {

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// TinyXML keeps its own byte-order-mark flag private, so ParseDocument
// stores this address as the user data of a document whose text began with
// a mark.  Like TinyXML's flag it stays with the document and its copies.
char parsedWithByteOrderMark;

}  // namespace

std::string DescribeParseFailure(ParseFailure failure) {
  switch (failure) {
    case ParseFailure::kTooDeep:
      return "nested deeper than " + std::to_string(kMaxParseDepth) +
             " levels";
    case ParseFailure::kTooManyAttributes:
      return "with more than " + std::to_string(kMaxAttributesPerElement) +
             " attributes on one element, or too many in all";
    case ParseFailure::kTooLarge:
      return "larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
    case ParseFailure::kBadReference:
      return "with a reference to a character that XML does not allow";
    case ParseFailure::kNone:
    case ParseFailure::kMalformed:
      break;
  }
  return std::string();
}

bool ParseDocument(TiXmlDocument& document, const char* text,
                   ParseFailure* failure) {
  ParseFailure ignored;
  if (failure == nullptr) failure = &ignored;
  document.Clear();
  document.ClearError();
  MarkupLimits limits;
  limits.maxDepth = kMaxParseDepth;
  limits.maxAttributesPerElement = kMaxAttributesPerElement;
  limits.maxAttributeChecks = kMaxAttributeChecks;
  limits.maxBytes = kMaxDocumentBytes;
  limits.checkReferences = true;
  std::string rewritten;
  const MarkupVerdict verdict = ScanMarkup(text, limits, &rewritten);
  if (verdict != MarkupVerdict::kWithinLimits) {
    switch (verdict) {
      case MarkupVerdict::kTooDeep: *failure = ParseFailure::kTooDeep; break;
      case MarkupVerdict::kTooManyAttributes:
        *failure = ParseFailure::kTooManyAttributes;
        break;
      case MarkupVerdict::kTooLarge: *failure = ParseFailure::kTooLarge; break;
      case MarkupVerdict::kBadReference:
        *failure = ParseFailure::kBadReference;
        break;
      default: *failure = ParseFailure::kMalformed; break;
    }
    // TinyXML's error table has no entry for the limits; the generic error
    // leaves the document in the error state that callers test.
    document.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr,
                      TIXML_ENCODING_UNKNOWN);
    return false;
  }
  // References to characters above U+007F, outside UTF-8 reading, come as
  // their characters in UTF-8, which TinyXML keeps as they stand.
  document.Parse(rewritten.empty() ? text : rewritten.c_str(), nullptr,
                 TIXML_DEFAULT_ENCODING);
  if (text != nullptr && std::strncmp(text, kByteOrderMark, 3) == 0) {
    document.SetUserData(&parsedWithByteOrderMark);
  }
  *failure = document.Error() ? ParseFailure::kMalformed : ParseFailure::kNone;
  return !document.Error();
}

namespace {

// True when no element or attribute under `node` has a prefixed name or
// declares a namespace: what a namespace-aware parser reads as it stands,
// with no declaration to resolve and no reserved name to refuse.
bool NamespaceClean(const TiXmlNode& node) {
  for (const TiXmlNode* child = node.FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    const TiXmlElement* element = child->ToElement();
    if (element == nullptr) continue;
    if (std::strchr(element->Value(), ':') != nullptr) return false;
    for (const TiXmlAttribute* attribute = element->FirstAttribute();
         attribute != nullptr; attribute = attribute->Next()) {
      const char* name = attribute->Name();
      if (std::strchr(name, ':') != nullptr || std::strcmp(name, "xmlns") == 0) {
        return false;
      }
    }
    if (!NamespaceClean(*element)) return false;
  }
  return true;
}

}  // namespace

bool ReadsBack(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  TiXmlDocument document;
  return ParseDocument(document, text.c_str()) && NamespaceClean(document);
}

namespace {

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

// True at the UTF-8 form of U+FFFE or U+FFFF, which XML cannot carry (and
// which TinyXML would skip as white space).
bool IsNonCharacterAt(const std::string& text, size_t i) {
  return i + 2 < text.size() && text[i] == '\xEF' && text[i + 1] == '\xBF' &&
         (text[i + 2] == '\xBE' || text[i + 2] == '\xBF');
}

bool NeedsEncoding(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 32 || c == '&' || c == '<' ||
        c == '>' || c == '"' || c == '\'' || IsNonCharacterAt(text, i)) {
      return true;
    }
  }
  return false;
}

// Appends `text` as well-formed UTF-8 that any XML parser reads back as
// it stands, in a text node or a quoted attribute value: TinyXML's
// entities for the five special characters, character references for tab,
// line feed and carriage return, and nothing for the characters XML cannot
// carry.  (TinyXML's own EncodeString passes "&#x..." through unchecked
// and writes references to control characters that XML does not allow.)
// Text that needs none of this (the common case) is appended as it stands.
void AppendEncoded(const std::string& original, std::string* out) {
  std::string repaired;
  const std::string& text = AsUtf8(original, &repaired);
  if (!NeedsEncoding(text)) {
    out->append(text);
    return;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': out->append("&amp;"); continue;
      case '<': out->append("&lt;"); continue;
      case '>': out->append("&gt;"); continue;
      case '"': out->append("&quot;"); continue;
      case '\'': out->append("&apos;"); continue;
      case '\t': out->append("&#x09;"); continue;
      case '\n': out->append("&#x0A;"); continue;
      case '\r': out->append("&#x0D;"); continue;
      default: break;
    }
    if (static_cast<unsigned char>(c) < 32) continue;
    if (IsNonCharacterAt(text, i)) {
      i += 2;
      continue;
    }
    out->push_back(c);
  }
}

}  // namespace

std::string ReadBackText(const std::string& original) {
  std::string repaired;
  const std::string& text = AsUtf8(original, &repaired);
  if (!NeedsEncoding(text)) return text;
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n' &&
        c != '\r') {
      continue;
    }
    if (IsNonCharacterAt(text, i)) {
      i += 2;
      continue;
    }
    kept.push_back(c);
  }
  return kept;
}

namespace {

// The declaration as TinyXML prints it ("<?xml version=\"1.0\" ?>"), with
// its values escaped like any attribute value.
void AppendDeclaration(const TiXmlDeclaration& declaration, std::string* out) {
  out->append("<?xml ");
  const struct {
    const char* name;
    const char* value;
  } fields[] = {{"version", declaration.Version()},
                {"encoding", declaration.Encoding()},
                {"standalone", declaration.Standalone()}};
  for (const auto& field : fields) {
    if (field.value == nullptr || *field.value == '\0') continue;
    out->append(field.name);
    out->append("=\"");
    AppendEncoded(field.value, out);
    out->append("\" ");
  }
  out->append("?>");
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
      AppendDeclaration(*node.ToDeclaration(), &text);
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

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An ASCII letter or '_', then letters, digits, '_', '-' or '.': a name
// every XML parser accepts, with or without namespaces.
bool IsPlainName(const std::string& name) {
  if (name.empty() || !(IsAsciiLetter(name[0]) || name[0] == '_')) {
    return false;
  }
  for (const char c : name) {
    if (!(IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

// "xmlns" or "xmlns:..." (the second is no plain name anyway): a namespace
// declaration, which binds names where the copy is printed and, naming a
// reserved namespace, makes a namespace-aware parser refuse the document.
bool IsNamespaceDeclaration(const std::string& name) {
  return name.compare(0, 5, "xmlns") == 0 &&
         (name.size() == 5 || name[5] == ':');
}

// A text node's text as TinyXML reads it back once printed (with
// ReadBackText applied first): the printers write tab, line feed and
// carriage return as references, which stay, but blanks as they are, and
// TinyXML's white-space condensing drops the blanks at the start (and a
// U+FEFF among them, which it skips as white space there) and at the end
// and makes one of several in a row.  Empty when nothing but white space is
// left, which TinyXML keeps as no text node at all.
std::string CondensedText(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
    } else if (text.compare(i, 3, "\xEF\xBB\xBF") == 0) {
      i += 3;
    } else {
      break;
    }
  }
  bool blank = false;
  for (; i < text.size(); ++i) {
    if (text[i] == ' ') {
      blank = true;
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(text[i]);
  }
  for (const char c : out) {
    if (c != '\t' && c != '\n' && c != '\r') return out;
  }
  return std::string();
}

// Links `text` (what a run of text children held) to `copy` as one text
// node, as a reader of its printed form would find it.
void LinkText(std::string* text, TiXmlElement* copy) {
  const std::string kept = CondensedText(ReadBackText(*text));
  if (!kept.empty()) copy->LinkEndChild(new TiXmlText(kept));
  text->clear();
}

// Copies into `copy` the attributes and children of `from` that
// CopyPlainElement keeps.  Recursion is bounded by the parse depth limit.
void CopyPlainContent(const TiXmlElement& from, TiXmlElement* copy) {
  for (const TiXmlAttribute* a = from.FirstAttribute(); a != nullptr;
       a = a->Next()) {
    if (IsPlainName(a->NameTStr()) && !IsNamespaceDeclaration(a->NameTStr())) {
      copy->SetAttribute(a->NameTStr(), ReadBackText(a->ValueStr()));
    }
  }
  // Text children that follow each other, once what stood between them is
  // left out, are read back as one: they are copied as one.
  std::string text;
  for (const TiXmlNode* child = from.FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    if (const TiXmlElement* element = child->ToElement()) {
      if (!IsPlainName(element->ValueStr())) continue;
      LinkText(&text, copy);
      TiXmlElement* inner =
          copy->LinkEndChild(new TiXmlElement(element->Value()))->ToElement();
      CopyPlainContent(*element, inner);
    } else if (const TiXmlText* node = child->ToText()) {
      text += node->ValueStr();
    }
  }
  LinkText(&text, copy);
}

}  // namespace

TiXmlElement* CopyPlainElement(const TiXmlElement& element) {
  std::unique_ptr<TiXmlElement> copy(new TiXmlElement(element.Value()));
  CopyPlainContent(element, copy.get());
  return copy.release();
}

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
